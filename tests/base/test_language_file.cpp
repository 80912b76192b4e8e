// The shipped "lang/language.txt" against the program's sources: every
// message printed through translate_msg has a German translation with the
// same printf conversions, and the file parses without a diagnostic.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "base/translate.h"
#include "support/message_scan.h"

namespace {

// Root of the source tree, passed in as a macro. Both tests build the language file's path from
// it, and the first one also scans the sources below it.
const std::string ROOT = ZAX_SOURCE_DIR;
const std::vector<std::string> LAYERS = {"base", "crypto",  "packet", "fileio", "ui",
                                         "keys", "message", "armor",  "driver"};

// English text -> (language identifier -> translation) of a language file.
using language_table = std::map<std::string, std::map<std::string, std::string>>;

// The outer call fetches an English text, the inner loop its translation lines. What the reader
// prints to stderr meanwhile ends up in diagnostics. If the file can't be opened, the table is
// empty and diagnostics stays untouched, so a caller has to check the table too.
language_table read_table(const std::string &path, std::string *diagnostics) {
  language_table table;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    return table;
  }
  language_reader r;
  r.f = f;
  static char english[TRANSLATION_MAX], line[TRANSLATION_MAX];
  testing::internal::CaptureStderr();
  while (read_language_item(&r, english, sizeof english, false)) {
    // Creates the entry even if no translation line follows, so an untranslated text is in the
    // table with an empty map.
    auto &entry = table[english];
    // An empty text is the blank line that closes the entry, null is the end of the file; both
    // stop this loop.
    while (read_language_item(&r, line, sizeof line, true) && line[0]) {
      entry[r.identifier] = line;
    }
  }
  *diagnostics = testing::internal::GetCapturedStderr();
  std::fclose(f);
  return table;
}

TEST(LanguageFile, EveryTranslatedMessageHasAGermanEntry) {
  std::string diagnostics;
  language_table table = read_table(ROOT + "/lang/language.txt", &diagnostics);
  EXPECT_EQ(diagnostics, "");
  // A file that failed to open leaves the diagnostics empty as well, so only this check catches a
  // wrong path.
  ASSERT_FALSE(table.empty());
  std::vector<scanned_message> messages = scan_messages(ROOT, LAYERS);
  // With few or no messages found, the loop below would pass without having compared much.
  ASSERT_GT(messages.size(), 50u);
  std::string missing;
  for (const scanned_message &m : messages) {
    auto e = table.find(m.text);
    if (e == table.end() || !e->second.count("de")) {
      // Built in the syntax of the language file, with the place as a comment line, so the failure
      // output can be pasted there and filled in.
      missing += "# " + m.where + "\n\"" + escape_language_text(m.text) + "\"\nde: \"\"\n\n";
    } else if (!same_printf_conversions(m.text.c_str(), e->second["de"].c_str())) {
      ADD_FAILURE() << m.where << ": conversions differ in the German text of \""
                    << escape_language_text(m.text) << "\"";
    }
  }
  EXPECT_EQ(missing, "") << "messages without a German entry in lang/language.txt:\n" << missing;
}

TEST(LanguageFile, EveryGermanEntryKeepsTheConversionsAndHasACredit) {
  std::string diagnostics;
  language_table table = read_table(ROOT + "/lang/language.txt", &diagnostics);
  for (const auto &[english, lines] : table) {
    for (const auto &[id, text] : lines) {
      // Covers the lines of every language in the table, not just the German ones.
      EXPECT_TRUE(same_printf_conversions(english.c_str(), text.c_str()))
          << id << ": \"" << escape_language_text(english) << "\"";
      // Plain ASCII reads the same in every character set.
      for (unsigned char c : text) {
        // The loop variable is unsigned on purpose: as signed char, bytes from 0x80 up would be
        // negative and pass.
        EXPECT_LT(c, 0x80) << id << ": \"" << escape_language_text(text) << "\"";
      }
    }
  }
  ASSERT_TRUE(table.count("@translator@"));
  EXPECT_NE(table["@translator@"]["de"], "");
}

// The scanner itself: literals joined and decoded, constants and arrays
// resolved, wrappers found through parameters (also wrappers of wrappers),
// other calls and untranslated printers ignored.
TEST(MessageScanner, FindsMessagesThroughWrappersAndConstants) {
  // The raw string keeps its backslashes, so the scanner has to decode the escapes itself: \101 is
  // octal for A.
  const char *source = R"src(
#include "x.h"
const char GONE_MSG[] = "\nGone: %s\n";
const char *const NAMES[] = {"one", "two"};
void fail(const char *msg, int code) { std::fputs(translate_msg(msg), out); }
void ask(int n, const char *prompt) { fail(prompt, n); }
void f() {
  say("a\tb" "c\101%d\n", 1);  // comment "not this"
  say_plain("untranslated\n");
  trace("trace %d\n", 2);
  fail("failed\n", 3);
  ask(1, "prompt? ");
  std::fputs(translate_msg(x ? "yes" : "no"), out);
  std::fputs(translate_msg(GONE_MSG), out);
  std::fputs(translate_msg(NAMES[i]), out);
  other("not a message", 'q');
}
)src";
  std::vector<std::string> got;
  for (const scanned_message &m : scan_messages_in("x.cpp", source)) {
    got.push_back(m.text);
  }
  // The order follows the printing calls, not the definitions, so the text of GONE_MSG comes after
  // "no". NAMES[i] yields both elements, because the index is not a constant.
  std::vector<std::string> want = {"a\tbcA%d\n", "failed\n",     "prompt? ", "yes",
                                   "no",         "\nGone: %s\n", "one",      "two"};
  EXPECT_EQ(got, want);
}

}  // namespace
