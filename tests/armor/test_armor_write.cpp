// The armor writer: exact output, block names, parts and clear-signed text.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_armor_fixture.h"

namespace {

// Checks what armor_file writes, how it splits output into parts, and what it leaves behind when
// it fails. These constants spell the frame around a payload, so that whole files can be compared
// exactly. The armor helper puts a payload into in.zax and armors it, and data_lines cuts the
// payload lines out of the result; clear-signed and failure tests call armor_file directly. The
// global settings choose part size, comment and character set, so a test sets them before the
// call. The return codes seen are 0 for success, 1 when a file cannot be opened and -1 when
// writing fails.
const std::string kVersion = std::string("Version: ") + ZAX_VERSION + "\n";
const std::string kBegin = "-----BEGIN ZAX MESSAGE-----\n" + kVersion + "\n";
const std::string kEnd = "-----END ZAX MESSAGE-----\n";

class ArmorWriteTest : public ArmorTest {
 protected:
  // armor writes contents to in.zax and armors it into out (relative name),
  // a new file: an existing one would be asked about.
  int armor(const std::string &contents, const std::string &out, bool listing = false) {
    // The same input file is rewritten on each call, so a test can armor several payloads in turn.
    write_file(path("in.zax"), contents);
    ::unlink(path(out).c_str());
    return armor_file(path("in.zax").c_str(), path(out).c_str(), "in", nullptr,
                      write_opts(listing));
  }
  // data_lines returns the lines between the empty line after the headers and
  // the checksum line of one block.
  static std::vector<std::string> data_lines(const std::string &block) {
    std::vector<std::string> v;
    size_t p = block.find("\n\n");
    // A data line cannot begin with "=", since padding follows other characters, so this finds the
    // checksum line.
    size_t e = block.find("\n=");
    // A text without a header end or without a checksum gives an empty list, which callers see as
    // a wrong line count.
    if (p == std::string::npos || e == std::string::npos) {
      return v;
    }
    // The range keeps the last line's newline, so the loop below finds one for each line. With p =
    // 10 and the data "Zm9vYmFy", e is 20 and the length 21 - 12 = 9. For an empty payload e is p
    // + 1 and the length is 0.
    std::string body = block.substr(p + 2, e + 1 - (p + 2));
    size_t s = 0;
    while (s < body.size()) {
      size_t nl = body.find('\n', s);
      v.push_back(body.substr(s, nl - s));
      s = nl + 1;
    }
    return v;
  }
};

TEST_F(ArmorWriteTest, ExactOutputForFixedInputs) {
  // An empty payload still gets a checksum line, and an empty comment writes no Comment header.
  struct {
    std::string in, comment, want;
  } cases[] = {
      {"", "", kBegin + "=twTO\n" + kEnd},
      {"foobar", "", kBegin + "Zm9vYmFy\n=czTe\n" + kEnd},
      {"123456789", "made by hand",
       "-----BEGIN ZAX MESSAGE-----\n" + kVersion +
           "Comment: made by hand\n\nMTIzNDU2Nzg5\n=Ic8C\n" + kEnd},
  };
  for (const auto &c : cases) {
    settings.comment = c.comment;
    ASSERT_EQ(armor(c.in, "out.asc"), 0);
    EXPECT_EQ(read_file(path("out.asc")), c.want);
  }
  EXPECT_NE(messages().find("\nTransport armor file: " + path("out.asc") + "\n"),
            std::string::npos);
}

TEST_F(ArmorWriteTest, LineLengthsAndPadding) {
  // 48 bytes become 64 characters, and a shorter rest becomes whole groups of four: 145 = 3 * 48 +
  // 1 gives three full lines and one of 4.
  struct {
    size_t size;
    std::vector<size_t> lengths;
  } cases[] = {
      {1, {4}},      {2, {4}},       {3, {4}},
      {47, {64}},    {48, {64}},     {49, {64, 4}},
      {50, {64, 4}}, {96, {64, 64}}, {145, {64, 64, 64, 4}},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(armor(pseudo_bytes(c.size), "out.asc"), 0);
    auto lines = data_lines(read_file(path("out.asc")));
    ASSERT_EQ(lines.size(), c.lengths.size()) << c.size;
    for (size_t i = 0; i < lines.size(); i++) {
      EXPECT_EQ(lines[i].size(), c.lengths[i]) << c.size;
    }
    const std::string &last = lines.back();
    // 47 bytes leave 2 over and need one "="; 49 leave 1 and need two; 48 need none.
    size_t pad = c.size % 3 == 0 ? 0 : 3 - c.size % 3;
    EXPECT_EQ(last.substr(last.size() - pad), std::string(pad, '=')) << c.size;
    // The first "=" has to be where the padding starts, so none can appear earlier in the line.
    EXPECT_EQ(last.find('='), pad ? last.size() - pad : std::string::npos) << c.size;
  }
}

TEST_F(ArmorWriteTest, KeyBlockNames) {
  // The first byte of the payload picks the name. Bits 2 to 5 give the packet type: 6 in 0x99 and
  // 0x98, 5 in 0x95, 2 in 0x89. 0x18 also has type 6, but its top bit is clear.
  struct {
    uint8_t first;
    std::string name;
  } cases[] = {
      {0x99, "PUBLIC KEY BLOCK"},
      {0x98, "PUBLIC KEY BLOCK"},
      {0x95, "SECRET KEY BLOCK"},
      {0x89, "MESSAGE"},
      {0xA6, "MESSAGE"},
      {0x18, "MESSAGE"},  // type bits of a public key, but not a packet byte
  };
  for (const auto &c : cases) {
    ASSERT_EQ(armor(std::string(1, char(c.first)) + "key body", "out.asc"), 0);
    std::string out = read_file(path("out.asc"));
    // rfind with position 0 can match at the start alone, so this tests for a prefix without
    // searching the whole text.
    EXPECT_EQ(out.rfind("-----BEGIN ZAX " + c.name + "-----\n", 0), 0u) << int(c.first);
    EXPECT_NE(out.find("\n-----END ZAX " + c.name + "-----\n"), std::string::npos);
  }
}

TEST_F(ArmorWriteTest, KeyListingOnlyForKeyBlocksWithTheFlag) {
  std::string key = std::string(1, char(0x99)) + "x";
  ASSERT_EQ(armor(key, "out.asc", true), 0);
  std::string out = read_file(path("out.asc"));
  // The listing stands ahead of the block and is parted from it by an empty line. Anything before
  // a BEGIN line is skipped by the reader, so it does no harm there.
  EXPECT_EQ(out.rfind("Type Bits/KeyID    Date       User ID\n", 0), 0u);
  EXPECT_NE(out.find("\n\n-----BEGIN ZAX PUBLIC KEY BLOCK-----\n"), std::string::npos);
  // The flag is set here as well, but a payload that is no key gets no listing.
  ASSERT_EQ(armor("plain", "out.asc", true), 0);
  EXPECT_EQ(read_file(path("out.asc")).rfind("-----BEGIN ZAX MESSAGE-----\n", 0), 0u);
}

TEST_F(ArmorWriteTest, MultiPartFilesAndContents) {
  settings.armorlines = 2;
  settings.comment = "c";
  // 200 bytes are four full lines and 8 bytes more, so the parts hold 96, 96 and 8 bytes.
  std::string data = pseudo_bytes(200, 7);  // 5 lines: parts of 2, 2, 1 lines
  ASSERT_EQ(armor(data, "msg.asc"), 0);
  // A split armor uses the numbered names and leaves the plain one alone.
  EXPECT_FALSE(exists(path("msg.asc")));
  EXPECT_FALSE(exists(path("msg.as4")));
  for (int i = 1; i <= 3; i++) {
    std::string part = read_file(path("msg.as" + std::to_string(i)));
    std::string tag = "PART 0" + std::to_string(i) + "/03-----\n";
    std::string head = "-----BEGIN ZAX MESSAGE, " + tag;
    // Version and Comment stand in the first part; the later ones go from BEGIN straight to the
    // empty line.
    std::string head_lines = i == 1 ? kVersion + "Comment: c\n\n" : "\n";
    EXPECT_EQ(part.rfind(head + head_lines, 0), 0u) << i;
    // An empty line follows END in each part but the last.
    std::string tail = "-----END ZAX MESSAGE, " + tag + (i < 3 ? "\n" : "");
    EXPECT_EQ(part.substr(part.size() - tail.size()), tail) << i;
    // Each part's checksum covers its own bytes only.
    size_t off = size_t(i - 1) * 96;
    // The offsets are 0, 96 and 192, so the last part covers the remaining 8 of the 200 bytes.
    size_t len = i < 3 ? 96 : 8;
    auto lines = data_lines(part);
    EXPECT_EQ(lines.size(), i < 3 ? 2u : 1u);
    uint32_t crc =
        crc24_update(CRC24_INIT, reinterpret_cast<const uint8_t *>(data.data()) + off, len);
    // Highest byte first, as in the file; the result is four characters without padding.
    uint8_t cb[3] = {uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    char text[8];
    radix64_encode(text, cb, 3);
    EXPECT_NE(part.find("\n=" + std::string(text) + "\n"), std::string::npos) << i;
  }
  EXPECT_NE(messages().find("\nTransport armor files: " + path("msg.as1") + ", " + path("msg.as2") +
                            ", " + path("msg.as3") + "\n"),
            std::string::npos);
}

TEST_F(ArmorWriteTest, KeyFileSplitIsMessage) {
  settings.armorlines = 1;
  // 61 bytes make two one-line parts. In one piece, the leading 0x99 would have named the block
  // PUBLIC KEY BLOCK.
  std::string key = std::string(1, char(0x99)) + pseudo_bytes(60);
  ASSERT_EQ(armor(key, "k.asc"), 0);
  EXPECT_EQ(read_file(path("k.as1")).rfind("-----BEGIN ZAX MESSAGE, PART 01/02-----\n", 0), 0u);
  EXPECT_EQ(read_file(path("k.as2")).rfind("-----BEGIN ZAX MESSAGE, PART 02/02-----\n", 0), 0u);
}

TEST_F(ArmorWriteTest, BoundaryAtEndMakesNoEmptyPart) {
  settings.armorlines = 2;
  // 192 bytes are exactly four lines, so part 2 is full when the input ends. The writer must
  // notice that before it opens a third part, and the total in the END line must agree.
  ASSERT_EQ(armor(pseudo_bytes(192), "b.asc"), 0);
  EXPECT_TRUE(exists(path("b.as2")));
  EXPECT_FALSE(exists(path("b.as3")));
  EXPECT_NE(read_file(path("b.as2")).find("-----END ZAX MESSAGE, PART 02/02-----\n"),
            std::string::npos);
}

TEST_F(ArmorWriteTest, TooLowArmorLinesIsRaised) {
  settings.armorlines = 1;
  // 10000 bytes need 209 lines. Two lines per part would still make 105 parts, more than two
  // digits can number; three make 70.
  ASSERT_EQ(armor(pseudo_bytes(10000), "name.asc"), 0);
  EXPECT_EQ(settings.armorlines, 1) << "raised for this armoring only";
  EXPECT_EQ(messages().rfind("value for \"armorlines\" is too low, using 3\n", 0), 0u);
  // With 70 parts the number takes two places of the extension, so name.as1 becomes name.a01.
  EXPECT_TRUE(exists(path("name.a01")));
  EXPECT_TRUE(exists(path("name.a70")));
  EXPECT_FALSE(exists(path("name.a71")));
  EXPECT_EQ(read_file(path("name.a70")).rfind("-----BEGIN ZAX MESSAGE, PART 70/70-----\n", 0), 0u);
}

TEST_F(ArmorWriteTest, PartCounting) {
  // 720 lines hold 720 * 48 = 34560 bytes, and one byte more starts a second part. One line per
  // part reaches 99 parts at 4752 bytes; 4753 would need 100, so the count goes up to 2 lines and
  // 50 parts. Zero and negative values turn splitting off and come back unchanged.
  struct {
    int lines;
    uint64_t size;
    int parts, lines_after;
  } cases[] = {
      {720, 0, 1, 720}, {720, 34560, 1, 720}, {720, 34561, 2, 720}, {0, 10000000, 1, 0},
      {1, 4752, 99, 1}, {1, 4753, 50, 2},     {-5, 100000, 1, -5},
  };
  for (const auto &c : cases) {
    // armor_count_parts may raise the value through the pointer, so it gets a copy and the table
    // keeps the original.
    int32_t lines = c.lines;
    EXPECT_EQ(armor_count_parts(c.size, &lines), c.parts) << c.lines << " " << c.size;
    EXPECT_EQ(lines, c.lines_after);
  }
  EXPECT_EQ(settings.armorlines, 720) << "the setting itself is never rewritten";
}

TEST_F(ArmorWriteTest, StandardOutputIsOnePart) {
  // 106 bytes would make three parts at this setting, but standard output has no name to number.
  settings.armorlines = 1;
  write_file(path("in.zax"), "foobar" + pseudo_bytes(100));
  // Text still buffered has to go out before descriptor 1 is redirected, or it would land in the
  // captured file.
  std::fflush(stdout);
  int saved = dup(1);
  FILE *cap = std::fopen(path("stdout.txt").c_str(), "w");
  dup2(fileno(cap), 1);
  int r = armor_file(path("in.zax").c_str(), nullptr, nullptr, nullptr, write_opts());
  // The armor must be flushed while descriptor 1 still points to the file; after the next line it
  // would go to the real output.
  std::fflush(stdout);
  // Restored before the first check, so that a failure report is not written into the capture
  // file.
  dup2(saved, 1);
  close(saved);
  std::fclose(cap);
  EXPECT_EQ(r, 0);
  std::string out = read_file(path("stdout.txt"));
  EXPECT_EQ(out.rfind(kBegin + "Zm9vYmFy", 0), 0u);
  EXPECT_EQ(out.substr(out.size() - kEnd.size()), kEnd);
  EXPECT_EQ(messages().find("Transport armor"), std::string::npos);
}

TEST_F(ArmorWriteTest, ClearSignedMessage) {
  settings.charset = "latin1";
  write_file(path("sig.zax"), "foobar");
  // The cases for escaping: lines that start with "-" or "From " get "- " in front, while
  // "Fromage", a bare "From" and an indented "  From y" do not. LF, CRLF and a lone CR each end a
  // line.
  write_file(path("text.txt"),
             "-----\nFrom me\r\nFromage\rFrom\n- dash\nFrom  x\n  From y\n-\nlast");
  ASSERT_EQ(armor_file(path("sig.zax").c_str(), path("text.asc").c_str(), "text",
                       path("text.txt").c_str(), write_opts()),
            0);
  // Version and Charset go into the signature block, and the text part has an empty line after
  // BEGIN and no headers. "last" had no line end and gets one, since BEGIN must start a line.
  EXPECT_EQ(read_file(path("text.asc")),
            "-----BEGIN ZAX SIGNED MESSAGE-----\n\n"
            "- -----\n- From me\nFromage\nFrom\n- - dash\n- From  x\n  From y\n- -\nlast\n"
            "-----BEGIN ZAX SIGNATURE-----\n" +
                kVersion +
                "Charset: latin1\n\nZm9vYmFy\n=czTe\n"
                "-----END ZAX SIGNATURE-----\n");
  EXPECT_NE(messages().find("\nClear signature file: " + path("text.asc") + "\n"),
            std::string::npos);
  // The text ending with a line end is followed by an empty line.
  write_file(path("text.txt"), "one\n");
  // With no character set configured, the header says "noconv" and is not left out.
  settings.charset = "";
  ASSERT_EQ(armor_file(path("sig.zax").c_str(), path("text.asc").c_str(), "text",
                       path("text.txt").c_str(), write_opts()),
            0);
  // "one\n" is followed by an empty line, while "last" above was not. That difference tells the
  // reader whether the signed text ended with a line end.
  EXPECT_EQ(
      read_file(path("text.asc"))
          .rfind("-----BEGIN ZAX SIGNED MESSAGE-----\n\none\n\n-----BEGIN ZAX SIGNATURE-----\n" +
                     kVersion + "Charset: noconv\n\n",
                 0),
      0u);
}

TEST_F(ArmorWriteTest, ClearSignedSignatureIsNeverSplit) {
  settings.armorlines = 1;
  // 150 bytes are four lines, which would be four parts at this setting if the signature were
  // split like a message.
  write_file(path("sig.zax"), pseudo_bytes(150));
  write_file(path("text.txt"), "hello\n");
  ASSERT_EQ(armor_file(path("sig.zax").c_str(), path("t.asc").c_str(), "t",
                       path("text.txt").c_str(), write_opts()),
            0);
  EXPECT_FALSE(exists(path("t.as1")));
  EXPECT_NE(read_file(path("t.asc")).find("-----END ZAX SIGNATURE-----\n"), std::string::npos);
}

TEST_F(ArmorWriteTest, OpenFailures) {
  write_file(path("in.zax"), "x");
  write_file(path("text.txt"), "t\n");
  // Input, output and text file are made to fail in turn, and each gives the same code 1.
  EXPECT_EQ(armor_file(path("missing").c_str(), path("o.asc").c_str(), "", nullptr, write_opts()),
            1);
  EXPECT_EQ(
      armor_file(path("in.zax").c_str(), path("no/dir/o.asc").c_str(), "", nullptr, write_opts()),
      1);
  EXPECT_EQ(armor_file(path("in.zax").c_str(), path("o.asc").c_str(), "",
                       path("missing.txt").c_str(), write_opts()),
            1);
  // The missing text file is noticed without leaving an output file behind.
  EXPECT_FALSE(exists(path("o.asc")));
  EXPECT_EQ(messages(), "");
}

TEST_F(ArmorWriteTest, ExistingPartFiles) {
  settings.armorlines = 1;
  // Every part file is settled, not just the first; the single-part name
  // is no output of a split armor and stays as it is.
  for (const char *existing : {"m.as1", "m.as2"}) {
    SCOPED_TRACE(existing);
    // Each round starts without part files, so that the one written below is the only one in the
    // way.
    for (const char *f : {"m.as1", "m.as2", "m.as3"}) {
      ::unlink(path(f).c_str());
    }
    write_file(path("m.asc"), "unrelated");
    write_file(path(existing), "old");
    write_file(path("in.zax"), pseudo_bytes(60));  // two parts
    // BATCHMODE without FORCE: no name, the run ends before anything is written.
    EXPECT_EXIT(
        armor_file(path("in.zax").c_str(), path("m.asc").c_str(), "in", nullptr, write_opts()),
        testing::ExitedWithCode(127), "");
    EXPECT_EQ(read_file(path(existing)), "old");
    // When m.as2 is the file in the way, m.as1 must not exist either: the names are settled before
    // the first part is written.
    EXPECT_EQ(exists(path(existing == std::string("m.as1") ? "m.as2" : "m.as1")), false);
    settings.force = true;  // overwritten without a question
    ASSERT_EQ(
        armor_file(path("in.zax").c_str(), path("m.asc").c_str(), "in", nullptr, write_opts()), 0);
    // Reset for the next round, whose exit check depends on force being off.
    settings.force = false;
    EXPECT_EQ(read_file(path("m.as1")).rfind("-----BEGIN ZAX MESSAGE, PART 01/02", 0), 0u);
    EXPECT_EQ(read_file(path("m.as2")).rfind("-----BEGIN ZAX MESSAGE, PART 02/02", 0), 0u);
    EXPECT_EQ(read_file(path("m.asc")), "unrelated");
  }
}

TEST_F(ArmorWriteTest, ExistingSingleOutput) {
  write_file(path("o.asc"), "old");
  // Input and output are the same file here, so writing before the question is settled would
  // destroy the input.
  EXPECT_EXIT(armor_file(path("o.asc").c_str(), path("o.asc").c_str(), "in", nullptr, write_opts()),
              testing::ExitedWithCode(127), "");
  EXPECT_EQ(read_file(path("o.asc")), "old");
}

TEST_F(ArmorWriteTest, WriteErrorIsReported) {
  // /dev/full can be opened, but writes to it fail for lack of space. Systems without it skip the
  // test.
  if (!exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  write_file(path("in.zax"), pseudo_bytes(100000));
  settings.armorlines = 0;  // one part, written to the device itself
  // The open succeeds, so this is the -1 of a failed write and not the 1 of a failed open.
  EXPECT_EQ(armor_file(path("in.zax").c_str(), "/dev/full", "", nullptr, write_opts()), -1);
  // The partial output is removed only when it is a plain file.
  struct stat st;
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was removed";
}

// A failed armoring leaves nothing under the output's name: the part being
// written is removed.
TEST_F(ArmorWriteTest, FailedArmoringRemovesItsParts) {
  write_file(path("in.zax"), pseudo_bytes(20000));
  // 20000 bytes are 417 lines and so five parts; a full part is 100 lines of 65 characters, 6500
  // bytes before its frame.
  settings.armorlines = 100;  // several parts
  const std::string out = path("out");
  // The limit set below cannot be raised again by an ordinary process, so it is confined to a
  // child. in.zax is already written by then.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A file-size limit that stops the first part halfway.
    signal(SIGXFSZ, SIG_IGN);
    // 3000 bytes are less than half of a full part, so the failure comes while part 1 is being
    // written.
    const rlimit lim = {3000, 3000};
    setrlimit(RLIMIT_FSIZE, &lim);
    // _exit skips the exit handlers and buffers inherited from the test process. The status is 0
    // just when armor_file returned -1, so a success counts as a failure here.
    _exit(armor_file(path("in.zax").c_str(), out.c_str(), "", nullptr, write_opts()) == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first; a child
  // killed by a signal fails the check.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The list covers the five expected parts, one number beyond them and the name of an unsplit
  // output.
  for (const char *part : {".as1", ".as2", ".as3", ".as4", ".as5", ".as6", ".asc"}) {
    EXPECT_FALSE(exists(out + part)) << part;
  }
}

}  // namespace
