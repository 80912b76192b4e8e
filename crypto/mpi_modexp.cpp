// Modular exponentiation: Montgomery multiplication on 64-bit limbs (product
// scanning with the reduction folded into the columns, and a dedicated
// squaring) with a fixed-window exponent scan for odd moduli, the staged
// modulus for even ones, and the Chinese-remainder form for RSA secret
// operations. Where the processor has the 52-bit vector multiply-add, odd
// moduli go to crypto/mpi_ifma.cpp instead (both halves of the
// Chinese-remainder form side by side).
#include <cstring>
#include <utility>

#include "crypto/mpi.h"
#include "crypto/mpi_internal.h"
#include "crypto/wipe.h"

namespace {

constexpr int WINDOW_MAX = 5;
constexpr int TABLE_SIZE = 1 << WINDOW_MAX;

// All scratch space of one exponentiation, wiped when it ends.
struct mont_work {
  limb m[LIMB_MAX];
  limb table[TABLE_SIZE][LIMB_MAX];  // base^i in Montgomery form
  limb acc[LIMB_MAX];
  limb sel[LIMB_MAX];
  limb t[LIMB_PMAX];    // double-length product
  limb big[LIMB_PMAX];  // dividends of the conversions
};
mont_work mw;

// Scratch for the Chinese-remainder recombination, wiped afterwards.
struct crt_work {
  limb base[LIMB_MAX];
  limb p[LIMB_MAX];
  limb q[LIMB_MAX];
  limb dp[LIMB_MAX];
  limb dq[LIMB_MAX];
  limb u[LIMB_MAX];
  limb rp[LIMB_MAX];
  limb rq[LIMB_MAX];
  limb tmp[LIMB_MAX];
  limb tmp2[LIMB_MAX];
  limb prod[LIMB_PMAX];
  limb out[LIMB_PMAX];
};
crt_work cw;

// Scratch for the plain interface, wiped afterwards.
struct power_work {
  limb base[LIMB_MAX];
  limb e[LIMB_MAX];
  limb m[LIMB_MAX];
  limb r[LIMB_MAX];
};
power_work pw;

// Three-limb column accumulator of the product-scanning kernels.
struct acc3 {
  dlimb lo = 0;
  limb c2 = 0;
  inline limb low() const { return limb(lo); }
  inline void mac(limb x, limb y) {
    dlimb p = dlimb(x) * y;
    lo += p;
    c2 += lo < p;
  }
  inline void add(const acc3 &o) {
    lo += o.lo;
    c2 += o.c2 + (lo < o.lo);
  }
  inline void twice() {
    c2 = (c2 << 1) | limb(lo >> 127);
    lo <<= 1;
  }
  inline void shift() {
    lo = (lo >> 64) | (dlimb(c2) << 64);
    c2 = 0;
  }
  inline void add1(limb x) {
    lo += x;
    c2 += lo < x;
  }
};

// r = t - m when t (n limbs below the carry bit top) is at least m, else t,
// in constant time. r is t.
inline void final_subtract(limb *r, limb top, const limb *m, int n) {
  limb borrow = 0;
  for (int j = 0; j < n; j++) {
    limb x = r[j];
    limb d = x - m[j];
    borrow = (x < m[j]) | (d < borrow);
  }
  limb mask = limb(0) - (top | (borrow ^ 1));
  borrow = 0;
  for (int j = 0; j < n; j++) {
    limb x = r[j];
    limb y = m[j] & mask;
    limb d = x - y;
    limb b1 = x < y;
    limb d2 = d - borrow;
    limb b2 = d < borrow;
    r[j] = d2;
    borrow = b1 | b2;
  }
}

// Montgomery multiplication by product scanning with the reduction folded
// into the same columns: r = a b / R mod m. u holds n limbs of scratch (the
// reduction multipliers). r may be a or b: column k writes r[k - n] only
// after the last read of a[k - n] and b[k - n].
template <int N>
inline void mont_mul(limb *r, const limb *a, const limb *b, const limb *m, limb minv, limb *u,
                     int n_rt) {
  const int n = N ? N : n_rt;
  acc3 c;
  for (int k = 0; k < n; k++) {
#pragma GCC unroll 8
    for (int i = 0; i < k; i++) {
      c.mac(a[i], b[k - i]);
      c.mac(u[i], m[k - i]);
    }
    c.mac(a[k], b[0]);
    limb uk = c.low() * minv;
    u[k] = uk;
    c.mac(uk, m[0]);
    c.shift();
  }
  for (int k = n; k < 2 * n - 1; k++) {
#pragma GCC unroll 8
    for (int i = k - n + 1; i < n; i++) {
      c.mac(a[i], b[k - i]);
      c.mac(u[i], m[k - i]);
    }
    r[k - n] = c.low();
    c.shift();
  }
  r[n - 1] = c.low();
  final_subtract(r, limb(c.lo >> 64), m, n);
}

// Montgomery squaring: each off-diagonal product once, doubled per column.
template <int N>
inline void mont_sqr_loop(limb *r, const limb *a, const limb *m, limb minv, limb *u, int n_rt) {
  const int n = N ? N : n_rt;
  acc3 c;
  for (int k = 0; k < n; k++) {
    acc3 d;
#pragma GCC unroll 8
    for (int i = 0; 2 * i < k; i++) {
      d.mac(a[i], a[k - i]);
    }
    d.twice();
    if ((k & 1) == 0) {
      d.mac(a[k / 2], a[k / 2]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < k; i++) {
      c.mac(u[i], m[k - i]);
    }
    c.add(d);
    limb uk = c.low() * minv;
    u[k] = uk;
    c.mac(uk, m[0]);
    c.shift();
  }
  for (int k = n; k < 2 * n - 1; k++) {
    acc3 d;
#pragma GCC unroll 8
    for (int i = k - n + 1; 2 * i < k; i++) {
      d.mac(a[i], a[k - i]);
    }
    d.twice();
    if ((k & 1) == 0) {
      d.mac(a[k / 2], a[k / 2]);
    }
#pragma GCC unroll 8
    for (int i = k - n + 1; i < n; i++) {
      c.mac(u[i], m[k - i]);
    }
    c.add(d);
    r[k - n] = c.low();
    c.shift();
  }
  r[n - 1] = c.low();
  final_subtract(r, limb(c.lo >> 64), m, n);
}

// The same squaring with every column laid out at compile time, for the
// small sizes where the loop control of the version above costs as much as
// the arithmetic. Column K of the off-diagonal products, i from LO on.
template <int K, int LO, int... I>
inline void sq_terms(acc3 &d, const limb *a, std::integer_sequence<int, I...>) {
  (d.mac(a[LO + I], a[K - LO - I]), ...);
}
template <int K, int LO, int... I>
inline void red_terms(acc3 &c, const limb *u, const limb *m, std::integer_sequence<int, I...>) {
  (c.mac(u[LO + I], m[K - LO - I]), ...);
}
template <int N, int K>
inline void sqr_column(acc3 &c, limb *r, const limb *a, const limb *m, limb minv, limb *u) {
  constexpr int LO = K < N ? 0 : K - N + 1;
  constexpr int PAIRS = (K + 1) / 2 - LO;
  acc3 d;
  sq_terms<K, LO>(d, a, std::make_integer_sequence<int, (PAIRS > 0 ? PAIRS : 0)>{});
  d.twice();
  if constexpr (K % 2 == 0) {
    d.mac(a[K / 2], a[K / 2]);
  }
  red_terms<K, LO>(c, u, m, std::make_integer_sequence<int, (K < N ? K : N) - LO>{});
  c.add(d);
  if constexpr (K < N) {
    limb uk = c.low() * minv;
    u[K] = uk;
    c.mac(uk, m[0]);
  } else {
    r[K - N] = c.low();
  }
  c.shift();
  // Keeps the compiler from holding operands in registers across columns,
  // which would spill the accumulators instead.
  asm volatile("" ::: "memory");
}
template <int N, int... K>
inline void sqr_columns(acc3 &c, limb *r, const limb *a, const limb *m, limb minv, limb *u,
                        std::integer_sequence<int, K...>) {
  (sqr_column<N, K>(c, r, a, m, minv, u), ...);
}
template <int N>
void mont_sqr_unrolled(limb *r, const limb *a, const limb *m, limb minv, limb *u) {
  acc3 c;
  sqr_columns<N>(c, r, a, m, minv, u, std::make_integer_sequence<int, 2 * N - 1>{});
  r[N - 1] = c.low();
  final_subtract(r, limb(c.lo >> 64), m, N);
}

// Squaring by the unrolled kernel where there is one, else by the loops.
template <int N>
inline void mont_sqr(limb *r, const limb *a, const limb *m, limb minv, limb *u, int n_rt) {
  if constexpr (N == 8 || N == 16) {
    mont_sqr_unrolled<N>(r, a, m, minv, u);
  } else {
    mont_sqr_loop<N>(r, a, m, minv, u, n_rt);
  }
}

// Montgomery reduction of a single-length value: r = a / R mod m.
template <int N>
inline void mont_from(limb *r, const limb *a, const limb *m, limb minv, limb *u, int n_rt) {
  const int n = N ? N : n_rt;
  acc3 c;
  for (int k = 0; k < n; k++) {
    for (int i = 0; i < k; i++) {
      c.mac(u[i], m[k - i]);
    }
    c.add1(a[k]);
    limb uk = c.low() * minv;
    u[k] = uk;
    c.mac(uk, m[0]);
    c.shift();
  }
  for (int k = n; k < 2 * n - 1; k++) {
    for (int i = k - n + 1; i < n; i++) {
      c.mac(u[i], m[k - i]);
    }
    r[k - n] = c.low();
    c.shift();
  }
  r[n - 1] = c.low();
  final_subtract(r, limb(c.lo >> 64), m, n);
}

// Constant-time table lookup: out = table[idx] over `count` entries.
inline void table_select(limb *out, int idx, int count, int n) {
  for (int j = 0; j < n; j++) {
    out[j] = 0;
  }
  for (int k = 0; k < count; k++) {
    limb diff = limb(k ^ idx);
    limb mask = ((diff | (limb(0) - diff)) >> 63) - 1;  // all ones when k == idx
    const limb *row = mw.table[k];
    for (int j = 0; j < n; j++) {
      out[j] |= row[j] & mask;
    }
  }
}

inline int exp_bit(const limb *e, int i) {
  return int((e[i / 64] >> (i % 64)) & 1);
}

int window_bits(int ebits) {
  if (ebits >= 256) {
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

// r = base^e mod m for odd m (mn limbs, top limb nonzero), base < m, e > 0.
template <int N>
void mont_power(limb *r, const limb *base, const limb *e, int ebits, int mn) {
  const int n = N ? N : mn;
  const limb *m = mw.m;
  const limb minv = limb_neg_inverse(m[0]);
  limb *t = mw.t;
  // table[1] = base R mod m by one long division of base 2^(64 n).
  for (int j = 0; j < n; j++) {
    mw.big[j] = 0;
    mw.big[n + j] = base[j];
  }
  int bl = limb_len(mw.big, 2 * n);
  limb_divmod(nullptr, mw.table[1], mw.big, bl > 0 ? bl : 1, m, n);
  const int w = window_bits(ebits);
  if (w == 1) {
    // Short (public) exponents: left-to-right binary method.
    for (int j = 0; j < n; j++) {
      mw.acc[j] = mw.table[1][j];
    }
    for (int i = ebits - 2; i >= 0; i--) {
      mont_sqr<N>(mw.acc, mw.acc, m, minv, t, n);
      if (exp_bit(e, i)) {
        mont_mul<N>(mw.acc, mw.acc, mw.table[1], m, minv, t, n);
      }
    }
  } else {
    const int count = 1 << w;
    // table[0] = R mod m; the even entries by squaring.
    for (int j = 0; j <= n; j++) {
      mw.big[j] = j == n ? 1 : 0;
    }
    limb_divmod(nullptr, mw.table[0], mw.big, n + 1, m, n);
    for (int k = 2; k < count; k++) {
      if (k % 2 == 0) {
        mont_sqr<N>(mw.table[k], mw.table[k / 2], m, minv, t, n);
      } else {
        mont_mul<N>(mw.table[k], mw.table[k - 1], mw.table[1], m, minv, t, n);
      }
    }
    // Fixed windows from the top; the first window may be short.
    int pos = ebits;
    int first = ebits % w ? ebits % w : w;
    int idx = 0;
    for (int b = 0; b < first; b++) {
      idx = (idx << 1) | exp_bit(e, pos - 1 - b);
    }
    pos -= first;
    table_select(mw.acc, idx, count, n);
    while (pos > 0) {
      idx = 0;
      for (int b = 0; b < w; b++) {
        mont_sqr<N>(mw.acc, mw.acc, m, minv, t, n);
        idx = (idx << 1) | exp_bit(e, pos - 1 - b);
      }
      pos -= w;
      table_select(mw.sel, idx, count, n);
      mont_mul<N>(mw.acc, mw.acc, mw.sel, m, minv, t, n);
    }
  }
  // Leave Montgomery form.
  mont_from<N>(r, mw.acc, m, minv, t, n);
  for (int k = 0; k < TABLE_SIZE; k++) {
    limb_wipe(mw.table[k], n);
  }
  limb_wipe(mw.acc, n);
  limb_wipe(mw.sel, n);
  limb_wipe(t, 2 * n + 1);
  limb_wipe(mw.big, 2 * n + 1);
  limb_wipe(mw.m, n);
}

// r (mn limbs) = base^e mod m for odd m, dispatching to code specialised for
// the common RSA sizes.
void odd_power(limb *r, const limb *base, const limb *e, int ebits, const limb *m, int mn) {
  if (ifma_power(r, base, e, ebits, window_bits(ebits), m, mn)) {
    return;
  }
  for (int j = 0; j < mn; j++) {
    mw.m[j] = m[j];
  }
  switch (mn) {
    case 8:
      mont_power<8>(r, base, e, ebits, mn);
      break;
    case 16:
      mont_power<16>(r, base, e, ebits, mn);
      break;
    case 32:
      mont_power<32>(r, base, e, ebits, mn);
      break;
    case 64:
      mont_power<64>(r, base, e, ebits, mn);
      break;
    default:
      mont_power<0>(r, base, e, ebits, mn);
      break;
  }
}

int limb_bits(const limb *a, int n) {
  n = limb_len(a, n);
  return n == 0 ? 0 : 64 * n - __builtin_clzll(a[n - 1]);
}

int limb_compare(const limb *a, const limb *b, int n) {
  for (int i = n - 1; i >= 0; i--) {
    if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  return 0;
}

// Even moduli: the staged modulus and the binary method, at the working
// precision of the modulus.
void even_power(unit *r, const unit *base, const unit *e, const unit *m) {
  static unit acc[MPI_MAX_WORK_UNITS];
  static unit b[MPI_MAX_WORK_UNITS];
  mpi_copy(b, base);
  mpi_copy(acc, base);
  mpi_stage_modulus(m);
  for (int i = mpi_bits(e) - 2; i >= 0; i--) {
    mpi_mod_multiply(acc, acc, acc);
    if ((e[i / 16] >> (i % 16)) & 1) {
      mpi_mod_multiply(acc, acc, b);
    }
  }
  mpi_copy(r, acc);
  mpi_unstage_modulus();
  secure_wipe(acc, sizeof acc);
  secure_wipe(b, sizeof b);
}

// Checks and computes base^e mod m on limbs (each in n limbs). r gets
// mn = limb_len(m) limbs. Returns 0, 1 when the result is 1 because e is zero,
// or the error code (r untouched then).
int power_limbs(limb *r, const limb *base, const limb *e, const limb *m, int n) {
  int en = limb_len(e, n);
  if (en == 0) {
    return limb_len(base, n) == 0 ? -1 : 1;
  }
  int mn = limb_len(m, n);
  if (mn == 0) {
    return -2;
  }
  if (limb_compare(base, m, n) >= 0) {
    return -3;
  }
  if (limb_compare(e, m, n) >= 0) {
    return -4;
  }
  if (m[0] & 1) {
    odd_power(r, base, e, limb_bits(e, en), m, mn);
    return 0;
  }
  // Even modulus: the staged modulus at the modulus' own size.
  static unit ub[MPI_MAX_WORK_UNITS];
  static unit ue[MPI_MAX_WORK_UNITS];
  static unit um[MPI_MAX_WORK_UNITS];
  static unit ur[MPI_MAX_WORK_UNITS];
  int units = 4 * mn;
  units_from_limbs(ub, units, base, n);
  units_from_limbs(ue, units, e, n);
  units_from_limbs(um, units, m, n);
  int saved = mpi_set_precision(units);
  mpi_set_precision(mpi_units(um));
  units_from_limbs(ur, units, nullptr, 0);
  even_power(ur, ub, ue, um);
  mpi_set_precision(saved);
  limbs_from_units(r, ur, units);
  secure_wipe(ub, sizeof ub);
  secure_wipe(ue, sizeof ue);
  secure_wipe(um, sizeof um);
  secure_wipe(ur, sizeof ur);
  return 0;
}

}  // namespace

int mpi_mod_power(unit *r, const unit *base, const unit *e, const unit *m) {
  const int n = working_precision;
  const int ln = (n + 3) / 4;
  limbs_from_units(pw.base, base, n);
  limbs_from_units(pw.e, e, n);
  int mn = limbs_from_units(pw.m, m, n);
  int rc = power_limbs(pw.r, pw.base, pw.e, pw.m, ln);
  if (rc == 0) {
    units_from_limbs(r, n, pw.r, mn);
  } else {
    mpi_set(r, 1);
    if (rc == 1) {
      rc = 0;
    }
  }
  limb_wipe(pw.base, ln);
  limb_wipe(pw.e, ln);
  limb_wipe(pw.m, ln);
  limb_wipe(pw.r, ln);
  return rc;
}

int mpi_mod_power_crt(unit *r, const unit *base, const unit *p, const unit *q, const unit *dp,
                      const unit *dq, const unit *u) {
  const int n = working_precision;
  const int ln = (n + 3) / 4;
  limbs_from_units(cw.base, base, n);
  int pn = limbs_from_units(cw.p, p, n);
  int qn = limbs_from_units(cw.q, q, n);
  limbs_from_units(cw.dp, dp, n);
  limbs_from_units(cw.dq, dq, n);
  limbs_from_units(cw.u, u, n);
  int rc = 0;
  int bn = limb_len(cw.base, ln);
  if (pn == 0 || qn == 0) {
    rc = -2;
  }
  bool done = false;
  if (rc == 0 && (cw.p[0] & cw.q[0] & 1)) {
    // Both halves side by side when the vector path takes them.
    const int dpn = limb_len(cw.dp, ln);
    const int dqn = limb_len(cw.dq, ln);
    if (dpn > 0 && dqn > 0 && limb_compare(cw.dp, cw.p, ln) < 0 &&
        limb_compare(cw.dq, cw.q, ln) < 0) {
      limb_divmod(nullptr, cw.tmp, cw.base, bn > 0 ? bn : 1, cw.p, pn);
      limb_divmod(nullptr, cw.tmp2, cw.base, bn > 0 ? bn : 1, cw.q, qn);
      const int bp = limb_bits(cw.dp, dpn);
      const int bq = limb_bits(cw.dq, dqn);
      const int ebits = bp > bq ? bp : bq;
      done = ifma_power2(cw.rp, cw.tmp, cw.dp, cw.p, pn, cw.rq, cw.tmp2, cw.dq, cw.q, qn, ebits,
                         window_bits(ebits));
    }
  }
  if (rc == 0 && !done) {
    // rp = (base mod p)^dp mod p.
    limb_divmod(nullptr, cw.tmp, cw.base, bn > 0 ? bn : 1, cw.p, pn);
    for (int j = pn; j < ln; j++) {
      cw.tmp[j] = 0;
    }
    rc = power_limbs(cw.rp, cw.tmp, cw.dp, cw.p, ln);
    if (rc == 1) {
      for (int j = 0; j < pn; j++) {
        cw.rp[j] = j == 0;
      }
      rc = 0;
    }
  }
  if (rc == 0 && !done) {
    // rq = (base mod q)^dq mod q.
    limb_divmod(nullptr, cw.tmp, cw.base, bn > 0 ? bn : 1, cw.q, qn);
    for (int j = qn; j < ln; j++) {
      cw.tmp[j] = 0;
    }
    rc = power_limbs(cw.rq, cw.tmp, cw.dq, cw.q, ln);
    if (rc == 1) {
      for (int j = 0; j < qn; j++) {
        cw.rq[j] = j == 0;
      }
      rc = 0;
    }
  }
  if (rc == 0) {
    // h = (rq - rp mod q) mod q. rp is reduced modulo q first, so one
    // addition of q after a borrow always suffices, also when p > q.
    limb_divmod(nullptr, cw.tmp, cw.rp, pn, cw.q, qn);
    limb borrow = 0;
    for (int j = 0; j < qn; j++) {
      limb x = cw.rq[j];
      limb d = x - cw.tmp[j];
      limb b1 = x < cw.tmp[j];
      limb d2 = d - borrow;
      limb b2 = d < borrow;
      cw.rq[j] = d2;
      borrow = b1 | b2;
    }
    limb add_mask = limb(0) - borrow;
    limb carry = 0;
    for (int j = 0; j < qn; j++) {
      dlimb z = dlimb(cw.rq[j]) + (cw.q[j] & add_mask) + carry;
      cw.rq[j] = limb(z);
      carry = limb(z >> 64);
    }
    // h = h u mod q (u is reduced first in case it is not below q).
    int un = limb_len(cw.u, ln);
    limb_divmod(nullptr, cw.tmp, cw.u, un > 0 ? un : 1, cw.q, qn);
    limb_mul(cw.prod, cw.rq, qn, cw.tmp, qn);
    limb_divmod(nullptr, cw.rq, cw.prod, 2 * qn, cw.q, qn);
    // result = rp + p h.
    limb_mul(cw.out, cw.p, pn, cw.rq, qn);
    carry = 0;
    for (int j = 0; j < pn + qn; j++) {
      dlimb z = dlimb(cw.out[j]) + (j < pn ? cw.rp[j] : 0) + carry;
      cw.out[j] = limb(z);
      carry = limb(z >> 64);
    }
    units_from_limbs(r, n, cw.out, pn + qn);
  } else {
    mpi_set(r, 1);
  }
  secure_wipe(&cw, sizeof cw);
  return rc;
}
