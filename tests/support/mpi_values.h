// Helpers for tests of the multiprecision integers and RSA: a work buffer of
// the largest size, values written as hexadecimal text, and a random pool
// that needs no typing.
#pragma once

#include <cstring>

#include "base/settings.h"
#include "crypto/mpi.h"
#include "crypto/random.h"
#include "crypto/rsa_key.h"

// num is a zeroed buffer big enough for double-length products.
struct num {
  unit u[MPI_MAX_WORK_UNITS] = {};
  operator unit *() { return u; }
};

// from_hex sets r (MPI_MAX_WORK_UNITS units) from upper-case hexadecimal text.
inline void from_hex(unit *r, const char *hex) {
  std::memset(r, 0, sizeof(unit) * MPI_MAX_WORK_UNITS);
  size_t len = std::strlen(hex);
  for (size_t i = 0; i < len; i++) {
    char c = hex[len - 1 - i];
    unsigned v = c <= '9' ? unsigned(c - '0') : unsigned(c - 'A' + 10);
    r[i / 4] = unit(r[i / 4] | v << (4 * (i % 4)));
  }
}

// reset_random_for_tests resets settings, run state and the random module so
// that no seed file is read and every true random bit is already credited.
inline void reset_random_for_tests() {
  settings_reset();
  run_state_reset();
  settings.randseed = "/nonexistent-dir/randseed.bin";
  random_reset();
  rand_state.os_mixed = true;
  trueRandBits = RANDPOOLBITS;
}

// set_public_key sets the public part of key from n and e (integers of
// MAX_UNIT_PRECISION units).
inline void set_public_key(rsa_key &key, const unit *n, const unit *e) {
  std::memcpy(key.n, n, sizeof key.n);
  std::memcpy(key.e, e, sizeof key.e);
}
