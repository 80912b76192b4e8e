#include "crypto/mpi.h"

int working_precision = MAX_UNIT_PRECISION;
int mpi_set_precision(int units) {
  int old = working_precision;
  working_precision = units;
  return old;
}
void mpi_set(unit *r, unit value) {
  for (int i = 0; i < working_precision; i++)
    r[i] = 0;
  r[0] = value;
}
void mpi_wipe(unit *) {}
void mpi_copy(unit *, const unit *) {}
int mpi_units(const unit *) {
  return 0;
}
int mpi_bits(const unit *) {
  return 0;
}
bool mpi_test_zero(const unit *) {
  return true;
}
int mpi_compare(const unit *, const unit *) {
  return 0;
}
int mpi_add(unit *, const unit *, int) {
  return 0;
}
int mpi_sub(unit *, const unit *, int) {
  return 0;
}
int mpi_increment(unit *) {
  return 0;
}
int mpi_decrement(unit *) {
  return 0;
}
int mpi_shift_left(unit *, int) {
  return 0;
}
int mpi_shift_right(unit *, int) {
  return 0;
}
int mpi_multiply(unit *, const unit *, const unit *) {
  return 0;
}
int mpi_divide(unit *, unit *, const unit *, const unit *) {
  return -1;
}
int mpi_remainder(unit *, const unit *, const unit *) {
  return -1;
}
unit mpi_small_remainder(const unit *, unit) {
  return 0xFFFF;
}
int mpi_stage_modulus(const unit *) {
  return 0;
}
void mpi_unstage_modulus() {}
bool mpi_staged_state_clear() {
  return true;
}
int mpi_mod_multiply(unit *, const unit *, const unit *) {
  return 0;
}
int mpi_mod_power(unit *, const unit *, const unit *, const unit *) {
  return -2;
}
int mpi_mod_power_crt(unit *, const unit *, const unit *, const unit *, const unit *, const unit *,
                      const unit *) {
  return -2;
}
void mpi_show_hex(const char *, const unit *) {}
int mpi_gcd(unit *, const unit *, const unit *) {
  return 0;
}
int mpi_inverse(unit *, const unit *, const unit *) {
  return -1;
}
