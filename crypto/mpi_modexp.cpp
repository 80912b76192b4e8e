// Modular exponentiation: Montgomery arithmetic for odd moduli (the 52-bit
// vector multiply-add of crypto/mpi_ifma.cpp where the processor has it,
// else the portable kernels of crypto/mpi_mont.cpp), the staged modulus for
// even ones, and the Chinese-remainder form for RSA secret operations, whose
// two halves run side by side when they are the same length.
#include <cstring>
#include <utility>

#include "crypto/mpi.h"
#include "crypto/mpi_internal.h"
#include "crypto/wipe.h"

namespace {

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

// r (mn limbs) = base^e mod m for odd m: the vector path where the
// processor has it, else the portable one.
void odd_power(limb *r, const limb *base, const limb *e, int ebits, const limb *m, int mn) {
  if (ifma_power(r, base, e, ebits, mont_window_bits(ebits), m, mn)) {
    return;
  }
  mont_power(r, base, e, ebits, m, mn);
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

// One half of the secret-key form on its own: r = (base mod m)^e mod m for
// m of mn limbs (base of bn limbs, every operand read at ln limbs). Returns
// 0 or the error code of power_limbs.
int half_power(limb *r, const limb *base, int bn, const limb *e, const limb *m, int mn, int ln) {
  limb_divmod(nullptr, cw.tmp, base, bn > 0 ? bn : 1, m, mn);
  for (int j = mn; j < ln; j++) {
    cw.tmp[j] = 0;
  }
  int rc = power_limbs(r, cw.tmp, e, m, ln);
  if (rc == 1) {
    for (int j = 0; j < mn; j++) {
      r[j] = j == 0;
    }
    rc = 0;
  }
  return rc;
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
    // Both halves side by side: in the vector path, or in the portable one
    // when p and q have the same number of limbs.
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
                         mont_window_bits(ebits));
      if (!done && pn == qn) {
        mont_power2(cw.rp, cw.tmp, cw.dp, cw.p, cw.rq, cw.tmp2, cw.dq, cw.q, pn, ebits);
        done = true;
      }
    }
  }
  if (rc == 0 && !done) {
    rc = half_power(cw.rp, cw.base, bn, cw.dp, cw.p, pn, ln);
  }
  if (rc == 0 && !done) {
    rc = half_power(cw.rq, cw.base, bn, cw.dq, cw.q, qn, ln);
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
  // Wipe what this call used: every array holds at most ln + 1 limbs, the
  // products at most 2 ln.
  for (limb *a : {cw.base, cw.p, cw.q, cw.dp, cw.dq, cw.u, cw.rp, cw.rq, cw.tmp, cw.tmp2}) {
    limb_wipe(a, ln + 1);
  }
  limb_wipe(cw.prod, 2 * ln + 2);
  limb_wipe(cw.out, 2 * ln + 2);
  return rc;
}
