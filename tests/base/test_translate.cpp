// Message translation: the CRC, the "language.txt" reader, the index file
// "language.idx" (built, reused, rebuilt) and translate_msg's lookups.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <optional>

#include "base/settings.h"
#include "base/translate.h"
#include "support/streams.h"
#include "ui/charset.h"

namespace {

// Bit-at-a-time CRC-24, MSB first, polynomial 0x864CFB, initial value 0.
uint32_t crc_bitwise(const std::string &s) {
  uint32_t crc = 0;
  for (unsigned char c : s) {
    // The byte enters at bits 16 to 23, the top of the 24-bit register, so that its highest bit is
    // the first one shifted out.
    crc ^= uint32_t(c) << 16;
    for (int i = 0; i < 8; i++) {
      crc <<= 1;
      // Bit 24 is the bit just shifted out of the register. The constant leaves out the
      // polynomial's x^24 term, so the xor changes only the 24 bits below.
      if (crc & 0x1000000) {
        crc ^= 0x864CFB;
      }
    }
  }
  // The xor never clears bit 24, and later shifts carry it further up, so the leftovers have to be
  // masked off here.
  return crc & 0xFFFFFF;
}

TEST(MessageCrc, MatchesTheBitwiseDefinition) {
  EXPECT_EQ(message_crc("", 0, 0), 0u);
  // The 0xff bytes would expose a char that is sign-extended before use.
  for (std::string s : std::vector<std::string>{"a", "Just a moment...", "\n\aOut of memory.\n",
                                                std::string(300, '\xff')}) {
    EXPECT_EQ(message_crc(s.data(), s.size(), 0), crc_bitwise(s)) << s;
  }
  // Continuing from a CRC gives the CRC of the joined text.
  uint32_t half = message_crc("Current ", 8, 0);
  // The length 9 counts the newline as one byte and leaves out the terminating zero; crc_bitwise
  // sees the same 17 bytes in one go.
  EXPECT_EQ(message_crc("time: %s\n", 9, half), crc_bitwise("Current time: %s\n"));
}

// One input and what a single read_language_item call must make of it. The flag translation is
// passed on to the reader: false asks for an English text, true for a translation line. The last
// two fields are the reader's identifier afterwards and the exact stderr output.
struct item_case {
  const char *name;
  std::string file;
  bool translation;
  std::optional<std::string> text;  // nullopt: end of file
  std::string identifier;
  std::string diagnostics;
};

TEST(ReadLanguageItem, Table) {
  // In the escapes case \1011 is read as one octal number: 512 + 8 + 1 = 521, of which the low
  // byte, 9, is kept, hence the tab in the expected text. An identifier of 15 letters is refused
  // and reported with its first 14. Where an entry is skipped, the expected text is that of the
  // entry after it.
  const item_case cases[] = {
      {"plain", "\"Hello\"\n", false, "Hello", "", ""},
      {"escapes",
       R"("q\" h\# b\\ \a\e\n\r\t \101 \1011 \0")"
       "\n",
       false, "q\" h# b\\ \a\x1b\n\r\t A \t " + std::string(1, '\0'), "", ""},
      {"continued line", "\"ab\\\ncd\"\n", false, "abcd", "", ""},
      {"line end kept", "\"ab\ncd\"\n", false, "ab\ncd", "", ""},
      {"carriage returns ignored", "\"x\r\"\r\n", false, "x", "", ""},
      {"comment and blanks first", "# note \"q\"\n\n  \"x\"  \n", false, "x", "", ""},
      {"translation line", "de:  \"Hallo\"\n", true, "Hallo", "de", ""},
      {"identifier with blanks", "de CH: \"Gruezi\"\n", true, "Gruezi", "de CH", ""},
      {"blank line ends the entry", "\nde: \"x\"\n", true, "", "", ""},
      {"No translation ignored", "No translation\n\n", true, "", "", ""},
      {"illegal escape", "\"a\\qb\"\n", false, "ab", "",
       "language.txt:1: illegal escape sequence: '\\q'\n"},
      {"extra characters skip the entry", "\"a\" x\nde: \"y\"\n\n\"b\"\n", false, "b", "",
       "language.txt:1: extra characters after '\"'\n"},
      {"syntax error with its line", "\n\n!bad\nde: \"y\"\n\n\"ok\"\n", false, "ok", "",
       "language.txt:3: syntax error\n"},
      {"bad identifier ends a translation read", "\nx-y: \"z\"\n\n", true, "", "",
       ""},  // the leading blank line ends the entry before the bad line
      {"bad identifier", "d-e: \"z\"\n\n\"next\"\n", true, "", "",
       "language.txt:1: bad language identifier: 'd'\n"},
      {"identifier too long", "abcdefghijklmno: \"z\"\n\n", true, "", "",
       "language.txt:1: bad language identifier: 'abcdefghijklmn'\n"},
      {"eof inside a text", "\"abc", false, std::nullopt, "", "language.txt: unexpected EOF\n"},
      {"eof between items", "# only a comment\n\n", false, std::nullopt, "", ""},
  };
  for (const item_case &c : cases) {
    FILE *f = stream_of(c.file);
    ASSERT_TRUE(f);
    // A new reader for each case, so the line numbers in the diagnostics count from 1 and no
    // identifier is left over from the case before.
    language_reader r;
    r.f = f;
    char buf[TRANSLATION_MAX];
    testing::internal::CaptureStderr();
    char *got = read_language_item(&r, buf, sizeof buf, c.translation);
    std::string err = testing::internal::GetCapturedStderr();
    if (c.text) {
      ASSERT_TRUE(got) << c.name;
      // Takes the length from the expected text, so that the zero byte decoded from \0 is compared
      // too and does not end the comparison early.
      EXPECT_EQ(std::string(got, c.text->size()), *c.text) << c.name;
      // The comparison above would accept a longer result, such as "Hello" with more text behind
      // it; equal lengths up to the first zero byte rule that out.
      EXPECT_EQ(std::strlen(got), std::strlen(c.text->c_str())) << c.name;
    } else {
      EXPECT_EQ(got, nullptr) << c.name;
    }
    EXPECT_EQ(r.identifier, c.identifier) << c.name;
    EXPECT_EQ(err, c.diagnostics) << c.name;
    std::fclose(f);
  }
}

TEST(ReadLanguageItem, LongTextIsCutToTheBuffer) {
  FILE *f = stream_of("\"" + std::string(5000, 'x') + "\"\n\"next\"\n");
  language_reader r;
  r.f = f;
  char buf[16];
  ASSERT_TRUE(read_language_item(&r, buf, sizeof buf, false));
  // A buffer of 16 bytes holds 15 characters and the terminating zero.
  EXPECT_EQ(std::string(buf), std::string(15, 'x'));
  // The reader must have consumed the 4985 characters that did not fit, or this call would start
  // in the middle of the long text.
  ASSERT_TRUE(read_language_item(&r, buf, sizeof buf, false));
  EXPECT_STREQ(buf, "next");
  std::fclose(f);
}

// A private user directory (ZAXPATH) holding "language.txt".
class Translate : public ::testing::Test {
 public:
  // The reset settings leave the language at "en", so a test has to choose another language before
  // any translation takes place. ZAXPATH points at the new directory before the first set-up can
  // look for files.
  void SetUp() override {
    settings_reset();
    run_state_reset();
    dir_ = make_temp_dir("zaxlang");
    ASSERT_FALSE(dir_.empty());
    setenv("ZAXPATH", dir_.c_str(), 1);
    translate_reset();
  }
  // The converter is global and one test replaces it, so it is put back here for the tests that
  // follow.
  void TearDown() override {
    translate_reset();
    translate_set_converter(to_external_char);
    remove_tree(dir_);
    settings_reset();
  }
  // Replaces the whole file with exactly these bytes, so the file size kept in the index equals
  // the length of s.
  void write_text(const std::string &s) {
    FILE *f = std::fopen((dir_ + "/language.txt").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
  }
  std::string index_bytes() { return e2e_read(dir_ + "/language.idx"); }
  // A missing file reads as an empty string; EnglishOpensNothing uses that to show that no index
  // was written.
  static std::string e2e_read(const std::string &p) {
    FILE *f = std::fopen(p.c_str(), "rb");
    if (!f) {
      return "";
    }
    std::string s = stream_text(f);
    std::fclose(f);
    return s;
  }
  // Starts a new run: forgets the set-up, translates msg, returns the
  // translation and what the set-up printed.
  std::string run(const char *msg, std::string *err = nullptr) {
    // After the reset the set-up happens inside the next translate_msg call, which is why the
    // capture has to start before it.
    translate_reset();
    testing::internal::CaptureStderr();
    std::string t = translate_msg(msg);
    std::string e = testing::internal::GetCapturedStderr();
    if (err) {
      *err = e;
    }
    return t;
  }
  // Makes language.txt's modification time later than the index's.
  void touch_later() {
    // Works from the index's own time stamp instead of the clock, so the index must already exist.
    // Both files are often written within the same second; the gap of two seconds stays visible
    // even where a file system stores whole seconds only.
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/language.idx").c_str(), &st), 0);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 2;
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + "/language.txt").c_str(), times, 0), 0);
  }
  std::string dir_;
};

const char SAMPLE[] =
    "# sample\n"
    "\"Hello\\n\"\n"
    "fr: \"Bonjour\\n\"\n"
    "de: \"Hallo\\n\"\n"
    "\n"
    "\"File %s has %d lines\\n\"\n"
    "de: \"Datei %s hat %d Zeilen\\n\"\n"
    "\n"
    "\"Untranslated\\n\"\n"
    "No translation\n"
    "\n"
    "\"Swapped %s %d\\n\"\n"
    "de: \"Vertauscht %d %s\\n\"\n"
    "\n"
    "\"@translator@\"\n"
    "de: \"Deutsch von A. Muster\\n\"\n";

TEST_F(Translate, EnglishOpensNothing) {
  write_text(SAMPLE);
  settings.language = "en";
  EXPECT_EQ(run("Hello\n"), "Hello\n");
  // Running with another language writes an index, so an empty result here means that English
  // never got that far.
  EXPECT_EQ(index_bytes(), "");
}

TEST_F(Translate, LooksUpMessages) {
  write_text(SAMPLE);
  settings.language = "de";
  std::string err;
  EXPECT_EQ(run("Hello\n", &err), "Hallo\n");
  // One message has no German line: the rebuild says so.
  EXPECT_EQ(err, "5 messages, 4 translations\n\n");
  const std::map<std::string, std::string> want = {
      {"File %s has %d lines\n", "Datei %s hat %d Zeilen\n"},
      {"Untranslated\n", "Untranslated\n"},
      {"Not in the file\n", "Not in the file\n"},
      {"Swapped %s %d\n", "Swapped %s %d\n"},  // conversions differ: English
      {"@translator@", "Deutsch von A. Muster\n"},
  };
  // These calls go straight to translate_msg and so use the set-up that run made above, without
  // another rebuild.
  for (const auto &[en, de] : want) {
    EXPECT_EQ(translate_msg(en.c_str()), de);
  }
}

TEST_F(Translate, IndexLayout) {
  write_text(SAMPLE);
  settings.language = "de";
  run("Hello\n");
  std::string idx = index_bytes();
  // A header of 32 bytes holds the size of language.txt (8), the language padded with zeros (16)
  // and the number of records (8). Each record takes 16 bytes. SAMPLE has four German lines, so
  // the index has 32 + 64 = 96 bytes.
  ASSERT_EQ(idx.size(), 32u + 16 * 4);
  uint64_t size, n;
  std::memcpy(&size, idx.data(), 8);
  std::memcpy(&n, idx.data() + 24, 8);
  // The array's size includes the terminating zero, which write_text does not put into the file.
  EXPECT_EQ(size, sizeof SAMPLE - 1);
  EXPECT_EQ(idx.substr(8, 16), std::string("de") + std::string(14, '\0'));
  EXPECT_EQ(n, 4u);
  uint32_t crc;
  int64_t offset;
  // The first record starts right after the header, with the CRC at its byte 0 and the offset at
  // its byte 8, that is at 32 and 40.
  std::memcpy(&crc, idx.data() + 32, 4);
  std::memcpy(&offset, idx.data() + 40, 8);
  EXPECT_EQ(crc, crc_bitwise("Hello\n"));
  // The offset leads to the translation line of the chosen language, past the English text and the
  // French line before it.
  EXPECT_EQ(std::string(SAMPLE).substr(size_t(offset), 4), "de: ");
}

// What happens to the index on the next run after a change.
struct index_case {
  const char *name;
  // Called between the two runs; it gets the fixture so that it can alter the files in its
  // directory.
  std::function<void(Translate *)> change;
  std::string language;
  bool rebuilt;
  const char *hello;  // translation of "Hello\n" afterwards
};

TEST_F(Translate, IndexReusedOrRebuilt) {
  const index_case cases[] = {
      {"nothing changed", [](Translate *) {}, "de", false, "Hallo\n"},
      {"file grew",
       [](Translate *t) { t->write_text(std::string(SAMPLE) + "\n\"More\"\nde: \"Mehr\"\n"); },
       "de", true, "Hallo\n"},
      {"other language", [](Translate *) {}, "fr", true, "Bonjour\n"},
      {"same size, edited later",
       [](Translate *t) {
         std::string s = SAMPLE;
         // Both words have five letters, so the file size recorded in the index still fits and
         // only the later modification time gives the edit away.
         s.replace(s.find("Hallo"), 5, "Hullo");
         t->write_text(s);
         t->touch_later();
       },
       "de", true, "Hullo\n"},
      {"index truncated",
       [](Translate *t) {
         std::string idx = t->index_bytes();
         FILE *f = std::fopen((t->dir_ + "/language.idx").c_str(), "wb");
         // Dropping 8 bytes cuts the last 16-byte record in half, so the file is shorter than the
         // record count in its header calls for.
         std::fwrite(idx.data(), 1, idx.size() - 8, f);
         std::fclose(f);
         t->touch_later();  // the index must not look older for this case
         struct stat st;
         stat((t->dir_ + "/language.txt").c_str(), &st);
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         // Gives the index the same times as language.txt. Age can then not be the reason for a
         // rebuild, which leaves the truncation.
         utimensat(AT_FDCWD, (t->dir_ + "/language.idx").c_str(), times, 0);
       },
       "de", true, "Hallo\n"},
  };
  for (const index_case &c : cases) {
    write_text(SAMPLE);
    // Without the old index the first run has to create a new one, so no case depends on what the
    // case before left behind.
    std::remove((dir_ + "/language.idx").c_str());
    settings.language = "de";
    // The message about creating the index, by which this test recognises a rebuild, is printed in
    // verbose mode only.
    settings.verbose = true;
    std::string err;
    run("Hello\n", &err);
    ASSERT_NE(err.find("Creating language index file"), std::string::npos) << c.name;
    c.change(this);
    settings.language = c.language;
    EXPECT_EQ(run("Hello\n", &err), c.hello) << c.name;
    // Compares "message found" with the expected flag, so an unwanted rebuild fails the test just
    // as a missing one does.
    EXPECT_EQ(err.find("Creating language index file '" + dir_ + "/language.idx' for language \"" +
                       c.language + "\"\n") != std::string::npos,
              c.rebuilt)
        << c.name << ": " << err;
  }
}

TEST_F(Translate, ALaterLanguageSettingSetsUpAgain) {
  write_text(SAMPLE);
  EXPECT_EQ(run("Hello\n"), "Hello\n");  // LANGUAGE "en": off
  settings.language = "de";
  // Called directly and not through run, so there is no translate_reset: the changed setting alone
  // has to bring about the new set-up.
  EXPECT_STREQ(translate_msg("Hello\n"), "Hallo\n");
  settings.language = "fr";
  testing::internal::CaptureStderr();
  EXPECT_STREQ(translate_msg("Hello\n"), "Bonjour\n");
  testing::internal::GetCapturedStderr();
}

TEST_F(Translate, SetUpFailuresLeaveEnglish) {
  settings.language = "de";
  EXPECT_EQ(run("Hello\n"), "Hello\n");  // no language.txt anywhere
  write_text(SAMPLE);
  settings.language = "it";
  std::string err;
  EXPECT_EQ(run("Hello\n", &err), "Hello\n");
  // SAMPLE has no line for "it". The set-up reports this and the English text is returned.
  EXPECT_EQ(err, "No translations available for language \"it\"\n\n");
}

TEST_F(Translate, DuplicatesAndCrcCollisions) {
  // Two different texts with the same CRC-24 (found by search).
  std::map<uint32_t, std::string> seen;
  std::string a, b;
  // A 24-bit CRC has 2^24, about 16.8 million, values. By the birthday effect two random texts are
  // likely to share one after some thousands of tries, so the loop ends quickly.
  for (int i = 0; a.empty(); i++) {
    // Letters spread by a multiplicative hash: texts that differ in only a
    // few neighbouring bytes never share a CRC.
    std::string s = "message ";
    for (uint64_t x = (uint64_t(i) + 1) * 0x9E3779B97F4A7C15u, k = 0; k < 8; k++, x >>= 5) {
      s.push_back(char('a' + x % 26));
    }
    // When the CRC is already there, emplace keeps the old text and returns its position, so a is
    // the earlier text of the pair and b the later one.
    auto [it, fresh] = seen.emplace(crc_bitwise(s), s);
    if (!fresh) {
      a = it->second;
      b = s;
    }
  }
  write_text("\"" + a + "\"\nde: \"A\"\n\n\"" + b + "\"\nde: \"B\"\n\n\"" + a + "\"\nde: \"A2\"\n");
  settings.language = "de";
  std::string err;
  EXPECT_EQ(run(b.c_str(), &err), "B");
  EXPECT_EQ(translate_msg(a.c_str()), std::string("A"));
  EXPECT_EQ(err, "language.txt:4: Message CRC not unique: \"" + b +
                     "\"\nlanguage.txt:7: Message CRC not unique: \"" + a + "\"\n");
}

TEST_F(Translate, ConvertsAndCutsTranslations) {
  write_text("\"Long\"\nde: \"" + std::string(3000, 'l') + "\"\n\n\"abc\"\nde: \"\\101\\142c\"\n");
  settings.language = "de";
  // The escapes \101\142c decode to "Abc", and the converter then turns A into Z. The expected
  // "Zbc" shows that the conversion is applied to decoded text, not to the digits in the file.
  translate_set_converter([](uint8_t c) { return uint8_t(c == 'A' ? 'Z' : c); });
  EXPECT_EQ(run("abc"), "Zbc");
  EXPECT_EQ(std::string(translate_msg("Long")), std::string(TRANSLATION_MAX - 1, 'l'));
}

TEST(PrintfConversions, Table) {
  // Flags and widths may differ, as in "%-10s" and "%s", and "%%" does not count because it takes
  // no argument. A "*" does count, since it consumes an argument of its own, and so does the "l"
  // in "%ld", which changes the argument's type. The order matters too.
  const struct {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"%s and %d", "%s und %d", true},  {"%s %d", "%d %s", false}, {"100%% %s", "%s", true},
      {"%-10s|%5d", "%s|%d", true},      {"%.*s:", "%s:", false},   {"%ld", "%d", false},
      {"no conversions", "keine", true}, {"%s", "", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(same_printf_conversions(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
}

}  // namespace
