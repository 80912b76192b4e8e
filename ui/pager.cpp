#include "ui/pager.h"

#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "base/translate.h"
#include "fileio/fileio.h"
#include "ui/charset.h"
#include "ui/tty.h"

extern char **environ;

namespace {

constexpr size_t PAGER_ENV_MAX = 79;  // characters taken from $PAGER
constexpr int DEFAULT_LINES = 24;
constexpr int DEFAULT_COLUMNS = 80;
constexpr size_t HEAD_BYTES = 16;  // bytes looked at for a compressed format

// Both run a PAGER value split into words only; $2 is the file name.
const char SHOW_SCRIPT[] = "set -f; exec $1 \"$2\"";
const char PIPE_SCRIPT[] = "set -f; exec $1";

// pager_command is the PAGER setting, or the environment's PAGER when the
// setting is empty.
std::string pager_command() {
  if (!settings.pager.empty()) {
    return settings.pager;
  }
  const char *env = std::getenv("PAGER");
  return env ? std::string(env).substr(0, PAGER_ENV_MAX) : std::string();
}

bool is_external(const std::string &cmd) {
  return !cmd.empty() && cmd != "zax";
}

// spawn_shell starts /bin/sh -c script sh args... with standard input from
// in_fd (-1: inherited). Returns the process id, or -1.
pid_t spawn_shell(const char *script, const char *arg1, const char *arg2, int in_fd, int close_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, in_fd);
  }
  if (close_fd >= 0) {
    posix_spawn_file_actions_addclose(&actions, close_fd);
  }
  char *argv[] = {const_cast<char *>("sh"),
                  const_cast<char *>("-c"),
                  const_cast<char *>(script),
                  const_cast<char *>("sh"),
                  const_cast<char *>(arg1),
                  const_cast<char *>(arg2),
                  nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

// wait_status waits for pid and returns its exit status, or -1 when it
// ended by a signal or cannot be waited for.
int wait_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// positive_env returns the environment variable name as a number of 1 or
// more, or 0.
int positive_env(const char *name) {
  const char *v = std::getenv(name);
  if (!v || !*v) {
    return 0;
  }
  char *end = nullptr;
  long n = std::strtol(v, &end, 10);
  return (*end == 0 && n >= 1 && n <= 10000) ? int(n) : 0;
}

// screen_size fills the lines and columns of the built-in pager.
void screen_size(int *lines, int *cols) {
  if (!isatty(STDERR_FILENO)) {
    *lines = DEFAULT_LINES;
    *cols = DEFAULT_COLUMNS;
    return;
  }
  *lines = positive_env("LINES");
  *cols = positive_env("COLUMNS");
  if (*lines == 0 || *cols == 0) {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0) {
      if (*lines == 0) {
        *lines = ws.ws_row;
      }
      if (*cols == 0) {
        *cols = ws.ws_col;
      }
    }
  }
  if (*lines == 0) {
    *lines = DEFAULT_LINES;
  }
  if (*cols == 0) {
    *cols = DEFAULT_COLUMNS;
  }
}

// skip_line_end consumes the rest of a line end that began with c (a CR may
// be followed by a LF).
void skip_line_end(FILE *f, int c) {
  if (c == '\r') {
    int d = std::getc(f);
    if (d != '\n' && d != EOF) {
      std::ungetc(d, f);
    }
  }
}

// skip_lines reads past n line ends of f; false when the file ends first.
bool skip_lines(FILE *f, long n) {
  while (n > 0) {
    int c = std::getc(f);
    if (c == EOF) {
      return false;
    }
    if (c == '\r' || c == '\n') {
      skip_line_end(f, c);
      --n;
    }
  }
  return true;
}

// builtin_pager shows f screen by screen; the terminal is in raw mode while
// it waits for keys.
void builtin_pager(FILE *f, bool console) {
  int lines = 0;
  int cols = 0;
  screen_size(&lines, &cols);
  const int64_t length = stream_remaining(f);
  tty_raw_on();
  std::putchar('\n');
  int row = 0;
  int col = 0;
  long line = 1;
  for (;;) {
    int c = std::getc(f);
    const bool at_end = c == EOF;
    if (!at_end) {
      if (c == '\r' || c == '\n') {
        skip_line_end(f, c);
        std::putchar('\n');
        ++row;
        ++line;
        col = 0;
      } else if (c == '\t') {
        std::putchar(c);
        col += 8;
      } else if (c >= 0x20) {
        std::putchar(c);
        ++col;
      }
      if (col >= cols - 1) {
        if (console) {
          // A display-only message is wrapped: nothing of it is lost.
          std::putchar('\n');
          ++row;
          col = 0;
        } else {
          int d;
          while ((d = std::getc(f)) != EOF && d != '\r' && d != '\n') {
          }
          if (d != EOF) {
            std::ungetc(d, f);
          }
        }
      }
    }
    if (!at_end && row < lines - 1) {
      continue;
    }
    for (;;) {
      if (at_end) {
        std::fputs(translate_msg("\nDone...hit any key\r"), stdout);
      } else {
        const long pos = std::ftell(f);
        const int percent = length > 0 ? int(100 * int64_t(pos) / length) : 100;
        std::printf(
            translate_msg(
                "More -- %d%% -- Space: next screen, Enter: next line, 'B': back, 'Q': quit --\r"),
            percent);
      }
      std::fflush(stdout);
      const char key = to_upper_char(char(tty_getc()));
      std::printf("%79s\r", "");
      std::fflush(stdout);
      if (at_end || key == 'Q' || tty_input_ended()) {
        tty_raw_off();
        return;
      }
      if (key == 'B' && line > lines) {
        std::rewind(f);
        const long t = line - 2L * lines;
        if (t < -1) {
          line = 1;
        } else {
          std::fputs("...skipping\n", stdout);
          skip_lines(f, t + 2);
          line = t + 3;
        }
        row = 0;
        col = 0;
        break;
      }
      if (key == ' ') {
        row = 1;
        break;
      }
      if (key == '\r' || key == '\n' || key == 'J') {
        row = lines - 2;
        break;
      }
    }
  }
}

// The redirection of start_paged_output.
struct paged_output {
  bool active = false;
  FILE *saved = nullptr;   // the message stream before
  FILE *stream = nullptr;  // the pipe or scratch file written
  pid_t pager = -1;        // the external pager, or -1
  std::string scratch;     // the scratch file, when no pager runs
};
paged_output paged;

}  // namespace

int show_file_paged(const char *path, bool console) {
  file_ptr f = file_open(path, "rb");
  if (!f) {
    return -1;
  }
  uint8_t head[HEAD_BYTES] = {};
  const size_t got = std::fread(head, 1, sizeof head, f.get());
  if (compressed_format(head, got) >= 0) {
    std::fprintf(msg_stream(), translate_msg("\n\aFile '%s' is not a text file; cannot display.\n"),
                 path);
    return -1;
  }
  std::rewind(f.get());
  const std::string cmd = pager_command();
  std::fflush(msg_stream());
  if (cmd == "cat") {
    f.reset();
    return file_to_stdout(path) < 0 ? -1 : 0;
  }
  if (is_external(cmd) && !console) {
    f.reset();
    if (std::strchr(path, '\'')) {
      return -1;
    }
    std::fflush(nullptr);
    pid_t pid = spawn_shell(SHOW_SCRIPT, cmd.c_str(), path, -1, -1);
    return pid < 0 ? -1 : wait_status(pid);
  }
  if (!isatty(STDOUT_FILENO)) {
    f.reset();
    return file_to_stdout(path) < 0 ? -1 : 0;
  }
  builtin_pager(f.get(), console);
  std::fflush(stdout);
  return 0;
}

int start_paged_output() {
  if (paged.active) {
    end_paged_output();
  }
  paged = paged_output{};
  paged.saved = msg_stream();
  std::fflush(paged.saved);
  const std::string cmd = pager_command();
  if (is_external(cmd)) {
    int fds[2];
    if (pipe(fds) == 0) {
      pid_t pid = spawn_shell(PIPE_SCRIPT, cmd.c_str(), nullptr, fds[0], fds[1]);
      close(fds[0]);
      FILE *s = pid < 0 ? nullptr : fdopen(fds[1], "w");
      if (s) {
        paged.stream = s;
        paged.pager = pid;
      } else {
        std::perror("popen");
        close(fds[1]);
        if (pid >= 0) {
          wait_status(pid);
        }
      }
    } else {
      std::perror("popen");
    }
  }
  if (!paged.stream) {
    const char *name = tempfile(TMP_WIPE | TMP_TMPDIR);
    FILE *s = name ? std::fopen(name, "w") : nullptr;
    if (!s) {
      if (name) {
        rmtemp(name);
      }
      return -1;
    }
    paged.scratch = name;
    paged.stream = s;
    std::fputs(translate_msg("Just a moment..."), paged.saved);
    std::fflush(paged.saved);
  }
  paged.active = true;
  run_state.message_stream = paged.stream;
  return 0;
}

int end_paged_output() {
  if (!paged.active) {
    return 0;
  }
  paged.active = false;
  close_file(paged.stream);
  run_state.message_stream = paged.saved;
  if (paged.pager >= 0) {
    wait_status(paged.pager);
  } else {
    std::fputc('\n', msg_stream());
    show_file_paged(paged.scratch.c_str(), false);
    rmtemp(paged.scratch.c_str());
  }
  paged = paged_output{};
  return 0;
}
