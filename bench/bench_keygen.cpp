// RSA 2048-bit key-pair generation compute (random bits already credited, no
// typing), side by side with OpenSSL's key generation with e = 17. Run with
// --benchmark_repetitions to get medians over many keys; the progress output
// of our generator goes to standard output.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include "base/settings.h"
#include "crypto/genprime.h"
#include "crypto/mpi.h"
#include "crypto/random.h"
#include "crypto/wipe.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

void BM_zax_keygen(benchmark::State &st) {
  settings_reset();
  run_state_reset();
  settings.randseed = "/nonexistent-dir/randseed.bin";
  rsa_key key;  // wiped when it goes out of scope
  for (auto _ : st) {
    st.PauseTiming();
    trueRandBits = RANDPOOLBITS;
    st.ResumeTiming();
    int rc = rsa_make_keypair(key, int(st.range(0)), 0);
    if (rc != 0) {
      st.SkipWithError("key generation failed");
      break;
    }
  }
  mpi_set_precision(MAX_UNIT_PRECISION);
}

void BM_openssl_keygen(benchmark::State &st) {
  BIGNUM *e = BN_new();
  BN_set_word(e, 17);
  for (auto _ : st) {
    RSA *r = RSA_new();
    if (RSA_generate_key_ex(r, int(st.range(0)), e, nullptr) != 1) {
      st.SkipWithError("key generation failed");
    }
    RSA_free(r);
  }
  BN_free(e);
}

}  // namespace

BENCHMARK(BM_zax_keygen)->Arg(2048)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_openssl_keygen)->Arg(2048)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
