// Modular exponentiation with the 52-bit multiply-add vector instructions:
// almost-Montgomery multiplication in radix 2^52, eight digits to a 512-bit
// register, one multiplier digit at a time (operand scanning), with the
// reduction multiplier computed in the vector unit and carries resolved once
// per product. Compiled for those instructions only inside this file and
// used only when the processor has them.
// The vector headers fill undefined lanes by self-initialisation, which
// some compilers report as use before initialisation.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstring>

#include "crypto/mpi_internal.h"
#include "crypto/wipe.h"

bool mpi_ifma_enabled = true;

#if defined(__x86_64__) && defined(__GNUC__)

#define IFMA_TARGET __attribute__((target("avx512f,avx512ifma,avx512vl,avx512bw")))

namespace {

constexpr int KMAX = 10;        // registers per number: moduli up to 4158 bits
constexpr int DMAX = 8 * KMAX;  // digits per number
constexpr limb DMASK = (limb(1) << 52) - 1;
constexpr int WINDOW_MAX = 5;
constexpr int TABLE_SIZE = 1 << WINDOW_MAX;

// All scratch space of one exponentiation, wiped when it ends.
constexpr int CHAINS = 2;  // exponentiations run side by side

struct ifma_work {
  alignas(64) limb m[CHAINS][DMAX];
  alignas(64) limb table[CHAINS][TABLE_SIZE][DMAX];  // base^i in Montgomery form
  alignas(64) limb acc[CHAINS][DMAX];
  alignas(64) limb sel[CHAINS][DMAX];
  alignas(64) limb one[CHAINS][DMAX];
  limb big[LIMB_PMAX];
  limb rem[LIMB_MAX];
};
ifma_work iw;

// Digits (52 bits each, nd of them, the rest of the 8K zero) from n limbs.
void digits_from_limbs(limb *d, int nd, int dcap, const limb *a, int n) {
  for (int j = 0; j < dcap; j++) {
    limb v = 0;
    if (j < nd) {
      int bit = 52 * j;
      int li = bit / 64;
      int sh = bit % 64;
      if (li < n) {
        v = a[li] >> sh;
        if (sh > 12 && li + 1 < n) {
          v |= a[li + 1] << (64 - sh);
        }
      }
    }
    d[j] = v & DMASK;
  }
}

// n limbs from nd digits.
void limbs_from_digits(limb *a, int n, const limb *d, int nd) {
  for (int i = 0; i < n; i++) {
    int bit = 64 * i;
    int dj = bit / 52;
    int sh = bit % 52;
    limb v = 0;
    for (int k = 0; k < 3; k++) {
      int j = dj + k;
      if (j >= nd) {
        break;
      }
      int pos = 52 * k - sh;  // bit position of digit j within limb i
      if (pos < 0) {
        v |= d[j] >> -pos;
      } else if (pos < 64) {
        v |= d[j] << pos;
      }
    }
    a[i] = v;
  }
}

// rem (mn limbs) = (x * 2^shift) mod m, x of xn limbs.
void shifted_mod(limb *rem, const limb *x, int xn, int shift, const limb *m, int mn) {
  const int lo = shift / 64;
  const int bs = shift % 64;
  const int bn = xn + lo + 1;
  for (int j = 0; j < bn; j++) {
    iw.big[j] = 0;
  }
  for (int j = 0; j < xn; j++) {
    iw.big[lo + j] |= x[j] << bs;
    if (bs) {
      iw.big[lo + j + 1] |= x[j] >> (64 - bs);
    }
  }
  int len = limb_len(iw.big, bn);
  limb_divmod(nullptr, rem, iw.big, len > 0 ? len : 1, m, mn);
}

// The digit-serial kernel on C independent products at once (their
// dependency chains interleave): r[c] = a[c] b[c] / 2^(52 nd) mod m[c],
// below 2 m[c] when a[c] and b[c] are below 2 m[c] and 4 m[c] < 2^(52 nd).
// r[c] may be a[c] or b[c].
template <int K, int C>
IFMA_TARGET inline void amm(limb *const *r, const limb *const *a, const limb *const *b,
                            const __m512i (*m)[K], const __m512i *k0, int nd) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i mask = _mm512_set1_epi64(DMASK);
  __m512i A[C][K], X[C][K];
  for (int c = 0; c < C; c++) {
    for (int v = 0; v < K; v++) {
      A[c][v] = _mm512_load_si512(a[c] + 8 * v);
      X[c][v] = zero;
    }
  }
  for (int i = 0; i < nd; i++) {
    __m512i PH[C][K];
    for (int c = 0; c < C; c++) {
      const __m512i bi = _mm512_set1_epi64((long long)b[c][i]);
      for (int v = 0; v < K; v++) {
        if constexpr (K * C <= 6) {
          // Few registers, bound by latency: products formed apart and
          // added, off the chain through X.
          X[c][v] = _mm512_add_epi64(X[c][v], _mm512_madd52lo_epu64(zero, A[c][v], bi));
        } else {
          X[c][v] = _mm512_madd52lo_epu64(X[c][v], A[c][v], bi);
        }
        PH[c][v] = _mm512_madd52hi_epu64(zero, A[c][v], bi);
      }
    }
    for (int c = 0; c < C; c++) {
      const __m512i x0 = _mm512_broadcastq_epi64(_mm512_castsi512_si128(X[c][0]));
      const __m512i y = _mm512_madd52lo_epu64(zero, x0, k0[c]);
      for (int v = 0; v < K; v++) {
        X[c][v] = _mm512_madd52lo_epu64(X[c][v], m[c][v], y);
        PH[c][v] = _mm512_madd52hi_epu64(PH[c][v], m[c][v], y);
      }
    }
    for (int c = 0; c < C; c++) {
      // The lowest digit is now a multiple of 2^52: drop it, keeping its
      // carry.
      PH[c][0] = _mm512_add_epi64(PH[c][0], _mm512_maskz_srli_epi64(1, X[c][0], 52));
      for (int v = 0; v < K - 1; v++) {
        X[c][v] = _mm512_alignr_epi64(X[c][v + 1], X[c][v], 1);
      }
      X[c][K - 1] = _mm512_alignr_epi64(zero, X[c][K - 1], 1);
      for (int v = 0; v < K; v++) {
        X[c][v] = _mm512_add_epi64(X[c][v], PH[c][v]);
      }
    }
  }
  // Carries: one shift of every digit's excess into the next digit, then the
  // single carries that remain, rippled through all-ones digits with one
  // integer addition over the digit masks (two words: lanes 0-63, 64-127).
  const __m512i one = _mm512_set1_epi64(1);
  for (int c = 0; c < C; c++) {
    __m512i *x = X[c];
    __m512i carries[K];
    for (int v = 0; v < K; v++) {
      carries[v] = _mm512_srli_epi64(x[v], 52);
      x[v] = _mm512_and_si512(x[v], mask);
    }
    x[0] = _mm512_add_epi64(x[0], _mm512_alignr_epi64(carries[0], zero, 7));
    for (int v = 1; v < K; v++) {
      x[v] = _mm512_add_epi64(x[v], _mm512_alignr_epi64(carries[v], carries[v - 1], 7));
    }
    limb gen[2] = {0, 0};
    limb prop[2] = {0, 0};
    for (int v = 0; v < K; v++) {
      gen[v / 8] |= limb(_mm512_cmpgt_epu64_mask(x[v], mask)) << (8 * (v % 8));
      prop[v / 8] |= limb(_mm512_cmpeq_epu64_mask(x[v], mask)) << (8 * (v % 8));
    }
    const limb s0 = (gen[0] << 1) + prop[0];
    const limb c0 = s0 < prop[0];
    const limb s1 = ((gen[1] << 1) | (gen[0] >> 63)) + prop[1] + c0;
    const limb inc[2] = {s0 ^ prop[0], s1 ^ prop[1]};
    for (int v = 0; v < K; v++) {
      const __mmask8 kv = __mmask8(inc[v / 8] >> (8 * (v % 8)));
      x[v] = _mm512_and_si512(_mm512_mask_add_epi64(x[v], kv, x[v], one), mask);
      _mm512_store_si512(r[c] + 8 * v, x[v]);
    }
  }
}

// Constant-time table lookup: out = table[idx] over `count` entries.
template <int K>
IFMA_TARGET inline void select(limb *out, const limb (*table)[DMAX], int idx, int count) {
  __m512i O[K];
  for (int v = 0; v < K; v++) {
    O[v] = _mm512_setzero_si512();
  }
  const __m512i want = _mm512_set1_epi64(idx);
  for (int k = 0; k < count; k++) {
    const __mmask8 hit = _mm512_cmpeq_epi64_mask(want, _mm512_set1_epi64(k));
    for (int v = 0; v < K; v++) {
      O[v] = _mm512_mask_mov_epi64(O[v], hit, _mm512_load_si512(table[k] + 8 * v));
    }
  }
  for (int v = 0; v < K; v++) {
    _mm512_store_si512(out + 8 * v, O[v]);
  }
}

// One exponentiation of a batch: r = base^e mod m, mn limbs each.
struct power_job {
  limb *r;
  const limb *base;
  const limb *e;
  const limb *m;
  int mn;
};

// The C exponentiations of jobs side by side with the same window w and
// exponent length ebits (shorter exponents read leading zero bits); w = 1
// (the binary method) only for C = 1.
template <int K, int C>
IFMA_TARGET void ifma_power_n(const power_job *jobs, int ebits, int w, int nd) {
  const int dcap = 8 * K;
  __m512i M[C][K];
  __m512i k0[C];
  limb *acc[C], *sel[C], *one[C];
  for (int c = 0; c < C; c++) {
    const power_job &job = jobs[c];
    digits_from_limbs(iw.m[c], nd, dcap, job.m, job.mn);
    for (int v = 0; v < K; v++) {
      M[c][v] = _mm512_load_si512(iw.m[c] + 8 * v);
    }
    k0[c] = _mm512_set1_epi64((long long)(limb_neg_inverse(job.m[0]) & DMASK));
    acc[c] = iw.acc[c];
    sel[c] = iw.sel[c];
    one[c] = iw.one[c];
    // table[1] = base R mod m, R = 2^(52 nd), by one long division.
    shifted_mod(iw.rem, job.base, job.mn, 52 * nd, job.m, job.mn);
    digits_from_limbs(iw.table[c][1], nd, dcap, iw.rem, job.mn);
  }
  const int count = w == 1 ? 2 : 1 << w;
  if (w == 1) {
    limb *t1[1] = {iw.table[0][1]};
    std::memcpy(acc[0], t1[0], sizeof(limb) * dcap);
    for (int i = ebits - 2; i >= 0; i--) {
      amm<K, 1>(acc, acc, acc, M, k0, nd);
      if (exp_bit(jobs[0].e, i)) {
        amm<K, 1>(acc, acc, t1, M, k0, nd);
      }
    }
  } else {
    for (int c = 0; c < C; c++) {
      // table[0] = R mod m.
      iw.one[c][0] = 1;
      shifted_mod(iw.rem, iw.one[c], 1, 52 * nd, jobs[c].m, jobs[c].mn);
      digits_from_limbs(iw.table[c][0], nd, dcap, iw.rem, jobs[c].mn);
    }
    for (int k = 2; k < count; k++) {
      limb *dst[C];
      limb *x[C];
      limb *y[C];
      for (int c = 0; c < C; c++) {
        dst[c] = iw.table[c][k];
        x[c] = iw.table[c][k % 2 == 0 ? k / 2 : k - 1];
        y[c] = iw.table[c][k % 2 == 0 ? k / 2 : 1];
      }
      amm<K, C>(dst, x, y, M, k0, nd);
    }
    int pos = ebits;
    int first = ebits % w ? ebits % w : w;
    for (int c = 0; c < C; c++) {
      select<K>(acc[c], iw.table[c], exp_window(jobs[c].e, pos, first), count);
    }
    pos -= first;
    while (pos > 0) {
      for (int b = 0; b < w; b++) {
        amm<K, C>(acc, acc, acc, M, k0, nd);
      }
      for (int c = 0; c < C; c++) {
        select<K>(sel[c], iw.table[c], exp_window(jobs[c].e, pos, w), count);
      }
      pos -= w;
      amm<K, C>(acc, acc, sel, M, k0, nd);
    }
  }
  // Leave Montgomery form: multiplying by 1 gives a value of at most m.
  for (int c = 0; c < C; c++) {
    for (int j = 0; j < dcap; j++) {
      iw.one[c][j] = j == 0;
    }
  }
  amm<K, C>(acc, acc, one, M, k0, nd);
  for (int c = 0; c < C; c++) {
    const power_job &job = jobs[c];
    const int mn = job.mn;
    const limb *m = job.m;
    limbs_from_digits(iw.rem, mn, iw.acc[c], nd);
    // r = rem - m when rem >= m, in constant time.
    limb borrow = 0;
    for (int j = 0; j < mn; j++) {
      limb x = iw.rem[j];
      limb d = x - m[j];
      borrow = (x < m[j]) | (d < borrow);
    }
    const limb mask = borrow - 1;  // all ones when rem >= m
    borrow = 0;
    for (int j = 0; j < mn; j++) {
      limb x = iw.rem[j];
      limb y = m[j] & mask;
      limb d = x - y;
      limb b1 = x < y;
      limb d2 = d - borrow;
      limb b2 = d < borrow;
      job.r[j] = d2;
      borrow = b1 | b2;
    }
  }
  // Wipe what was used.
  for (int c = 0; c < C; c++) {
    for (int k = 0; k < count; k++) {
      limb_wipe(iw.table[c][k], dcap);
    }
    limb_wipe(iw.acc[c], dcap);
    limb_wipe(iw.sel[c], dcap);
    limb_wipe(iw.one[c], dcap);
    limb_wipe(iw.m[c], dcap);
    for (int v = 0; v < K; v++) {
      M[c][v] = _mm512_setzero_si512();
    }
  }
  limb_wipe(iw.rem, LIMB_MAX);
  limb_wipe(iw.big, LIMB_PMAX);
}

// Clears the stack below the caller, where the kernels spill vector
// registers holding secret digits, and the vector registers themselves
// (the low sixteen; the kernels' values are dead by now).
__attribute__((noinline)) IFMA_TARGET void wipe_spills() {
  unsigned char area[8192];
  secure_wipe(area, sizeof area);
  _mm256_zeroall();
}

// Runs the C jobs with the kernels for K blocks of eight digits, K the
// smallest that holds nd digits; false when that is more than KMAX.
template <int C, int KMAX, int K = 1>
bool power_sized(const power_job *jobs, int ebits, int w, int nd) {
  if constexpr (K > KMAX) {
    return false;
  } else if (nd <= 8 * K) {
    ifma_power_n<K, C>(jobs, ebits, w, nd);
    wipe_spills();
    return true;
  } else {
    return power_sized<C, KMAX, K + 1>(jobs, ebits, w, nd);
  }
}

// Digits per number for a modulus of mn limbs: room for 4 m below 2^(52 nd).
int digits_for(const limb *m, int mn) {
  const int mbits = 64 * mn - __builtin_clzll(m[mn - 1]);
  return (mbits + 2 + 51) / 52;
}

bool cpu_has_ifma() {
  static const bool has = __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("avx512ifma") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
  return has;
}

}  // namespace

bool mpi_ifma_available() {
  return cpu_has_ifma();
}

bool ifma_power(limb *r, const limb *base, const limb *e, int ebits, int w, const limb *m, int mn) {
  if (!mpi_ifma_enabled || !cpu_has_ifma() || mn < 4) {
    return false;
  }
  const int nd = digits_for(m, mn);
  const power_job job = {r, base, e, m, mn};
  return power_sized<1, 10>(&job, ebits, w, nd);
}

bool ifma_power2(limb *r1, const limb *base1, const limb *e1, const limb *m1, int mn1, limb *r2,
                 const limb *base2, const limb *e2, const limb *m2, int mn2, int ebits, int w) {
  if (!mpi_ifma_enabled || !cpu_has_ifma() || mn1 < 4 || mn2 < 4 || w < 2) {
    return false;
  }
  const int nd1 = digits_for(m1, mn1);
  const int nd2 = digits_for(m2, mn2);
  const int nd = nd1 > nd2 ? nd1 : nd2;
  const power_job jobs[2] = {{r1, base1, e1, m1, mn1}, {r2, base2, e2, m2, mn2}};
  return power_sized<2, 5>(jobs, ebits, w, nd);
}

#else

bool mpi_ifma_available() {
  return false;
}

bool ifma_power(limb *, const limb *, const limb *, int, int, const limb *, int) {
  return false;
}

bool ifma_power2(limb *, const limb *, const limb *, const limb *, int, limb *, const limb *,
                 const limb *, const limb *, int, int, int) {
  return false;
}

#endif
