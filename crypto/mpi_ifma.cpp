// Modular exponentiation with the 52-bit multiply-add vector instructions:
// almost-Montgomery multiplication in radix 2^52, eight digits to a 512-bit
// register, one multiplier digit at a time (operand scanning), with the
// reduction multiplier computed in the vector unit and carries resolved once
// per product. Compiled for those instructions only inside this file and
// used only when the processor has them.
// The vector headers fill undefined lanes by self-initialisation, which
// some compilers report as use before initialisation.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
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
struct ifma_work {
  alignas(64) limb m[DMAX];
  alignas(64) limb table[TABLE_SIZE][DMAX];  // base^i in Montgomery form, digits
  alignas(64) limb acc[DMAX];
  alignas(64) limb sel[DMAX];
  alignas(64) limb one[DMAX];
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

// The digit-serial kernel: r = a b / 2^(52 nd) mod m, result below 2m when
// a and b are below 2m and 4m < 2^(52 nd). r may be a or b.
template <int K>
IFMA_TARGET inline void amm(limb *r, const limb *a, const limb *b, const __m512i *m, __m512i k0,
                            int nd) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i mask = _mm512_set1_epi64(DMASK);
  __m512i A[K], X[K];
  for (int v = 0; v < K; v++) {
    A[v] = _mm512_load_si512(a + 8 * v);
    X[v] = zero;
  }
  for (int i = 0; i < nd; i++) {
    const __m512i bi = _mm512_set1_epi64((long long)b[i]);
    __m512i PH[K];
    for (int v = 0; v < K; v++) {
      X[v] = _mm512_madd52lo_epu64(X[v], A[v], bi);
      PH[v] = _mm512_madd52hi_epu64(zero, A[v], bi);
    }
    const __m512i x0 = _mm512_broadcastq_epi64(_mm512_castsi512_si128(X[0]));
    const __m512i y = _mm512_madd52lo_epu64(zero, x0, k0);
    for (int v = 0; v < K; v++) {
      X[v] = _mm512_madd52lo_epu64(X[v], m[v], y);
      PH[v] = _mm512_madd52hi_epu64(PH[v], m[v], y);
    }
    // The lowest digit is now a multiple of 2^52: drop it, keeping its carry.
    const __m512i carry = _mm512_maskz_srli_epi64(1, X[0], 52);
    for (int v = 0; v < K - 1; v++) {
      X[v] = _mm512_alignr_epi64(X[v + 1], X[v], 1);
    }
    X[K - 1] = _mm512_alignr_epi64(zero, X[K - 1], 1);
    X[0] = _mm512_add_epi64(X[0], carry);
    for (int v = 0; v < K; v++) {
      X[v] = _mm512_add_epi64(X[v], PH[v]);
    }
  }
  // Carries: one shift of every digit's excess into the next digit, then the
  // single carries that remain, rippled through all-ones digits with one
  // integer addition over the digit masks.
  __m512i C[K];
  for (int v = 0; v < K; v++) {
    C[v] = _mm512_srli_epi64(X[v], 52);
    X[v] = _mm512_and_si512(X[v], mask);
  }
  X[0] = _mm512_add_epi64(X[0], _mm512_alignr_epi64(C[0], zero, 7));
  for (int v = 1; v < K; v++) {
    X[v] = _mm512_add_epi64(X[v], _mm512_alignr_epi64(C[v], C[v - 1], 7));
  }
  // Digit masks in two words: lanes 0-63 and 64-127.
  limb gen[2] = {0, 0};
  limb prop[2] = {0, 0};
  for (int v = 0; v < K; v++) {
    gen[v / 8] |= limb(_mm512_cmpgt_epu64_mask(X[v], mask)) << (8 * (v % 8));
    prop[v / 8] |= limb(_mm512_cmpeq_epu64_mask(X[v], mask)) << (8 * (v % 8));
  }
  const limb s0 = (gen[0] << 1) + prop[0];
  const limb c0 = s0 < prop[0];
  const limb s1 = ((gen[1] << 1) | (gen[0] >> 63)) + prop[1] + c0;
  const limb inc[2] = {s0 ^ prop[0], s1 ^ prop[1]};
  const __m512i one = _mm512_set1_epi64(1);
  for (int v = 0; v < K; v++) {
    const __mmask8 kv = __mmask8(inc[v / 8] >> (8 * (v % 8)));
    X[v] = _mm512_and_si512(_mm512_mask_add_epi64(X[v], kv, X[v], one), mask);
    _mm512_store_si512(r + 8 * v, X[v]);
  }
}

// Constant-time table lookup: out = table[idx] over `count` entries.
template <int K>
IFMA_TARGET inline void select(limb *out, int idx, int count) {
  __m512i O[K];
  for (int v = 0; v < K; v++) {
    O[v] = _mm512_setzero_si512();
  }
  const __m512i want = _mm512_set1_epi64(idx);
  for (int k = 0; k < count; k++) {
    const __mmask8 hit = _mm512_cmpeq_epi64_mask(want, _mm512_set1_epi64(k));
    for (int v = 0; v < K; v++) {
      O[v] = _mm512_mask_mov_epi64(O[v], hit, _mm512_load_si512(iw.table[k] + 8 * v));
    }
  }
  for (int v = 0; v < K; v++) {
    _mm512_store_si512(out + 8 * v, O[v]);
  }
}

inline int exp_bit(const limb *e, int i) {
  return int((e[i / 64] >> (i % 64)) & 1);
}

// r (mn limbs) = base^e mod m with the window of the portable path.
template <int K>
IFMA_TARGET void ifma_power_k(limb *r, const limb *base, const limb *e, int ebits, int w,
                              const limb *m, int mn, int nd) {
  const int dcap = 8 * K;
  digits_from_limbs(iw.m, nd, dcap, m, mn);
  __m512i M[K];
  for (int v = 0; v < K; v++) {
    M[v] = _mm512_load_si512(iw.m + 8 * v);
  }
  const __m512i k0 = _mm512_set1_epi64((long long)(limb_neg_inverse(m[0]) & DMASK));
  // table[1] = base R mod m, R = 2^(52 nd), by one long division.
  shifted_mod(iw.rem, base, mn, 52 * nd, m, mn);
  digits_from_limbs(iw.table[1], nd, dcap, iw.rem, mn);
  if (w == 1) {
    std::memcpy(iw.acc, iw.table[1], sizeof(limb) * dcap);
    for (int i = ebits - 2; i >= 0; i--) {
      amm<K>(iw.acc, iw.acc, iw.acc, M, k0, nd);
      if (exp_bit(e, i)) {
        amm<K>(iw.acc, iw.acc, iw.table[1], M, k0, nd);
      }
    }
  } else {
    const int count = 1 << w;
    iw.one[0] = 1;
    shifted_mod(iw.rem, iw.one, 1, 52 * nd, m, mn);
    digits_from_limbs(iw.table[0], nd, dcap, iw.rem, mn);
    for (int k = 2; k < count; k++) {
      if (k % 2 == 0) {
        amm<K>(iw.table[k], iw.table[k / 2], iw.table[k / 2], M, k0, nd);
      } else {
        amm<K>(iw.table[k], iw.table[k - 1], iw.table[1], M, k0, nd);
      }
    }
    int pos = ebits;
    int first = ebits % w ? ebits % w : w;
    int idx = 0;
    for (int b = 0; b < first; b++) {
      idx = (idx << 1) | exp_bit(e, pos - 1 - b);
    }
    pos -= first;
    select<K>(iw.acc, idx, count);
    while (pos > 0) {
      idx = 0;
      for (int b = 0; b < w; b++) {
        amm<K>(iw.acc, iw.acc, iw.acc, M, k0, nd);
        idx = (idx << 1) | exp_bit(e, pos - 1 - b);
      }
      pos -= w;
      select<K>(iw.sel, idx, count);
      amm<K>(iw.acc, iw.acc, iw.sel, M, k0, nd);
    }
  }
  // Leave Montgomery form: multiplying by 1 gives a value of at most m.
  for (int j = 0; j < dcap; j++) {
    iw.one[j] = j == 0;
  }
  amm<K>(iw.acc, iw.acc, iw.one, M, k0, nd);
  limbs_from_digits(iw.rem, mn, iw.acc, nd);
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
    r[j] = d2;
    borrow = b1 | b2;
  }
  for (int v = 0; v < K; v++) {
    M[v] = _mm512_setzero_si512();
  }
  secure_wipe(&iw, sizeof iw);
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
  const int mbits = 64 * mn - __builtin_clzll(m[mn - 1]);
  const int nd = (mbits + 2 + 51) / 52;
  const int k = (nd + 7) / 8;
  switch (k) {
#define IFMA_CASE(K)                                  \
  case K:                                             \
    ifma_power_k<K>(r, base, e, ebits, w, m, mn, nd); \
    return true;
    IFMA_CASE(1)
    IFMA_CASE(2)
    IFMA_CASE(3)
    IFMA_CASE(4)
    IFMA_CASE(5)
    IFMA_CASE(6)
    IFMA_CASE(7)
    IFMA_CASE(8)
    IFMA_CASE(9)
    IFMA_CASE(10)
#undef IFMA_CASE
    default:
      return false;
  }
}

#else

bool mpi_ifma_available() {
  return false;
}

bool ifma_power(limb *, const limb *, const limb *, int, int, const limb *, int) {
  return false;
}

#endif
