// Character-set tables and case folding, and text converted on its way into
// and out of a message.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/settings.h"
#include "support/e2e.h"
#include "ui/charset.h"

namespace {

class Charset : public ::testing::Test {
 protected:
  void SetUp() override { settings_reset(); }
  void TearDown() override {
    settings_reset();
    init_charset();
  }
  // select sets CHARSET (and LANGUAGE) and chooses the tables, returning what
  // was printed on standard error.
  std::string select(const char *name, const char *language = "en") {
    settings.charset = name;
    settings.language = language;
    ::testing::internal::CaptureStderr();
    init_charset();
    return ::testing::internal::GetCapturedStderr();
  }
};

struct telling_row {
  const char *charset;
  int e_acute, a_umlaut, nbsp;  // images of 0xE9, 0xC4, 0xA0
};

// The rows every implementation of these sets shows.
TEST_F(Charset, TellingRows) {
  const telling_row rows[] = {
      {"cp850", 0x82, 0x8E, 0xFF},  {"cp852", 0x82, 0x8E, 0xFF},     {"cp860", 0x82, 'A', 0xFF},
      {"cp866", 0x88, 0xA4, 0xCD},  {"alt_codes", 0x88, 0xA4, 0xCD}, {"keybcs2", 0x82, 0x8E, '?'},
      {"next", 0xDD, 0x85, '?'},    {"mac", 0x8E, 0x80, 0xCA},       {"ascii", 'e', 'A', ' '},
      {"latin1", 0xE9, 0xC4, 0xA0}, {"koi8", 0xE9, 0xC4, 0xA0},      {"noconv", 0xE9, 0xC4, 0xA0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.charset);
    EXPECT_EQ(select(r.charset), "");
    EXPECT_EQ(to_external_char(0xE9), r.e_acute);
    EXPECT_EQ(to_external_char(0xC4), r.a_umlaut);
    EXPECT_EQ(to_external_char(0xA0), r.nbsp);
    for (int c = 0; c < 0x80; ++c) {
      ASSERT_EQ(to_external_char(uint8_t(c)), c);
      ASSERT_EQ(to_internal_char(uint8_t(c)), c);
    }
  }
  select("cp852");
  EXPECT_EQ(to_external_char(0xCE), 'I');
  select("cp860");
  const int signs[][2] = {{0xA4, '$'}, {0xA5, 'Y'}, {0xA9, 'C'}, {0xAE, 'R'}};
  for (const auto &s : signs) {
    EXPECT_EQ(to_external_char(uint8_t(s[0])), s[1]);
  }
}

// One-to-one tables are permutations of the upper half, and to-internal
// undoes to-external for every byte.
TEST_F(Charset, OneToOneTablesAreInverse) {
  for (const char *name : {"cp850", "cp866"}) {
    SCOPED_TRACE(name);
    select(name);
    std::vector<bool> seen(256);
    for (int c = 0x80; c < 0x100; ++c) {
      uint8_t e = to_external_char(uint8_t(c));
      ASSERT_GE(e, 0x80);
      EXPECT_FALSE(seen[e]) << c;
      seen[e] = true;
      EXPECT_EQ(to_internal_char(e), c);
    }
  }
}

// Every character the external set does have comes back unchanged.
TEST_F(Charset, PairedCharactersRoundTrip) {
  for (const char *name : {"cp852", "cp860", "keybcs2", "next", "mac"}) {
    SCOPED_TRACE(name);
    select(name);
    int paired = 0;
    for (int c = 0x80; c < 0x100; ++c) {
      uint8_t e = to_external_char(uint8_t(c));
      if (e >= 0x80) {
        ++paired;
        EXPECT_EQ(to_internal_char(e), c) << std::hex << c;
      }
    }
    EXPECT_GE(paired, 40);
  }
}

TEST_F(Charset, AsciiTransliterationIsTheGivenText) {
  const std::string expected =
      "???????????????????????????????? !c#$Y|P\"Ca\"~-R_o?23'u--,1o\"????"
      "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
  select("ascii");
  std::string got;
  for (int c = 0x80; c < 0x100; ++c) {
    got += char(to_external_char(uint8_t(c)));
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(to_external_char(0xDF), 's');
  EXPECT_EQ(to_internal_char(0xE9), 0xE9);  // outgoing text is not converted
  EXPECT_TRUE(charset_has_to_external());
}

TEST_F(Charset, NamesAreFoldedAndDefaultsFollowLanguage) {
  EXPECT_EQ(select("CP850"), "");
  EXPECT_EQ(settings.charset, "cp850");
  EXPECT_EQ(to_external_char(0xE9), 0x82);
  select("", "ru");
  EXPECT_EQ(settings.charset, "koi8");
  EXPECT_FALSE(charset_has_to_external());
  select("", "en");
  EXPECT_EQ(settings.charset, "noconv");
}

TEST_F(Charset, UnknownNameIsReportedAndConvertsNothing) {
  select("cp850");
  EXPECT_EQ(select("ebcdic"), "Unsupported character set: 'ebcdic'\n");
  EXPECT_EQ(settings.charset, "noconv");
  EXPECT_EQ(to_external_char(0xE9), 0xE9);
  EXPECT_EQ(to_internal_char(0x82), 0x82);
}

// to_internal_for converts from a named set without touching the choice.
TEST_F(Charset, ConversionForANamedSet) {
  select("noconv");
  EXPECT_EQ(to_internal_for("CP850")(0x82), 0xE9);
  EXPECT_EQ(to_internal_for("mac")(0x8E), 0xE9);
  EXPECT_EQ(to_internal_for("latin1")(0x82), 0x82);
  EXPECT_EQ(to_internal_for("ascii")(0xE9), 0xE9);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(to_internal_for("x-unknown")(0x82), 0x82);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unsupported character set: 'x-unknown'\n");
  EXPECT_EQ(to_internal_char(0x82), 0x82);
  EXPECT_EQ(settings.charset, "noconv");
}

TEST_F(Charset, CaseFoldingIsAsciiOnly) {
  EXPECT_EQ(to_upper_char('q'), 'Q');
  EXPECT_EQ(to_lower_char('Q'), 'q');
  EXPECT_EQ(to_lower_char(char(0xC4)), char(0xC4));
  EXPECT_EQ(to_upper_char(char(0xE9)), char(0xE9));
  EXPECT_EQ(to_upper_char('1'), '1');
}

// Text typed in code page 850 travels inside the message in ISO 8859-1 and
// comes back in code page 850; with "ascii" the receiver sees plain letters.
TEST(CharsetE2e, TextLiteralIsConvertedBothWays) {
  e2e_sandbox box;
  ASSERT_TRUE(box.write("note.txt", "caf\x82 Gr\x8E\xE1\n"));  // "café Gräß" typed in cp850
  ASSERT_EQ(
      box.run({"-c", "+charset=cp850", "+compress=off", "-t", "note.txt", "-z", "k"}).exit_code, 0);
  ASSERT_EQ(box.run({"note.txt.zax", "-o", "back.txt", "+charset=cp850", "-z", "k"}).exit_code, 0);
  EXPECT_EQ(box.read("back.txt"), "caf\x82 Gr\x8E\xE1\n");
  ASSERT_EQ(box.run({"note.txt.zax", "-o", "plain.txt", "+charset=ascii", "-z", "k"}).exit_code, 0);
  EXPECT_EQ(box.read("plain.txt"), "cafe GrAs\n");
  // Inside the message the text is ISO 8859-1.
  ASSERT_EQ(box.run({"note.txt.zax", "-o", "latin.txt", "+charset=latin1", "-z", "k"}).exit_code,
            0);
  EXPECT_EQ(box.read("latin.txt"), "caf\xE9 Gr\xC4\xDF\n");
}

TEST(CharsetE2e, UnknownCharsetSettingIsReported) {
  e2e_sandbox box;
  ASSERT_TRUE(box.write("a.txt", "hello\n"));
  e2e_result r = box.run({"-c", "+charset=ebcdic", "a.txt", "-z", "k"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Unsupported character set: 'ebcdic'\n"), std::string::npos) << r.err;
}

}  // namespace
