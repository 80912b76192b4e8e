// Radix-64, CRC-24, armor line reading, header lines and part file names.
#include <cstring>
#include <string>
#include <vector>

#include "test_armor_fixture.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string &s) {
  return {s.begin(), s.end()};
}

TEST(Crc24, KnownValues) {
  struct {
    std::string data;
    uint32_t crc;
  } cases[] = {
      {"", 0xB704CE},
      {"123456789", 0x21CF02},  // the published check value of this CRC
      {"foobar", 0x7334DE},
  };
  for (const auto &c : cases) {
    auto b = bytes_of(c.data);
    EXPECT_EQ(crc24_update(CRC24_INIT, b.data(), b.size()), c.crc) << c.data;
  }
}

TEST(Crc24, ChunkedEqualsWhole) {
  std::string d = "The quick brown fox jumps over the lazy dog, 48 bytes at a time...";
  auto b = bytes_of(d);
  uint32_t whole = crc24_update(CRC24_INIT, b.data(), b.size());
  for (size_t split = 0; split <= b.size(); split += 7) {
    uint32_t c = crc24_update(CRC24_INIT, b.data(), split);
    c = crc24_update(c, b.data() + split, b.size() - split);
    EXPECT_EQ(c, whole) << split;
  }
}

TEST(Radix64, EncodeKnownVectors) {
  struct {
    std::string in, out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto &c : cases) {
    auto b = bytes_of(c.in);
    char out[16];
    EXPECT_EQ(radix64_encode(out, b.data(), b.size()), c.out.size());
    EXPECT_EQ(std::string(out), c.out);
    uint8_t dec[16];
    size_t n = 99;
    ASSERT_EQ(radix64_decode(c.out.c_str(), dec, &n), 0) << c.out;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dec), n), c.in);
  }
}

TEST(Radix64, FullLineOfAllValues) {
  std::vector<uint8_t> all(48);
  for (size_t i = 0; i < all.size(); i++) {
    all[i] = uint8_t(i * 5 + 250);  // wraps through the high values
  }
  char line[ARMOR_LINE_CHARS + 1];
  EXPECT_EQ(radix64_encode(line, all.data(), all.size()), 64u);
  uint8_t dec[60];
  size_t n = 0;
  ASSERT_EQ(radix64_decode(line, dec, &n), 0);
  ASSERT_EQ(n, 48u);
  EXPECT_EQ(std::memcmp(dec, all.data(), 48), 0);
}

TEST(Radix64, DecodeQuotedPrintableRepairs) {
  struct {
    const char *text;
    std::string bytes;
  } cases[] = {
      {"Zm8=3D", "fo"},         // "=" turned into "=3D"
      {"Zg=3D=3D", "f"},        // both "=" turned into "=3D"
      {"Zm9vZm8=3D", "foofo"},  // after whole groups
  };
  for (const auto &c : cases) {
    uint8_t dec[16];
    size_t n = 0;
    ASSERT_EQ(radix64_decode(c.text, dec, &n), 0) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dec), n), c.bytes) << c.text;
  }
}

TEST(Radix64, DecodeRejects) {
  const char *bad[] = {
      "Zm9",       // not whole groups
      "Zm9vY",     // not whole groups
      "Zm9v!mFy",  // character outside the alphabet
      "Zm 9",      // blank inside
      "Zg==Zm9v",  // data after padding
      "Zg=3D",     // half-repaired one-byte group
      "Zg=A",      // third "=" but fourth a letter
      "Zh==",      // low bits of the second character not zero
      "Zm9=",      // low bits of the third character not zero
      "Zm8=3",     // incomplete repair
      "Zm8=3DA",   // something after the repair
      "=Zm8",      // padding first
      "Zm8==",     // two "=" after three characters
  };
  for (const char *t : bad) {
    uint8_t dec[16];
    size_t n = 0;
    EXPECT_EQ(radix64_decode(t, dec, &n), -1) << t;
  }
}

class ArmorLineTest : public ArmorTest {
 protected:
  // lines returns the lines read_armor_line gives for the contents.
  std::vector<std::string> lines(const std::string &contents, long *out_count = nullptr) {
    write_file(path("in.txt"), contents);
    FILE *f = std::fopen(path("in.txt").c_str(), "rb");
    armor_stream in{f, 0};
    std::vector<std::string> v;
    char buf[ARMOR_LINE_BUF];
    while (read_armor_line(buf, &in)) {
      v.push_back(buf);
    }
    std::fclose(f);
    if (out_count) {
      *out_count = in.line;
    }
    return v;
  }
};

TEST_F(ArmorLineTest, LineEndsAndTrailingSpaces) {
  long count = 0;
  auto v = lines("a\nb\r\nc\rd  \r\n\ne   ", &count);
  std::vector<std::string> want = {"a", "b", "c", "d", "", "e"};
  EXPECT_EQ(v, want);
  EXPECT_EQ(count, 6);
  EXPECT_TRUE(lines("").empty());
}

TEST_F(ArmorLineTest, LongLinesAreCut) {
  std::string x79(79, 'x');
  // Cut text other than spaces keeps the trailing blanks of the kept part.
  auto v = lines(std::string(77, 'x') + "  yz\n" + x79 + "   \nq\n");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], std::string(77, 'x') + "  ");
  EXPECT_EQ(v[1], x79);
  EXPECT_EQ(v[2], "q");
  // Only spaces cut: the kept part loses its trailing blanks.
  v = lines(std::string(70, 'x') + std::string(20, ' ') + "\n");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], std::string(70, 'x'));
}

class ArmorHeaderTest : public ArmorTest {
 protected:
  // headers runs read_armor_headers over contents; *out_next gets the next
  // line after them (or "<eof>").
  int headers(const std::string &contents, std::string *out_next, bool warned = false) {
    write_file(path("h.txt"), contents);
    FILE *f = std::fopen(path("h.txt").c_str(), "rb");
    armor_stream in{f, 0};
    char buf[ARMOR_LINE_BUF];
    int r = read_armor_headers(&in, buf, &warned, &opts_);
    line_after_ = in.line;
    *out_next = read_armor_line(buf, &in) ? buf : "<eof>";
    std::fclose(f);
    return r;
  }
  long line_after_ = 0;
  armor_read_options opts_;
};

TEST_F(ArmorHeaderTest, KnownLabelsAndContinuations) {
  std::string next;
  opts_.apply_charset = true;
  EXPECT_EQ(headers("Version: 9\nComment: hi\n  more comment\nCharset: koi8\n\nDATA\n", &next), 0);
  EXPECT_EQ(next, "DATA");
  EXPECT_EQ(line_after_, 5);
  EXPECT_STREQ(opts_.charset, "koi8");
  EXPECT_EQ(messages(), "");
  // A leading part of a known label counts as that label.
  EXPECT_EQ(headers("Ver: 1\nCom: x\nChar: latin1\n\nX\n", &next), 0);
  EXPECT_STREQ(opts_.charset, "latin1");
  EXPECT_EQ(messages(), "");
}

TEST_F(ArmorHeaderTest, CharsetIgnoredUnlessApplied) {
  std::string next;
  opts_.apply_charset = false;
  EXPECT_EQ(headers("Charset: koi8\n\n", &next), 0);
  EXPECT_STREQ(opts_.charset, "");
}

TEST_F(ArmorHeaderTest, UnknownLabelWarnsOnce) {
  std::string next;
  EXPECT_EQ(headers("Hash: MD5\nX2: y\nVersions: 3\n\nDATA\n", &next), 0);
  EXPECT_EQ(next, "DATA");
  EXPECT_EQ(messages(), "Warning: Unrecognized ASCII armor header label \"Hash:\" ignored.\n");
  EXPECT_EQ(headers("Hash: MD5\n\n", &next, true), 0);  // already warned
  EXPECT_EQ(messages(), "Warning: Unrecognized ASCII armor header label \"Hash:\" ignored.\n");
}

TEST_F(ArmorHeaderTest, MissingEmptyLineBeforeFullDataLine) {
  std::string full(64, 'A');
  std::string next;
  EXPECT_EQ(headers("Version: 1\n" + full + "\nBBBB\n", &next), 0);
  EXPECT_EQ(next, full);  // given back as the first data line
  EXPECT_EQ(line_after_, 1);
  EXPECT_EQ(messages(), "");
}

TEST_F(ArmorHeaderTest, InvalidHeaderLines) {
  struct {
    std::string contents, shown;
  } cases[] = {
      {"Version: 1\nAAAA\n", "AAAA"},                        // data line shorter than 48 bytes
      {" starts with a blank\n\n", " starts with a blank"},  // continuation first
      {"Label:no blank\n\n", "Label:no blank"},
      {"1abel: digit first\n\n", "1abel: digit first"},
      {std::string(70, 'q') + "\n", std::string(40, 'q')},  // shown up to 40 characters
  };
  for (const auto &c : cases) {
    std::string next;
    long before = std::ftell(msgs_);
    EXPECT_EQ(headers(c.contents, &next), -1) << c.contents;
    std::string m = messages().substr(size_t(before));
    EXPECT_EQ(m, "Invalid ASCII armor header line: \"" + c.shown + "\"\nASCII armor corrupted.\n");
    std::fseek(msgs_, 0, SEEK_END);
  }
}

TEST_F(ArmorTest, NextPartNames) {
  write_file(path("x.a10"), "");
  write_file(path("msg.as1"), "");
  struct {
    std::string from, to;
  } cases[] = {
      {"x.as1", "x.as2"},          {"x.a09", "x.a10"},  {"x.as9", "x.a10"},  // x.a10 exists
      {"y.as9", "y.as10"},                                                   // y.a10 does not exist
      {"msg.asc", "msg.as1"},                                                // msg.as1 exists
      {"other.asc", "other.asc1"}, {"n.a99", "n.a100"}, {"n.a19", "n.a20"},
  };
  for (const auto &c : cases) {
    char name[256];
    std::string full = path(c.from);
    std::strcpy(name, full.c_str());
    ASSERT_EQ(armor_next_part_name(name, sizeof name), 0);
    EXPECT_EQ(std::string(name), path(c.to)) << c.from;
  }
  char tight[] = "a.as9";  // no room for a sixth character
  EXPECT_EQ(armor_next_part_name(tight, sizeof tight), -1);
  EXPECT_STREQ(tight, "a.as9");
}

TEST_F(ArmorTest, PartNames) {
  struct {
    std::string out;
    int part, nparts;
    std::string want;
  } cases[] = {
      {"msg.asc", 1, 2, "msg.as1"},   {"msg", 9, 9, "msg.as9"},   {"msg.zax", 3, 10, "msg.a03"},
      {"m.txt", 70, 70, "m.txt.a70"}, {"m.asc", 10, 99, "m.a10"},
  };
  for (const auto &c : cases) {
    char out[256];
    ASSERT_EQ(armor_part_name(out, sizeof out, c.out.c_str(), c.part, c.nparts), 0);
    EXPECT_EQ(std::string(out), c.want);
  }
  char out[8];
  EXPECT_EQ(armor_part_name(out, sizeof out, "longname", 1, 2), -1);
}

}  // namespace
