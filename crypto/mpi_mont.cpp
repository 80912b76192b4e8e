// Portable Montgomery exponentiation on 64-bit limbs.
//
// A Montgomery product r = a b / R mod m (R = 2^(64 n)) is formed column by
// column (product scanning) with the reduction folded into the same
// columns: each of the low n columns yields its reduction multiplier from
// its own low limb. For the common RSA half sizes (8, 16, 24 and 32 limbs)
// every column is laid out at compile time, so the work is a straight run
// of multiply-accumulates; other sizes form the product first and reduce it
// after, both as loops.
//
// Between operations values are only kept below R (a result of R or more
// loses one m, which needs no comparison); the result is brought below m
// once at the end.
//
// The two exponentiations of the Chinese-remainder form run in step, one
// operation of each in turn. Each reduction is one long dependency chain
// (every column waits for the multiplier of the one before); for 8 limbs
// the squarings and products of both are one kernel whose columns
// alternate, so that the two chains overlap. (From 16 limbs on the columns
// are long enough to keep the processor busy alone, and the larger code of
// a paired kernel costs more than it gains.)
//
// Exponents are scanned in fixed windows with a constant-time table lookup;
// every conditional subtraction is done by masks. All scratch space,
// including the stack the kernels used, is wiped when an exponentiation
// ends.
//
// This file is built with -fno-tree-reassoc: without it GCC regroups the
// carry counts of the laid-out columns into trees of flag-to-register
// moves, which doubles the instruction count of the kernels.
#include <cstring>
#include <utility>

#include "crypto/mpi_internal.h"
#include "crypto/wipe.h"

namespace {

constexpr int WINDOW_MAX = 5;
constexpr int TABLE_SIZE = 1 << WINDOW_MAX;

// Hides a value from the optimiser, so that mask arithmetic on secrets is
// not turned back into branches.
inline limb opaque(limb x) {
#if defined(__GNUC__)
  asm("" : "+r"(x));
#endif
  return x;
}

// The laid-out kernels must be inlined whole: a call per column would cost
// more than the column.
#if defined(__GNUC__)
#define ZAX_COLUMN inline __attribute__((always_inline))
#else
#define ZAX_COLUMN inline
#endif

// Keeps the compiler from holding operands in registers across the
// laid-out columns, which would spill the accumulators instead.
inline void column_barrier() {
#if defined(__GNUC__)
  asm volatile("" ::: "memory");
#endif
}

// Column accumulator: a 128-bit sum and a carry count above it.
struct acc3 {
  dlimb lo = 0;
  limb c2 = 0;
  limb low() const { return limb(lo); }
  limb high() const { return limb(lo >> 64); }
  void mac(limb x, limb y) {
    dlimb p = dlimb(x) * y;
    lo += p;
    c2 += lo < p;
  }
  void add(const acc3 &o) {
    lo += o.lo;
    c2 += o.c2 + (lo < o.lo);
  }
  void add1(limb x) {
    lo += x;
    c2 += lo < x;
  }
  void twice() {
    c2 = (c2 << 1) | limb(lo >> 127);
    lo <<= 1;
  }
  void shift() {
    lo = (lo >> 64) | (dlimb(c2) << 64);
    c2 = 0;
  }
};

// r = r - m when top (0 or 1) is set, in constant time: a reduction result
// of R or more comes back below R (the reduction leaves less than R + m).
inline void subtract_if_carry(limb *r, limb top, const limb *m, int n) {
  const limb mask = opaque(limb(0) - top);
  bool borrow = false;
  for (int j = 0; j < n; j++) {
    limb d;
    const bool b1 = __builtin_sub_overflow(r[j], m[j] & mask, &d);
    const bool b2 = __builtin_sub_overflow(d, limb(borrow), &r[j]);
    borrow = b1 | b2;
  }
}

// r = r - m when r is at least m, in constant time. s holds n limbs of
// scratch.
inline void reduce_below(limb *r, const limb *m, limb *s, int n) {
  bool borrow = false;
  for (int j = 0; j < n; j++) {
    limb d;
    const bool b1 = __builtin_sub_overflow(r[j], m[j], &d);
    const bool b2 = __builtin_sub_overflow(d, limb(borrow), &s[j]);
    borrow = b1 | b2;
  }
  const limb keep = opaque(limb(0) - limb(borrow));  // ones when r < m
  for (int j = 0; j < n; j++) {
    r[j] = (r[j] & keep) | (s[j] & ~keep);
  }
}

// ---- Kernels laid out at compile time -------------------------------------

// The products a[LO + i] b[K - LO - i] of column K of an N-limb kernel. From
// 16 limbs on, longer runs go into two accumulators, even and odd terms,
// joined at the end: two carry chains keep the processor's adders busier
// than one (about a tenth faster at 16 limbs; at 8 limbs the paired kernels
// already interleave two chains).
template <int N, int K, int LO, int... I>
ZAX_COLUMN void column_terms(acc3 &d, const limb *a, const limb *b,
                             std::integer_sequence<int, I...>) {
  if constexpr (N >= 16 && sizeof...(I) >= 4) {
    acc3 odd;
    ((I % 2 ? odd.mac(a[LO + I], b[K - LO - I]) : d.mac(a[LO + I], b[K - LO - I])), ...);
    d.add(odd);
  } else {
    (d.mac(a[LO + I], b[K - LO - I]), ...);
  }
}

// The reduction step of column k of n-limb operands: below n the column's
// low limb gives the multiplier u[k] (and becomes zero), above it is a limb
// of the result. The laid-out kernels pass constants, which fold the test.
ZAX_COLUMN void reduce_step(acc3 &c, limb *r, const limb *m, limb minv, limb *u, int k, int n) {
  if (k < n) {
    const limb q = c.low() * minv;
    u[k] = q;
    c.mac(q, m[0]);
  } else {
    r[k - n] = c.low();
  }
  c.shift();
}

// Column K of a Montgomery product with the reduction folded in: the a b
// terms and the u m terms known so far. Below N they go into a fresh
// accumulator, so that they need not wait for the multiplier of the column
// before; above, the carry is the only chain.
template <int N, int K>
ZAX_COLUMN void mont_mul_column(acc3 &c, limb *r, const limb *a, const limb *b, const limb *m,
                                limb minv, limb *u) {
  constexpr int LO = K < N ? 0 : K - N + 1;
  constexpr int AB = (K < N ? K + 1 : N) - LO;
  constexpr int UM = (K < N ? K : N) - LO;
  if constexpr (K < N) {
    acc3 x;
    column_terms<N, K, LO>(x, a, b, std::make_integer_sequence<int, AB>{});
    column_terms<N, K, LO>(x, u, m, std::make_integer_sequence<int, UM>{});
    c.add(x);
  } else {
    column_terms<N, K, LO>(c, a, b, std::make_integer_sequence<int, AB>{});
    column_terms<N, K, LO>(c, u, m, std::make_integer_sequence<int, UM>{});
  }
  reduce_step(c, r, m, minv, u, K, N);
  column_barrier();
}
template <int N, int... K>
ZAX_COLUMN void mont_mul_columns(limb *r, const limb *a, const limb *b, const limb *m, limb minv,
                                 limb *u, std::integer_sequence<int, K...>) {
  acc3 c;
  (mont_mul_column<N, K>(c, r, a, b, m, minv, u), ...);
  r[N - 1] = c.low();
  subtract_if_carry(r, c.high(), m, N);
}
// r (N limbs) = a b / R mod m, below R but not always below m, for a, b
// below R. r may be a or b: column K writes r[K - N] only after the last
// read of a[K - N] and b[K - N]. u gets the N multipliers.
template <int N>
__attribute__((noinline)) void mont_mul_fixed(limb *r, const limb *a, const limb *b, const limb *m,
                                              limb minv, limb *u) {
  mont_mul_columns<N>(r, a, b, m, minv, u, std::make_integer_sequence<int, 2 * N - 1>{});
}

// Column K of a Montgomery square: the cross products once, doubled, the
// square of the middle limb, then the u m terms.
template <int N, int K>
ZAX_COLUMN void mont_sqr_column(acc3 &c, limb *r, const limb *a, const limb *m, limb minv,
                                limb *u) {
  constexpr int LO = K < N ? 0 : K - N + 1;
  constexpr int PAIRS = (K + 1) / 2 - LO;
  constexpr int UM = (K < N ? K : N) - LO;
  acc3 d;
  column_terms<N, K, LO>(d, a, a, std::make_integer_sequence<int, (PAIRS > 0 ? PAIRS : 0)>{});
  d.twice();
  if constexpr (K % 2 == 0) {
    d.mac(a[K / 2], a[K / 2]);
  }
  if constexpr (K < N) {
    column_terms<N, K, LO>(d, u, m, std::make_integer_sequence<int, UM>{});
    c.add(d);
  } else {
    c.add(d);
    column_terms<N, K, LO>(c, u, m, std::make_integer_sequence<int, UM>{});
  }
  reduce_step(c, r, m, minv, u, K, N);
  column_barrier();
}
template <int N, int... K>
ZAX_COLUMN void mont_sqr_columns(limb *r, const limb *a, const limb *m, limb minv, limb *u,
                                 std::integer_sequence<int, K...>) {
  acc3 c;
  (mont_sqr_column<N, K>(c, r, a, m, minv, u), ...);
  r[N - 1] = c.low();
  subtract_if_carry(r, c.high(), m, N);
}
// r (N limbs) = a^2 / R mod m, as mont_mul_fixed.
template <int N>
__attribute__((noinline)) void mont_sqr_fixed(limb *r, const limb *a, const limb *m, limb minv,
                                              limb *u) {
  mont_sqr_columns<N>(r, a, m, minv, u, std::make_integer_sequence<int, 2 * N - 1>{});
}

// Two Montgomery squares modulo different moduli, their columns taken in
// turn so that the two reduction chains overlap.
template <int N, int... K>
ZAX_COLUMN void mont_sqr2_columns(limb *r0, const limb *a0, const limb *m0, limb minv0, limb *u0,
                                  limb *r1, const limb *a1, const limb *m1, limb minv1, limb *u1,
                                  std::integer_sequence<int, K...>) {
  acc3 c0;
  acc3 c1;
  ((mont_sqr_column<N, K>(c0, r0, a0, m0, minv0, u0),
    mont_sqr_column<N, K>(c1, r1, a1, m1, minv1, u1)),
   ...);
  r0[N - 1] = c0.low();
  r1[N - 1] = c1.low();
  subtract_if_carry(r0, c0.high(), m0, N);
  subtract_if_carry(r1, c1.high(), m1, N);
}
template <int N>
__attribute__((noinline)) void mont_sqr2_fixed(limb *r0, const limb *a0, const limb *m0, limb minv0,
                                               limb *u0, limb *r1, const limb *a1, const limb *m1,
                                               limb minv1, limb *u1) {
  mont_sqr2_columns<N>(r0, a0, m0, minv0, u0, r1, a1, m1, minv1, u1,
                       std::make_integer_sequence<int, 2 * N - 1>{});
}

// Two Montgomery products modulo different moduli, columns in turn.
template <int N, int... K>
ZAX_COLUMN void mont_mul2_columns(limb *r0, const limb *a0, const limb *b0, const limb *m0,
                                  limb minv0, limb *u0, limb *r1, const limb *a1, const limb *b1,
                                  const limb *m1, limb minv1, limb *u1,
                                  std::integer_sequence<int, K...>) {
  acc3 c0;
  acc3 c1;
  ((mont_mul_column<N, K>(c0, r0, a0, b0, m0, minv0, u0),
    mont_mul_column<N, K>(c1, r1, a1, b1, m1, minv1, u1)),
   ...);
  r0[N - 1] = c0.low();
  r1[N - 1] = c1.low();
  subtract_if_carry(r0, c0.high(), m0, N);
  subtract_if_carry(r1, c1.high(), m1, N);
}
template <int N>
__attribute__((noinline)) void mont_mul2_fixed(limb *r0, const limb *a0, const limb *b0,
                                               const limb *m0, limb minv0, limb *u0, limb *r1,
                                               const limb *a1, const limb *b1, const limb *m1,
                                               limb minv1, limb *u1) {
  mont_mul2_columns<N>(r0, a0, b0, m0, minv0, u0, r1, a1, b1, m1, minv1, u1,
                       std::make_integer_sequence<int, 2 * N - 1>{});
}

// ---- The same steps as loops, for any size --------------------------------

// d += x[i] y[-i] for 0 <= i < count, four at a time.
inline void mac_run(acc3 &d, const limb *x, const limb *y, int count) {
  for (; count >= 4; count -= 4, x += 4, y -= 4) {
    d.mac(x[0], y[0]);
    d.mac(x[1], y[-1]);
    d.mac(x[2], y[-2]);
    d.mac(x[3], y[-3]);
  }
  for (; count > 0; count--, x++, y--) {
    d.mac(x[0], y[0]);
  }
}

void prod_loop(limb *t, const limb *a, const limb *b, int n) {
  acc3 c;
  for (int k = 0; k < 2 * n - 1; k++) {
    const int lo = k < n ? 0 : k - n + 1;
    const int hi = k < n ? k : n - 1;
    mac_run(c, a + lo, b + (k - lo), hi - lo + 1);
    t[k] = c.low();
    c.shift();
  }
  t[2 * n - 1] = c.low();
}

void square_loop(limb *t, const limb *a, int n) {
  acc3 c;
  for (int k = 0; k < 2 * n - 1; k++) {
    const int lo = k < n ? 0 : k - n + 1;
    const int pairs = (k + 1) / 2 - lo;
    acc3 d;
    mac_run(d, a + lo, a + (k - lo), pairs);
    d.twice();
    if ((k & 1) == 0) {
      d.mac(a[k / 2], a[k / 2]);
    }
    c.add(d);
    t[k] = c.low();
    c.shift();
  }
  t[2 * n - 1] = c.low();
}

void redc_loop(limb *r, const limb *t, const limb *m, limb minv, limb *u, int n) {
  acc3 c;
  for (int k = 0; k < 2 * n - 1; k++) {
    const int lo = k < n ? 0 : k - n + 1;
    const int hi = k < n ? k : n;
    acc3 x;
    mac_run(x, u + lo, m + (k - lo), hi - lo);
    x.add1(t[k]);
    c.add(x);
    reduce_step(c, r, m, minv, u, k, n);
  }
  c.add1(t[2 * n - 1]);
  r[n - 1] = c.low();
  subtract_if_carry(r, c.high(), m, n);
}

// ---- Exponentiation --------------------------------------------------------

// One modulus with all the scratch space of its exponentiation. What the
// kernels read and write on every operation (m, acc, sel, u) lies in one
// block shared by the lanes, n limbs apart (see lane_place).
struct lane {
  limb *m;
  limb *acc;
  limb *sel;
  limb *u;  // reduction multipliers and subtraction scratch, 2 n limbs
  limb minv;
  limb table[TABLE_SIZE * LIMB_MAX];  // base^i in Montgomery form, n limbs apart
  limb *entry(int k, int n) { return table + k * n; }
  const limb *entry(int k, int n) const { return table + k * n; }
  limb t[LIMB_PMAX];    // double-length product
  limb big[LIMB_PMAX];  // dividends of the conversions
};
lane lanes[2];
constexpr int HOT_LIMBS = 5;  // m, acc, sel and u, in units of n limbs
alignas(64) limb hot[2 * HOT_LIMBS * LIMB_MAX];

// Packs the kernels' operands of both lanes together. Kept apart (as whole
// lane structures would put them), operands of the two lanes can lie a
// multiple of 4096 bytes apart, where a load waiting on an unrelated store
// to the same low address bits stalls the kernels by up to half their time.
void lane_place(int n) {
  for (int c = 0; c < 2; c++) {
    lane &l = lanes[c];
    l.m = hot + c * HOT_LIMBS * n;
    l.acc = l.m + n;
    l.sel = l.acc + n;
    l.u = l.sel + n;
  }
}

// Montgomery square and product at compile-time size N, or at run-time size
// n with the loops when N is 0.
template <int N>
inline void mont_sqr(lane &l, limb *r, const limb *a, int n) {
  if constexpr (N == 0) {
    square_loop(l.t, a, n);
    redc_loop(r, l.t, l.m, l.minv, l.u, n);
  } else {
    mont_sqr_fixed<N>(r, a, l.m, l.minv, l.u);
  }
}

template <int N>
inline void mont_mul(lane &l, limb *r, const limb *a, const limb *b, int n) {
  if constexpr (N == 0) {
    prod_loop(l.t, a, b, n);
    redc_loop(r, l.t, l.m, l.minv, l.u, n);
  } else {
    mont_mul_fixed<N>(r, a, b, l.m, l.minv, l.u);
  }
}

// Sets up a lane for modulus m (n limbs, odd) and base < m: table[1] =
// base R mod m by one long division of base 2^(64 n), and for windows
// table[0] = R mod m.
void lane_start(lane &l, const limb *base, const limb *m, int n, bool window) {
  for (int j = 0; j < n; j++) {
    l.m[j] = m[j];
  }
  l.minv = limb_neg_inverse(m[0]);
  for (int j = 0; j < n; j++) {
    l.big[j] = 0;
    l.big[n + j] = base[j];
  }
  const int bl = limb_len(l.big, 2 * n);
  limb_divmod(nullptr, l.entry(1, n), l.big, bl > 0 ? bl : 1, l.m, n);
  if (window) {
    for (int j = 0; j <= n; j++) {
      l.big[j] = j == n ? 1 : 0;
    }
    limb_divmod(nullptr, l.entry(0, n), l.big, n + 1, l.m, n);
  }
}

// r = acc / R mod m, fully reduced: the reduction of acc < R is at most m,
// and m itself stands for zero. When acc is plain already, the product of
// a value below R and the base below m, it is below 2 m and r = acc mod m.
void lane_finish(lane &l, limb *r, int n, bool plain) {
  if (plain) {
    std::memcpy(r, l.acc, sizeof(limb) * size_t(n));
  } else {
    for (int j = 0; j < 2 * n; j++) {
      l.t[j] = j < n ? l.acc[j] : 0;
    }
    redc_loop(r, l.t, l.m, l.minv, l.u, n);
  }
  reduce_below(r, l.m, l.u, n);
}

void lane_wipe(lane &l, int n, int entries) {
  limb_wipe(l.table, entries * n);
  limb_wipe(l.m, n);
  limb_wipe(l.acc, n);
  limb_wipe(l.sel, n);
  limb_wipe(l.t, 2 * n);
  limb_wipe(l.u, 2 * n);
  limb_wipe(l.big, 2 * n + 1);
  l.minv = 0;
}

// Clears the stack below the caller, where the kernels kept values.
__attribute__((noinline)) void wipe_kernel_stack() {
  unsigned char area[4096];
  secure_wipe(area, sizeof area);
}

// out = table[idx] among the first count entries, reading every entry.
// With the size known the output is built eight or sixteen limbs at a time
// in registers, every entry masked in turn.
template <int N>
void table_select(limb *__restrict out, const lane &l, int idx, int count, int n_rt) {
  const int n = N ? N : n_rt;
  limb mask[TABLE_SIZE];
  const limb sidx = opaque(limb(idx));
  for (int k = 0; k < count; k++) {
    const limb diff = limb(k) ^ sidx;
    mask[k] = ((diff | (limb(0) - diff)) >> 63) - 1;  // ones when k == idx
  }
  if constexpr (N != 0 && N % 8 == 0) {
    constexpr int C = N % 16 == 0 ? 16 : 8;  // limbs held in registers
    for (int j0 = 0; j0 < N; j0 += C) {
      limb chunk[C] = {};
      for (int k = 0; k < count; k++) {
        const limb *__restrict row = l.entry(k, N) + j0;
        const limb mk = opaque(mask[k]);  // keeps the rows in order: no transposes
        for (int j = 0; j < C; j++) {
          chunk[j] |= row[j] & mk;
        }
      }
      for (int j = 0; j < C; j++) {
        out[j0 + j] = chunk[j];
      }
    }
  } else {
    for (int j = 0; j < n; j++) {
      out[j] = 0;
    }
    for (int k = 0; k < count; k++) {
      const limb *__restrict row = l.entry(k, n);
      for (int j = 0; j < n; j++) {
        out[j] |= row[j] & mask[k];
      }
    }
  }
}

// r[c] = base[c]^e[c] mod m[c] for the first `count` lanes (1 or 2), all
// moduli odd and n limbs long, every base below its modulus, exponents read
// as ebits bits (ebits > 0). The lanes take their operations in turn.
// Between operations values are kept below R, not always below m.
template <int N>
void power_lanes(int count, limb *const *r, const limb *const *base, const limb *const *e,
                 const limb *const *m, int n, int ebits, int w) {
  lane_place(n);
  bool plain[2] = {false, false};  // acc already out of Montgomery form
  for (int c = 0; c < count; c++) {
    lane_start(lanes[c], base[c], m[c], n, w > 1);
  }
  if (w == 1) {
    // Short (public) exponents: left-to-right binary method. When the
    // exponent is odd the last product takes the base as it is, not in
    // Montgomery form, which leaves Montgomery form at no extra cost.
    for (int c = 0; c < count; c++) {
      lane &l = lanes[c];
      std::memcpy(l.acc, l.entry(1, n), sizeof(limb) * size_t(n));
      for (int i = ebits - 2; i >= 0; i--) {
        mont_sqr<N>(l, l.acc, l.acc, n);
        if (exp_bit(e[c], i)) {
          mont_mul<N>(l, l.acc, l.acc, i == 0 ? base[c] : l.entry(1, n), n);
          plain[c] = i == 0;
        }
      }
    }
  } else {
    const int entries = 1 << w;
    // The even entries by squaring, the odd ones by one more multiplication.
    for (int k = 2; k < entries; k++) {
      for (int c = 0; c < count; c++) {
        lane &l = lanes[c];
        if (k % 2 == 0) {
          mont_sqr<N>(l, l.entry(k, n), l.entry(k / 2, n), n);
        } else {
          mont_mul<N>(l, l.entry(k, n), l.entry(k - 1, n), l.entry(1, n), n);
        }
      }
    }
    // Fixed windows from the top; the first may be short.
    int pos = ebits;
    const int first = ebits % w ? ebits % w : w;
    for (int c = 0; c < count; c++) {
      table_select<N>(lanes[c].acc, lanes[c], exp_window(e[c], pos, first), entries, n);
    }
    pos -= first;
    while (pos > 0) {
      for (int b = 0; b < w; b++) {
        if constexpr (N != 0 && N <= 8) {
          if (count == 2) {
            lane &l0 = lanes[0];
            lane &l1 = lanes[1];
            mont_sqr2_fixed<N>(l0.acc, l0.acc, l0.m, l0.minv, l0.u, l1.acc, l1.acc, l1.m, l1.minv,
                               l1.u);
            continue;
          }
        }
        for (int c = 0; c < count; c++) {
          mont_sqr<N>(lanes[c], lanes[c].acc, lanes[c].acc, n);
        }
      }
      for (int c = 0; c < count; c++) {
        table_select<N>(lanes[c].sel, lanes[c], exp_window(e[c], pos, w), entries, n);
      }
      bool paired = false;
      if constexpr (N != 0 && N <= 8) {
        if (count == 2) {
          lane &l0 = lanes[0];
          lane &l1 = lanes[1];
          mont_mul2_fixed<N>(l0.acc, l0.acc, l0.sel, l0.m, l0.minv, l0.u, l1.acc, l1.acc, l1.sel,
                             l1.m, l1.minv, l1.u);
          paired = true;
        }
      }
      for (int c = 0; c < count && !paired; c++) {
        mont_mul<N>(lanes[c], lanes[c].acc, lanes[c].acc, lanes[c].sel, n);
      }
      pos -= w;
    }
  }
  for (int c = 0; c < count; c++) {
    lane_finish(lanes[c], r[c], n, plain[c]);
    lane_wipe(lanes[c], n, w > 1 ? 1 << w : 2);
  }
  wipe_kernel_stack();
}

// power_lanes with the kernels laid out for n where there are some (8, 16,
// 24 and 32 limbs), else with the loops.
template <int N = 8>
void power_sized(int count, limb *const *r, const limb *const *base, const limb *const *e,
                 const limb *const *m, int n, int ebits, int w) {
  if constexpr (N > 32) {
    power_lanes<0>(count, r, base, e, m, n, ebits, w);
  } else if (n == N) {
    power_lanes<N>(count, r, base, e, m, n, ebits, w);
  } else {
    power_sized<N + 8>(count, r, base, e, m, n, ebits, w);
  }
}

}  // namespace

// Five-bit windows pay for their 32-entry table and lookups from about 768
// exponent bits on (the halves of 2048-bit keys and up); the halves of
// 1024-bit keys are faster with four.
int mont_window_bits(int ebits) {
  if (ebits >= 768) {
    return 5;
  }
  if (ebits >= 64) {
    return 4;
  }
  if (ebits >= 24) {
    return 3;
  }
  return 1;
}

void mont_power(limb *r, const limb *base, const limb *e, int ebits, const limb *m, int mn) {
  limb *rs[1] = {r};
  const limb *bs[1] = {base};
  const limb *es[1] = {e};
  const limb *ms[1] = {m};
  power_sized(1, rs, bs, es, ms, mn, ebits, mont_window_bits(ebits));
}

void mont_power2(limb *r1, const limb *base1, const limb *e1, const limb *m1, limb *r2,
                 const limb *base2, const limb *e2, const limb *m2, int mn, int ebits) {
  limb *rs[2] = {r1, r2};
  const limb *bs[2] = {base1, base2};
  const limb *es[2] = {e1, e2};
  const limb *ms[2] = {m1, m2};
  power_sized(2, rs, bs, es, ms, mn, ebits, mont_window_bits(ebits));
}
