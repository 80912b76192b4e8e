// One RSA key record: the public part (n, e) and, when present, the secret
// part (d, p, q, u = p^-1 mod q) with the CRT exponents dp = d mod (p-1) and
// dq = d mod (q-1), formed once when the secret part is loaded. The record is
// wiped when it is destroyed; it is not copyable (rsa_key_copy copies on
// purpose).
#pragma once

#include "crypto/mpi.h"

struct rsa_key {
  unit n[MAX_UNIT_PRECISION];   // modulus
  unit e[MAX_UNIT_PRECISION];   // public exponent
  unit d[MAX_UNIT_PRECISION];   // secret exponent
  unit p[MAX_UNIT_PRECISION];   // first prime
  unit q[MAX_UNIT_PRECISION];   // second prime (p < q is not required)
  unit u[MAX_UNIT_PRECISION];   // p^-1 mod q
  unit dp[MAX_UNIT_PRECISION];  // d mod (p-1)
  unit dq[MAX_UNIT_PRECISION];  // d mod (q-1)
  // has_secret is set by rsa_key_prepare once d, p, q, u are loaded and dp,
  // dq formed; only then do the secret operations accept the record.
  bool has_secret;

  rsa_key();
  ~rsa_key();
  rsa_key(const rsa_key &) = delete;
  rsa_key &operator=(const rsa_key &) = delete;
};

// rsa_key_prepare forms dp and dq from d, p and q (at the working precision,
// which must cover the key) and sets has_secret. Returns 0; -1 when p or q
// is below 2 (dp and dq are then zero, has_secret clear, d, p, q, u kept).
int rsa_key_prepare(rsa_key &key);

// rsa_key_wipe_secret zeroes d, p, q, u, dp and dq and clears has_secret;
// n and e are kept.
void rsa_key_wipe_secret(rsa_key &key);

// rsa_key_wipe zeroes the whole record.
void rsa_key_wipe(rsa_key &key);

// rsa_key_copy makes dst an exact copy of src (secret part included).
void rsa_key_copy(rsa_key &dst, const rsa_key &src);
