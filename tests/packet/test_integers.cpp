// Tests of integers in packets: file forms, stream reading with its failure
// cases and precision adjustment, the running checksum, CFB-protected
// components and key IDs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/idea.h"
#include "crypto/mpi.h"
#include "packet/integers.h"

namespace {

// An integer buffer that starts as all zeros, so units a test doesn't set don't disturb the value.
// The conversion lets it be passed straight to functions that take a unit pointer.
struct num {
  unit u[MPI_MAX_WORK_UNITS] = {};
  operator unit *() { return u; }
};

// A temporary stream holding the given bytes, positioned at the start.
FILE *stream_of(const std::vector<uint8_t> &bytes) {
  FILE *f = std::tmpfile();
  // The data pointer of an empty vector may be null, so fwrite is skipped for it.
  if (!bytes.empty()) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
  }
  std::rewind(f);
  return f;
}

// The precision and mpi_checksum are globals shared by all the integer code. Both are set before
// each test, and the precision is restored afterwards because some tests lower it.
class Integers : public ::testing::Test {
 protected:
  void SetUp() override {
    mpi_set_precision(MAX_UNIT_PRECISION);
    mpi_checksum = 0;
  }
  void TearDown() override { mpi_set_precision(MAX_UNIT_PRECISION); }
};

// The file form is a two-byte bit count followed by just enough bytes for the magnitude, high byte
// first. 0xABCDE has 20 bits, so the count is 0x14 and three bytes follow; zero is the count
// alone.
TEST_F(Integers, FileForms) {
  struct {
    unsigned value;
    std::vector<uint8_t> form;
  } cases[] = {
      {0, {0x00, 0x00}},
      {1, {0x00, 0x01, 0x01}},
      {255, {0x00, 0x08, 0xFF}},
      {256, {0x00, 0x09, 0x01, 0x00}},
      {0xABCDE, {0x00, 0x14, 0x0A, 0xBC, 0xDE}},
  };
  for (const auto &c : cases) {
    num x, back;
    // Units hold 16 bits with the least significant first, so 0xABCDE becomes x[0] = 0xBCDE and
    // x[1] = 0x000A.
    x[0] = unit(c.value);
    x[1] = unit(c.value >> 16);
    uint8_t buf[2 + MAX_BYTE_PRECISION];
    int bytes = mpi_to_external(buf, x);
    EXPECT_EQ(bytes + 2, int(c.form.size()));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + bytes + 2), c.form) << c.value;
    // The junk sits above the value, so the comparison below succeeds only if reading clears the
    // higher units too.
    back[3] = 0x7777;
    // The magnitude size is rounded up to units: three bytes give 2, and zero gives 0.
    EXPECT_EQ(mpi_from_external(back, c.form.data()), (bytes + 1) / 2);
    EXPECT_EQ(mpi_compare(back, x), 0) << c.value;
  }
}

// The sum covers the count bytes as well as the magnitude: 0x00 + 0x09 + 0x01 + 0x00 = 0x0A. It
// carries on over calls, so the second integer adds 0x02.
TEST_F(Integers, ReadAddsToChecksum) {
  FILE *f = stream_of({0x00, 0x09, 0x01, 0x00, 0x00, 0x01, 0x01});
  num x;
  EXPECT_EQ(read_mpi(x, f, false, nullptr), 9);
  EXPECT_EQ(mpi_units(x), 1);
  EXPECT_EQ(x[0], 256);
  EXPECT_EQ(mpi_checksum, 0x0A);
  EXPECT_EQ(read_mpi(x, f, false, nullptr), 1);
  EXPECT_EQ(mpi_checksum, 0x0A + 0x02);
  EXPECT_EQ(read_mpi(x, f, false, nullptr), -1) << "end of file";
  std::fclose(f);
}

// A count of 0x11 is 17 bits and needs three bytes where only two follow. With a precision of 2
// units the limit is 32 bits, so 0x21 (33) is refused although all its bytes are present, and 0x20
// is accepted. The result is the stated count, not the measured length: the leading byte 1 makes
// that value only 25 bits long.
TEST_F(Integers, ReadFailures) {
  struct {
    const char *name;
    std::vector<uint8_t> bytes;
    int precision;
    bool adjust;
    int rc;
  } cases[] = {
      {"one byte only", {0x00}, MAX_UNIT_PRECISION, false, -1},
      {"short magnitude", {0x00, 0x11, 0x01, 0x02}, MAX_UNIT_PRECISION, false, -1},
      {"above the precision", {0x00, 0x21, 1, 2, 3, 4, 5}, 2, false, -1},
      {"fits the precision", {0x00, 0x20, 1, 2, 3, 4}, 2, false, 32},
  };
  for (const auto &c : cases) {
    mpi_set_precision(c.precision);
    FILE *f = stream_of(c.bytes);
    num x;
    EXPECT_EQ(read_mpi(x, f, c.adjust, nullptr), c.rc) << c.name;
    std::fclose(f);
  }
}

TEST_F(Integers, AdjustPrecisionLimits) {
  // 8224 bits read at the maximum precision sets it to 514 units; 8225 fail.
  for (int bits : {8224, 8225, 1000}) {
    // The previous round's read may have changed the global precision, so it goes back to the
    // maximum each time.
    mpi_set_precision(MAX_UNIT_PRECISION);
    std::vector<uint8_t> bytes{uint8_t(bits >> 8), uint8_t(bits)};
    // Sets the highest bit that the count allows, so the value really has that many bits: bit 7
    // for 8224 and 1000, bit 0 for 8225, which needs one more byte. The rest is filler.
    bytes.push_back(uint8_t(1u << ((bits - 1) % 8)));
    bytes.resize(2 + size_t(bits + 7) / 8, 0x5A);
    FILE *f = stream_of(bytes);
    num x;
    int rc = read_mpi(x, f, true, nullptr);
    std::fclose(f);
    if (bits > MAX_BIT_PRECISION) {
      EXPECT_EQ(rc, -1);
    } else {
      EXPECT_EQ(rc, bits);
      // Adjusting shrinks the precision to the units needed, rounded up: 1000 bits give 63 units.
      EXPECT_EQ(working_precision, (bits + 15) / 16);
      EXPECT_EQ(mpi_bits(x), bits);
    }
  }
}

TEST_F(Integers, WriteAndReadThroughCfb) {
  num x, back;
  // Forty units with the top bit of the last one set (0xA70B) make exactly 640 bits.
  for (int i = 0; i < 40; i++) {
    x[i] = unit(0x1234 + 977 * i);
  }
  const uint8_t key[IDEAKEYSIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  FILE *f = std::tmpfile();
  cfb_context enc;
  cfb_init(&enc, key);
  ASSERT_EQ(write_mpi(x, f, &enc), 0);
  // The same integer is written twice through one context, so the cipher state has to carry over
  // from the first to the second, and reading must follow the same order.
  ASSERT_EQ(write_mpi(x, f, &enc), 0);
  cfb_wipe(&enc);
  const uint16_t written_sum = mpi_checksum;
  EXPECT_NE(written_sum, 0);
  // The bit count stays in the clear, the magnitude does not.
  std::rewind(f);
  uint8_t raw[4];
  ASSERT_EQ(std::fread(raw, 1, 4, f), 4u);
  EXPECT_EQ(raw[0], 0x02);
  EXPECT_EQ(raw[1], 0x80);  // 640 bits
  uint8_t plain[2 + MAX_BYTE_PRECISION];
  mpi_to_external(plain, x);
  EXPECT_NE(std::memcmp(raw + 2, plain + 2, 2), 0);
  std::rewind(f);
  // Reading adds to the same global as writing, so it restarts from 0 to make the two sums
  // comparable.
  mpi_checksum = 0;
  cfb_context dec;
  cfb_init(&dec, key);
  for (int round = 0; round < 2; round++) {
    ASSERT_EQ(read_mpi(back, f, false, &dec), 640);
    EXPECT_EQ(mpi_compare(back, x), 0) << round;
  }
  cfb_wipe(&dec);
  EXPECT_EQ(mpi_checksum, written_sum) << "checksum over the plaintext both ways";
  std::fclose(f);
}

// The same 32-bit limit holds when parsing from memory. The accepted bytes FF 02 03 04 fill the
// units from the top: x[1] = 0xFF02, x[0] = 0x0304.
TEST_F(Integers, FromExternalRefusesWhatDoesNotFit) {
  mpi_set_precision(2);
  const uint8_t five_bytes[] = {0x00, 0x21, 1, 2, 3, 4, 5};
  const uint8_t four_bytes[] = {0x00, 0x20, 0xFF, 2, 3, 4};
  num x;
  EXPECT_EQ(mpi_from_external(x, five_bytes), -1);
  EXPECT_EQ(mpi_from_external(x, four_bytes), 2);
  EXPECT_EQ(x[1], 0xFF02);
  EXPECT_EQ(x[0], 0x0304);
}

// The low four units are written out from n[3] down to n[0], each high byte first. n[2] is 0x0303
// and n[3] is 0x0404, which gives 04 04 03 03 before the two units set by hand.
TEST_F(Integers, KeyIdIsTheLowEightBytes) {
  num n;
  for (int i = 0; i < 64; i++) {
    n[i] = unit(0x0101 * (i + 1));
  }
  n[0] = 0x000A;
  n[1] = 0x0000;
  uint8_t id[8];
  keyid_from_modulus(id, n);
  const uint8_t want[8] = {0x04, 0x04, 0x03, 0x03, 0x00, 0x00, 0x00, 0x0A};
  EXPECT_EQ(std::memcmp(id, want, 8), 0);
  // A modulus shorter than eight bytes is padded with zeros on the left.
  num small;
  small[0] = 0xBEEF;
  keyid_from_modulus(id, small);
  const uint8_t want_small[8] = {0, 0, 0, 0, 0, 0, 0xBE, 0xEF};
  EXPECT_EQ(std::memcmp(id, want_small, 8), 0);
}

}  // namespace
