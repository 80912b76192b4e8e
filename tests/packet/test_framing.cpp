// Packet framing: CTB and length fields, version and format checks,
// checksums, timestamps, printed dates and key IDs, byte order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/settings.h"
#include "packet/packet.h"
#include "support/streams.h"

namespace {

// Each test starts from freshly reset settings and run state, with run_state.message_stream
// pointing at a temporary file, so that what the packet code prints can be compared as text.
class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_reset();
    run_state_reset();
    msgs_ = std::tmpfile();
    ASSERT_NE(msgs_, nullptr);
    // The stream is installed after the resets, so nothing they do to run_state can displace it.
    run_state.message_stream = msgs_;
  }
  void TearDown() override {
    // The shared pointer is cleared before the file is closed, so run_state never holds a closed
    // stream.
    run_state.message_stream = nullptr;
    std::fclose(msgs_);
  }
  // Everything printed on the message stream so far.
  std::string messages() { return stream_text(msgs_); }
  FILE *msgs_ = nullptr;
};

// Collects what write_ctb_length puts in an empty stream. The check inside is EXPECT, not ASSERT,
// because gtest's ASSERT macros return without a value and so need a void function.
std::vector<uint8_t> written(uint8_t type, uint32_t len, bool force) {
  FILE *f = std::tmpfile();
  EXPECT_EQ(write_ctb_length(f, type, len, force), 0);
  const std::string s = stream_text(f);
  std::fclose(f);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The low two bits of the CTB tell the field size: 0 for one byte, 1 for two, 2 for four. The
// cases sit on the borders: 255 still fits one byte (0xAC), 256 needs two (0xAC + 1 = 0xAD), and
// 65536 needs four (0xA6). With force set, even length 0 takes the four-byte form.
TEST_F(FramingTest, WriteCtbLengthChoosesTheSmallestFieldUnlessForced) {
  struct {
    uint8_t type;
    uint32_t len;
    bool force;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {CTB_PK_ENCRYPTED, 0, false, {0x84, 0x00}},
      {CTB_LITERAL, 255, false, {0xAC, 0xFF}},
      {CTB_LITERAL, 256, false, {0xAD, 0x01, 0x00}},
      {CTB_SIGNATURE, 65535, false, {0x89, 0xFF, 0xFF}},
      {CTB_CKE, 65536, false, {0xA6, 0x00, 0x01, 0x00, 0x00}},
      {CTB_CKE, 0, true, {0xA6, 0x00, 0x00, 0x00, 0x00}},
      {CTB_LITERAL, 0xFFFFFFFFu, false, {0xAE, 0xFF, 0xFF, 0xFF, 0xFF}},
      {CTB_USER_ID, 7, false, {0xB4, 0x07}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(written(c.type, c.len, c.force), c.bytes)
        << "type " << int(c.type) << " len " << c.len;
  }
}

// The two failures are kept apart: -1 means that the length code says there is no field (0xA3 ends
// in binary 11), -2 that the stream ended inside the field. In the second case the bytes that were
// there have been consumed, so 0xA6 followed by three bytes leaves the position at 4.
TEST_F(FramingTest, ReadPacketLengthFollowsTheLengthCode) {
  struct {
    std::vector<uint8_t> bytes;  // CTB then what follows
    int64_t want;
    long pos_after;  // stream position after the call (CTB already read)
  } cases[] = {
      {{0xAC, 0xFF, 0x55}, 255, 2},
      {{0xAD, 0x01, 0x00, 0x55}, 256, 3},
      {{0xA6, 0x00, 0x01, 0x00, 0x00}, 65536, 5},
      {{0xAE, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFll, 5},
      {{0xA3, 0x01, 0x02}, -1, 1},  // no length field: nothing consumed
      {{0xAC}, -2, 1},              // ends inside the field
      {{0xAD, 0x01}, -2, 2},
      {{0xA6, 0x00, 0x00, 0x01}, -2, 4},
  };
  for (const auto &c : cases) {
    FILE *f = std::tmpfile();
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::rewind(f);
    // The CTB is read here because read_packet_length takes it as an argument and reads only the
    // field after it. This is why the expected positions start at 1.
    uint8_t ctb = uint8_t(std::fgetc(f));
    EXPECT_EQ(read_packet_length(ctb, f), c.want) << std::hex << int(ctb);
    EXPECT_EQ(std::ftell(f), c.pos_after) << std::hex << int(ctb);
    std::fclose(f);
  }
}

// Writer and reader are checked against each other on both sides of each size border, in the
// smallest and the forced form.
TEST_F(FramingTest, LengthFieldsRoundTrip) {
  for (uint32_t len : {0u, 1u, 255u, 256u, 65535u, 65536u, 0x12345678u}) {
    for (bool force : {false, true}) {
      FILE *f = std::tmpfile();
      ASSERT_EQ(write_ctb_length(f, CTB_LITERAL, len, force), 0);
      // A stream open for update has to be repositioned between writing and reading.
      std::rewind(f);
      uint8_t ctb = uint8_t(std::fgetc(f));
      EXPECT_EQ(ctb_type(ctb), CTB_LITERAL);
      EXPECT_EQ(read_packet_length(ctb, f), int64_t{len});
      // Reaching the end here shows that the reader consumed exactly as many bytes as the writer
      // produced.
      EXPECT_EQ(std::fgetc(f), EOF);
      std::fclose(f);
    }
  }
}

// Each legal type covers four consecutive bytes, one for each length code, so 0x84 to 0x8B is two
// types and 0xA0 to 0xAF is four. All 256 values are tried, which also covers bytes with bit 7
// clear.
TEST_F(FramingTest, LegalCtbsAreExactlyTheMessageStartingTypes) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int c = 0; c < 256; c++) {
    bool want = (c >= 0x84 && c <= 0x8B) || (c >= 0x94 && c <= 0x9B) || (c >= 0xA0 && c <= 0xAF);
    EXPECT_EQ(is_legal_ctb(uint8_t(c)), want) << std::hex << c;
  }
}

TEST_F(FramingTest, CtbHelpersAcceptAnyLengthCode) {
  EXPECT_EQ(ctb_byte(CTB_COMPRESSED, CTB_LLEN_NONE), CTB_COMPRESSED_BYTE);
  EXPECT_EQ(ctb_byte(CTB_CKE, CTB_LLEN_4), CTB_CKE_BYTE);
  EXPECT_EQ(ctb_byte(CTB_SIGNATURE, CTB_LLEN_2), CTB_SIGNATURE_BYTE);
  EXPECT_EQ(ctb_byte(CTB_PUBLIC_KEY, CTB_LLEN_2), CTB_PUBLIC_KEY_BYTE);
  EXPECT_EQ(ctb_byte(CTB_SECRET_KEY, CTB_LLEN_2), CTB_SECRET_KEY_BYTE);
  EXPECT_EQ(ctb_byte(CTB_TRUST, CTB_LLEN_1), CTB_TRUST_BYTE);
  EXPECT_EQ(ctb_byte(CTB_USER_ID, CTB_LLEN_1), CTB_USER_ID_BYTE);
  // These four bytes differ only in the two length bits, which the type test has to ignore.
  for (uint8_t c : {0xB8, 0xB9, 0xBA, 0xBB}) {
    EXPECT_TRUE(ctb_is_type(c, CTB_COMMENT));
  }
  EXPECT_FALSE(ctb_is_type(0x38, CTB_COMMENT));  // bit 7 clear
  EXPECT_FALSE(ctb_is_type(0xB4, CTB_COMMENT));
}

TEST_F(FramingTest, PacketVersionAcceptsTwoAndThreeOnly) {
  struct {
    uint8_t v;
    int want;
  } cases[] = {{2, 0}, {3, 0}, {4, 1}, {0, 1}, {1, 1}, {0xFF, 1}};
  for (const auto &c : cases) {
    // The message stream keeps growing over the cases, so the text present before the call is cut
    // off to leave what this one call printed. An accepted version must print nothing.
    std::string before = messages();
    EXPECT_EQ(check_packet_version(c.v), c.want) << int(c.v);
    std::string printed = messages().substr(before.size());
    EXPECT_EQ(printed, c.want ? UNSUPPORTED_FORMAT_MSG : "") << int(c.v);
  }
  // The loop compares with the constant and would not notice a change in its wording, so the text
  // itself is pinned here, with the bell character.
  EXPECT_EQ(std::string(UNSUPPORTED_FORMAT_MSG),
            "\n\aUnsupported packet format - you need a newer version of ZAX for this file.\n");
}

// The matching pair goes first: the last check compares the whole stream with one message, which
// works only if nothing was printed before it.
TEST_F(FramingTest, FormatByteMustMatch) {
  EXPECT_EQ(check_format_byte(1, 1), 0);
  EXPECT_EQ(messages(), "");
  EXPECT_EQ(check_format_byte(2, 1), 1);
  EXPECT_EQ(messages(), UNSUPPORTED_FORMAT_MSG);
}

// The first check relies on the settings as SetUp's reset leaves them; turning legal_kludge off
// then lowers the byte from 3 to 2.
TEST_F(FramingTest, VersionByteFollowsLegalKludge) {
  EXPECT_EQ(version_byte(), 3);
  settings.legal_kludge = false;
  EXPECT_EQ(version_byte(), 2);
}

// The bytes count as 0 to 255: 1 + 128 + 255 = 384 = 0x180, where signed bytes would give a
// negative sum. The sum isn't cut to 16 bits: 300 * 255 = 76500 comes back whole, and reducing it
// gives 10964. A null pointer is accepted with a count of 0.
TEST_F(FramingTest, ByteChecksumAddsUnsignedBytes) {
  EXPECT_EQ(byte_checksum(nullptr, 0), 0u);
  const uint8_t small[] = {0x01, 0x80, 0xFF};
  EXPECT_EQ(byte_checksum(small, 3), 0x180u);
  std::vector<uint8_t> many(300, 0xFF);  // beyond 16 bits; callers reduce
  EXPECT_EQ(byte_checksum(many.data(), many.size()), 300u * 255u);
  EXPECT_EQ(byte_checksum(many.data(), many.size()) % 65536, (300u * 255u) & 0xFFFF);
}

// tzfix is in seconds, here -18000. The clock is read before and after the call because it may
// tick in between, so the result is held between two bounds instead of being compared with one
// value.
TEST_F(FramingTest, CurrentTimestampAddsTzfix) {
  settings.tzfix = -5 * 3600;
  uint32_t before = uint32_t(std::time(nullptr));
  uint32_t t = current_timestamp();
  uint32_t after = uint32_t(std::time(nullptr));
  EXPECT_GE(t, before - 5 * 3600);
  EXPECT_LE(t, after - 5 * 3600);
}

// Times are rounded to the nearest minute, but the date isn't carried: 23:59:29 gives 23:59, while
// 23:59:30 gives 24:00 of the same day. Timestamp 0 means no date and prints blanks of the same
// width, so columns stay aligned; timestamp 1 is already an ordinary date.
TEST_F(FramingTest, DatesAndTimesOfKnownInstants) {
  struct {
    uint32_t t;
    const char *date_time;
  } cases[] = {
      {0, "           00:00 GMT"},           {951868785, "2000/02/29 24:00 GMT"},  // 23:59:45
      {951868769, "2000/02/29 23:59 GMT"},                                         // 23:59:29
      {951868770, "2000/02/29 24:00 GMT"},  // 23:59:30 rounds up, date kept
      {63072000, "1972/01/01 00:00 GMT"},    {68255999, "1972/02/29 24:00 GMT"},
      {1, "1970/01/01 00:00 GMT"},           {4107542399u, "2100/02/28 24:00 GMT"},
      {4107542400u, "2100/03/01 00:00 GMT"},  // 2100 is not a leap year
      {0xFFFFFFFFu, "2106/02/07 06:28 GMT"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(format_date_time(c.t), c.date_time) << c.t;
    // The date alone must equal the first ten characters of the long form, which for timestamp 0
    // are ten blanks.
    EXPECT_EQ(format_date(c.t), std::string(c.date_time).substr(0, 10)) << c.t;
  }
}

TEST_F(FramingTest, DatesMatchTheUtcCalendarEverywhere) {
  // Step through the whole 32-bit range with an odd stride.
  for (uint64_t t = 1; t <= 0xFFFFFFFFull; t += 86400 * 7 + 3607) {
    time_t tt = time_t(t);
    struct tm tm;
    ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
    char want[40];
    std::snprintf(want, sizeof want, "%4d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    // ASSERT ends the walk at the first wrong date instead of reporting thousands.
    ASSERT_EQ(format_date(uint32_t(t)), want) << t;
  }
}

// The ID is stored with its most significant byte first, so the low four bytes are the last four
// of the array. The second case shows that leading zeros are kept: 0, 0, 0, 0x0A prints as eight
// digits.
TEST_F(FramingTest, PrintedKeyIdIsTheLowFourBytes) {
  const uint8_t a[KEYFRAGSIZE] = {0xFF, 0xEE, 0xDD, 0xCC, 0x12, 0xAB, 0x34, 0xCD};
  const uint8_t b[KEYFRAGSIZE] = {1, 2, 3, 4, 0, 0, 0, 0x0A};
  EXPECT_EQ(keyid_string(a), "12AB34CD");
  EXPECT_EQ(keyid_string(b), "0000000A");
}

// The store helpers return the address just past what they wrote, so calls can be chained to fill
// a buffer.
TEST_F(FramingTest, ByteOrderHelpers) {
  uint8_t buf[6] = {};
  EXPECT_EQ(store_be16(uint16_t(0xBEEF), buf), buf + 2);
  EXPECT_EQ(store_be32(0x01020304u, buf + 2), buf + 6);
  const uint8_t want[6] = {0xBE, 0xEF, 1, 2, 3, 4};
  EXPECT_EQ(0, std::memcmp(buf, want, 6));
  EXPECT_EQ(fetch_be16(buf), 0xBEEF);
  EXPECT_EQ(fetch_be32(buf + 2), 0x01020304u);
}

}  // namespace
