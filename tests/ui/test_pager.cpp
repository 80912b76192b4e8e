// The pager through a real pseudo-terminal: screens, keys, the percent
// prompt, cut and wrapped lines, PAGER=cat, an external pager script (and
// what its command line can and cannot carry), paged output of a run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/settings.h"
#include "support/e2e.h"
#include "support/pty.h"
#include "support/sandbox_pty.h"
#include "ui/pager.h"

namespace {

// Drives the built-in pager, and the external programs it can hand over to, by playing a user at a
// terminal. Each fixture test gets a fresh scratch directory for its files and scripts, starts a
// forked child through show or start_function, and then alternates between waiting for output and
// sending keys. Waiting for a prompt before checking that a line is absent matters, since the
// child writes concurrently. The exit code collected at the end carries the result back from the
// child.
class Pager : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed because mkdtemp replaces the X characters in place; the finished
    // name is then copied to dir_.
    char tmpl[] = "/tmp/zaxpagerXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string &name, const std::string &bytes) {
    std::string p = dir_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a child can open it.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // show runs show_file_paged on the terminal; the exit code is 100 + its
  // result.
  bool show(pty_session &s, const std::string &path, bool console, pty_options opt = {}) {
    // The lambda captures copies, and its result comes back as an exit status. The offset keeps a
    // negative result readable: -1 arrives as 99, where it would otherwise wrap to 255, and an
    // external pager's status 3 arrives as 103.
    return s.start_function(
        [path, console] { return 100 + show_file_paged(path.c_str(), console); }, opt);
  }
  std::string dir_;
};

// numbered_lines gives n lines of exactly 20 bytes: "line NN" padded.
std::string numbered_lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    char buf[32];
    // The fixed 20 bytes hold for n up to 99; a third digit would lengthen the line and shift the
    // percentages the tests expect.
    std::snprintf(buf, sizeof buf, "line %02d            \n", i);
    s += buf;
  }
  return s;
}

pty_options screen(int lines, int cols) {
  pty_options o;
  // The page size comes from LINES and COLUMNS here, while the pseudo-terminal itself keeps its
  // default 24 by 80. The PAGER entry displaces whatever the environment of the test run holds.
  o.env = {"LINES=" + std::to_string(lines), "COLUMNS=" + std::to_string(cols), "PAGER="};
  return o;
}

// The closing carriage return puts the cursor back at the start of the prompt line, so later
// output overwrites the prompt.
const char kMore[] = " -- Space: next screen, Enter: next line, 'B': back, 'Q': quit --\r";

TEST_F(Pager, ScreensLinesBackAndQuit) {
  pty_session s;
  // The file is 30 * 20 = 600 bytes, so the percentages follow from the lines read, rounded down:
  // 9 lines are 180 bytes or 30%, 17 are 340 or 56%, 18 are 360 or 60%, and 10 are 200 or 33%.
  ASSERT_TRUE(show(s, write("t.txt", numbered_lines(30)), false, screen(10, 40)));
  // A screen holds LINES - 1 lines; the prompt tells how far the file is read.
  ASSERT_TRUE(s.expect("line 09"));
  ASSERT_TRUE(s.expect(std::string("More -- 30%") + kMore));
  EXPECT_EQ(s.transcript().find("line 10"), std::string::npos);
  s.send("x");  // only repeats the prompt
  ASSERT_TRUE(s.expect(std::string("More -- 30%") + kMore));
  EXPECT_EQ(s.transcript().find("line 10"), std::string::npos);
  s.send(" ");  // LINES - 2 further lines
  ASSERT_TRUE(s.expect("line 17"));
  ASSERT_TRUE(s.expect(std::string("More -- 56%")));
  EXPECT_EQ(s.rest().find("line 18"), std::string::npos);
  s.send("\r");  // one further line
  ASSERT_TRUE(s.expect("line 18"));
  ASSERT_TRUE(s.expect(std::string("More -- 60%")));
  s.send("b");  // back: skips to line 2 and shows a screen from there
  ASSERT_TRUE(s.expect("...skipping\r\nline 02"));
  ASSERT_TRUE(s.expect("line 10"));
  ASSERT_TRUE(s.expect(std::string("More -- 33%")));
  s.send("q");
  EXPECT_EQ(s.wait_exit(), 100) << s.transcript();
  EXPECT_EQ(s.transcript().find("line 19"), std::string::npos);
}

TEST_F(Pager, BackNearTheStartRestartsAtLineOne) {
  pty_session s;
  ASSERT_TRUE(show(s, write("t.txt", numbered_lines(30)), false, screen(10, 40)));
  ASSERT_TRUE(s.expect("More -- 30%"));
  s.send("B");  // still on the first screen: not possible, the prompt returns
  ASSERT_TRUE(s.expect("More -- 30%"));
  s.send(" ");
  ASSERT_TRUE(s.expect("More -- 56%"));
  s.send("B");
  ASSERT_TRUE(s.expect("line 01"));
  ASSERT_TRUE(s.expect("line 09"));
  ASSERT_TRUE(s.expect("More -- 30%"));
  s.send("Q");
  EXPECT_EQ(s.wait_exit(), 100);
}

TEST_F(Pager, EndOfFileWaitsForAnyKey) {
  pty_session s;
  ASSERT_TRUE(show(s, write("e.txt", ""), false, screen(10, 40)));
  ASSERT_TRUE(s.expect("\r\n\r\nDone...hit any key\r"));
  s.send("z");
  EXPECT_EQ(s.wait_exit(), 100);

  pty_session t;
  ASSERT_TRUE(show(t, write("s.txt", numbered_lines(3)), false, screen(10, 40)));
  ASSERT_TRUE(t.expect("line 03            \r\n\r\nDone...hit any key\r"));
  EXPECT_TRUE(t.echo_off());  // raw mode while it waits
  t.send(" ");
  EXPECT_EQ(t.wait_exit(), 100);
}

struct cut_case {
  const char *name;
  bool console;
  const char *text;
  const char *shown;  // on the terminal (line feeds become CR LF there)
};

class PagerLines : public Pager, public ::testing::WithParamInterface<cut_case> {};

TEST_P(PagerLines, AreCutWrappedOrJoined) {
  const cut_case &c = GetParam();
  pty_session s;
  // With COLUMNS at 12 a row holds 11 characters. The 26 letters are therefore cut after "k", or
  // with console set wrapped into rows of 11, 11 and 4.
  ASSERT_TRUE(show(s, write("c.txt", c.text), c.console, screen(10, 12)));
  ASSERT_TRUE(s.expect("Done...hit any key"));
  s.send("q");
  EXPECT_EQ(s.wait_exit(), 100);
  // The whole transcript is searched because expect has already moved past the text in front of
  // the closing message.
  EXPECT_NE(s.transcript().find(c.shown), std::string::npos) << s.transcript();
}

// CR LF, a lone CR and a lone LF each end one line, and empty lines are kept. The
// control-character literal is split before "c" because a hex escape would otherwise take that
// letter as another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, PagerLines,
    ::testing::Values(
        cut_case{"cut", false, "abcdefghijklmnopqrstuvwxyz\nnext\n", "\r\nabcdefghijk\r\nnext\r\n"},
        cut_case{"wrapped", true, "abcdefghijklmnopqrstuvwxyz\nnext\n",
                 "\r\nabcdefghijk\r\nlmnopqrstuv\r\nwxyz\r\nnext\r\n"},
        cut_case{"crlf", false, "one\r\ntwo\rthree\n\nfive", "\r\none\r\ntwo\r\nthree\r\n\r\nfive"},
        cut_case{"tab and controls", false,
                 "a\tb\x01\x02"
                 "c\n",
                 "\r\na\tbc\r\n"}),
    [](const auto &info) {
      std::string n = info.param.name;
      for (char &ch : n) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "tab and
        // controls" becomes "tab_and_controls". The cast matters because isalnum is undefined for
        // negative values.
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      }
      return n;
    });

TEST_F(Pager, CompressedFileIsRefused) {
  pty_session s;
  // The explicit length of 8 keeps the zero bytes, which would otherwise end the string early.
  ASSERT_TRUE(show(s, write("z.gz", std::string("\x1f\x8b\x08\0\0\0\0\0", 8)), false));
  EXPECT_EQ(s.wait_exit(), 99);
  EXPECT_NE(s.transcript().find("File '" + dir_ + "/z.gz' is not a text file; cannot display."),
            std::string::npos)
      << s.transcript();
  pty_session m;
  ASSERT_TRUE(show(m, dir_ + "/missing", false));
  EXPECT_EQ(m.wait_exit(), 99);
}

TEST_F(Pager, CatAndRedirectedOutputCopyWithoutPrompts) {
  const std::string text = numbered_lines(40);
  const std::string path = write("t.txt", text);
  pty_session s;
  pty_options o = screen(10, 40);
  // This entry follows the PAGER entry made by screen and has to replace it, so the order matters.
  o.env.push_back("PAGER=cat");
  ASSERT_TRUE(show(s, path, true, o));
  EXPECT_EQ(s.wait_exit(), 100);
  EXPECT_NE(s.transcript().find("line 40"), std::string::npos);
  EXPECT_EQ(s.transcript().find("More --"), std::string::npos);

  pty_session r;
  pty_options ro = screen(10, 40);
  ro.stdout_file = dir_ + "/out.txt";
  ASSERT_TRUE(show(r, path, false, ro));
  EXPECT_EQ(r.wait_exit(), 100);
  std::ifstream in(ro.stdout_file, std::ios::binary);
  // The copy in the file must match byte for byte; going to a file, it gets no terminal conversion
  // of LF to CR LF.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  EXPECT_EQ(r.transcript().find("More --"), std::string::npos);
}

// An external pager receives the file name as one argument, whatever
// characters it holds; the PAGER value is split into words only.
TEST_F(Pager, ExternalPagerGetsTheNameAsOneArgument) {
  const std::string script =
      write("pg", "#!/bin/sh\necho \"argc=$# [$1] [$2]\"\ncat \"$2\"\nexit 3\n");
  chmod(script.c_str(), 0700);
  const std::string odd = write("a b $(touch hacked) `touch hacked2`;x.txt", "hello pager\n");
  pty_session s;
  pty_options o;
  o.env = {"PAGER=" + script + " -R"};
  // Were the name run by a shell, its touch commands would create their files in the working
  // directory, which is where the checks below look.
  o.cwd = dir_;
  ASSERT_TRUE(show(s, odd, false, o));
  EXPECT_EQ(s.wait_exit(), 103);  // the pager's exit status
  EXPECT_NE(s.transcript().find("argc=2 [-R] [" + odd + "]"), std::string::npos) << s.transcript();
  EXPECT_NE(s.transcript().find("hello pager"), std::string::npos);
  EXPECT_EQ(access((dir_ + "/hacked").c_str(), F_OK), -1);
  EXPECT_EQ(access((dir_ + "/hacked2").c_str(), F_OK), -1);

  // Shell syntax in the PAGER value is not run either.
  pty_session v;
  pty_options vo;
  // The words after the script become plain arguments, so ";touch" is its $1 and the hacked3 path
  // its $2. The cat of that absent file fails, but the script still exits with 3.
  vo.env = {"PAGER=" + script + " ;touch " + dir_ + "/hacked3"};
  ASSERT_TRUE(show(v, write("plain.txt", "x\n"), false, vo));
  EXPECT_EQ(v.wait_exit(), 103);
  EXPECT_EQ(access((dir_ + "/hacked3").c_str(), F_OK), -1);
}

TEST_F(Pager, ExternalPagerIsNotUsedForQuotesOrDisplayOnly) {
  const std::string script = write("pg", "#!/bin/sh\necho RAN\n");
  chmod(script.c_str(), 0700);
  pty_options o = screen(10, 40);
  o.env.push_back("PAGER=" + script);
  pty_session q;
  ASSERT_TRUE(show(q, write("it's.txt", "text\n"), false, o));
  // A quote in the name makes the call fail with -1, with no fallback to the built-in pager, so no
  // key has to be sent.
  EXPECT_EQ(q.wait_exit(), 99);
  EXPECT_EQ(q.transcript().find("RAN"), std::string::npos);

  // A display-only message never leaves the program.
  pty_session c;
  ASSERT_TRUE(show(c, write("secret.txt", "for your eyes\n"), true, o));
  ASSERT_TRUE(c.expect("for your eyes\r\n\r\nDone...hit any key"));
  c.send("q");
  EXPECT_EQ(c.wait_exit(), 100);
  EXPECT_EQ(c.transcript().find("RAN"), std::string::npos);
}

// paged_run prints 30 numbered lines through start_paged_output.
int paged_run() {
  // With the configured pager cleared, the PAGER variable each test passes decides between
  // built-in and external.
  settings.pager.clear();
  if (start_paged_output() != 0) {
    return 1;
  }
  for (int i = 1; i <= 30; ++i) {
    std::fprintf(msg_stream(), "paged %02d\n", i);
  }
  // The stream has to be noted before end_paged_output, which must restore stderr. Exit code 2
  // means messages were not diverted or not restored; 1 means paging did not start.
  FILE *during = msg_stream();
  end_paged_output();
  return during != stderr && msg_stream() == stderr ? 0 : 2;
}

TEST_F(Pager, PagedOutputThroughTheBuiltInPager) {
  pty_session s;
  ASSERT_TRUE(s.start_function(paged_run, screen(10, 40)));
  ASSERT_TRUE(s.expect("Just a moment..."));
  ASSERT_TRUE(s.expect("paged 09"));
  ASSERT_TRUE(s.expect("More --"));
  EXPECT_EQ(s.transcript().find("paged 10"), std::string::npos);
  // Quitting early still gives exit code 0, because paged_run checks the streams and not how far
  // the user read.
  s.send("q");
  EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
}

TEST_F(Pager, PagedOutputThroughAnExternalPager) {
  // The script ignores its arguments and sed reads standard input, so the PG: prefix proves the
  // output was piped to it.
  const std::string script = write("pg", "#!/bin/sh\nsed 's/^/PG:/'\n");
  chmod(script.c_str(), 0700);
  pty_session s;
  pty_options o;
  o.env = {"PAGER=" + script};
  ASSERT_TRUE(s.start_function(paged_run, o));
  EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
  EXPECT_NE(s.transcript().find("PG:paged 01\r\n"), std::string::npos) << s.transcript();
  EXPECT_NE(s.transcript().find("PG:paged 30\r\n"), std::string::npos);
  EXPECT_EQ(s.transcript().find("Just a moment"), std::string::npos);
}

// -m shows a key listing through the pager.
TEST(PagerE2e, KeyListingWithMoreOption) {
  e2e_sandbox box;
  const std::string fixture = std::string(ZAX_SOURCE_DIR) + "/tests/fixtures/alice/pubring.zax";
  std::ifstream in(fixture, std::ios::binary);
  ASSERT_TRUE(in.good());
  ASSERT_TRUE(box.write("pubring.zax", std::string(std::istreambuf_iterator<char>(in), {})));
  pty_session s;
  pty_options o = sandbox_pty_options(box);
  // Four lines give a first screen of 3, and each space adds 2. The three spaces sent below thus
  // reach 3 + 3 * 2 = 9 lines, which must cover the whole listing for the closing message to
  // appear; a longer fixture needs more.
  o.env.push_back("LINES=4");
  o.env.push_back("PAGER=");
  ASSERT_TRUE(s.start({"-kv", "-m"}, o));
  ASSERT_TRUE(s.expect("Key ring: "));
  ASSERT_TRUE(s.expect("More --"));
  s.send(" ");
  s.send(" ");
  s.send(" ");
  ASSERT_TRUE(s.expect("matching key"));
  ASSERT_TRUE(s.expect("Done...hit any key"));
  s.send("q");
  EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
}

}  // namespace
