// Pseudo-terminal driver for tests of interactive paths.
//
// A pty_session runs the built program (ZAX_BINARY) or a function in a child
// process whose controlling terminal is a fresh pseudo-terminal (forkpty), so
// "/dev/tty", raw mode and echo work as for a user at a terminal. The test
// plays the user: it waits for text, types, checks whether echo is off, and
// collects the exit code. Everything the child writes to the terminal
// (standard output and standard error, unless redirected) is kept in the
// transcript.
//
// Example:
//
//   pty_session s;
//   ASSERT_TRUE(s.start({"-c", "letter.txt"}, {.env = {"ZAXPATH=" + dir}, .cwd = dir}));
//   ASSERT_TRUE(s.expect("Enter pass phrase: "));
//   EXPECT_TRUE(s.echo_off());
//   s.send_line("secret words");
//   ASSERT_TRUE(s.expect("Enter same pass phrase again: "));
//   s.type("secret words\r", 10);        // one key at a time, 10 ms apart
//   EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
//
//   // A function instead of the program (runs in the forked child; its
//   // return value is the exit code):
//   ASSERT_TRUE(s.start_function([] { return ask_yes_no('n') ? 0 : 1; }));
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// run_without_terminal runs fn in a forked child that has no controlling
// terminal ("/dev/tty" cannot be opened), as in a cron job. Standard input is
// stdin_fd (-1: /dev/null); standard error is collected into *out_stderr.
// When feed is not empty it is written to feed_fd 300 ms after the start
// (e.g. the master side of a terminal given as standard input). Returns the
// child's exit code, or 128 + the signal number that ended it; -1 when the
// child could not be made.
int run_without_terminal(const std::function<int()> &fn, std::string *out_stderr, int stdin_fd = -1,
                         const std::string &feed = {}, int feed_fd = -1);

struct pty_options {
  std::vector<std::string> env;  // "NAME=value" entries added to (or replacing) the environment
  std::string cwd;               // working directory of the child; empty = unchanged
  std::string stdin_file;        // when set, standard input comes from this file, not the terminal
  std::string stdout_file;       // when set, standard output goes to this file (created/truncated)
  bool clear_env = false;        // start from an empty environment (PATH and HOME kept)
  unsigned short rows = 24, cols = 80;  // terminal size
};

class pty_session {
 public:
  pty_session() = default;
  ~pty_session();  // kills and reaps a child that is still running
  pty_session(const pty_session &) = delete;
  pty_session &operator=(const pty_session &) = delete;

  // start runs ZAX_BINARY with args (argv[0] is added). Returns false when the
  // pseudo-terminal or the process could not be made.
  bool start(const std::vector<std::string> &args, const pty_options &opt = {});

  // start_program runs the program at path with args (argv[0] is added).
  bool start_program(const std::string &path, const std::vector<std::string> &args,
                     const pty_options &opt = {});

  // start_function runs fn in the forked child on the terminal; the child
  // flushes stdio and ends with fn's result as its exit code. fn must not use
  // gtest assertions (they would be lost); report through the exit code or
  // the terminal.
  bool start_function(const std::function<int()> &fn, const pty_options &opt = {});

  // expect waits until text appears in the output after the end of the
  // previous match and moves past it. Fails with the output seen so far when
  // it does not appear within timeout_ms or the child closed the terminal.
  ::testing::AssertionResult expect(const std::string &text, int timeout_ms = 20000);

  // expect_not_within checks that text does not appear within timeout_ms
  // (the search starts after the previous match; nothing is consumed).
  ::testing::AssertionResult expect_not_within(const std::string &text, int timeout_ms);

  // send writes text to the terminal as if typed all at once.
  void send(const std::string &text);
  // send_line sends text followed by carriage return (the Enter key).
  void send_line(const std::string &text);
  // type sends text one byte at a time, delay_ms apart (keystroke timing).
  void type(const std::string &text, int delay_ms = 20);

  // echo_off reports whether the terminal currently has echo switched off.
  bool echo_off() const;
  // canonical reports whether line editing (canonical mode) is on.
  bool canonical() const;
  // wait_echo waits until echo is off (want_off) or on; false on timeout.
  bool wait_echo(bool want_off, int timeout_ms = 20000);

  // signal sends sig to the child.
  void signal(int sig);
  // hang_up closes the terminal's master side, as when the terminal goes
  // away: the child sees end of input (and SIGHUP, being session leader).
  // Output can no longer be collected afterwards.
  void hang_up();

  // wait_exit waits for the child to end while collecting its output.
  // Returns its exit code, 128 + the signal number when a signal ended it, or
  // -1 on timeout (the child is then killed).
  int wait_exit(int timeout_ms = 30000);

  // drain collects output for up to timeout_ms (stops early at end of output).
  void drain(int timeout_ms = 100);

  // transcript returns everything read from the terminal so far.
  const std::string &transcript() const { return out_; }
  // rest returns the output after the previous match.
  std::string rest() const { return out_.substr(pos_); }
  pid_t pid() const { return pid_; }
  // ended reports whether the child has closed the terminal (output is
  // complete; wait_exit collects the exit code).
  bool ended() const { return eof_; }

 private:
  bool spawn(const std::function<void()> &child, const pty_options &opt);
  bool read_some(int timeout_ms);  // false at end of output

  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = 0;
  bool exited_ = false;
  bool eof_ = false;
  std::string out_;
  size_t pos_ = 0;
};
