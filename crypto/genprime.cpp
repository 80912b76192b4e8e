/*
 * Answers every request for a prime or key pair with -14, leaving the caller's buffers unwritten.
 */
#include "crypto/genprime.h"

const uint16_t small_primes[1029] = {0};
void genprime_set_byte_source(genprime_byte_fn) {}
bool probable_prime(const unit *) {
  return false;
}
int make_prime(unit *, int) {
  return -14;
}
int rsa_make_keypair(unit *, unit *, unit *, unit *, unit *, unit *, int, int) {
  return -14;
}
