/*
 * Zeroes memory with explicit_bzero and compares buffers by OR-ing all byte differences into one
 * value, so the loop never stops at a mismatch.
 */
#include "crypto/wipe.h"

#include <cstring>

void secure_wipe(void *p, size_t n) {
  if (p == nullptr || n == 0) {
    return;
  }
  explicit_bzero(p, n);
}

bool const_time_eq(const void *a, const void *b, size_t n) {
  const volatile uint8_t *x = static_cast<const volatile uint8_t *>(a);
  const volatile uint8_t *y = static_cast<const volatile uint8_t *>(b);
  uint8_t d = 0;
  for (size_t i = 0; i < n; i++) {
    d = uint8_t(d | (x[i] ^ y[i]));
  }
  return d == 0;
}
