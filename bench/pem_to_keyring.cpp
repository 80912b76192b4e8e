// Benchmark helper: turns an OpenSSL RSA private key (PEM) into a key
// directory's pubring.zax and secring.zax (secret key unprotected, user ID
// fully valid), so that the program and OpenSSL can sign with the same key.
// Usage: pem_to_keyring key.pem "user ID" pubring.zax secring.zax
// Built by bench/sign.sh against the core library and libcrypto.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "crypto/mpi.h"
#include "crypto/rsa_key.h"
#include "keys/keygen.h"
#include "keys/keyring.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// to_units sets r to the big-endian magnitude of b.
void to_units(unit *r, const BIGNUM *b) {
  unsigned char buf[2 * MAX_UNIT_PRECISION] = {};
  const int len = BN_num_bytes(b);
  BN_bn2bin(b, buf);
  std::memset(r, 0, sizeof(unit) * MAX_UNIT_PRECISION);
  for (int i = 0; i < len; i++) {
    const int pos = len - 1 - i;
    r[pos / 2] = unit(r[pos / 2] | unit(buf[i]) << (8 * (pos % 2)));
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s key.pem user-id pubring secring\n", argv[0]);
    return 2;
  }
  FILE *f = std::fopen(argv[1], "r");
  RSA *rsa = f ? PEM_read_RSAPrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) {
    std::fclose(f);
  }
  if (!rsa) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const BIGNUM *n, *e, *d, *p, *q, *dmp1, *dmq1, *iqmp;
  RSA_get0_key(rsa, &n, &e, &d);
  RSA_get0_factors(rsa, &p, &q);
  RSA_get0_crt_params(rsa, &dmp1, &dmq1, &iqmp);
  mpi_set_precision(MAX_UNIT_PRECISION);
  static rsa_key key;
  to_units(key.n, n);
  to_units(key.e, e);
  to_units(key.d, d);
  // The keyring stores u = p^-1 mod q; OpenSSL keeps q^-1 mod p, so the
  // primes swap places.
  to_units(key.p, q);
  to_units(key.q, p);
  to_units(key.u, iqmp);
  if (rsa_key_prepare(key) != 0) {
    std::fprintf(stderr, "bad key\n");
    return 1;
  }
  mpi_set_precision((mpi_bits(key.n) + 15) / 16 + 1);
  char uid[USER_ID_BUF_SIZE] = {};
  std::snprintf(uid, sizeof uid, "%s", argv[2]);
  to_counted_string(uid);
  const uint32_t created = uint32_t(std::time(nullptr)) - 86400;
  if (make_key_file(argv[3], nullptr, created, 0, uid, key, false) != 0 ||
      make_key_file(argv[4], nullptr, created, 0, uid, key, true) != 0) {
    return 1;
  }
  RSA_free(rsa);
  return 0;
}
