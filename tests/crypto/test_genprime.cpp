// Tests of prime and key-pair generation with a deterministic byte source:
// the prime table, the shape of generated primes, the progress output, the
// relations between the key components and the exponent search.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>

#include "base/settings.h"
#include "crypto/genprime.h"
#include "crypto/mpi.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "support/mpi_values.h"

namespace {

// The whole state of the test byte source. SetUp starts it at 42, and a test that needs to repeat
// or vary the bytes assigns another value before it generates, so every run of the tests sees the
// same primes and keys.
uint64_t source_state = 0;
// Adds an odd constant to the state, which therefore takes all 2^64 values before it repeats, then
// scrambles a copy with two rounds of shift, xor and multiply. The byte returned is bits 24 to 31
// of the result.
uint8_t test_bytes() {
  uint64_t z = (source_state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return uint8_t((z ^ (z >> 31)) >> 24);
}

// The unit count matters as well: units have 16 bits, so 65537 also has a lowest unit of 1.
bool is_one(const unit *x) {
  return mpi_units(x) == 1 && x[0] == 1;
}

class GenPrime : public ::testing::Test {
 protected:
  // The working precision is global and both the tests and the key generator change it, so it is
  // set to the maximum before and after each test.
  void SetUp() override {
    reset_random_for_tests();
    source_state = 42;
    genprime_set_byte_source(test_bytes);
    mpi_set_precision(MAX_UNIT_PRECISION);
  }
  void TearDown() override {
    genprime_set_byte_source(nullptr);
    mpi_set_precision(MAX_UNIT_PRECISION);
  }
};

TEST_F(GenPrime, SmallPrimeTable) {
  EXPECT_EQ(small_primes[0], 2);
  EXPECT_EQ(small_primes[3], 7);
  EXPECT_EQ(small_primes[1027], 8191);
  // The zero after the last prime ends the table; the loops below that walk through small_primes
  // stop at it.
  EXPECT_EQ(small_primes[1028], 0);
  // Exactly the primes below 8192, in order.
  int idx = 0;
  for (unsigned v = 2; v < 8192; v++) {
    bool prime = true;
    // Trial division up to the square root is enough: for values below 8192 the largest divisor
    // tried is 90.
    for (unsigned d = 2; d * d <= v; d++) {
      if (v % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) {
      ASSERT_EQ(small_primes[idx], v);
      idx++;
    }
  }
  EXPECT_EQ(idx, 1028);
}

TEST_F(GenPrime, ProbablePrime) {
  struct {
    unsigned v;
    bool prime;
    const char *out;
  } cases[] = {
      {65537, true, "****"}, {65521, true, "****"},
      {341, false, "*"},  // passes base 2 only (a base-2 pseudoprime)
      {561, false, ""},   // 3 divides it: base 3 fails after base 2? 2^560 = 1 mod 561
      {65535, false, ""},
  };
  for (const auto &c : cases) {
    num p;
    // Splits the value into 16-bit units, lowest first: 65537 becomes 1 and 1, while 65521 leaves
    // the second unit 0.
    p[0] = unit(c.v);
    p[1] = unit(c.v >> 16);
    // Only two units of p are set here, so the precision has to be 2 to keep the arithmetic off
    // the rest.
    mpi_set_precision(2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(probable_prime(p), c.prime) << c.v;
    std::string out = testing::internal::GetCapturedStdout();
    // 561 = 3 * 11 * 17 is a Carmichael number: it passes Fermat's test for every base that shares
    // no factor with it. Just the verdict is checked for it, not the progress output.
    if (c.v != 561) {
      EXPECT_EQ(out, c.out) << c.v;
    }
  }
}

TEST_F(GenPrime, MakePrimeShapeAndProgress) {
  // 200 is not a multiple of 16, so there the top bits lie in the middle of a unit.
  for (int bits : {256, 200, 512}) {
    num p;
    mpi_set_precision(MAX_UNIT_PRECISION);
    testing::internal::CaptureStdout();
    ASSERT_EQ(make_prime(p, bits), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // The whole output has to fit: one or more dots, exactly four stars and a space.
    EXPECT_TRUE(std::regex_match(out, std::regex("\\.+\\*\\*\\*\\* "))) << out;
    EXPECT_EQ(working_precision, MAX_UNIT_PRECISION) << "precision restored";
    EXPECT_EQ(mpi_bits(p), bits);
    // With the two top bits set a prime is at least 3/4 of 2^bits. The product of two such primes
    // is at least 9/16 of the full range and so never comes out a bit short. For 200 bits this
    // looks at bit 6 of unit 12.
    EXPECT_TRUE((p[(bits - 2) / 16] >> ((bits - 2) % 16)) & 1) << "second bit from the top";
    EXPECT_EQ(p[0] & 3, 3);
    // No factor below 8192, and Fermat tests with further bases pass.
    for (int i = 0; small_primes[i] != 0; i++) {
      ASSERT_NE(mpi_small_remainder(p, small_primes[i]), 0);
    }
    num m, b, r;
    mpi_copy(m, p);
    mpi_decrement(m);
    for (unit base : {11, 13, 65535}) {
      mpi_set(b, base);
      // Fermat's test: for a prime p, b^(p-1) mod p is 1 for every b that p does not divide.
      ASSERT_EQ(mpi_mod_power(r, b, m, p), 0);
      EXPECT_TRUE(is_one(r)) << base;
    }
  }
}

TEST_F(GenPrime, MakePrimeIsDeterministicForTheSameBytes) {
  num p1, p2;
  testing::internal::CaptureStdout();
  source_state = 7;
  ASSERT_EQ(make_prime(p1, 160), 0);
  // Going back to the same state replays the same bytes, so the second search has to end at the
  // same prime.
  source_state = 7;
  ASSERT_EQ(make_prime(p2, 160), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(mpi_compare(p1, p2), 0);
}

TEST_F(GenPrime, MakePrimeTinySizesUseTheTable) {
  num p;
  testing::internal::CaptureStdout();
  ASSERT_EQ(make_prime(p, 2), 0);  // top two bits set, plus one: 4, so 5
  EXPECT_EQ(p[0], 5);
  ASSERT_EQ(make_prime(p, 10), 0);
  EXPECT_GE(p[0], 769);  // start is at least 0x300 + 1
  bool in_table = false;
  for (int i = 0; small_primes[i] != 0; i++) {
    in_table |= small_primes[i] == p[0];
  }
  EXPECT_TRUE(in_table);
  // Sizes served from the table print no progress at all.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Checks every relation a generated key must satisfy.
void check_key(unit *n, unit *e, unit *d, unit *p, unit *q, unit *u, int bits) {
  // The products formed below are longer than the key, so they need the full precision. The
  // caller's precision is put back at the end.
  const int saved = mpi_set_precision(MAX_UNIT_PRECISION);
  EXPECT_EQ(mpi_bits(n), bits);
  EXPECT_LT(mpi_compare(p, q), 0) << "p < q";
  num t, r, pm1, qm1, g, lambda, phi;
  mpi_multiply(t, p, q);
  EXPECT_EQ(mpi_compare(t, n), 0);
  mpi_multiply(t, u, p);
  mpi_remainder(r, t, q);
  EXPECT_TRUE(is_one(r)) << "u p = 1 mod q";
  mpi_copy(pm1, p);
  mpi_decrement(pm1);
  mpi_copy(qm1, q);
  mpi_decrement(qm1);
  mpi_multiply(phi, pm1, qm1);
  mpi_gcd(g, pm1, qm1);
  // The remainder goes to r and the quotient to lambda. Dividing (p-1)(q-1) by the gcd gives the
  // least common multiple: p = 7 and q = 11 would give 60 / 2 = 30.
  mpi_divide(r, lambda, phi, g);
  mpi_multiply(t, e, d);
  mpi_remainder(r, t, lambda);
  EXPECT_TRUE(is_one(r)) << "e d = 1 mod lcm(p-1, q-1)";
  mpi_set_precision(saved);
}

TEST_F(GenPrime, KeyPairRelationsAndSelfTest) {
  for (int bits : {512, 1024}) {
    rsa_key key;
    unit *n = key.n, *e = key.e, *d = key.d, *p = key.p, *q = key.q, *u = key.u;
    testing::internal::CaptureStdout();
    ASSERT_EQ(rsa_make_keypair(key, bits, 0), 0) << bits;
    std::string out = testing::internal::GetCapturedStdout();
    // Two primes give two groups of dots and stars; further groups are allowed.
    EXPECT_TRUE(std::regex_match(out, std::regex("(\\.+\\*\\*\\*\\* ){2,}"))) << out;
    // One 16-bit unit more than the modulus fills: 65 units for 1024 bits.
    EXPECT_EQ(working_precision, (bits + 16) / 16) << "left at the key's size";
    EXPECT_EQ(mpi_units(e), 1);
    check_key(n, e, d, p, q, u, bits);
    EXPECT_TRUE(key.has_secret);
    num pm1, dp;
    mpi_copy(pm1, p);
    mpi_decrement(pm1);
    mpi_remainder(dp, d, pm1);
    EXPECT_EQ(mpi_compare(dp, key.dp), 0) << "dp formed with the key";
    // e is 17 unless 17 divides phi, then the next odd value coprime to it.
    EXPECT_GE(e[0], 17);
    // Making a key lowers the counter by the key's size. It is filled up again below, so that the
    // next size starts from the same value.
    EXPECT_EQ(trueRandBits, RANDPOOLBITS - unsigned(bits));
    trueRandBits = RANDPOOLBITS;
  }
}

TEST_F(GenPrime, ExponentSearchStart) {
  struct {
    int exponent_bits;
    unsigned lowest;
  } cases[] = {{1, 3}, {2, 3}, {5, 17}, {0, 17}, {9, 257}};
  // From two bits up the search starts at 2^(bits-1) + 1: 5 bits give 17 and 9 bits give 257. One
  // bit also starts at 3, and 0 selects the default start of 17.
  for (const auto &c : cases) {
    source_state = 1000 + unsigned(c.exponent_bits);
    rsa_key key;
    unit *n = key.n, *e = key.e, *d = key.d, *p = key.p, *q = key.q, *u = key.u;
    testing::internal::CaptureStdout();
    ASSERT_EQ(rsa_make_keypair(key, 320, c.exponent_bits), 0);
    testing::internal::GetCapturedStdout();
    check_key(n, e, d, p, q, u, 320);
    // With a single unit in use, e[0] is the whole exponent, which the comparisons below rely on.
    ASSERT_EQ(mpi_units(e), 1);
    EXPECT_GE(e[0], c.lowest);
    EXPECT_EQ(e[0] % 2, 1);
    // Every odd value from the start up to e shares a factor with phi.
    num pm1, qm1, phi, g, v;
    mpi_copy(pm1, p);
    mpi_decrement(pm1);
    mpi_copy(qm1, q);
    mpi_decrement(qm1);
    mpi_multiply(phi, pm1, qm1);
    for (unsigned x = c.lowest; x < e[0]; x += 2) {
      mpi_set(v, unit(x));
      mpi_gcd(g, v, phi);
      EXPECT_FALSE(is_one(g)) << x;
    }
    trueRandBits = RANDPOOLBITS;
  }
}

TEST_F(GenPrime, KeySizeLimits) {
  rsa_key key;
  unit *n = key.n, *d = key.d, *p = key.p, *q = key.q, *u = key.u;
  // 288 bits: the primes pass the size check but a signature block needs 37 bytes.
  testing::internal::CaptureStdout();
  // 288 bits are 36 bytes, one less than the block needs.
  EXPECT_EQ(rsa_make_keypair(key, 288, 0), -4);
  testing::internal::GetCapturedStdout();
  trueRandBits = RANDPOOLBITS;
  // Below 32 bits the size is raised to 32; such primes fail the key check.
  // The code says so; printing the message is the caller's.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(rsa_make_keypair(key, 5, 0), RSA_INCONSISTENT_KEY);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The modulus was raised to 32 bits, so the precision left behind is 3 units.
  EXPECT_EQ(working_precision, (32 + 16) / 16);
  EXPECT_EQ(mpi_bits(n), 32);
  EXPECT_FALSE(key.has_secret);
  EXPECT_TRUE(mpi_test_zero(d) && mpi_test_zero(p) && mpi_test_zero(q) && mpi_test_zero(u))
      << "a failed key keeps no secret part";
}

TEST_F(GenPrime, KeyOf2048BitsMeetsTheRelations) {
  rsa_key key;
  unit *n = key.n, *e = key.e, *d = key.d, *p = key.p, *q = key.q, *u = key.u;
  testing::internal::CaptureStdout();
  ASSERT_EQ(rsa_make_keypair(key, 2048, 0), 0);
  testing::internal::GetCapturedStdout();
  check_key(n, e, d, p, q, u, 2048);
}

}  // namespace
