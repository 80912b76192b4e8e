// Option scanner and recipient include files.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/settings.h"
#include "driver/options.h"
#include "support/e2e.h"

namespace {

// scan runs next_option over args (argv[0] = "zax") until it returns -1 at a
// non-option or the end, and records each result as "c" or "c=arg"; "0" for
// errors, "-1@i" for the stop (i = index of the argument the scan stopped at).
std::vector<std::string> scan(std::vector<std::string> args, std::string *err = nullptr) {
  // Goes in before any pointer is taken, since inserting moves the strings and would leave argv
  // dangling.
  args.insert(args.begin(), "zax");
  std::vector<char *> argv;
  for (std::string &a : args) {
    argv.push_back(a.data());
  }
  // The closing null is not counted: the scanner is told args.size(), which includes "zax" but not
  // this entry.
  argv.push_back(nullptr);
  option_scanner sc;
  std::vector<std::string> out;
  ::testing::internal::CaptureStderr();
  // The bound ends the loop even if the scanner never returns -1; the result then lacks its "-1@"
  // entry and the comparison fails.
  for (int guard = 0; guard < 50; ++guard) {
    int c = next_option(&sc, static_cast<int>(args.size()), argv.data(), ZAX_OPTIONS);
    if (c == -1) {
      out.push_back("-1@" + std::to_string(sc.index));
      break;
    }
    std::string r = c == 0 ? "0" : std::string(1, static_cast<char>(c));
    if (sc.optarg) {
      r += "=" + std::string(sc.optarg);
    }
    out.push_back(r);
  }
  std::string e = ::testing::internal::GetCapturedStderr();
  if (err) {
    *err = e;
  }
  return out;
}

using strings = std::vector<std::string>;

// Stop indexes count "zax" as 0, so {"-o", "out", "x"} stops at 3, the place of "x", while the
// attached form {"-oout", "x"} stops at 2.
TEST(NextOption, Table) {
  struct {
    strings args;
    strings want;
  } cases[] = {
      {{"-esa", "file"}, {"e", "s", "a", "-1@2"}},
      {{"-oout", "x"}, {"o=out", "-1@2"}},
      {{"-o", "out", "x"}, {"o=out", "-1@3"}},
      {{"-eo", "out"}, {"e", "o=out", "-1@3"}},
      {{"-u", "alice", "-K"}, {"u=alice", "K", "-1@4"}},
      {{"+armor=on", "-e"}, {"+=armor=on", "e", "-1@3"}},
      {{"--", "-x"}, {"-1@2"}},  // "--" is consumed, -x is left as a file name
      {{"-", "-e"}, {"-1@1"}},
      {{"+"}, {"-1@1"}},
      {{"file", "-e"}, {"-1@1"}},
      {{"-?"}, {"?", "-1@2"}},
      {{}, {"-1@1"}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(scan(c.args), c.want) << ::testing::PrintToString(c.args);
  }
}

// An error does not end the scan: in "-ejs" the j yields "0" and the s after it is still read.
TEST(NextOption, IllegalLetterAndMissingArgument) {
  std::string err;
  EXPECT_EQ(scan({"-ejs"}, &err), (strings{"e", "0", "s", "-1@2"}));
  EXPECT_EQ(err, "zax: illegal option -- j\n");
  EXPECT_EQ(scan({"-e:"}, &err), (strings{"e", "0", "-1@2"}));
  EXPECT_EQ(err, "zax: illegal option -- :\n");
  EXPECT_EQ(scan({"-e", "-o"}, &err), (strings{"e", "0", "-1@3"}));
  EXPECT_EQ(err, "zax: option requires an argument -- o\n");
}

class IncludeArgs : public ::testing::Test {
 protected:
  void SetUp() override { run_state_reset(); }

  // The result may point into in, which dies on return, so the strings are copied to *out first. A
  // null pointer becomes "<null>", which lets the tests check the list's terminator.
  int expand(std::vector<std::string> in, strings *out) {
    std::vector<char *> list;
    for (std::string &s : in) {
      list.push_back(s.data());
    }
    std::vector<char *> result;
    ::testing::internal::CaptureStderr();
    int rc = expand_include_args(list, &storage_, &result);
    err_ = ::testing::internal::GetCapturedStderr();
    out->clear();
    for (char *p : result) {
      out->push_back(p ? p : "<null>");
    }
    return rc;
  }

  e2e_sandbox box_{false};
  // A deque leaves its elements in place when it grows at the end, so pointers to earlier strings
  // stay valid.
  std::deque<std::string> storage_;
  std::string err_;
};

// Trailing blanks, tabs and the carriage return go, but leading blanks stay; empty lines and those
// starting with # are skipped, and "dave" counts without a newline. A bare "-@" takes its file
// name from the next argument.
TEST_F(IncludeArgs, ExpandsFilesInPlace) {
  box_.write("ids", "# friends\nalice  \t\n\n  bob smith\r\n#carol\ndave");
  box_.write("more", "eve\n");
  strings out;
  ASSERT_EQ(expand({"x", "-@" + box_.path("ids"), "y", "-@", box_.path("more")}, &out), 0);
  EXPECT_EQ(out, (strings{"x", "alice", "  bob smith", "dave", "y", "eve", "<null>"}));
  EXPECT_EQ(err_, "\nIncluding \"" + box_.path("ids") + "\"...\n\nIncluding \"" +
                      box_.path("more") + "\"...\n");
}

TEST_F(IncludeArgs, ListWithoutIncludesIsUnchanged) {
  strings out;
  ASSERT_EQ(expand({"alice", "bob"}, &out), 0);
  EXPECT_EQ(out, (strings{"alice", "bob", "<null>"}));
}

// The 300 letters come back as two entries, 254 + 46, and the newline adds no third.
TEST_F(IncludeArgs, LongLinesAreReadInPieces) {
  box_.write("ids", std::string(300, 'a') + "\n");
  strings out;
  ASSERT_EQ(expand({"-@" + box_.path("ids")}, &out), 0);
  EXPECT_EQ(out, (strings{std::string(254, 'a'), std::string(46, 'a'), "<null>"}));
}

// The "Including" notice comes before the file is opened, so it precedes the error even on
// failure.
TEST_F(IncludeArgs, MissingFileFails) {
  strings out;
  EXPECT_EQ(expand({"-@" + box_.path("none")}, &out), -1);
  EXPECT_EQ(err_, "\nIncluding \"" + box_.path("none") + "\"...\nZAX: No such file or directory\n");
}

}  // namespace
