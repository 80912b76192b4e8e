// The RSA key record.
#include "crypto/rsa_key.h"

#include <cstring>

#include "crypto/wipe.h"

// Keeps a key record zeroed outside its useful life and derives the CRT exponents that, once
// formed, open it to secret operations.
rsa_key::rsa_key() {
  secure_wipe(this, sizeof *this);
}

rsa_key::~rsa_key() {
  secure_wipe(this, sizeof *this);
}

void rsa_key_wipe_secret(rsa_key &key) {
  secure_wipe(key.d, sizeof key.d);
  secure_wipe(key.p, sizeof key.p);
  secure_wipe(key.q, sizeof key.q);
  secure_wipe(key.u, sizeof key.u);
  secure_wipe(key.dp, sizeof key.dp);
  secure_wipe(key.dq, sizeof key.dq);
  key.has_secret = false;
}

void rsa_key_wipe(rsa_key &key) {
  secure_wipe(&key, sizeof key);
}

void rsa_key_copy(rsa_key &dst, const rsa_key &src) {
  // Copying a record onto itself would give memcpy overlapping ranges, which is undefined.
  if (&dst != &src) {
    std::memcpy(static_cast<void *>(&dst), &src, sizeof dst);
  }
}

int rsa_key_prepare(rsa_key &key) {
  // Fewer than two bits means 0 or 1, so subtracting one would leave no usable divisor.
  if (mpi_bits(key.p) < 2 || mpi_bits(key.q) < 2) {
    secure_wipe(key.dp, sizeof key.dp);
    secure_wipe(key.dq, sizeof key.dq);
    key.has_secret = false;
    return -1;
  }
  // dp holds p - 1 until it is replaced by the remainder; dq likewise.
  mpi_copy(key.dp, key.p);
  mpi_decrement(key.dp);
  // The result overwrites its own divisor: with d = 7 and p = 5, dp goes from 4 to 3.
  mpi_remainder(key.dp, key.d, key.dp);
  mpi_copy(key.dq, key.q);
  mpi_decrement(key.dq);
  mpi_remainder(key.dq, key.d, key.dq);
  key.has_secret = true;
  return 0;
}
