#include "crypto/rsa.h"

const uint8_t RSA_MD5_PREFIX[18] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                    0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};

int rsa_public_encrypt(unit *, const uint8_t *, int, const unit *, const unit *) {
  return -1;
}
int rsa_private_encrypt(unit *, const uint8_t *, int, const unit *, const unit *, const unit *,
                        const unit *, const unit *, const unit *) {
  return -1;
}
int rsa_public_decrypt(uint8_t *, const unit *, const unit *, const unit *) {
  return -1;
}
int rsa_private_decrypt(uint8_t *, const unit *, const unit *, const unit *, const unit *,
                        const unit *, const unit *) {
  return -1;
}
