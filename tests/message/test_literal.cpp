// Literal data packets: exact layouts, round trips and refusals.
#include <fcntl.h>
#include <unistd.h>

#include "message/literal.h"
#include "tests/message/message_fixture.h"

namespace {

class LiteralTest : public MessageTest {};

// For text mode the body differs from the data, because line ends are stored as CR LF, so both are
// spelled out.
struct layout_case {
  const char *label;
  bytes data;
  char mode;
  const char *name;
  bytes header;  // expected bytes before the data
  bytes body;    // expected data bytes as stored
};

// The length counts the mode, the name length byte, the name, four zero bytes and the data: 1 + 1
// + 5 + 4 = 11 for the empty file and 311 = 0x0137 for 300 bytes. Binary mode takes the shortest
// form that fits, so 65525 + 10 = 65535 still uses two bytes and one more needs four. Text mode
// uses four even for a length of 12.
TEST_F(LiteralTest, MakeLiteralWritesExactLayout) {
  bytes b300 = pseudo_random_bytes(300);
  std::vector<layout_case> cases = {
      {"empty binary",
       {},
       'b',
       "a.txt",
       {0xAC, 11, 'b', 5, 'a', '.', 't', 'x', 't', 0, 0, 0, 0},
       {}},
      {"300 bytes binary",
       b300,
       'b',
       "a.txt",
       {0xAD, 0x01, 0x37, 'b', 5, 'a', '.', 't', 'x', 't', 0, 0, 0, 0},
       b300},
      {"text no name",
       to_bytes("x\ny\n"),
       't',
       nullptr,
       {0xAE, 0, 0, 0, 12, 't', 0, 0, 0, 0, 0},
       to_bytes("x\r\ny\r\n")},
      {"text keeps an existing CR LF as one line end",
       to_bytes("a\r\nb"),
       't',
       "n",
       {0xAE, 0, 0, 0, 11, 't', 1, 'n', 0, 0, 0, 0},
       to_bytes("a\r\nb")},
      {"largest two-byte length",
       bytes(65525, 0x55),
       'b',
       "abcd",
       {0xAD, 0xFF, 0xFF, 'b', 4, 'a', 'b', 'c', 'd', 0, 0, 0, 0},
       bytes(65525, 0x55)},
      {"smallest four-byte length",
       bytes(65526, 0x55),
       'b',
       "abcd",
       {0xAE, 0x00, 0x01, 0x00, 0x00, 'b', 4, 'a', 'b', 'c', 'd', 0, 0, 0, 0},
       bytes(65526, 0x55)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    write_file("in", c.data);
    ASSERT_EQ(make_literal(path("in").c_str(), path("out").c_str(), c.mode, c.name), 0);
    bytes expect = c.header;
    expect.insert(expect.end(), c.body.begin(), c.body.end());
    EXPECT_EQ(read_file("out"), expect);
  }
}

TEST_F(LiteralTest, RoundTripRestoresDataNameAndMode) {
  struct rt {
    bytes data;
    char mode;
    const char *name;
    bytes back;
  } cases[] = {
      {pseudo_random_bytes(10000), 'b', "data.bin", pseudo_random_bytes(10000)},
      {sample_text(9000), 't', "notes.txt", sample_text(9000)},
      {to_bytes("x\ny\n"), 't', "", to_bytes("x\ny\n")},
      {bytes(70000, 0), 'b', CONSOLE_FILENAME, bytes(70000, 0)},
  };
  for (const auto &c : cases) {
    write_file("in", c.data);
    ASSERT_EQ(make_literal(path("in").c_str(), path("pkt").c_str(), c.mode, c.name), 0);
    // Both start with values that no case expects, so strip_literal must set them itself, even
    // when the recorded name is empty.
    char name[LITERAL_NAME_SIZE] = "junk";
    char mode = 0;
    ASSERT_EQ(strip_literal(path("pkt").c_str(), path("back").c_str(), name, &mode), 0);
    EXPECT_EQ(read_file("back"), c.back);
    EXPECT_EQ(std::string(name), std::string(c.name));
    EXPECT_EQ(mode, c.mode);
  }
}

TEST_F(LiteralTest, StripTextDropsEveryCr) {
  // Lone CR in the middle, CR LF line ends, CR at the very end.
  bytes pkt = {0xAC, 0, 't', 0, 0, 0, 0, 0};
  bytes data = to_bytes("a\rb\r\nc\r");
  pkt.insert(pkt.end(), data.begin(), data.end());
  // The length byte was left at 0 until the data was in place: 8 + 7 bytes in the packet, less the
  // CTB and the length byte, give 13.
  pkt[1] = uint8_t(pkt.size() - 2);
  write_file("pkt", pkt);
  ASSERT_EQ(strip_literal(path("pkt").c_str(), path("out").c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(read_file("out"), to_bytes("ab\nc"));
}

TEST_F(LiteralTest, Type10LengthCountsDataOnly) {
  bytes data = to_bytes("0123456789");
  // The length of 10 covers the digits alone; the seven bytes of mode, name and zeros before them
  // are not counted.
  bytes t10 = {0xA8, 10, 'b', 1, 'n', 0, 0, 0, 0};
  t10.insert(t10.end(), data.begin(), data.end());
  write_file("t10", t10);
  ASSERT_EQ(strip_literal(path("t10").c_str(), path("o10").c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(read_file("o10"), data);
  // The same bytes as type 11 lose name length + 6 bytes of data.
  bytes t11 = t10;
  t11[0] = 0xAC;
  write_file("t11", t11);
  ASSERT_EQ(strip_literal(path("t11").c_str(), path("o11").c_str(), nullptr, nullptr), 0);
  // Read as type 11, the same 10 includes the seven field bytes, which leaves three for data. The
  // bytes after them are ignored.
  EXPECT_EQ(read_file("o11"), to_bytes("012"));
}

TEST_F(LiteralTest, StripWithoutLengthCopiesToEnd) {
  // 0xAF has low bits 11, so no length is given and the data runs to the end of the file.
  bytes pkt = {0xAF, 'b', 0, 0, 0, 0, 0, 'x', 'y', 'z'};
  write_file("pkt", pkt);
  ASSERT_EQ(strip_literal(path("pkt").c_str(), path("out").c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(read_file("out"), to_bytes("xyz"));
}

TEST_F(LiteralTest, StripRefusesBadInput) {
  // The lengths are chosen to disagree with the bytes present: 20 promises 14 data bytes where two
  // exist, and 3 cannot hold the eight bytes of the packet's own fields. The local type ends in
  // 0x01, which the message shows as a question mark.
  struct bad {
    const char *label;
    bytes pkt;
    const char *message;
  } cases[] = {
      {"not a literal CTB", {0xA6, 0, 0, 0, 10}, "is not a literal plaintext file"},
      {"no packet at all", to_bytes("hello"), "is not a literal plaintext file"},
      {"empty file", {}, "is not a literal plaintext file"},
      {"local binary",
       {0xAC, 10, 'l', 0, 'M', 'A', 'C', 0x01, 0, 0, 0, 0},
       "Unrecognised local binary type MAC?"},
      {"unknown mode", {0xAC, 6, 'x', 0, 0, 0, 0, 0}, "Unsupported packet format"},
      {"name cut short", {0xAC, 20, 'b', 9, 'a', 'b'}, "damaged or truncated"},
      {"data shorter than length",
       {0xAC, 20, 'b', 0, 0, 0, 0, 0, 'a', 'b'},
       "damaged or truncated"},
      {"length shorter than its own fields",
       {0xAC, 3, 'b', 2, 'n', 'm', 0, 0, 0, 0, 'a', 'b'},
       "damaged or truncated"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    clear_messages();
    write_file("pkt", c.pkt);
    char mode = 0;
    EXPECT_EQ(strip_literal(path("pkt").c_str(), path("out").c_str(), nullptr, &mode), -1);
    EXPECT_NE(messages().find(c.message), std::string::npos) << messages();
  }
}

TEST_F(LiteralTest, MissingInputIsReported) {
  EXPECT_EQ(make_literal(path("nothere").c_str(), path("out").c_str(), 'b', "x"), -1);
  EXPECT_NE(messages().find("Can't open input plaintext file"), std::string::npos);
  char mode = 0;
  EXPECT_EQ(strip_literal(path("nothere").c_str(), path("out").c_str(), nullptr, &mode), -1);
  // The mode is set to 'b' even though the file could not be opened, so a caller never reads an
  // unset value.
  EXPECT_EQ(mode, 'b');
  write_file("in", to_bytes("abc"));
  EXPECT_EQ(make_literal(path("in").c_str(), path("no/such/dir").c_str(), 'b', "x"), -1);
  EXPECT_NE(messages().find("Can't create plaintext file"), std::string::npos);
}

TEST_F(LiteralTest, RefusesDataBeyondFourByteLength) {
  // A sparse file: refused from its size alone, before any byte is copied.
  const char *names[] = {"a.txt", nullptr};
  for (const char *name : names) {
    for (char mode : {'b', 't'}) {
      int fd = open(path("huge").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      size_t name_len = name ? 5 : 0;
      // The six fixed field bytes and the name count towards the length. With "a.txt" the largest
      // data size is 0xFFFFFFFF - 11, and one byte more needs a length of 2^32.
      ASSERT_EQ(ftruncate(fd, off_t(0xFFFFFFFFll - 6 - off_t(name_len) + 1)), 0);
      close(fd);
      EXPECT_EQ(make_literal(path("huge").c_str(), path("out").c_str(), mode, name), -1);
      EXPECT_NE(messages().find("is too large"), std::string::npos);
      // The size is checked before the output is created, so nothing has to be cleaned up.
      EXPECT_FALSE(exists("out"));
    }
  }
}

}  // namespace
