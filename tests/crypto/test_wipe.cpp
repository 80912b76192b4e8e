/*
 * Checks that wiping zeroes a whole buffer and that the comparison looks only at the number of
 * bytes given.
 */
#include <gtest/gtest.h>

#include "crypto/wipe.h"

TEST(Wipe, ClearsBytes) {
  uint8_t b[7] = {1, 2, 3, 4, 5, 6, 7};
  secure_wipe(b, sizeof b);
  for (uint8_t x : b) {
    EXPECT_EQ(x, 0);
  }
}

TEST(Wipe, ConstTimeEq) {
  const uint8_t a[4] = {1, 2, 3, 4};
  const uint8_t b[4] = {1, 2, 3, 5};
  EXPECT_TRUE(const_time_eq(a, a, 4));
  EXPECT_FALSE(const_time_eq(a, b, 4));
  EXPECT_TRUE(const_time_eq(a, b, 3));
}
