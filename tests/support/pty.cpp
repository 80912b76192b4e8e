// Pseudo-terminal driver for tests of interactive paths.
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as an endless wait.
int ms_left(clock_type::time_point deadline) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
  return d.count() < 0 ? 0 : static_cast<int>(d.count());
}

// apply_options runs in the child before exec or the function.
void apply_options(const pty_options &opt) {
  if (opt.clear_env) {
    const char *path = std::getenv("PATH");
    const char *home = std::getenv("HOME");
    // The values are copied before clearenv, after which the pointers from getenv may no longer be
    // valid.
    std::string p = path ? path : "", h = home ? home : "";
    clearenv();
    if (!p.empty()) {
      setenv("PATH", p.c_str(), 1);
    }
    if (!h.empty()) {
      setenv("HOME", h.c_str(), 1);
    }
  }
  for (const std::string &e : opt.env) {
    // Splits at the first "=", so "A=b=c" sets A to "b=c", while an entry without "=" removes the
    // variable. This runs after the clearing, so an entry can also replace PATH or HOME.
    size_t eq = e.find('=');
    if (eq == std::string::npos) {
      unsetenv(e.c_str());
    } else {
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
  }
  // Comes before the redirections, so relative file names below are resolved in the new directory.
  if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) {
    std::perror("chdir");
    _exit(126);
  }
  if (!opt.stdin_file.empty()) {
    // Only descriptor 0 is replaced; the pseudo-terminal remains the controlling terminal and can
    // still be opened as /dev/tty.
    int fd = open(opt.stdin_file.c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 0) < 0) {
      std::perror("stdin_file");
      _exit(126);
    }
    close(fd);
  }
  if (!opt.stdout_file.empty()) {
    int fd = open(opt.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0) {
      std::perror("stdout_file");
      _exit(126);
    }
    close(fd);
  }
  // Signals ignored by the test runner would be inherited; give the child
  // the defaults a shell would.
  for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGTERM, SIGTSTP, SIGCONT}) {
    std::signal(s, SIG_DFL);
  }
}

}  // namespace

// Runs fn in a forked copy of the test process, so changes it makes to variables do not reach the
// caller. Returns its exit status, 128 plus the signal number if a signal ended it, or -1 when the
// pipe or the fork failed. There is no timeout.
int run_without_terminal(const std::function<int()> &fn, std::string *out_stderr, int stdin_fd,
                         const std::string &feed, int feed_fd) {
  int p[2];
  if (pipe(p) != 0) {
    return -1;
  }
  // Empties the stdio buffers before the fork, otherwise the child would inherit pending text and
  // print it a second time when it flushes.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(p[0]);
    close(p[1]);
    return -1;
  }
  if (pid == 0) {
    // A new session has no controlling terminal, so opening /dev/tty fails in fn.
    setsid();
    int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(p[1], 2);
    close(p[0]);
    int rc = fn();
    std::fflush(nullptr);
    // Leaves without running the test runner's exit handlers and static destructors, which is why
    // stdio is flushed by hand just before.
    _exit(rc);
  }
  // The parent must give up its write end, or the read loop below would never see the end of the
  // pipe.
  close(p[1]);
  if (!feed.empty() && feed_fd >= 0) {
    // Gives the child time to reach its read before the input arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ssize_t w = write(feed_fd, feed.data(), feed.size());
    (void)w;
  }
  char buf[512];
  ssize_t n;
  // Reads to the end before waiting, since a child that fills the pipe would block and never exit.
  while ((n = read(p[0], buf, sizeof buf)) > 0) {
    if (out_stderr) {
      out_stderr->append(buf, static_cast<size_t>(n));
    }
  }
  close(p[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

pty_session::~pty_session() {
  // Once exited_ is set the child has been reaped and its number may belong to another process, so
  // it must not be signalled.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (master_ >= 0) {
    close(master_);
  }
}

bool pty_session::spawn(const std::function<void()> &child, const pty_options &opt) {
  // pid_ is not reset after the child ends, so a session cannot be used for a second run either.
  if (pid_ > 0) {
    return false;  // one child per session
  }
  struct winsize ws;
  std::memset(&ws, 0, sizeof ws);
  ws.ws_row = opt.rows;
  ws.ws_col = opt.cols;
  std::fflush(nullptr);
  int master = -1;
  // The child gets the terminal as descriptors 0, 1 and 2 and as its controlling terminal, with
  // the window size already in place.
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    return false;
  }
  if (pid == 0) {
    apply_options(opt);
    child();
    _exit(127);
  }
  master_ = master;
  pid_ = pid;
  // Without non-blocking mode, send could hang on a full terminal queue instead of getting EAGAIN
  // and reading output.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

bool pty_session::start(const std::vector<std::string> &args, const pty_options &opt) {
  return start_program(ZAX_BINARY, args, opt);
}

bool pty_session::start_program(const std::string &path, const std::vector<std::string> &args,
                                const pty_options &opt) {
  return spawn(
      [&] {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(path.c_str()));
        for (const std::string &a : args) {
          argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        // Returns only on failure; the message then goes to the child's standard error, and the
        // exit status is 127.
        execv(path.c_str(), argv.data());
        std::perror("execv");
        _exit(127);
      },
      opt);
}

bool pty_session::start_function(const std::function<int()> &fn, const pty_options &opt) {
  return spawn(
      [&] {
        int rc = fn();
        std::fflush(nullptr);
        _exit(rc);
      },
      opt);
}

// Returns false only when the terminal is closed. True does not promise new data: it also covers a
// timeout and an interrupted call, so callers keep their own deadline.
bool pty_session::read_some(int timeout_ms) {
  if (master_ < 0 || eof_) {
    return false;
  }
  struct pollfd p = {master_, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r <= 0) {
    return true;  // nothing yet (or EINTR)
  }
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n > 0) {
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    return true;
  }
  eof_ = true;  // EIO once every slave descriptor is closed
  return false;
}

::testing::AssertionResult pty_session::expect(const std::string &text, int timeout_ms) {
  auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t at = out_.find(text, pos_);
    if (at != std::string::npos) {
      // Moves past the match, so repeated calls must match in order: in "abcabc" the first search
      // for "abc" leaves pos_ at 3 and the second at 6.
      pos_ = at + text.size();
      return ::testing::AssertionSuccess();
    }
    int left = ms_left(deadline);
    if (left == 0 || !read_some(left > 50 ? 50 : left)) {
      if (out_.find(text, pos_) != std::string::npos) {
        continue;
      }
      return ::testing::AssertionFailure()
             << (eof_ ? "terminal closed" : "timed out") << " waiting for \"" << text
             << "\"; output after the previous match: \"" << out_.substr(pos_) << "\"";
    }
  }
}

::testing::AssertionResult pty_session::expect_not_within(const std::string &text, int timeout_ms) {
  auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  // Waits out the whole period unless the terminal closes, and only then searches. pos_ stays put,
  // so a later expect can still match this output.
  while (ms_left(deadline) > 0 && read_some(ms_left(deadline) > 50 ? 50 : ms_left(deadline))) {
  }
  if (out_.find(text, pos_) != std::string::npos) {
    return ::testing::AssertionFailure()
           << "unexpected \"" << text << "\" in \"" << out_.substr(pos_) << "\"";
  }
  return ::testing::AssertionSuccess();
}

void pty_session::send(const std::string &text) {
  size_t done = 0;
  while (master_ >= 0 && done < text.size()) {
    ssize_t n = write(master_, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // A child blocked on writing its output does not read its input; taking some output lets
      // both sides go on.
      read_some(10);  // let the child make progress
    } else {
      break;
    }
  }
}

void pty_session::send_line(const std::string &text) {
  // A carriage return is what the Enter key sends; the terminal's input settings decide whether
  // the child sees a newline.
  send(text + "\r");
}

void pty_session::type(const std::string &text, int delay_ms) {
  for (char c : text) {
    send(std::string(1, c));
    auto until = clock_type::now() + std::chrono::milliseconds(delay_ms);
    // read_some returns as soon as output arrives, so it is repeated until the full delay has
    // passed.
    while (ms_left(until) > 0 && read_some(ms_left(until))) {
    }
    // After the terminal closes read_some returns at once, so the rest of the delay is slept to
    // keep the pace.
    if (eof_) {
      std::this_thread::sleep_until(until);
    }
  }
}

bool pty_session::echo_off() const {
  struct termios t;
  // The settings are queried through the master side and reflect what the child has set on its
  // terminal. A closed session reports false.
  if (master_ < 0 || tcgetattr(master_, &t) != 0) {
    return false;
  }
  return (t.c_lflag & ECHO) == 0;
}

bool pty_session::canonical() const {
  struct termios t;
  if (master_ < 0 || tcgetattr(master_, &t) != 0) {
    return false;
  }
  return (t.c_lflag & ICANON) != 0;
}

bool pty_session::wait_echo(bool want_off, int timeout_ms) {
  auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Because echo_off reports false for a closed session, waiting for echo to come back succeeds
    // at once after hang_up.
    if (echo_off() == want_off) {
      return true;
    }
    if (ms_left(deadline) == 0) {
      return false;
    }
    if (!read_some(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void pty_session::signal(int sig) {
  if (pid_ > 0 && !exited_) {
    kill(pid_, sig);
  }
}

void pty_session::hang_up() {
  if (master_ >= 0) {
    // Closing the master side hangs up the terminal, which sends SIGHUP to the session leader.
    // Output collected so far stays available.
    close(master_);
    master_ = -1;
    eof_ = true;
  }
}

void pty_session::drain(int timeout_ms) {
  auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  // Keeps reading for the whole period even when the child falls silent, and ends early only if
  // the terminal closes.
  while (ms_left(deadline) > 0 && read_some(ms_left(deadline) > 50 ? 50 : ms_left(deadline))) {
  }
}

// Returns the exit status, 128 plus the signal number, or -1 without a child or on timeout. A
// later call does not wait again but reports the stored status, so after a timeout it gives 128 +
// 9 = 137.
int pty_session::wait_exit(int timeout_ms) {
  if (pid_ <= 0) {
    return -1;
  }
  auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  while (!exited_) {
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      break;
    }
    if (ms_left(deadline) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      exited_ = true;
      return -1;
    }
    // Output is read between the checks, because a child blocked on a full terminal could not
    // exit.
    if (!read_some(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Collect what is still buffered in the terminal.
  while (read_some(0) && !eof_) {
    struct pollfd p = {master_, POLLIN, 0};
    // read_some(0) returns true even when nothing is waiting, so this separate poll is what ends
    // the loop.
    if (poll(&p, 1, 0) <= 0) {
      break;
    }
  }
  if (WIFEXITED(status_)) {
    return WEXITSTATUS(status_);
  }
  if (WIFSIGNALED(status_)) {
    return 128 + WTERMSIG(status_);
  }
  return -1;
}
