// The random seed file and keystroke collection as the program uses them:
// MAKERANDOM runs at a terminal, with and without a seed file, and with no
// terminal at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/pty.h"
#include "support/streams.h"

namespace {

// Each test runs the built program in its own temporary directory, which is ZAXPATH, HOME and the
// working directory at once, so the seed file and the output land where the test looks. A run is
// judged by its messages, its exit code and the files it leaves. The reader returns an empty
// vector for a file it cannot open, so a missing file shows up as a wrong size.
std::vector<char> read_file(const std::string &path) {
  std::vector<char> v;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    return v;
  }
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    v.push_back(static_cast<char>(c));
  }
  std::fclose(f);
  return v;
}

class RandomProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("zax-random-e2e-");
    ASSERT_FALSE(dir_.empty());
    seed_ = dir_ + "/randseed.bin";
    opt_.env = {"ZAXPATH=" + dir_, "HOME=" + dir_, "ZAXPASS", "ZAXPASSFD"};
    opt_.cwd = dir_;
  }
  void TearDown() override { ASSERT_TRUE(remove_tree(dir_)); }

  // type_until_enough types distinct keys slowly until the collector is
  // satisfied.
  ::testing::AssertionResult type_until_enough(pty_session &s) {
    // These are 62 different characters, so no key repeats the one before it, even where one round
    // joins the next; four rounds allow at most 248 keystrokes.
    const std::string keys = "qwertyuiopasdfghjklzxcvbnm1234567890QWERTYUIOPASDFGHJKLZXCVBNM";
    for (int round = 0; round < 4; ++round) {
      for (char k : keys) {
        // Looking at the pending output before each key stops the typing once the message has been
        // seen.
        if (s.rest().find("Enough, thank you.") != std::string::npos) {
          return s.expect("\a -Enough, thank you.");
        }
        s.type(std::string(1, k), 25);
      }
    }
    return s.expect("\a -Enough, thank you.", 2000);
  }

  std::string dir_, seed_;
  pty_options opt_;
};

TEST_F(RandomProgram, FirstRunCollectsKeystrokesAndCreatesTheSeedFile) {
  pty_session s;
  ASSERT_TRUE(s.start({"+makerandom=64", "out.bin"}, opt_));
  ASSERT_TRUE(s.expect("We need to generate 192 random bits."));
  ASSERT_TRUE(s.wait_echo(true));
  ASSERT_TRUE(type_until_enough(s));
  ASSERT_TRUE(s.expect("File out.bin created containing 64 random bytes."));
  EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
  EXPECT_FALSE(s.echo_off());
  EXPECT_EQ(read_file(dir_ + "/out.bin").size(), 64u);
  EXPECT_EQ(read_file(seed_).size(), 1560u);
  struct stat st;
  ASSERT_EQ(stat(seed_.c_str(), &st), 0);
  // The mask 077 covers the group and other bits: mode 0600 gives 0 and passes, 0644 gives 044 and
  // fails.
  EXPECT_EQ(st.st_mode & 077, 0u);

  // With the seed file the next run needs no keystrokes and refreshes it.
  std::vector<char> before = read_file(seed_);
  pty_session again;
  ASSERT_TRUE(again.start({"+makerandom=10", "two.bin"}, opt_));
  ASSERT_TRUE(again.expect("File two.bin created containing 10 random bytes."));
  EXPECT_EQ(again.wait_exit(), 0);
  EXPECT_EQ(again.transcript().find("random bits"), std::string::npos) << again.transcript();
  std::vector<char> after = read_file(seed_);
  EXPECT_EQ(after.size(), 1560u);
  EXPECT_NE(after, before);
  std::vector<char> one = read_file(dir_ + "/out.bin");
  // Cut to the length of two.bin, as vectors of 64 and 10 bytes would differ whatever they held.
  one.resize(10);
  EXPECT_NE(read_file(dir_ + "/two.bin"), one);
}

TEST_F(RandomProgram, ShortSeedFileCountsAsMissing) {
  FILE *f = std::fopen(seed_.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // fputs adds neither a newline nor the terminating zero, so the file is exactly as long as the
  // text.
  std::fputs("only twenty-three bytes", f);  // 23 bytes
  std::fclose(f);
  ASSERT_EQ(read_file(seed_).size(), 23u);
  pty_session s;
  ASSERT_TRUE(s.start({"+makerandom=16", "out.bin"}, opt_));
  ASSERT_TRUE(s.expect("We need to generate 192 random bits."));
  ASSERT_TRUE(s.wait_echo(true));
  ASSERT_TRUE(type_until_enough(s));
  EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
  EXPECT_EQ(read_file(seed_).size(), 1560u);
}

TEST_F(RandomProgram, WithoutATerminalNoPromptAndNoHang) {
  std::string err;
  std::string bin = ZAX_BINARY;
  std::string d = dir_;
  int rc = run_without_terminal(
      [&] {
        setenv("ZAXPATH", d.c_str(), 1);
        setenv("HOME", d.c_str(), 1);
        unsetenv("ZAXPASS");
        unsetenv("ZAXPASSFD");
        // The redirected standard output stays open across execl, so the program's messages end up
        // in stdout.txt, which is read back below.
        if (chdir(d.c_str()) != 0 || !std::freopen("stdout.txt", "w", stdout)) {
          return 126;
        }
        execl(bin.c_str(), bin.c_str(), "+makerandom=32", "out.bin", static_cast<char *>(nullptr));
        // Reached only when execl fails; like 126 above, it is non-zero, so a failed setup cannot
        // pass for a successful run.
        return 127;
      },
      &err);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(err.find("random bits"), std::string::npos) << err;
  EXPECT_EQ(err.find("cannot open tty"), std::string::npos) << err;
  EXPECT_EQ(read_file(dir_ + "/out.bin").size(), 32u);
  EXPECT_EQ(read_file(seed_).size(), 1560u);
  std::vector<char> out = read_file(dir_ + "/stdout.txt");
  EXPECT_NE(std::string(out.begin(), out.end()).find("File out.bin created containing 32"),
            std::string::npos);
}

}  // namespace
