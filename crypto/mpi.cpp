// Multiprecision integers of 16-bit units: the basic arithmetic, division,
// the staged modulus and the hexadecimal display.
#include "crypto/mpi.h"

#include <cstdio>
#include <cstring>

#include "crypto/mpi_internal.h"
#include "crypto/wipe.h"

int working_precision = MAX_UNIT_PRECISION;

// The old value is returned so that a caller can put it back; an out-of-range request is clamped
// without any sign.
int mpi_set_precision(int units) {
  int old = working_precision;
  if (units < 1) {
    units = 1;
  }
  if (units > MPI_MAX_WORK_UNITS) {
    units = MPI_MAX_WORK_UNITS;
  }
  working_precision = units;
  return old;
}

void mpi_set(unit *r, unit value) {
  for (int i = 1; i < working_precision; i++) {
    r[i] = 0;
  }
  r[0] = value;
}

// Clears a fixed size, so r must hold MAX_UNIT_PRECISION units; in a double-length buffer the
// units above that stay.
void mpi_wipe(unit *r) {
  secure_wipe(r, sizeof(unit) * MAX_UNIT_PRECISION);
}

void mpi_copy(unit *dst, const unit *src) {
  if (dst != src) {
    std::memmove(dst, src, sizeof(unit) * size_t(working_precision));
  }
}

int mpi_units(const unit *r) {
  int n = working_precision;
  while (n > 0 && r[n - 1] == 0) {
    n--;
  }
  return n;
}

int mpi_bits(const unit *r) {
  int n = mpi_units(r);
  if (n == 0) {
    return 0;
  }
  // __builtin_clz counts in 32 bits, hence the 16 taken off, and is undefined for 0, hence the
  // early return. Units {0, 5} give 32 - (29 - 16) = 19 bits.
  return 16 * n - (__builtin_clz(r[n - 1]) - 16);
}

bool mpi_test_zero(const unit *r) {
  return mpi_units(r) == 0;
}

int mpi_compare(const unit *a, const unit *b) {
  for (int i = working_precision - 1; i >= 0; i--) {
    if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  return 0;
}

int mpi_add(unit *a, const unit *b, int carry) {
  uint32_t c = carry ? 1 : 0;
  for (int i = 0; i < working_precision; i++) {
    // At most 0xFFFF + 0xFFFF + 1 = 0x1FFFF, so the carry is 0 or 1.
    uint32_t s = uint32_t{a[i]} + b[i] + c;
    a[i] = unit(s);
    c = s >> 16;
  }
  return int(c);
}

int mpi_sub(unit *a, const unit *b, int borrow) {
  uint32_t br = borrow ? 1 : 0;
  for (int i = 0; i < working_precision; i++) {
    uint32_t d = uint32_t{a[i]} - b[i] - br;
    a[i] = unit(d);
    // A negative difference wraps and sets bit 16: 3 - 5 gives 0xFFFFFFFE, so unit 0xFFFE and
    // borrow 1.
    br = (d >> 16) & 1;
  }
  return int(br);
}

int mpi_increment(unit *a) {
  for (int i = 0; i < working_precision; i++) {
    if (++a[i] != 0) {
      return 0;
    }
  }
  return 1;
}

int mpi_decrement(unit *a) {
  for (int i = 0; i < working_precision; i++) {
    // The old value is tested: a unit that was 0 becomes 0xFFFF and passes the borrow on.
    if (a[i]-- != 0) {
      return 0;
    }
  }
  return 1;
}

int mpi_shift_left(unit *a, int bit_in) {
  unit c = bit_in ? 1 : 0;
  for (int i = 0; i < working_precision; i++) {
    unit out = a[i] >> 15;
    a[i] = unit(a[i] << 1 | c);
    c = out;
  }
  return c;
}

int mpi_shift_right(unit *a, int bit_in) {
  unit c = bit_in ? 1 : 0;
  // Runs from the top because each unit's lowest bit moves into the unit below it.
  for (int i = working_precision - 1; i >= 0; i--) {
    unit out = a[i] & 1;
    a[i] = unit(a[i] >> 1 | c << 15);
    c = out;
  }
  return c;
}

int mpi_multiply(unit *p, const unit *a, const unit *b) {
  const int n = working_precision;
  const int an = mpi_units(a);
  const int bn = mpi_units(b);
  for (int i = 0; i < n; i++) {
    p[i] = 0;
  }
  for (int i = 0; i < bn && i < n; i++) {
    uint32_t bi = b[i];
    if (bi == 0) {
      continue;
    }
    uint32_t carry = 0;
    int j = 0;
    for (; j < an && i + j < n; j++) {
      // Cannot overflow: 0xFFFF * 0xFFFF + 0xFFFF + 0xFFFF is exactly 0xFFFFFFFF.
      uint32_t z = uint32_t{a[j]} * bi + p[i + j] + carry;
      p[i + j] = unit(z);
      carry = z >> 16;
    }
    if (i + j < n) {
      // Earlier rows ended at least one place lower, so this unit is still zero and the carry can
      // be stored instead of added. At i + j = n it is dropped, which truncates the product.
      p[i + j] = unit(carry);
    }
  }
  return 0;
}

namespace {

// Scratch for division through the limb code; wiped after every use.
struct divide_scratch {
  limb a[LIMB_MAX];
  limb d[LIMB_MAX];
  limb q[LIMB_MAX];
  limb r[LIMB_MAX];
};
divide_scratch ds;

// Both operands are copied into ds before any result is written, which lets rem and quot share
// buffers with a and d. ds is a single static object, so calls must not overlap.
int divide_units(unit *rem, unit *quot, const unit *a, const unit *d) {
  const int n = working_precision;
  int dn = limbs_from_units(ds.d, d, n);
  if (dn == 0) {
    return -1;
  }
  int an = limbs_from_units(ds.a, a, n);
  if (an < dn) {
    // Quotient 0, remainder a.
    if (rem) {
      units_from_limbs(rem, n, ds.a, an);
    }
    if (quot) {
      mpi_set(quot, 0);
    }
  } else {
    limb_divmod(quot ? ds.q : nullptr, ds.r, ds.a, an, ds.d, dn);
    if (rem) {
      units_from_limbs(rem, n, ds.r, dn);
    }
    if (quot) {
      // Dividing an limbs by dn limbs gives at most an - dn + 1 quotient limbs: 5 by 3 gives up to
      // 3.
      units_from_limbs(quot, n, ds.q, an - dn + 1);
    }
  }
  secure_wipe(&ds, sizeof ds);
  return 0;
}

}  // namespace

int mpi_divide(unit *rem, unit *quot, const unit *a, const unit *d) {
  return divide_units(rem, quot, a, d);
}

int mpi_remainder(unit *rem, const unit *a, const unit *d) {
  return divide_units(rem, nullptr, a, d);
}

unit mpi_small_remainder(const unit *a, unit d) {
  if (d == 0) {
    return 0xFFFF;
  }
  uint32_t r = 0;
  for (int i = mpi_units(a) - 1; i >= 0; i--) {
    // r stays below d, so the shifted value fits in 32 bits. For units {2, 1} and d = 7, r is 1,
    // then 65538 % 7 = 4. A true remainder is at most 0xFFFE, so 0xFFFF cannot be mistaken for
    // one.
    r = ((r << 16) | a[i]) % d;
  }
  return unit(r);
}

// The staged modulus: its limbs and length, and the double-length product
// buffer. Reduction is by long division with a normalised divisor.
namespace {
// mlen = 0 marks that nothing is staged; staging a modulus of zero leaves the same mark.
struct staged_modulus {
  limb m[LIMB_MAX];
  int mlen;
  int bits;
  limb a[LIMB_MAX];
  limb b[LIMB_MAX];
  limb prod[LIMB_PMAX];
  limb rem[LIMB_MAX];
};
staged_modulus sm;
}  // namespace

int mpi_stage_modulus(const unit *m) {
  mpi_unstage_modulus();
  sm.mlen = limbs_from_units(sm.m, m, working_precision);
  sm.bits = mpi_bits(m);
  return 0;
}

void mpi_unstage_modulus() {
  secure_wipe(&sm, sizeof sm);
}

// Looks at every byte, so leftovers in the scratch arrays count as well as the modulus.
bool mpi_staged_state_clear() {
  const auto *p = reinterpret_cast<const uint8_t *>(&sm);
  uint8_t acc = 0;
  for (size_t i = 0; i < sizeof sm; i++) {
    acc |= p[i];
  }
  return acc == 0;
}

int mpi_mod_multiply(unit *p, const unit *a, const unit *b) {
  const int n = working_precision;
  // Limbs needed for n units at four units each, rounded up: 514 gives 129.
  const int k = (n + 3) / 4;
  if (sm.mlen == 0) {
    // Nothing staged: reduce modulo 2^(16 n), as the plain product does.
    int an = limbs_from_units(sm.a, a, n);
    int bn = limbs_from_units(sm.b, b, n);
    limb_mul(sm.prod, sm.a, an, sm.b, bn);
    units_from_limbs(p, n, sm.prod, an + bn);
    limb_wipe(sm.prod, an + bn);
    limb_wipe(sm.a, k);
    limb_wipe(sm.b, k);
    return 0;
  }
  int an = limbs_from_units(sm.a, a, n);
  int bn = limbs_from_units(sm.b, b, n);
  limb_mul(sm.prod, sm.a, an, sm.b, bn);
  int pn = limb_len(sm.prod, an + bn);
  // With fewer limbs than the modulus, the product is already below it and needs no division.
  if (pn < sm.mlen) {
    units_from_limbs(p, n, sm.prod, pn);
  } else {
    limb_divmod(nullptr, sm.rem, sm.prod, pn, sm.m, sm.mlen);
    units_from_limbs(p, n, sm.rem, sm.mlen);
  }
  // Just the scratch is wiped; the modulus stays staged for the next product.
  limb_wipe(sm.prod, an + bn);
  limb_wipe(sm.rem, sm.mlen);
  limb_wipe(sm.a, k);
  limb_wipe(sm.b, k);
  return 0;
}
