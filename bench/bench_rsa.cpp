// RSA secret (CRT) and public (e = 17) operations, side by side with GMP's
// mpz_powm doing the same computation and OpenSSL's RSA.
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <map>

#include "crypto/mpi.h"
#include "crypto/mpi_internal.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// One key held in three forms, for OpenSSL, for GMP and as unit arrays for zax. The u-prefixed
// arrays hold the same numbers as the mpz_t fields, and umsg equals msg, so zax and GMP work on
// identical input.
struct bench_key {
  RSA *ossl = nullptr;
  mpz_t n, e, d, p, q, dp, dq, u;
  unit un[MAX_UNIT_PRECISION], ue[MAX_UNIT_PRECISION], up[MAX_UNIT_PRECISION],
      uq[MAX_UNIT_PRECISION], udp[MAX_UNIT_PRECISION], udq[MAX_UNIT_PRECISION],
      uu[MAX_UNIT_PRECISION], umsg[MAX_UNIT_PRECISION];
  mpz_t msg;
};

// Writes x with the least significant unit first. The array is cleared beforehand because
// mpz_export writes only the units x needs, and the rest must read as zero. x has to fit in
// MAX_UNIT_PRECISION units.
void to_units(unit *r, const mpz_t x) {
  std::memset(r, 0, sizeof(unit) * MAX_UNIT_PRECISION);
  size_t count = 0;
  mpz_export(r, &count, -1, sizeof(unit), 0, 0, x);
}

// Hexadecimal text carries the number between the two libraries. BN_bn2hex allocates the string,
// so it is released here.
void to_mpz(mpz_t r, const BIGNUM *b) {
  char *hex = BN_bn2hex(b);
  mpz_set_str(r, hex, 16);
  OPENSSL_free(hex);
}

// One key per size, made by OpenSSL with e = 17; u = p^-1 mod q for our
// ordering (p < q).
bench_key &key_for(int bits) {
  // Keys stay cached until the process ends, so benchmarks of one size share a key and only the
  // first pays for making it. Callers fetch the key before their timed loop.
  static std::map<int, bench_key *> keys;
  auto it = keys.find(bits);
  if (it != keys.end()) {
    return *it->second;
  }
  auto *k = new bench_key;
  k->ossl = RSA_new();
  BIGNUM *e = BN_new();
  BN_set_word(e, 17);
  RSA_generate_key_ex(k->ossl, bits, e, nullptr);
  BN_free(e);
  mpz_inits(k->n, k->e, k->d, k->p, k->q, k->dp, k->dq, k->u, k->msg, nullptr);
  const BIGNUM *n, *ee, *d, *p, *q;
  RSA_get0_key(k->ossl, &n, &ee, &d);
  RSA_get0_factors(k->ossl, &p, &q);
  to_mpz(k->n, n);
  to_mpz(k->e, ee);
  to_mpz(k->d, d);
  to_mpz(k->p, p);
  to_mpz(k->q, q);
  // The swap has to come before dp, dq and u are derived, since each of them depends on which
  // prime is called p.
  if (mpz_cmp(k->p, k->q) > 0) {
    mpz_swap(k->p, k->q);
  }
  mpz_t t;
  mpz_init(t);
  mpz_sub_ui(t, k->p, 1);
  // Exponents can be reduced modulo p - 1 and q - 1 because the primes are handled separately.
  // With p = 5, q = 11 and e = 17, d is 33, so dp = 33 mod 4 = 1, dq = 33 mod 10 = 3 and u = 9, as
  // 5 * 9 = 45 is 1 modulo 11.
  mpz_mod(k->dp, k->d, t);
  mpz_sub_ui(t, k->q, 1);
  mpz_mod(k->dq, k->d, t);
  mpz_invert(k->u, k->p, k->q);
  mpz_set_ui(t, 0x12345);
  // Raising a small constant to a power modulo n spreads it over the full width, gives the same
  // message for the same key and keeps it below n.
  mpz_powm_ui(k->msg, t, 1000003, k->n);
  mpz_clear(t);
  to_units(k->un, k->n);
  to_units(k->ue, k->e);
  to_units(k->up, k->p);
  to_units(k->uq, k->q);
  to_units(k->udp, k->dp);
  to_units(k->udq, k->dq);
  to_units(k->uu, k->u);
  to_units(k->umsg, k->msg);
  keys[bits] = k;
  return *k;
}

// check_power compares r (at the working precision) with base^exp mod n
// computed by GMP, marks the benchmark wrong when they differ, and restores
// the full working precision.
void check_power(benchmark::State &st, const unit *r, const mpz_t base, const mpz_t exp,
                 const mpz_t n) {
  mpz_t want, got;
  mpz_inits(want, got, nullptr);
  mpz_powm(want, base, exp, n);
  // Reads working_precision units of r, so the precision the benchmark set must still be in force;
  // it is reset only at the end.
  mpz_import(got, size_t(working_precision), -1, sizeof(unit), 0, 0, r);
  if (mpz_cmp(want, got) != 0) {
    st.SkipWithError("wrong result");
  }
  mpz_clears(want, got, nullptr);
  mpi_set_precision(MAX_UNIT_PRECISION);
}

void BM_zax_private_crt(benchmark::State &st) {
  bench_key &k = key_for(int(st.range(0)));
  // Rounds the modulus length up to whole 16-bit units: 2048 bits give 128 units. It must be set
  // before the timed calls and remain until check_power has read r.
  mpi_set_precision((mpi_bits(k.un) + 15) / 16);
  unit r[MAX_UNIT_PRECISION];
  for (auto _ : st) {
    mpi_mod_power_crt(r, k.umsg, k.up, k.uq, k.udp, k.udq, k.uu);
    benchmark::DoNotOptimize(r);
  }
  // Check against GMP once.
  check_power(st, r, k.msg, k.d, k.n);
}

// Runs a zax benchmark with the vector kernels off: the portable limb code
// alone.
void portable_only(benchmark::State &st, void (*bm)(benchmark::State &)) {
  // The flag is shared by the whole process, so its former value is put back for the benchmarks
  // that follow.
  const bool saved = mpi_ifma_enabled;
  mpi_ifma_enabled = false;
  bm(st);
  mpi_ifma_enabled = saved;
}

void BM_zax_private_crt_portable(benchmark::State &st) {
  portable_only(st, BM_zax_private_crt);
}

// Raises the message modulo each prime, then joins the halves as r = rp + p * ((rq - rp) * u mod
// q). With p = 5, q = 11, dp = 1, dq = 3, u = 9 and message 2, rp = 2 and rq = 8, so t = 6 * 9 mod
// 11 = 10 and r = 52, which is 2^33 mod 55.
void BM_gmp_private_crt(benchmark::State &st) {
  bench_key &k = key_for(int(st.range(0)));
  mpz_t rp, rq, t, r;
  mpz_inits(rp, rq, t, r, nullptr);
  for (auto _ : st) {
    mpz_mod(t, k.msg, k.p);
    mpz_powm(rp, t, k.dp, k.p);
    mpz_mod(t, k.msg, k.q);
    mpz_powm(rq, t, k.dq, k.q);
    mpz_sub(t, rq, rp);
    mpz_mul(t, t, k.u);
    // The difference is negative when rq is below rp, but mpz_mod returns a value from 0 to q - 1.
    // The sum below therefore stays under p * q and needs no further reduction.
    mpz_mod(t, t, k.q);
    mpz_mul(t, t, k.p);
    mpz_add(r, t, rp);
    benchmark::DoNotOptimize(r);
  }
  mpz_clears(rp, rq, t, r, nullptr);
}

// Times one raw RSA operation of OpenSSL's (private decrypt or public
// encrypt, no padding) on a fixed block.
void openssl_op(benchmark::State &st,
                int (*op)(int, const unsigned char *, unsigned char *, RSA *, int)) {
  bench_key &k = key_for(int(st.range(0)));
  int len = RSA_size(k.ossl);
  unsigned char in[1024] = {0};
  unsigned char out[1024];
  // The block is read as a big-endian number. Its five leading zero bytes keep it below the
  // modulus, as unpadded RSA requires, and this byte makes it nonzero.
  in[5] = 7;
  for (auto _ : st) {
    op(len, in, out, k.ossl, RSA_NO_PADDING);
    benchmark::DoNotOptimize(out);
  }
}

void BM_openssl_private(benchmark::State &st) {
  openssl_op(st, RSA_private_decrypt);
}

// The exponent is 17 at every size, so the rows differ only in the length of the modulus.
void BM_zax_public(benchmark::State &st) {
  bench_key &k = key_for(int(st.range(0)));
  mpi_set_precision((mpi_bits(k.un) + 15) / 16);
  unit r[MAX_UNIT_PRECISION];
  for (auto _ : st) {
    mpi_mod_power(r, k.umsg, k.ue, k.un);
    benchmark::DoNotOptimize(r);
  }
  check_power(st, r, k.msg, k.e, k.n);
}

void BM_zax_public_portable(benchmark::State &st) {
  portable_only(st, BM_zax_public);
}

void BM_gmp_public(benchmark::State &st) {
  bench_key &k = key_for(int(st.range(0)));
  mpz_t r;
  mpz_init(r);
  for (auto _ : st) {
    mpz_powm(r, k.msg, k.e, k.n);
    benchmark::DoNotOptimize(r);
  }
  mpz_clear(r);
}

void BM_openssl_public(benchmark::State &st) {
  openssl_op(st, RSA_public_encrypt);
}

}  // namespace

// The arguments are modulus lengths in bits, and the same three sizes are used throughout so that
// rows can be compared.
BENCHMARK(BM_zax_private_crt)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_zax_private_crt_portable)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_gmp_private_crt)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_openssl_private)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_zax_public)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_zax_public_portable)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_gmp_public)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_openssl_public)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
