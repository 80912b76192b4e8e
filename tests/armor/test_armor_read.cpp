// The armor reader: round trips, parts across and within files, several
// blocks in one file, reader errors and quoted-printable repairs.
#include <cstring>
#include <string>
#include <vector>

#include "test_armor_fixture.h"

namespace {

// Runs the armor reader on files made by the writer or by hand and compares the decoded bytes, the
// return code and the message text. armor_to produces genuine armor, block wraps hand-written
// lines that a test can damage, and dearmor decodes either kind into out.bin. The line position
// handed to de_armor_file is both input and output, so a second call with the same variable goes
// on after the block just read. Messages pile up in one stream, so exact comparisons need a
// cleared stream or a remembered offset.
class ArmorReadTest : public ArmorTest {
 protected:
  // armor_to writes data to a binary file and armors it into out.
  void armor_to(const std::string &data, const std::string &out) {
    write_file(path("bin.zax"), data);
    // A failing ASSERT_EQ returns from this helper alone, which is why it has to return void; the
    // calling test carries on.
    ASSERT_EQ(armor_file(path("bin.zax").c_str(), path(out).c_str(), "bin", nullptr, write_opts()),
              0);
    // The writer reports the file it made. Dropping that report lets later checks compare
    // messages() with the reader's own output.
    clear_messages();
  }
  // dearmor decodes name into out.bin from line *pos (0 when pos is null).
  int dearmor(const std::string &name, long *pos = nullptr) {
    long p = 0;
    int r = de_armor_file(path(name).c_str(), path("out.bin").c_str(), pos ? pos : &p, &read_opts_);
    return r;
  }
  std::string output() const { return read_file(path("out.bin")); }
  // block returns a hand-made single-part block around the given lines.
  static std::string block(const std::string &lines, const std::string &name = "MESSAGE") {
    return "-----BEGIN ZAX " + name + "-----\nVersion: " + ZAX_VERSION + "\n\n" + lines +
           "-----END ZAX " + name + "-----\n";
  }
};

TEST_F(ArmorReadTest, RoundTripsOfAssortedSizes) {
  settings.armorlines = 0;  // one part whatever the size
  // A full data line holds 48 bytes, so 47, 48 and 49 sit on both sides of a line break, and 1, 2
  // and 3 cover the padding forms.
  for (size_t size : {0, 1, 2, 3, 47, 48, 49, 95, 1000, 200000}) {
    std::string data = pseudo_bytes(size, uint32_t(size));
    armor_to(data, "rt.asc");
    // Armor of an empty payload has no data line for is_armored to try, so that size is checked by
    // decoding alone.
    if (size > 0) {
      EXPECT_TRUE(is_armored(path("rt.asc").c_str(), 0)) << size;
    }
    long pos = 0;
    ASSERT_EQ(dearmor("rt.asc", &pos), 0) << size;
    EXPECT_EQ(output(), data) << size;
    // The division rounds up: 49 bytes give (49 + 47) / 48 = 2 data lines and a position of 7,
    // while 0 bytes give none and a position of 5.
    long lines = 5 + long((size + 47) / 48);  // BEGIN, Version, empty, data, checksum, END
    EXPECT_EQ(pos, lines) << size;
  }
  EXPECT_EQ(messages().find("ERROR"), std::string::npos);
  EXPECT_EQ(messages().find("WARNING"), std::string::npos);
}

TEST_F(ArmorReadTest, MailHeadersCrLfAndTrailingBlanks) {
  armor_to("foobar and more", "m.asc");
  std::string text = read_file(path("m.asc"));
  std::string crlf;
  for (char c : text) {
    // The BEGIN line and the empty line after the headers get the blanks and the carriage return
    // too, so the reader must still recognise both after trimming.
    crlf += c == '\n' ? std::string("   \r\n") : std::string(1, c);
  }
  write_file(path("mail.txt"), "From: a@b\r\nSubject: x\r\n\r\nHi.\r\n" + crlf + "Bye.\r\n");
  EXPECT_TRUE(is_armored(path("mail.txt").c_str(), 0));
  ASSERT_EQ(dearmor("mail.txt"), 0);
  EXPECT_EQ(output(), "foobar and more");
}

TEST_F(ArmorReadTest, SeveralBlocksInOneFile) {
  armor_to("first block", "a.asc");
  std::string a = read_file(path("a.asc"));
  armor_to(pseudo_bytes(100), "b.asc");
  std::string b = read_file(path("b.asc"));
  write_file(path("both.txt"), "intro\n" + a + "between\n\n" + b + "trailer\n");
  // pos carries the state of the whole test: each decode starts where the previous one stopped,
  // and is_armored is asked about the same place.
  long pos = 0;
  ASSERT_TRUE(is_armored(path("both.txt").c_str(), pos));
  ASSERT_EQ(dearmor("both.txt", &pos), 0);
  EXPECT_EQ(output(), "first block");
  // One intro line plus six lines of the first block: BEGIN, Version, empty line, one data line
  // for 11 bytes, checksum and END.
  EXPECT_EQ(pos, 7);
  ASSERT_TRUE(is_armored(path("both.txt").c_str(), pos));
  ASSERT_EQ(dearmor("both.txt", &pos), 0);
  EXPECT_EQ(output(), pseudo_bytes(100));
  EXPECT_FALSE(is_armored(path("both.txt").c_str(), pos));
  // With both blocks used up, just the trailer is left. Code 12 tells a caller looping over a file
  // that no further BEGIN line exists.
  EXPECT_EQ(dearmor("both.txt", &pos), 12);
  EXPECT_EQ(messages(), "ERROR: No ASCII armor `BEGIN' line!\n");
}

TEST_F(ArmorReadTest, IsArmoredCases) {
  // The probe needs more than a BEGIN line: the headers must end and the first line after them
  // must decode. A SIGNED MESSAGE line is enough by itself, since plain text follows it.
  struct {
    std::string contents;
    bool want;
  } cases[] = {
      {block("Zm9vYmFy\n=czTe\n"), true},
      {"text\n-----BEGIN ZAX SIGNED MESSAGE-----\n", true},
      {block("Zm9v!mFy\n"), false},  // first line after the headers does not decode
      {"-----BEGIN ZAX MESSAGE-----\nVersion: 1\n", false},  // nothing after the headers
      {"no armor here\n", false},
      {"", false},
      {"-----BEGIN ZAX MESSAGE-----\nHash: x\n\nZm9v\n", true},  // unknown label tolerated
  };
  for (const auto &c : cases) {
    write_file(path("t.txt"), c.contents);
    EXPECT_EQ(is_armored(path("t.txt").c_str(), 0), c.want) << c.contents;
  }
  EXPECT_FALSE(is_armored(path("missing").c_str(), 0));
  write_file(path("t.txt"), block("Zm9vYmFy\n=czTe\n"));
  EXPECT_FALSE(is_armored(path("t.txt").c_str(), 1));  // the BEGIN line was skipped
  // A start beyond the end of the file answers false, just like a file that cannot be found.
  EXPECT_FALSE(is_armored(path("t.txt").c_str(), 100));
  // The unknown label "Hash" was probed above, and probing must not print a complaint about it.
  EXPECT_EQ(messages().find("Unrecognized"), std::string::npos);
}

TEST_F(ArmorReadTest, ReaderErrors) {
  // "Zm9vYmFy" is "foobar" and "=czTe" its checksum, so each row departs from a good block in a
  // known way. A missing checksum is a warning with result 0, a wrong one is -1. A bad data
  // character does not stop the decoding, so the checksum error follows it. Without an END line,
  // an empty line after the checksum gives a warning, but a file ending right there is taken as an
  // unfinished series of parts.
  struct {
    std::string contents;
    int result;
    std::string msg;
  } cases[] = {
      {block("Zm9vYmFy\n=czTf\n"), -1, "ERROR: Bad ASCII armor checksum\n"},
      {block("Zm9vYmFy\n=cz\n"), -1, "ERROR: Badly formed ASCII armor checksum, line 2.\n"},
      {block("Zm9vYmFy\n=c!Te\n"), -1, "ERROR: Badly formed ASCII armor checksum, line 2.\n"},
      {block("Zm9v\nYm!y\n=czTe\n"), -1,
       "ERROR: Bad ASCII armor character, line 2.\nERROR: Bad ASCII armor checksum\n"},
      {block("Zm9vYmFy\n"), 0, "Warning: Transport armor lacks a checksum.\n"},
      {"-----BEGIN ZAX MESSAGE-----\n\nZm9vYmFy\n=czTe\n\n", 0,
       "WARNING: No ASCII armor `END' line.\n"},
      {"-----BEGIN ZAX MESSAGE-----\n\nZm9vYmFy\n=czTe\n", -1, "Can't find section 2.\n"},
      {"-----BEGIN ZAX MESSAGE-----\nVersion: 1\n", 13, "ERROR: Hit EOF in header.\n"},
      {"-----BEGIN ZAX MESSAGE-----\nVersion 1\n\n", -1,
       "Invalid ASCII armor header line: \"Version 1\"\nASCII armor corrupted.\n"},
      {"nothing\n", 12, "ERROR: No ASCII armor `BEGIN' line!\n"},
      {"-----BEGIN ZAX SIGNED MESSAGE-----\n", 12,
       "ERROR: ASCII armor decode input ended unexpectedly!\n"},
      {"-----BEGIN ZAX SIGNED MESSAGE-----\nHash: MD5\n\ntext\n", -1,
       "ERROR: Header line added to ASCII armor: \"Hash: MD5\"\nASCII armor corrupted.\n"},
      {"-----BEGIN ZAX SIGNED MESSAGE-----\n\ntext\nmore\n", 12,
       "ERROR: ASCII armor decode input ended unexpectedly!\n"},
      // A data line cut to 79 characters no longer consists of whole groups.
      {block(std::string(64, 'A') + "\n" + std::string(80, 'A') + "\n"), -1,
       "ERROR: Bad ASCII armor character, line 2.\nERROR: Bad ASCII armor checksum\n"},
  };
  for (const auto &c : cases) {
    write_file(path("e.asc"), c.contents);
    // The offset marks where this case's messages will begin, so the comparison below leaves out
    // those of earlier cases.
    long before = std::ftell(msgs_);
    EXPECT_EQ(dearmor("e.asc"), c.result) << c.contents;
    EXPECT_EQ(messages().substr(size_t(before)), c.msg) << c.contents;
    // Back to the end of the stream, so that the next ftell gives the length of everything written
    // so far.
    std::fseek(msgs_, 0, SEEK_END);
  }
  long pos = 0;
  // A missing file has its own code, 10, apart from the 12 for a file without armor.
  EXPECT_EQ(de_armor_file(path("missing").c_str(), path("out.bin").c_str(), &pos), 10);
  EXPECT_NE(messages().find("ERROR: Can't find file " + path("missing") + "\n"), std::string::npos);
  write_file(path("e.asc"), block("Zm9vYmFy\n=czTe\n"));
  pos = 20;
  EXPECT_EQ(dearmor("e.asc", &pos), -1);  // position beyond the end
}

TEST_F(ArmorReadTest, QuotedPrintableRepairs) {
  // Quoted-printable mail turns "=" into "=3D", so the padding "Zg==" arrives as "Zg=3D=3D" and
  // has to decode to "f" again.
  struct {
    std::string data_line, data;
  } cases[] = {
      {"Zm8=3D", "fo"},
      {"Zg=3D=3D", "f"},
      {"Zm9vYmFyZm8=3D", "foobarfo"},
      {"", ""},
  };
  for (const auto &c : cases) {
    // The checksum is taken over the decoded bytes, so the reader must undo the damage before it
    // adds a line to its own sum.
    uint32_t crc =
        crc24_update(CRC24_INIT, reinterpret_cast<const uint8_t *>(c.data.data()), c.data.size());
    // The 24 bits go out highest byte first; three bytes make exactly four characters, so the
    // checksum itself has no padding.
    uint8_t b[3] = {uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    char sum[8];
    radix64_encode(sum, b, 3);
    // The "=" that opens the checksum line is damaged in the same way. In the empty case this is
    // the sole line, so it must not be mistaken for data.
    std::string lines = (c.data_line.empty() ? "" : c.data_line + "\n") + "=3D" + sum + "\n";
    write_file(path("qp.asc"), block(lines));
    ASSERT_EQ(dearmor("qp.asc"), 0) << lines;
    EXPECT_EQ(output(), c.data);
  }
  // The repairs are silent: no case may leave a warning behind.
  EXPECT_EQ(messages(), "");
}

TEST_F(ArmorReadTest, MissingEmptyLineAfterHeaders) {
  std::string data = pseudo_bytes(100, 3);
  armor_to(data, "h.asc");
  std::string text = read_file(path("h.asc"));
  // The first newline of the pair ends the Version line and stays; erasing the second puts the
  // first data line directly under the header. The reader has to take it as data, although it
  // refuses "Version 1" in a header's place.
  text.erase(text.find("\n\n") + 1, 1);  // drop the empty line
  write_file(path("h.asc"), text);
  ASSERT_EQ(dearmor("h.asc"), 0);
  EXPECT_EQ(output(), data);
}

class ArmorPartsTest : public ArmorReadTest {
 protected:
  void SetUp() override {
    ArmorReadTest::SetUp();
    // Set after the base SetUp, so nothing done there can replace the value, and before armor_to,
    // which splits by it.
    settings.armorlines = 2;
    // 400 bytes need 9 lines of 48, and at two lines per part the files p.as1 to p.as4 hold 96
    // bytes and p.as5 the last 16.
    data_ = pseudo_bytes(400, 9);  // 9 lines: 5 parts
    armor_to(data_, "p.asc");
    for (int i = 1; i <= 5; i++) {
      // The copies in memory let tests reorder, damage and join parts; parts_[0] is part 1.
      parts_.push_back(read_file(path("p.as" + std::to_string(i))));
    }
  }
  std::string data_;
  std::vector<std::string> parts_;
};

TEST_F(ArmorPartsTest, SeparateFilesFromTheFirst) {
  EXPECT_TRUE(is_armored(path("p.as1").c_str(), 0));
  // The first part is the one file named here; the reader derives the names of the other four from
  // it.
  ASSERT_EQ(dearmor("p.as1"), 0);
  EXPECT_EQ(output(), data_);
  EXPECT_EQ(messages().find("ERROR"), std::string::npos);
}

TEST_F(ArmorPartsTest, TwoDigitPartNames) {
  settings.armorlines = 1;  // 9 lines in 9 parts, then 12 parts
  // 571 bytes fill 12 lines and so 12 parts. Their names run from q.a01 to q.a12, which makes the
  // reader step from 09 to 10.
  std::string data = pseudo_bytes(48 * 12 - 5, 4);
  armor_to(data, "q.asc");
  ASSERT_TRUE(exists(path("q.a12")));
  ASSERT_EQ(dearmor("q.a01"), 0);
  EXPECT_EQ(output(), data);
}

TEST_F(ArmorPartsTest, OneFileWithTextBetweenParts) {
  std::string all = "Subject: parts\n\n";
  for (int i = 0; i < 5; i++) {
    // The line "-- " starts with dashes like a delimiter but must be skipped with the rest of the
    // mail text.
    all += parts_[size_t(i)] + "-- \nsignature of mail " + std::to_string(i) + "\n\n";
  }
  write_file(path("all.txt"), all);
  long pos = 0;
  // One call gathers the five parts and leaves pos behind the last one.
  ASSERT_EQ(dearmor("all.txt", &pos), 0);
  EXPECT_EQ(output(), data_);
  EXPECT_FALSE(is_armored(path("all.txt").c_str(), pos));
}

TEST_F(ArmorPartsTest, SectionErrors) {
  std::string bad1 = parts_[0];
  // A data line cannot begin with "=", so the first "\n=" is the checksum line and sum points at
  // its first character.
  size_t sum = bad1.find("\n=") + 2;
  // The replacement differs from the old character and is still a legal one, so the checksum is
  // wrong but not badly formed.
  bad1[sum] = bad1[sum] == 'A' ? 'B' : 'A';
  std::string malformed = parts_[1];
  // Only the text up to the newline is replaced, so the headers and data of part 2 stay intact
  // below the bad delimiter.
  malformed.replace(0, malformed.find('\n'), "-----BEGIN ZAX MESSAGE, PART two");
  std::string renumbered = parts_[1];
  renumbered.replace(0, renumbered.find('\n'), "-----BEGIN ZAX MESSAGE-----");
  // Every row ends in -1, so the message alone tells the cases apart. Wordings differ in detail:
  // part 00 gets no "got part" ending, and the checksum error of the last section has no full
  // stop.
  struct {
    std::string contents, msg;
  } cases[] = {
      {parts_[0] + parts_[2], "Sections out of order, expected part 2, got part 3\n"},
      {parts_[0] + renumbered, "Badly formed section delimiter, part 2.\n"},
      {parts_[0] + malformed, "Badly formed section delimiter, part 2.\n"},
      {parts_[0] + "-----BEGIN ZAX MESSAGE, PART 00/05-----\n",
       "Sections out of order, expected part 2\n"},
      {parts_[0] + parts_[1] + "-----BEGIN ZAX MESSAGE, PART 03/05-----\nVersion: 1\n",
       "ERROR: Hit EOF in header of section 3.\n"},
      {bad1 + parts_[1] + parts_[2] + parts_[3] + parts_[4],
       "ERROR: Bad ASCII armor checksum in section 1.\n"},
      {parts_[0] + parts_[1] + parts_[2] + parts_[3] + parts_[4].substr(0, parts_[4].find("\n=")) +
           "\n=AAAA\n-----END ZAX MESSAGE, PART 05/05-----\n",
       "ERROR: Bad ASCII armor checksum in section 5\n"},
      {parts_[0] + parts_[1], "Can't find section 3.\n"},
  };
  for (const auto &c : cases) {
    write_file(path("s.txt"), c.contents);
    long before = std::ftell(msgs_);
    EXPECT_EQ(dearmor("s.txt"), -1) << c.msg;
    EXPECT_EQ(messages().substr(size_t(before)), c.msg);
    std::fseek(msgs_, 0, SEEK_END);
  }
}

TEST_F(ArmorPartsTest, MissingPartFile) {
  std::filesystem::remove(path("p.as3"));
  ASSERT_EQ(dearmor("p.as1"), -1);
  EXPECT_EQ(messages(), "Can't find section 3.\n");
}

TEST_F(ArmorPartsTest, PartFileOutOfOrder) {
  // The file name says part 2 while the BEGIN line inside says part 4: the number in the line
  // decides.
  write_file(path("p.as2"), parts_[3]);
  ASSERT_EQ(dearmor("p.as1"), -1);
  EXPECT_EQ(messages(), "Sections out of order, expected part 2, got part 4\n");
}

TEST_F(ArmorReadTest, ClearSignedRebuildsSignedMessage) {
  // A complete packet: 0x89, the two-byte length 3, then the three bytes "sig". The explicit count
  // keeps the zero byte, which would otherwise end the string.
  const std::string sig = std::string("\x89\x00\x03", 3) + "sig";
  write_file(path("sig.zax"), sig);
  // The text mixes three kinds of line end, trailing blanks, lines that need a dash escape, and a
  // last line without an end.
  write_file(path("text.txt"),
             "Dear Bob,   \n-- dashes\r\nFrom here\rFromage\n\n  indented \tx \nend");
  ASSERT_EQ(armor_file(path("sig.zax").c_str(), path("cs.asc").c_str(), "text",
                       path("text.txt").c_str(), write_opts()),
            0);
  write_file(path("mail.txt"), "Subject: hi\n\n" + read_file(path("cs.asc")) + "bye\n");
  read_opts_.apply_charset = true;
  // A stale value shows that the reader really replaces the field; "noconv" is what the writer
  // puts in the header when no character set is configured.
  std::strcpy(read_opts_.charset, "left over");
  EXPECT_TRUE(is_armored(path("mail.txt").c_str(), 0));
  long pos = 0;
  ASSERT_EQ(dearmor("mail.txt", &pos), 0);
  std::string text = "Dear Bob,\r\n-- dashes\r\nFrom here\r\nFromage\r\n\r\n  indented \tx\r\nend";
  // The 62 bytes of text plus the "t" and five zero bytes make 68, which fits the one-byte length
  // that follows 0xAC.
  std::string literal =
      std::string(1, char(0xAC)) + char(text.size() + 6) + 't' + std::string(5, '\0') + text;
  // The signature comes first and the rebuilt text after it, with CRLF line ends, no trailing
  // blanks and no end added to the last line.
  EXPECT_EQ(output(), sig + literal);
  EXPECT_STREQ(read_opts_.charset, "noconv");
  EXPECT_EQ(settings.charset, "") << "the armor's character set never becomes the setting";
  EXPECT_FALSE(is_armored(path("mail.txt").c_str(), pos));
  // The sum is 18; the signature block has seven lines because it carries both a Version and a
  // Charset header.
  EXPECT_EQ(pos, 1 + 1 + 2 + 7 + 7);  // mail head, BEGIN+empty, text lines..., signature block
}

TEST_F(ArmorReadTest, ClearSignedLongLinesAndNoCharset) {
  // Text lines are not subject to the 79-character cut that applies to data lines, so 10000
  // characters must come back whole.
  std::string long_line(10000, 'w');
  write_file(path("cs.asc"), "-----BEGIN ZAX SIGNED MESSAGE-----\n\n- " + long_line + "\n- -x\n\n" +
                                 block("iQADc2ln\n=Rvxv\n", "SIGNATURE"));
  std::strcpy(read_opts_.charset, "left over");
  read_opts_.apply_charset = true;
  ASSERT_EQ(dearmor("cs.asc"), 0);
  // "- " is removed from both lines, so "- -x" becomes "-x". The empty line before the signature
  // means that the text ends with a line end.
  std::string text = long_line + "\r\n-x\r\n";
  std::string out = output();
  ASSERT_GE(out.size(), 6u);
  EXPECT_EQ(out.substr(0, 6), std::string("\x89\x00\x03sig", 6));
  // 10006 + 6 = 10012 = 0x271C. Such a length needs two bytes, hence 0xAD here where a short text
  // has 0xAC.
  EXPECT_EQ(out.substr(6, 3), "\xAD\x27\x1C");  // two-byte length: 10006 + 6
  EXPECT_EQ(out.substr(out.size() - text.size()), text);
  // The signature block has no Charset header, so the stale value is cleared and not kept.
  EXPECT_STREQ(read_opts_.charset, "");
}

// The text of a clear-signed message takes its signature only from a
// SIGNATURE block holding one signature packet and nothing else; any other
// block after it (a whole signed message pasted under the text, say) must
// not lend its signature to the text.
TEST_F(ArmorReadTest, ClearTextNeedsOneSignaturePacket) {
  const std::string head = "-----BEGIN ZAX SIGNED MESSAGE-----\n\ntext\n\n";
  // The MESSAGE row has the same data and checksum as the accepted row, so the block name alone
  // refuses it. In the "longer than the block" row the packet claims 4 bytes and 3 follow.
  struct row {
    const char *label;
    std::string after_text;
    int result;
  } rows[] = {
      {"one signature packet", block("iQADc2ln\n=Rvxv\n", "SIGNATURE"), 0},
      {"a MESSAGE block", block("iQADc2ln\n=Rvxv\n"), -1},
      {"a SIGNATURE block with a longer BEGIN line",
       "-----BEGIN ZAX SIGNATURE-----X\n\niQADc2ln\n=Rvxv\n-----END ZAX SIGNATURE-----\n", -1},
      {"two signature packets", block("iQADc2lniQADc2ln\n=mnXj\n", "SIGNATURE"), -1},
      {"a byte after the packet", block("iQADc2lnWA==\n=gZNc\n", "SIGNATURE"), -1},
      {"a packet longer than the block", block("iQAEc2ln\n=xMLR\n", "SIGNATURE"), -1},
      {"not a signature packet", block("qANzaWc=\n=Lpdv\n", "SIGNATURE"), -1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    write_file(path("cs.asc"), head + r.after_text);
    clear_messages();
    EXPECT_EQ(dearmor("cs.asc"), r.result) << messages();
    if (r.result != 0) {
      // Other failures return -1 too, so the message shows that the signature check was what
      // refused the block.
      EXPECT_NE(messages().find("Error: Badly-formed or corrupted signature certificate."),
                std::string::npos)
          << messages();
    }
  }
}

}  // namespace
