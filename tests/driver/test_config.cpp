// Settings: keyword lookup, value parsing, configuration files, command-line
// settings and the user directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/settings.h"
#include "driver/config.h"
#include "fileio/fileio.h"
#include "support/e2e.h"

namespace {

// Gives each test default settings and two ways in, a configuration file or one command-line
// argument. Both helpers return the parser's result and leave what it printed in err_, so a test
// can check the exact messages as well as the values.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are global and outlive a test, so without these resets a value set by one test
    // would show up in the next.
    settings_reset();
    run_state_reset();
    fileio_reset();
  }

  // read_file_text writes text as the configuration file "cfg.txt" in the
  // sandbox, reads it and returns the result; stderr is kept in err_.
  int read_text(const std::string &text) {
    box_.write("cfg.txt", text);
    ::testing::internal::CaptureStderr();
    int rc = read_config_file(box_.path("cfg.txt").c_str());
    // This also ends the capture. Only one stderr capture can be active at a time, so each one
    // must be closed before a helper is called again.
    err_ = ::testing::internal::GetCapturedStderr();
    return rc;
  }

  // Takes text by value because setting_from_argument edits the string it is given; the copy lets
  // callers pass literals.
  int from_argument(std::string text) {
    ::testing::internal::CaptureStderr();
    int rc = setting_from_argument(text.data());
    err_ = ::testing::internal::GetCapturedStderr();
    return rc;
  }

  e2e_sandbox box_{false};
  std::string err_;
};

// Out-of-range numbers are moved to the nearest limit without a message: 9 becomes 4, 0 becomes 1
// and -3 becomes 0. TZFIX is given in hours and kept in seconds, so 2 gives 7200. The 20 letters
// of LANGUAGE are cut to 15, and blanks after COMMENT's value are dropped.
TEST_F(ConfigTest, FileValuesAreParsedClampedAndScaled) {
  ASSERT_EQ(read_text("ARMOR=on\n"
                      "armorl = 100\n"
                      "COMPLETES_NEEDED = 9\n"
                      "MARGINALS_NEEDED = 0\n"
                      "CERT_DEPTH = -3\n"
                      "tzfix = 2\n"
                      "textmode = ON\n"
                      "COMMENT = hello world   \n"
                      "LANGUAGE = abcdefghijklmnopqrst\n"
                      "\t  # a comment line\n"
                      "\n"
                      "LEGAL_KLUDGE = on\n"
                      "compress = of\n"),
            0)
      << err_;
  EXPECT_EQ(err_, "");
  EXPECT_TRUE(settings.armor);
  EXPECT_EQ(settings.armorlines, 100);
  EXPECT_EQ(settings.completes_needed, 4);
  EXPECT_EQ(settings.marginals_needed, 1);
  EXPECT_EQ(settings.max_cert_depth, 0);
  EXPECT_EQ(settings.tzfix, 7200);
  EXPECT_EQ(settings.textmode, 't');
  EXPECT_EQ(settings.comment, "hello world");
  EXPECT_EQ(settings.language, "abcdefghijklmno");
  EXPECT_TRUE(settings.legal_kludge);
  // "of" is accepted as a short form of "off", since it can no longer mean "on".
  EXPECT_FALSE(settings.compress);
}

// The prefix picks the base as in C: 0x100 is 16 * 16 = 256 and 010 is octal, so 8. The last case
// is the largest int32_t; one more is refused in the next test.
TEST_F(ConfigTest, NumbersAcceptCIntegerLiterals) {
  struct {
    const char *value;
    int32_t want;
  } cases[] = {{"0x100", 256}, {"010", 8}, {"-5", -5}, {"+7", 7}, {"2147483647", 2147483647}};
  for (const auto &c : cases) {
    settings_reset();
    ASSERT_EQ(read_text(std::string("ARMORLINES = ") + c.value + "\n"), 0) << c.value << err_;
    EXPECT_EQ(settings.armorlines, c.want) << c.value;
  }
}

// In a file, # starts a comment even between quotes, so the last case is left with an open string.
// "o" fits both "on" and "off". Each case resets the settings first, so the checks at the end
// compare with the defaults.
TEST_F(ConfigTest, BadLinesAreReportedAndKeepPreviousValue) {
  struct {
    const char *line;
    const char *message;
  } cases[] = {
      {"ARMOR\n", "cfg.txt: expected '=' in line 1\n"},
      {"ARMORLINES = 12x\n", "cfg.txt: numeric argument expected in line 1\n"},
      {"ARMORLINES = 2147483648\n", "cfg.txt: numeric argument expected in line 1\n"},
      {"ARMORLINES = 0x\n", "cfg.txt: numeric argument expected in line 1\n"},
      {"ARMOR = maybe\n", "cfg.txt: unknown keyword: \"maybe\"\n"},
      {"ARMOR = o\n", "cfg.txt: \"o\" is ambiguous\n"},
      {"COMMENT = \"a # b\"\n", "cfg.txt: unterminated string in line 1\n"},
  };
  for (const auto &c : cases) {
    settings_reset();
    EXPECT_EQ(read_text(c.line), -1) << c.line;
    // The summary names the file by its full path, while the message for the line has only the
    // base name.
    std::string summary = box_.path("cfg.txt") + ": 1 error(s) detected\n\n";
    EXPECT_EQ(err_, std::string(c.message) + summary) << c.line;
    EXPECT_FALSE(settings.armor);
    EXPECT_EQ(settings.armorlines, 720);
    EXPECT_EQ(settings.comment, "");
  }
}

// These lines are reported but not counted as errors, so the result is 0 and no summary follows.
// BATCHMODE is unknown here because only the command line accepts it, and ARM could be ARMOR or
// ARMORLINES.
TEST_F(ConfigTest, UnknownAndAmbiguousKeywordsAreNotErrors) {
  EXPECT_EQ(read_text("BATCHMODE = on\nARM = on\nFOO = 1\nVERBOSE = 0\n"), 0);
  EXPECT_EQ(err_,
            "cfg.txt: unknown keyword: \"BATCHMODE\"\n"
            "cfg.txt: \"ARM\" is ambiguous\n"
            "cfg.txt: unknown keyword: \"FOO\"\n");
  EXPECT_FALSE(settings.batchmode);
  EXPECT_FALSE(settings.armor);
  EXPECT_TRUE(settings.quiet);  // the line after the unknown ones still counts
}

TEST_F(ConfigTest, LineLengthLimitIs101Characters) {
  std::string ok = "COMMENT=" + std::string(93, 'x');  // 101 characters
  ASSERT_EQ(ok.size(), 101u);
  EXPECT_EQ(read_text(ok + "\n"), 0) << err_;
  EXPECT_EQ(settings.comment, std::string(93, 'x'));

  settings_reset();
  // One character more, 102, makes the line an error; it is dropped whole rather than cut, so the
  // comment stays empty.
  std::string longer = ok + "y";
  EXPECT_EQ(read_text(longer + "\n"), -1);
  EXPECT_NE(err_.find("cfg.txt: line '" + longer.substr(0, 30) + "...' too long\n"),
            std::string::npos)
      << err_;
  EXPECT_EQ(settings.comment, "");
}

// The echoed line starts with "> ", so the caret line needs two spaces plus seven more to stand
// under the bad character, which has index 7 in the text.
TEST_F(ConfigTest, BadCharacterIsShownWithCaret) {
  EXPECT_EQ(read_text("ARMOR=o\x01n\n"), -1);
  EXPECT_EQ(err_, "> ARMOR=o\x01n\n  " + std::string(7, ' ') +
                      "^\ncfg.txt: bad character in command on line 1\n" + box_.path("cfg.txt") +
                      ": 1 error(s) detected\n\n");
}

TEST_F(ConfigTest, ReadingStopsAfterThirdError) {
  EXPECT_EQ(read_text("ARMOR\nCOMPRESS\nSHOWPASS\nARMORLINES=5\n"), -1);
  EXPECT_NE(err_.find(box_.path("cfg.txt") + ": Maximum level of 3 error(s) detected\n\n"),
            std::string::npos)
      << err_;
  EXPECT_EQ(settings.armorlines, 720);  // never reached
}

TEST_F(ConfigTest, LineEndsAndEndOfFileMarker) {
  // CR LF counts as one line end (the error names line 2); 0x1A ends the file.
  EXPECT_EQ(read_text("ARMOR=on\r\nCOMPRESS\r\nTEXTMODE=on\x1a"
                      "CLEARSIG=off\n"),
            -1);
  EXPECT_NE(err_.find("cfg.txt: expected '=' in line 2\n"), std::string::npos) << err_;
  EXPECT_TRUE(settings.armor);
  EXPECT_EQ(settings.textmode, 't');
  EXPECT_TRUE(settings.clearsig);
}

TEST_F(ConfigTest, MissingFileIsReportedAndTreatedAsEmpty) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(read_config_file(box_.path("none.txt").c_str()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Cannot open configuration file " + box_.path("none.txt") + "\n");
}

// MYNAME fills myetsid only while that is empty. In the second file it becomes alice, then bob,
// and carol no longer replaces it.
TEST_F(ConfigTest, MynameAlsoSetsEmptyMyetsid) {
  EXPECT_EQ(read_text("MYNAME = alice\n"), 0);
  EXPECT_EQ(settings.myetsid, "alice");
  settings_reset();
  EXPECT_EQ(read_text("MYNAME = alice\nMYETSID = bob\nMYNAME = carol\n"), 0);
  EXPECT_EQ(settings.myname, "carol");
  EXPECT_EQ(settings.myetsid, "bob");
}

// A switch without a value means on. Unlike in a file, # inside quotes is kept as part of the
// string.
TEST_F(ConfigTest, CommandLineSettings) {
  EXPECT_EQ(from_argument("armor"), 0);
  EXPECT_TRUE(settings.armor);
  EXPECT_EQ(from_argument("ARMOR=OFF"), 0);
  EXPECT_FALSE(settings.armor);
  EXPECT_EQ(from_argument("batchmode=on"), 0);  // command-line-only keyword
  EXPECT_TRUE(settings.batchmode);
  EXPECT_EQ(from_argument("makerandom=64"), 0);
  EXPECT_EQ(settings.makerandom, 64);
  EXPECT_EQ(from_argument("comment=\"a # b\""), 0);
  EXPECT_EQ(settings.comment, "a # b");
  EXPECT_EQ(from_argument("verbose=2"), 0);
  EXPECT_TRUE(settings.verbose);
  EXPECT_FALSE(settings.quiet);

  std::string text = "charset=koi8";
  // Called directly, since from_argument would change its own copy and hide the edit to the
  // keyword.
  EXPECT_EQ(setting_from_argument(text.data()), 0);
  EXPECT_EQ(text, "CHARSET=koi8");  // the keyword is upper-cased in place, the value is not
  EXPECT_EQ(settings.charset, "koi8");
}

// Unknown and ambiguous keywords fail here, though a configuration file only warns about them.
TEST_F(ConfigTest, CommandLineErrors) {
  struct {
    const char *text;
    const char *message;
  } cases[] = {
      {"arm=on", "zax: \"arm\" is ambiguous\n"},
      {"nosuch=1", "zax: unknown keyword: \"nosuch\"\n"},
      {"comment", "zax: expected '=' after \"comment\"\n"},
      {"armorlines=lots", "zax: numeric argument required for \"armorlines\"\n"},
      {"comment=\"open", "unterminated string: '\"open'\n"},
      {"armor=yes", "zax: unknown keyword: \"yes\"\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(from_argument(c.text), -1) << c.text;
    EXPECT_EQ(err_, c.message) << c.text;
  }
  // Nothing is reset between the cases, so the defaults here show that none of the refused
  // arguments changed these two settings.
  EXPECT_FALSE(settings.armor);
  EXPECT_EQ(settings.armorlines, 720);
}

TEST_F(ConfigTest, OverlongCommandLineStringIsRefused) {
  EXPECT_EQ(from_argument("pubring=" + std::string(100, 'p')), 0);
  EXPECT_EQ(settings.pubring, std::string(100, 'p'));
  EXPECT_EQ(from_argument("pubring=" + std::string(5000, 'q')), -1);
  EXPECT_NE(err_.find("too long"), std::string::npos) << err_;
  EXPECT_EQ(settings.pubring, std::string(100, 'p'));
}

// ZAXPATH is used as the directory itself, while HOME gets .zax/ appended; a missing slash is
// added. When neither can be used the result is empty.
TEST(UserDirectory, FromZaxpathOrHome) {
  struct {
    const char *zaxpath;  // nullptr: unset
    const char *home;
    const char *want;
  } cases[] = {
      {"/keys", "/home/u", "/keys/"},
      {"/keys/", nullptr, "/keys/"},
      {nullptr, "/home/u", "/home/u/.zax/"},
      {nullptr, "/home/u/", "/home/u/.zax/"},
      {nullptr, nullptr, ""},
      // 51 characters: not usable, fall back.
      {"/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "/h", "/h/.zax/"},
      {nullptr, "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", ""},
  };
  const char *old_zp = getenv("ZAXPATH");
  const char *old_home = getenv("HOME");
  // Copied because setenv may invalidate the pointers from getenv. Afterwards old_zp and old_home
  // only tell whether the variable was set.
  std::string saved_zp = old_zp ? old_zp : "", saved_home = old_home ? old_home : "";
  for (const auto &c : cases) {
    c.zaxpath ? setenv("ZAXPATH", c.zaxpath, 1) : unsetenv("ZAXPATH");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    EXPECT_EQ(user_directory(), c.want)
        << (c.zaxpath ? c.zaxpath : "-") << " " << (c.home ? c.home : "-");
  }
  setenv("HOME", "/home/u", 1);
  unsetenv("ZAXPATH");
  EXPECT_EQ(build_user_path("pubring.zax"), "/home/u/.zax/pubring.zax");
  // Puts the environment back for later tests in this process. The checks above are EXPECTs, which
  // do not return early, so a failed one still gets here.
  old_zp ? setenv("ZAXPATH", saved_zp.c_str(), 1) : unsetenv("ZAXPATH");
  old_home ? setenv("HOME", saved_home.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
