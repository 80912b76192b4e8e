// Terminal input through a real pseudo-terminal: line editing, echo, yes/no
// answers, signals during raw mode, end of input, and runs without a
// controlling terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "crypto/random.h"
#include "support/pty.h"
#include "ui/tty.h"

namespace {

// line_child prints a prompt, reads one line and reports it as [text]count.
int line_child(int n, bool echo) {
  // stderr is unbuffered, so the prompt is out before the read begins.
  std::fputs("prompt: ", stderr);
  char buf[64];
  int count = read_typed_line(buf, n, echo);
  // The brackets make the stored text's limits visible and the count shows the return value: an
  // "a" reads as [a]1.
  std::printf("[%s]%d\n", buf, count);
  return 0;
}

// One row: the keys sent, the length limit n, the text that must be stored, and whether a bell
// must sound on the way.
struct line_case {
  const char *keys;
  int n;
  const char *stored;
  bool bell;
};

class TtyLine : public ::testing::TestWithParam<line_case> {};

TEST_P(TtyLine, EditsAndStores) {
  const line_case &c = GetParam();
  // Echo changes what is shown, not what is stored, so each row runs both ways with the same
  // expected result.
  for (bool echo : {false, true}) {
    pty_session s;
    ASSERT_TRUE(s.start_function([&] { return line_child(c.n, echo); }));
    ASSERT_TRUE(s.expect("prompt: "));
    // Keys sent before raw mode begins are discarded, as KeysTypedBeforePromptAreDiscarded checks,
    // so the tests wait for echo to go off before they send.
    ASSERT_TRUE(s.wait_echo(true)) << "raw mode never switched echo off";
    EXPECT_FALSE(s.canonical());
    s.send(c.keys);
    std::string want = "[" + std::string(c.stored) + "]" + std::to_string(std::strlen(c.stored));
    ASSERT_TRUE(s.expect(want)) << "echo=" << echo;
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_FALSE(s.echo_off()) << "terminal left without echo";
    // "prompt: " is 8 characters long, so this cuts out what appeared between the prompt and the
    // "[" of the report.
    std::string shown = s.transcript().substr(8, s.transcript().find('[') - 8);
    EXPECT_EQ(shown.find('\a') != std::string::npos, c.bell) << shown;
    // An empty stored text is left out because find of an empty string succeeds at once, which
    // would look like a leak.
    if (!echo && std::strlen(c.stored) > 0) {
      EXPECT_EQ(shown.find(c.stored), std::string::npos) << "typed text shown: " << shown;
    }
    // Just the first character is looked for: bells and erasures can split the echoed text, as in
    // a, bell, b, bell, c. The row with n 6 is left to FullLineEndsWithBellStar, which checks its
    // exact output.
    if (echo && std::strlen(c.stored) > 0 && c.n > 6) {
      EXPECT_NE(shown.find(c.stored[0]), std::string::npos) << shown;
    }
  }
}

// A literal is split after \xc4 because a hex escape takes all hex digits that follow, so "\xc4c"
// would be one escape and not a byte and a c. The rows with n 6 and n 0 send no Enter: reaching
// the limit has to end the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, TtyLine,
    ::testing::Values(line_case{"abc\b\b\r", 20, "a", false},  // two backspaces
                      line_case{"\x7f"
                                "x\r",
                                20, "x", true},  // delete on empty line
                      line_case{"a\tb\xc4"
                                "c\x01\n",
                                20, "abc", true},  // tab, 8-bit, control
                      line_case{"hello world\r", 20, "hello world", false},
                      line_case{"abcdefgh", 6, "abcdef", true},  // ends at n with \a*
                      line_case{"\r", 20, "", false}, line_case{"x", 0, "", true}));

TEST(TtyLine, FullLineEndsWithBellStar) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] { return line_child(6, true); }));
  ASSERT_TRUE(s.expect("prompt: "));
  ASSERT_TRUE(s.wait_echo(true));
  // No Enter follows: the sixth key fills the line and ends it.
  s.send("abcdef");
  ASSERT_TRUE(s.expect("abcdef\a*\r\n[abcdef]6"));
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(TtyLine, EchoShowsEditing) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] { return line_child(20, true); }));
  ASSERT_TRUE(s.expect("prompt: "));
  ASSERT_TRUE(s.wait_echo(true));
  s.send("ab\bc\r");
  // The backspace is shown as back, blank, back, which wipes the b from the screen; the c then
  // takes its place and "ac" is stored.
  ASSERT_TRUE(s.expect("ab\b \bc\r\n[ac]2"));
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(TtyLine, KeysTypedBeforePromptAreDiscarded) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] {
    usleep(300000);  // the user types ahead of the prompt
    return line_child(20, false);
  }));
  // These keys arrive while the child still sleeps. If they were kept, the read would end at once
  // with [early]5 and the wait for raw mode would fail.
  s.send("early\r");
  ASSERT_TRUE(s.expect("prompt: "));
  ASSERT_TRUE(s.wait_echo(true));
  s.send("late\r");
  ASSERT_TRUE(s.expect("[late]4"));
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(TtyLine, EachKeyFeedsThePool) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] {
    // Starts from a reset pool, so that the bits counted after the read come from this line. The
    // verdict travels as the exit status, since the child's variables are out of the test's reach.
    random_reset();
    char buf[16];
    std::fputs("prompt: ", stderr);
    read_typed_line(buf, 15, false);
    // Slowly typed distinct keys earn credit each.
    return trueRandBits >= 8 ? 0 : 1;
  }));
  ASSERT_TRUE(s.expect("prompt: "));
  ASSERT_TRUE(s.wait_echo(true));
  s.type("qwerty\r", 30);
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(TtyLine, HangUpEndsTheLine) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] {
    // The default action of SIGHUP would kill the child before the read could notice the end of
    // input.
    std::signal(SIGHUP, SIG_IGN);
    std::fputs("prompt: ", stderr);
    char buf[32];
    int n = read_typed_line(buf, 30, false);
    // The two keys typed before the hang-up must be kept and counted, although no Enter came.
    if (n != 2 || !tty_input_ended() || std::strcmp(buf, "ab") != 0) {
      return 3;
    }
    // A further line must not hang either: it ends at once, or the run ends
    // because the terminal's settings can no longer be read.
    n = read_typed_line(buf, 30, false);
    return n == 0 ? 12 : 4;
  }));
  ASSERT_TRUE(s.expect("prompt: "));
  ASSERT_TRUE(s.wait_echo(true));
  s.send("ab");
  // Gives the child time to take the two keys before the terminal goes away.
  s.drain(200);
  s.hang_up();
  int rc = s.wait_exit(5000);
  // 12 means that the second read returned an empty line, 1 that the run ended itself; 3 and 4
  // mark a wrong first or second read.
  EXPECT_TRUE(rc == 12 || rc == 1) << rc;
}

struct yes_no_case {
  char def;
  const char *answer;
  bool result;
};

class AskYesNo : public ::testing::TestWithParam<yes_no_case> {};

TEST_P(AskYesNo, Answers) {
  const yes_no_case &c = GetParam();
  pty_session s;
  ASSERT_TRUE(s.start_function([&] {
    std::fputs("Really (y/N)? ", stderr);
    // 20 and 21 stand apart from 0 and 1, so a run that ended early is not taken for an answer.
    return ask_yes_no(c.def) ? 20 : 21;
  }));
  ASSERT_TRUE(s.expect("Really (y/N)? "));
  ASSERT_TRUE(s.wait_echo(true));
  s.send_line(c.answer);
  EXPECT_EQ(s.wait_exit(), c.result ? 20 : 21) << "answer '" << c.answer << "'";
}

// A first letter y or n in either case decides and the rest is ignored. Other answers take the
// default: "maybe" is true with 'y' and false with 'n'. Leading blanks are not skipped, so "  y"
// counts as such an answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, AskYesNo,
    ::testing::Values(yes_no_case{'n', "yes", true}, yes_no_case{'n', "Y", true},
                      yes_no_case{'n', "nope", false}, yes_no_case{'n', "", false},
                      yes_no_case{'y', "", true}, yes_no_case{'y', "No", false},
                      yes_no_case{'y', "maybe", true}, yes_no_case{'n', "maybe", false},
                      yes_no_case{'n', "  y", false}));

TEST(AskYesNo, BatchModeTakesTheDefaultWithoutReading) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] {
    // Set inside the child, so the other tests keep their own settings.
    settings.batchmode = true;
    bool a = ask_yes_no('n');
    bool b = ask_yes_no('y');
    std::printf("done\n");
    return (!a && b) ? 0 : 1;
  }));
  // Nothing is typed: a read would hang until the timeout.
  EXPECT_EQ(s.wait_exit(3000), 0) << s.transcript();
}

// The byte 0xc4 is an accented capital in ISO 8859-1 and has to come through unchanged.
TEST(Lowercase, FoldsAsciiOnly) {
  char s[] = "AbC\xc4Z9";
  EXPECT_STREQ(lowercase_string(s), "abc\xc4z9");
}

// Uses _exit because exit may not be called from a signal handler. No test here sends a SIGINT to
// it; its address serves as the mark to look for after raw mode.
void fake_stop_on_signal(int) {
  _exit(9);
}

// Interrupting at a pass-phrase prompt restores echo, then the program's
// interrupt handling reports it and ends the run with code 6.
TEST(TtySignals, InterruptRestoresTerminalAndStops) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] {
    std::fputs("prompt: ", stderr);
    char buf[32];
    read_typed_line(buf, 30, false);
    return 0;
  }));
  ASSERT_TRUE(s.expect("prompt: "));
  ASSERT_TRUE(s.wait_echo(true));
  // Leaves a half-typed line, so the signal arrives in the middle of the read.
  s.send("se");
  s.signal(SIGINT);
  ASSERT_TRUE(s.expect("\r\nStopped at user request\r\n"));
  EXPECT_EQ(s.wait_exit(), 6);
  EXPECT_FALSE(s.echo_off());
}

TEST(TtySignals, SuspendRestoresEchoAndContinueReentersRawMode) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] {
    // Installed before the read, so that raw mode has a handler to save and put back.
    std::signal(SIGINT, fake_stop_on_signal);
    std::fputs("prompt: ", stderr);
    char buf[32];
    int n = read_typed_line(buf, 30, false);
    std::printf("[%s]\n", buf);
    // After raw mode SIGINT is the program's handler again.
    struct sigaction sa;
    // A null new action makes sigaction report the current handler without changing it.
    sigaction(SIGINT, nullptr, &sa);
    return n == 2 && sa.sa_handler == fake_stop_on_signal ? 0 : 1;
  }));
  ASSERT_TRUE(s.expect("prompt: "));
  ASSERT_TRUE(s.wait_echo(true));
  // The second round shows that the suspend handling is in force again after a continue.
  for (int round = 0; round < 2; ++round) {
    s.signal(SIGTSTP);
    ASSERT_TRUE(s.wait_echo(false)) << "suspend left echo off";
    s.signal(SIGCONT);
    ASSERT_TRUE(s.wait_echo(true)) << "continue did not re-enter raw mode";
  }
  // The line must still work after both suspends, and the count of 2 shows that they added no
  // stray keys.
  s.send("ok\r");
  ASSERT_TRUE(s.expect("[ok]"));
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(TtyNoTerminal, NoTerminalAtAllEndsWithCodeOne) {
  std::string err;
  int rc = run_without_terminal(
      [] {
        if (tty_available()) {
          return 3;
        }
        char buf[8];
        read_typed_line(buf, 7, false);
        return 0;
      },
      &err);
  // The code 1 comes from inside read_typed_line, which ends the run when the terminal settings
  // cannot be read; 3 would mean that a terminal was found after all.
  EXPECT_EQ(rc, 1);
  EXPECT_NE(err.find("cannot open tty, using stdin\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\nUnable to get terminal characteristics: ioctl"), std::string::npos) << err;
}

TEST(TtyNoTerminal, FallsBackToStandardInputTerminal) {
  int master, slave;
  // The slave side stands in as standard input and the keys enter through the master, so input is
  // a terminal although no controlling terminal can be opened.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string err;
  int rc = run_without_terminal(
      [] {
        if (!tty_available()) {
          return 3;
        }
        char buf[8];
        int n = read_typed_line(buf, 7, false);
        return n == 2 && std::strcmp(buf, "hi") == 0 ? 0 : 1;
      },
      &err, slave, "hi\r", master);
  close(master);
  close(slave);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_NE(err.find("cannot open tty, using stdin\n"), std::string::npos) << err;
}

}  // namespace
