// The progress line of long streaming work, seen on a pseudo-terminal, and
// its absence where nobody watches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/progress.h"
#include "base/settings.h"
#include "support/e2e.h"
#include "support/keystrokes.h"
#include "support/pty.h"
#include "support/sandbox_pty.h"
#include "ui/console.h"

namespace {

// Must equal the opening text written by show_transfer_progress, or the position checks below miss
// it.
const std::string kStart = "\r  0%";
// Mirrors end_transfer_progress: PROGRESS_WIDTH blanks between two carriage returns, so the two
// 24s have to change together.
const std::string kClear = "\r" + std::string(24, ' ') + "\r";

// progress_child streams 64 MiB through a scope in four timed steps.
int progress_child() {
  // The display checks isatty on the message stream, so that stream is pointed at the child's
  // pseudo-terminal.
  run_state.message_stream = stdout;
  {
    progress_scope outer(int64_t(64) << 20);
    progress_scope inner(int64_t(64) << 20);  // nested: reports nothing
    for (int i = 1; i <= 4; ++i) {
      // Longer than the 0.2 s PROGRESS_INTERVAL; updates arriving sooner are skipped and the 50%
      // and 100% lines could be missing.
      usleep(250000);
      // The sums 16, 32, 48 and 64 of 64 MiB give 25, 50, 75 and 100 percent.
      outer.add(uint64_t(16) << 20);
      inner.add(uint64_t(16) << 20);
    }
  }
  progress_scope small(PROGRESS_MIN_BYTES);  // not over 16 MiB: nothing
  small.add(1);
  return 0;
}

TEST(Progress, OneLineWithPercentAndRateThenCleared) {
  pty_session s;
  ASSERT_TRUE(s.start_function(progress_child));
  ASSERT_EQ(s.wait_exit(), 0);
  const std::string &t = s.transcript();
  ASSERT_EQ(t.find(kStart), 0u) << t;
  // Searching from position 1 skips the expected start, so a hit means that the nested or the
  // small scope drew a line too.
  EXPECT_EQ(t.find(kStart, 1), std::string::npos) << "second line: " << t;
  EXPECT_NE(t.find("\r 50%  "), std::string::npos) << t;
  EXPECT_NE(t.find("\r100%  "), std::string::npos) << t;
  EXPECT_NE(t.find(" MiB/s "), std::string::npos) << t;
  // The last clearing sequence has to be the very end of the transcript, with nothing printed
  // after it.
  EXPECT_EQ(t.size() - kClear.size(), t.rfind(kClear)) << t;
  EXPECT_EQ(t.find('\n'), std::string::npos) << t;
}

std::string big_file() {
  // 17 MiB and a bit is over the 16 MiB below which no progress is shown; the odd tail keeps the
  // size off a round block boundary.
  std::string s((size_t(17) << 20) + 12345, '\0');
  uint32_t x = 7;
  for (auto &c : s) {
    // The fixed seed gives the same bytes on each run. The top byte is taken because the low bits
    // of such a generator repeat after short periods.
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);
  }
  return s;
}

class ProgressE2e : public ::testing::Test {
 protected:
  // Built once and shared by the tests of this suite, which only read it.
  static void SetUpTestSuite() { data_ = new std::string(big_file()); }
  static void TearDownTestSuite() { delete data_; }
  static std::string *data_;
};
std::string *ProgressE2e::data_ = nullptr;

TEST_F(ProgressE2e, EncryptingAndDecryptingOnATerminalShowProgress) {
  e2e_sandbox box;
  ASSERT_TRUE(box.write("big.bin", *data_));
  pty_session enc;
  ASSERT_TRUE(enc.start({"-c", "big.bin", "-z", "k"}, sandbox_pty_options(box)));
  // The run waits for keystrokes to fill its random pool, so the typing has to come before waiting
  // for the exit.
  ASSERT_TRUE(type_until_enough(enc));
  ASSERT_EQ(enc.wait_exit(120000), 0) << enc.transcript();
  EXPECT_NE(enc.transcript().find(kStart), std::string::npos);
  EXPECT_NE(enc.transcript().find(kClear), std::string::npos);

  pty_session dec;
  ASSERT_TRUE(dec.start({"big.bin.zax", "-o", "back.bin", "-z", "k"}, sandbox_pty_options(box)));
  ASSERT_EQ(dec.wait_exit(120000), 0) << dec.transcript();
  EXPECT_NE(dec.transcript().find(kStart), std::string::npos);
  EXPECT_NE(dec.transcript().find(kClear), std::string::npos);
  // EXPECT_TRUE on the comparison keeps a failure from printing both 17 MiB strings, as EXPECT_EQ
  // would.
  EXPECT_TRUE(box.read("back.bin") == *data_);
}

TEST_F(ProgressE2e, NothingWhenNobodyWatches) {
  e2e_sandbox box;
  ASSERT_TRUE(box.write("big.bin", *data_));
  // Output not a terminal.
  e2e_options slow;
  slow.timeout_ms = 120000;
  e2e_result r = box.run({"-c", "big.bin", "-z", "k"}, slow);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("%"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("%"), std::string::npos) << r.err;
  // Quiet mode on a terminal.
  pty_session quiet;
  ASSERT_TRUE(quiet.start({"-c", "big.bin", "-o", "q.zax", "+verbose=0", "-z", "k"},
                          sandbox_pty_options(box)));
  ASSERT_EQ(quiet.wait_exit(120000), 0) << quiet.transcript();
  EXPECT_EQ(quiet.transcript().find("%"), std::string::npos) << quiet.transcript();
  // Filter mode on a terminal.
  pty_session filter;
  pty_options o = sandbox_pty_options(box);
  // Data goes in and out through files, so the transcript holds what is written to the terminal
  // itself.
  o.stdin_file = box.path("big.bin");
  o.stdout_file = box.path("f.zax");
  ASSERT_TRUE(filter.start({"-cf", "-z", "k"}, o));
  ASSERT_EQ(filter.wait_exit(120000), 0) << filter.transcript();
  EXPECT_EQ(filter.transcript().find("%"), std::string::npos) << filter.transcript();
}

}  // namespace
