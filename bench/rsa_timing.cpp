// Timing leakage check of the RSA secret operation, in the manner of dudect:
// many measurements of one operation over two classes of inputs, the class
// of each measurement drawn at random so that both see the same machine
// state, then Welch's t statistic between the two timing samples. |t| below
// 4.5 gives no evidence that the time depends on the class; above, the
// operation leaks (or the machine was noisy: run again).
//
// Three comparisons for one freshly made key:
//   exponent  the Chinese-remainder exponentiation with the key's own dp, dq
//             against exponents of the same length with only a few bits set
//             (random bases): does the time depend on the secret exponent?
//   base      the same exponentiation with one fixed base against random
//             bases: does it depend on the data?
//   decrypt   rsa_private_decrypt (blinded) of one fixed block against random
//             blocks.
//
// Usage: rsa_timing [bits [measurements]]   (default 1024 bits, 20000)
// Statistics are printed for all measurements and with the slowest 5 % and
// 50 % cut off (interrupts and other processes only ever add time).
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "crypto/genprime.h"
#include "crypto/mpi.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "crypto/rsa_key.h"

namespace {

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

struct sample {
  int cls;
  double ns;
};

// Welch's t between the classes over the measurements at or below cut.
double welch_t(const std::vector<sample> &s, double cut, size_t *n0, size_t *n1) {
  double sum[2] = {}, sq[2] = {};
  size_t n[2] = {};
  for (const sample &x : s) {
    if (x.ns > cut) {
      continue;
    }
    n[x.cls]++;
    sum[x.cls] += x.ns;
    sq[x.cls] += x.ns * x.ns;
  }
  *n0 = n[0];
  *n1 = n[1];
  if (n[0] < 2 || n[1] < 2) {
    return 0;
  }
  double mean[2], var[2];
  for (int c = 0; c < 2; c++) {
    mean[c] = sum[c] / double(n[c]);
    var[c] = (sq[c] - double(n[c]) * mean[c] * mean[c]) / double(n[c] - 1);
  }
  return (mean[0] - mean[1]) / std::sqrt(var[0] / double(n[0]) + var[1] / double(n[1]));
}

void report(const char *name, const std::vector<sample> &s) {
  std::vector<double> t;
  for (const sample &x : s) {
    t.push_back(x.ns);
  }
  std::sort(t.begin(), t.end());
  double mean[2] = {};
  size_t cnt[2] = {};
  for (const sample &x : s) {
    mean[x.cls] += x.ns;
    cnt[x.cls]++;
  }
  std::printf("%-9s mean class0 %.0f ns, class1 %.0f ns\n", name, mean[0] / double(cnt[0]),
              mean[1] / double(cnt[1]));
  const struct {
    const char *label;
    double keep;
  } cuts[] = {{"all", 1.0}, {"fastest 95%", 0.95}, {"fastest 50%", 0.50}};
  for (const auto &c : cuts) {
    const double cut = t[size_t(double(t.size() - 1) * c.keep)];
    size_t n0 = 0, n1 = 0;
    const double tv = welch_t(s, cut, &n0, &n1);
    std::printf("          %-12s n = %zu + %zu  t = %+.2f  %s\n", c.label, n0, n1, tv,
                std::fabs(tv) < 4.5 ? "(no evidence of leakage)" : "(LEAKS?)");
  }
}

std::mt19937_64 rng(20240601);

// r = a random value below m (same precision), never zero.
void random_below(unit *r, const unit *m) {
  const int units = mpi_units(m);
  mpi_set(r, 0);
  for (int i = 0; i < units; i++) {
    r[i] = unit(rng());
  }
  r[units - 1] = unit(r[units - 1] % (m[units - 1] ? m[units - 1] : 1));
  if (mpi_test_zero(r)) {
    r[0] = 1;
  }
}

// r = a value of the same bit length as x with only its top bit and three
// random lower bits set.
void sparse_like(unit *r, const unit *x) {
  const int bits = mpi_bits(x);
  mpi_set(r, 0);
  r[(bits - 1) / 16] = unit(1u << ((bits - 1) % 16));
  for (int k = 0; k < 3; k++) {
    const int b = int(rng() % uint64_t(bits - 1));
    r[b / 16] = unit(r[b / 16] | (1u << (b % 16)));
  }
}

}  // namespace

int main(int argc, char **argv) {
  const int bits = argc > 1 ? std::atoi(argv[1]) : 1024;
  const int count = argc > 2 ? std::atoi(argv[2]) : 20000;
  static rsa_key key;
  std::printf("making a %d-bit key...\n", bits);
  std::fflush(stdout);
  if (rsa_make_keypair(key, bits, 0) != 0) {
    std::fprintf(stderr, "key generation failed\n");
    return 1;
  }
  std::printf(
      "dp %d bits (%d set), dq %d bits; %d measurements per comparison\n", mpi_bits(key.dp),
      [&] {
        int w = 0;
        for (int i = 0; i < MAX_UNIT_PRECISION; i++) {
          w += __builtin_popcount(key.dp[i]);
        }
        return w;
      }(),
      mpi_bits(key.dq), count);

  static unit base[MAX_UNIT_PRECISION], fixed[MAX_UNIT_PRECISION], out[MAX_UNIT_PRECISION];
  static unit sdp[MAX_UNIT_PRECISION], sdq[MAX_UNIT_PRECISION];
  sparse_like(sdp, key.dp);
  sparse_like(sdq, key.dq);
  random_below(fixed, key.n);
  uint8_t plain[MAX_BYTE_PRECISION];
  volatile unit sink = 0;

  // Warm-up, so that the first class drawn does not pay for cold caches.
  for (int i = 0; i < 200; i++) {
    random_below(base, key.n);
    mpi_mod_power_crt(out, base, key.p, key.q, key.dp, key.dq, key.u);
  }

  // Times op over count runs, each of a class drawn at random, whose input
  // prepare set up first.
  auto measure = [&](auto prepare, auto op) {
    std::vector<sample> s;
    s.reserve(size_t(count));
    for (int i = 0; i < count; i++) {
      const int cls = int(rng() & 1);
      prepare(cls);
      const uint64_t t0 = now_ns();
      const unit r = op(cls);
      const uint64_t t1 = now_ns();
      sink = sink + r;
      s.push_back({cls, double(t1 - t0)});
    }
    return s;
  };
  auto random_base = [&](int) { random_below(base, key.n); };
  auto fixed_or_random_base = [&](int cls) {
    if (cls) {
      random_below(base, key.n);
    } else {
      mpi_copy(base, fixed);
    }
  };
  auto power_with_key = [&](int) {
    mpi_mod_power_crt(out, base, key.p, key.q, key.dp, key.dq, key.u);
    return out[0];
  };

  std::printf("\nexponent: class0 = sparse exponents of the same length, class1 = the key's\n");
  report("exponent", measure(random_base, [&](int cls) {
           mpi_mod_power_crt(out, base, key.p, key.q, cls ? key.dp : sdp, cls ? key.dq : sdq,
                             key.u);
           return out[0];
         }));
  std::printf("\nbase: class0 = one fixed base, class1 = random bases\n");
  report("base", measure(fixed_or_random_base, power_with_key));
  std::printf("\ndecrypt: class0 = one fixed block, class1 = random blocks (blinded)\n");
  report("decrypt", measure(fixed_or_random_base,
                            [&](int) { return unit(rsa_private_decrypt(plain, base, key)); }));
  return sink == 12345 ? 2 : 0;
}
