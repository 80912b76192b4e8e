#include "packet/integers.h"

uint16_t mpi_checksum = 0;
int read_mpi(unit *, FILE *, bool, cfb_context *) {
  return -1;
}
int write_mpi(const unit *, FILE *, cfb_context *) {
  return -1;
}
int mpi_to_external(uint8_t *, const unit *) {
  return 0;
}
int mpi_from_external(unit *, const uint8_t *) {
  return -1;
}
void keyid_from_modulus(uint8_t out_keyid[8], const unit *) {
  for (int i = 0; i < 8; i++) {
    out_keyid[i] = 0;
  }
}
