// Multiprecision unsigned integers for RSA and prime generation.
//
// An integer is an array of 16-bit units, least significant unit first. All
// routines read and write `working_precision` units (a process-wide setting);
// units above it are never touched, and results that do not fit are
// truncated to it. Every integer buffer in the system holds at least
// MAX_UNIT_PRECISION units. The plain arithmetic (compare, add, subtract,
// multiply, divide) also accepts a working precision of up to
// MPI_MAX_WORK_UNITS, so that double-length products can be formed in
// buffers of that size.
//
// Secret values live in these buffers: callers wipe them with mpi_set(x, 0)
// or mpi_wipe(x). The routines here wipe their own scratch space.
#pragma once

#include <cstdint>

using unit = uint16_t;

constexpr int UNITSIZE = 16;             // bits per unit
constexpr int MAX_UNIT_PRECISION = 514;  // largest working precision for keys
constexpr int MAX_BIT_PRECISION = MAX_UNIT_PRECISION * UNITSIZE;  // 8224
constexpr int MAX_BYTE_PRECISION = MAX_UNIT_PRECISION * 2;        // 1028
constexpr int MPI_MAX_WORK_UNITS = 2 * MAX_UNIT_PRECISION + 2;    // double-length buffers

// working_precision is the number of units every operation reads and writes.
extern int working_precision;

// mpi_set_precision sets working_precision to units (clamped to 1 ..
// MPI_MAX_WORK_UNITS) and returns the previous value.
int mpi_set_precision(int units);

// mpi_set sets r = value; every other unit up to the working precision becomes
// zero. mpi_set(r, 0) is how integers are wiped.
void mpi_set(unit *r, unit value);
// mpi_wipe zeroes all MAX_UNIT_PRECISION units of r, whatever the precision.
void mpi_wipe(unit *r);
// mpi_copy sets dst = src; they may be the same buffer.
void mpi_copy(unit *dst, const unit *src);

// mpi_units returns the number of significant units (0 for zero).
int mpi_units(const unit *r);
// mpi_bits returns the number of significant bits (0 for zero).
int mpi_bits(const unit *r);
// mpi_test_zero is true when r is zero.
bool mpi_test_zero(const unit *r);
// mpi_compare returns -1, 0 or 1 as a is below, equal to or above b.
int mpi_compare(const unit *a, const unit *b);

// mpi_add sets a = a + b + carry (carry 0 or 1) and returns the carry out.
int mpi_add(unit *a, const unit *b, int carry);
// mpi_sub sets a = a - b - borrow (borrow 0 or 1) and returns the borrow out.
int mpi_sub(unit *a, const unit *b, int borrow);
// mpi_increment sets a = a + 1 and returns the carry out.
int mpi_increment(unit *a);
// mpi_decrement sets a = a - 1 and returns the borrow out.
int mpi_decrement(unit *a);
// mpi_shift_left shifts a left by one bit, bringing bit_in (0 or 1) in at the
// bottom; returns the bit shifted out of the top.
int mpi_shift_left(unit *a, int bit_in);
// mpi_shift_right shifts a right by one bit, bringing bit_in in at the top;
// returns the bit shifted out of the bottom.
int mpi_shift_right(unit *a, int bit_in);

// mpi_multiply sets p = a * b truncated to the working precision. Returns 0.
// p must not be a or b.
int mpi_multiply(unit *p, const unit *a, const unit *b);
// mpi_divide sets quot = a / d and rem = a mod d. Returns 0, or -1 when d is
// zero (then rem and quot are not written). Any arguments may alias, except
// that rem and quot must differ.
int mpi_divide(unit *rem, unit *quot, const unit *a, const unit *d);
// mpi_remainder sets rem = a mod d. Returns 0, or -1 when d is zero (rem is
// then not written). rem may alias a or d.
int mpi_remainder(unit *rem, const unit *a, const unit *d);
// mpi_small_remainder returns a mod d for a 16-bit d; 0xFFFF when d is 0.
unit mpi_small_remainder(const unit *a, unit d);

// mpi_stage_modulus prepares m for mpi_mod_multiply (one staged modulus at a
// time, kept until the next stage or mpi_unstage_modulus). Returns 0.
int mpi_stage_modulus(const unit *m);
// mpi_unstage_modulus wipes every part of the staged-modulus state.
void mpi_unstage_modulus();
// mpi_staged_state_clear is true when the staged-modulus state is all zeros.
bool mpi_staged_state_clear();
// mpi_mod_multiply sets p = a * b mod the staged modulus; a and b should be
// below the modulus. p may be a or b. Returns 0.
int mpi_mod_multiply(unit *p, const unit *a, const unit *b);

// mpi_mod_power sets r = base^e mod m, working at the modulus' own size and
// restoring the working precision afterwards. Returns 0; -1 when base and e
// are both zero, -2 when m is zero, -3 when base >= m, -4 when e >= m (with
// r = 1 on every failure). e = 0 with a nonzero base gives r = 1 and 0. r may
// alias base or e but not m. Every intermediate value is wiped.
int mpi_mod_power(unit *r, const unit *base, const unit *e, const unit *m);

// mpi_mod_power_crt sets r = base^d mod p*q through the two primes, with
// dp = d mod (p-1), dq = d mod (q-1) and u = p^-1 mod q. p may be above or
// below q. Returns 0, or the code of the failing mpi_mod_power with r = 1.
// r may alias base. Every intermediate value is wiped.
int mpi_mod_power_crt(unit *r, const unit *base, const unit *p, const unit *q, const unit *dp,
                      const unit *dq, const unit *u);

// mpi_gcd sets g = gcd(a, b) by Euclid's algorithm. Returns 0. The working
// values are wiped. g may alias a or b.
int mpi_gcd(unit *g, const unit *a, const unit *b);
// mpi_inverse sets x = a^-1 mod m, in 0 .. m-1, for a coprime to m. Returns
// 0, or -1 when m is zero. The working values are wiped. x may alias a.
int mpi_inverse(unit *x, const unit *a, const unit *m);
