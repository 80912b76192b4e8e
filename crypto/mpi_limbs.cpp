// 64-bit limb conversion, schoolbook multiplication and long division.
#include <bit>
#include <cstring>

#include "crypto/mpi_internal.h"
#include "crypto/wipe.h"

// On a little-endian machine units are stored low first, as limbs are: whole
// limbs are a copy.
constexpr bool same_order = std::endian::native == std::endian::little;

int limbs_from_units(limb *dst, const unit *src, int units) {
  int n = (units + 3) / 4;
  int i = 0;
  if constexpr (same_order) {
    i = units / 4;
    if (i > 0) {
      std::memcpy(dst, src, sizeof(limb) * size_t(i));
    }
  }
  for (; i < n; i++) {
    limb v = 0;
    for (int k = 0; k < 4; k++) {
      int idx = 4 * i + k;
      if (idx < units) {
        v |= limb{src[idx]} << (16 * k);
      }
    }
    dst[i] = v;
  }
  return limb_len(dst, n);
}

void units_from_limbs(unit *dst, int units, const limb *src, int n) {
  int i = 0;
  if constexpr (same_order) {
    const int whole = units / 4 < n ? units / 4 : n;
    if (whole > 0) {  // src may be null when n is 0
      std::memcpy(dst, src, sizeof(limb) * size_t(whole));
    }
    i = 4 * whole;
  }
  for (; i < units; i++) {
    int li = i / 4;
    dst[i] = li < n ? unit(src[li] >> (16 * (i % 4))) : unit(0);
  }
}

int limb_len(const limb *a, int n) {
  while (n > 0 && a[n - 1] == 0) {
    n--;
  }
  return n;
}

void limb_wipe(limb *a, int n) {
  if (n > 0) {
    secure_wipe(a, sizeof(limb) * size_t(n));
  }
}

void limb_mul(limb *p, const limb *a, int an, const limb *b, int bn) {
  for (int i = 0; i < an + bn; i++) {
    p[i] = 0;
  }
  for (int i = 0; i < bn; i++) {
    limb carry = 0;
    limb bi = b[i];
    if (bi == 0) {
      continue;
    }
    for (int j = 0; j < an; j++) {
      dlimb z = dlimb(a[j]) * bi + p[i + j] + carry;
      p[i + j] = limb(z);
      carry = limb(z >> 64);
    }
    p[i + an] = carry;
  }
}

// q, r = (hi 2^64 + lo) / d and its remainder, for hi < d (the quotient fits
// in one limb).
inline void div_2by1(limb &q, limb &r, limb hi, limb lo, limb d) {
#if defined(__x86_64__) && defined(__GNUC__)
  asm("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
#else
  dlimb num = (dlimb(hi) << 64) | lo;
  q = limb(num / d);
  r = limb(num - dlimb(q) * d);
#endif
}

// Knuth's algorithm D (The Art of Computer Programming, 4.3.1) on 64-bit
// limbs.
void limb_divmod(limb *q, limb *r, const limb *a, int an, const limb *b, int bn) {
  if (an < bn) {
    for (int i = 0; i < bn; i++) {
      r[i] = i < an ? a[i] : 0;
    }
    if (q) {
      q[0] = 0;
    }
    return;
  }
  if (bn == 1) {
    limb rem = 0;
    for (int i = an - 1; i >= 0; i--) {
      limb qd;
      div_2by1(qd, rem, rem, a[i], b[0]);
      if (q) {
        q[i] = qd;
      }
    }
    r[0] = rem;
    return;
  }
  static limb un[LIMB_PMAX + 1];
  static limb vn[LIMB_PMAX];
  int s = __builtin_clzll(b[bn - 1]);
  for (int i = bn - 1; i > 0; i--) {
    vn[i] = (b[i] << s) | (s ? b[i - 1] >> (64 - s) : 0);
  }
  vn[0] = b[0] << s;
  un[an] = s ? a[an - 1] >> (64 - s) : 0;
  for (int i = an - 1; i > 0; i--) {
    un[i] = (a[i] << s) | (s ? a[i - 1] >> (64 - s) : 0);
  }
  un[0] = a[0] << s;
  const limb vtop = vn[bn - 1];
  const limb vnext = vn[bn - 2];
  for (int j = an - bn; j >= 0; j--) {
    dlimb num = (dlimb(un[j + bn]) << 64) | un[j + bn - 1];
    dlimb qhat;
    dlimb rhat;
    if (un[j + bn] >= vtop) {
      // The quotient digit is at most 2^64 - 1.
      qhat = ~limb{0};
      rhat = num - qhat * vtop;
    } else {
      limb qd;
      limb rd;
      div_2by1(qd, rd, un[j + bn], un[j + bn - 1], vtop);
      qhat = qd;
      rhat = rd;
    }
    while ((rhat >> 64) == 0 && qhat * vnext > ((rhat << 64) | un[j + bn - 2])) {
      qhat--;
      rhat += vtop;
    }
    limb qd = limb(qhat);
    // un -= qd vn, the borrow of each limb folded into the next carry (the
    // high half of a product plus one still fits in a limb).
    limb carry = 0;
    for (int i = 0; i < bn; i++) {
      dlimb p = dlimb(qd) * vn[i] + carry;
      limb pl = limb(p);
      limb x = un[i + j];
      un[i + j] = x - pl;
      carry = limb(p >> 64) + (x < pl);
    }
    limb top = un[j + bn];
    un[j + bn] = top - carry;
    if (top < carry) {
      // The estimate was one too large: add the divisor back.
      qd--;
      limb c = 0;
      for (int i = 0; i < bn; i++) {
        dlimb z = dlimb(un[i + j]) + vn[i] + c;
        un[i + j] = limb(z);
        c = limb(z >> 64);
      }
      un[j + bn] += c;
    }
    if (q) {
      q[j] = qd;
    }
  }
  for (int i = 0; i < bn; i++) {
    r[i] = (un[i] >> s) | (s ? un[i + 1] << (64 - s) : 0);
  }
  limb_wipe(un, an + 1);
  limb_wipe(vn, bn);
}

limb limb_neg_inverse(limb m0) {
  limb x = m0;  // correct to 3 bits
  for (int i = 0; i < 6; i++) {
    x *= 2 - m0 * x;
  }
  return limb(0) - x;
}
