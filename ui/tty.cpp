// Terminal input: raw mode on the controlling terminal, line input with and
// without echo, yes/no questions, and the signal handling around raw mode.
#include "ui/tty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/exit.h"
#include "base/say.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/random.h"
#include "ui/charset.h"

namespace {

// Terminal state; touched by the signal handlers, hence plain volatile data.
volatile int tty_fd = -1;         // -1 until first use, then /dev/tty or 0
struct termios saved_settings;    // settings found when raw mode was entered
struct termios working_settings;  // the raw-mode settings
volatile sig_atomic_t raw_active = 0;
volatile sig_atomic_t input_ended = 0;
struct sigaction saved_sigint;  // SIGINT action before raw mode
bool saved_sigint_valid = false;

void (*interrupt_handler)(int) = nullptr;  // ends the run after SIGINT in raw mode

// Yes and no words: up to 7 characters each, empty until the first question.
char yes_word[8];
char no_word[8];

void install(int sig, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

void install_default(int sig) {
  install(sig, SIG_DFL);
}

// install_raw_handlers is step 4 of entering raw mode. The SIGINT action that
// was there before is remembered, unless it is our own handler (re-entry from
// SIGCONT), so the program's interrupt handling is never lost.
void install_raw_handlers() {
  struct sigaction old;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = tty_signal_restore;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &old);
  if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == tty_signal_restore) {
    // keep what was remembered on the first entry
  } else {
    saved_sigint = old;
    saved_sigint_valid = true;
  }
  install(SIGCONT, tty_continue);
  install(SIGTSTP, tty_signal_restore);
}

void put_err(const char *s) {
  std::fputs(s, stderr);
}

}  // namespace

void tty_set_interrupt_handler(void (*handler)(int sig)) {
  interrupt_handler = handler;
}

void tty_raw_on() {
  if (tty_fd == -1) {
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      put_err("cannot open tty, using stdin\n");
      fd = 0;
    }
    tty_fd = fd;
  }
  struct termios cur;
  if (tcgetattr(tty_fd, &cur) < 0) {
    int e = errno;
    put_err("\nUnable to get terminal characteristics: ");
    std::fprintf(stderr, "ioctl: %s\n", std::strerror(e));
    exitZAX(1);
  }
  saved_settings = cur;
  install_raw_handlers();
  raw_active = 1;
  working_settings = cur;
  working_settings.c_cc[VMIN] = 1;
  working_settings.c_cc[VTIME] = 0;
  working_settings.c_lflag &= ~tcflag_t(ECHO | ICANON);
  tcsetattr(tty_fd, TCSAFLUSH, &working_settings);
}

void tty_raw_off() {
  // The flag drops only once the settings are back, so a signal arriving in
  // between still restores them.
  if (tty_fd >= 0) {
    tcsetattr(tty_fd, TCSAFLUSH, &saved_settings);
  }
  raw_active = 0;
  if (saved_sigint_valid) {
    sigaction(SIGINT, &saved_sigint, nullptr);
    saved_sigint_valid = false;
  }
  install_default(SIGCONT);
  install_default(SIGTSTP);
}

void tty_restore() {
  if (raw_active && tty_fd >= 0) {
    raw_active = 0;
    tcsetattr(tty_fd, TCSANOW, &saved_settings);
  }
}

int tty_getc() {
  unsigned char c;
  for (;;) {
    ssize_t r = read(tty_fd < 0 ? 0 : tty_fd, &c, 1);
    if (r == 1) {
      return c;
    }
    if (r < 0 && errno == EINTR) {
      continue;
    }
    input_ended = 1;
    return 0;
  }
}

bool tty_input_ended() {
  return input_ended != 0;
}

bool tty_available() {
  if (tty_fd == -1) {
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      tty_fd = fd;
      return true;
    }
  } else if (tty_fd > 0 || isatty(tty_fd)) {
    return true;
  }
  return isatty(0) != 0;
}

void tty_signal_restore(int sig) {
  int saved_errno = errno;
  if (tty_fd >= 0) {
    tcsetattr(tty_fd, TCSANOW, &saved_settings);
  }
  install_default(sig);
  if (sig == SIGINT) {
    raw_active = 0;
    if (interrupt_handler) {
      interrupt_handler(sig);  // the program's interrupt handling ends the run
    }
  }
  // Delivered once this handler returns, now with the default action, so the
  // process stops with the terminal in its normal state.
  raise(sig);
  errno = saved_errno;
}

void tty_continue(int) {
  int saved_errno = errno;
  if (raw_active) {
    tty_raw_on();
  } else {
    install_raw_handlers();
  }
  errno = saved_errno;
}

int read_typed_line(char *buf, int n, bool echo) {
  int count = 0;
  if (n < 0) {
    n = 0;
  }
  std::fflush(nullptr);  // whatever the message stream holds comes before the answer
  tty_raw_on();
  for (;;) {
    std::fflush(stderr);
    int c = tty_getc();
    keystrokeCredit(static_cast<uint32_t>(c));
    if (c == 0 && tty_input_ended()) {
      break;  // end of input or a read error: the line ends here
    }
    if (c == 8 || c == 127) {
      if (count == 0) {
        std::fputc(7, stderr);
      } else {
        --count;
        buf[count] = 0;
        if (echo) {
          put_err("\b \b");
        }
      }
    } else if (c == 10 || c == 13) {
      if (echo) {
        put_err(c == 13 ? "\r\n" : "\n");
      }
      break;
    } else if (c >= 32 && c <= 126) {
      if (echo) {
        std::fputc(c, stderr);
      }
      if (count < n) {
        buf[count++] = static_cast<char>(c);
      }
      if (count >= n) {
        put_err("\a*\n");
        break;
      }
    } else {
      std::fputc(7, stderr);
    }
  }
  buf[count] = 0;
  std::fflush(stderr);
  tty_raw_off();
  return count;
}

char *lowercase_string(char *s) {
  for (char *p = s; *p; ++p) {
    *p = to_lower_char(*p);
  }
  return s;
}

void ask_yes_no_reset() {
  yes_word[0] = 0;
  no_word[0] = 0;
}

bool ask_yes_no(char def) {
  if (yes_word[0] == 0 && no_word[0] == 0) {
    std::snprintf(yes_word, sizeof yes_word, "%s", translate_msg("y"));
    std::snprintf(no_word, sizeof no_word, "%s", translate_msg("n"));
  }
  if (settings.batchmode) {
    return def == 'y';
  }
  if (!tty_available()) {
    // Nobody can answer (a script or cron job): the default, as in BATCHMODE.
    say("%s (no terminal: the default answer)\n", def == 'y' ? yes_word : no_word);
    say_flush();
    return def == 'y';
  }
  char answer[8];
  read_typed_line(answer, 6, true);
  lowercase_string(answer);
  size_t nl = std::strlen(no_word);
  size_t yl = std::strlen(yes_word);
  if (nl > 0 && std::strncmp(answer, no_word, nl) == 0) {
    return false;
  }
  if (yl > 0 && std::strncmp(answer, yes_word, yl) == 0) {
    return true;
  }
  if (answer[0] == 'n') {
    return false;
  }
  if (answer[0] == 'y') {
    return true;
  }
  return def == 'y';
}
