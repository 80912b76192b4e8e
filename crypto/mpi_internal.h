// Internal 64-bit limb arithmetic behind the 16-bit unit interface of
// crypto/mpi.h. Only crypto/mpi*.cpp include this.
#pragma once

#include <cstdint>

#include "crypto/mpi.h"

using limb = uint64_t;
using dlimb = unsigned __int128;

// Largest operand in limbs (MPI_MAX_WORK_UNITS units, rounded up) and the
// size of double-length buffers.
constexpr int LIMB_MAX = (MPI_MAX_WORK_UNITS + 3) / 4 + 1;
constexpr int LIMB_PMAX = 2 * LIMB_MAX + 2;

// limbs_from_units packs `units` units of src into limbs and returns the
// number of significant limbs (0 for zero). dst needs (units + 3) / 4 limbs.
int limbs_from_units(limb *dst, const unit *src, int units);
// units_from_limbs writes `units` units of the value held in n limbs.
void units_from_limbs(unit *dst, int units, const limb *src, int n);
// limb_len returns the number of significant limbs among the first n.
int limb_len(const limb *a, int n);
// limb_divmod divides a (an limbs) by b (bn significant limbs, bn >= 1):
// writes an - bn + 1 quotient limbs to q when q is not null (an >= bn) and bn
// remainder limbs to r. r and q must not alias a or b.
void limb_divmod(limb *q, limb *r, const limb *a, int an, const limb *b, int bn);
// limb_mul sets p (an + bn limbs) = a * b; p must not alias a or b.
void limb_mul(limb *p, const limb *a, int an, const limb *b, int bn);
// limb_wipe zeroes n limbs so that the compiler keeps the stores.
void limb_wipe(limb *a, int n);
// limb_neg_inverse returns -m0^-1 mod 2^64 for odd m0.
limb limb_neg_inverse(limb m0);
// exp_bit is bit i of the exponent e; exp_window the `bits` bits of e
// below bit `top` (bits top - 1 down to top - bits, the highest first).
inline int exp_bit(const limb *e, int i) {
  return int((e[i / 64] >> (i % 64)) & 1);
}
inline int exp_window(const limb *e, int top, int bits) {
  int idx = 0;
  for (int b = 1; b <= bits; b++) {
    idx = (idx << 1) | exp_bit(e, top - b);
  }
  return idx;
}

// Portable Montgomery exponentiation (crypto/mpi_mont.cpp).
// mont_window_bits is the window width used for an exponent of ebits bits
// (1: the binary method).
int mont_window_bits(int ebits);
// mont_power sets r (mn limbs) = base^e mod m for odd m (mn significant
// limbs), base < m, e > 0 of ebits bits.
void mont_power(limb *r, const limb *base, const limb *e, int ebits, const limb *m, int mn);
// mont_power2 computes r1 = base1^e1 mod m1 and r2 = base2^e2 mod m2 in
// step, for odd moduli of mn significant limbs each, bases below their
// moduli and exponents read as ebits bits long (at least one of them that
// long; ebits <= 64 mn).
void mont_power2(limb *r1, const limb *base1, const limb *e1, const limb *m1, limb *r2,
                 const limb *base2, const limb *e2, const limb *m2, int mn, int ebits);

// Exponentiation with the 52-bit vector multiply-add instructions. It runs
// only when the processor has them and mpi_ifma_enabled is true (tests turn
// it off to compare with the portable path).
extern bool mpi_ifma_enabled;
// mpi_ifma_available is true when the processor has the instructions.
bool mpi_ifma_available();
// ifma_power sets r (mn limbs) = base^e mod m for odd m (mn significant
// limbs), base < m, e > 0 of ebits bits, scanning e in windows of w bits
// (w = 1: the binary method). Returns false, with r untouched, when the path
// is off or does not handle this size.
bool ifma_power(limb *r, const limb *base, const limb *e, int ebits, int w, const limb *m, int mn);
// ifma_power2 computes r1 = base1^e1 mod m1 and r2 = base2^e2 mod m2 side by
// side (as ifma_power; both exponents read as ebits bits long, window w >= 2).
// Returns false, with r1 and r2 untouched, when it does not apply.
bool ifma_power2(limb *r1, const limb *base1, const limb *e1, const limb *m1, int mn1, limb *r2,
                 const limb *base2, const limb *e2, const limb *m2, int mn2, int ebits, int w);
