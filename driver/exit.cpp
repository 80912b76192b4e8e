#include "driver/exit.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/settings.h"
#include "base/translate.h"
#include "crypto/passphrase.h"
#include "crypto/random.h"
#include "fileio/fileio.h"
#include "packet/packet.h"
#include "ui/tty.h"

namespace {

const int handled_signals[] = {SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGTERM};

void block_handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : handled_signals) {
    sigaddset(&set, s);
  }
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

const char INTERRUPT_MSG[] = "\nStopped at user request\n";

// The interrupt message as it is printed, looked up when the handlers are
// installed so that the handler only has to write it.
const char *interrupt_text = INTERRUPT_MSG;
size_t interrupt_len = sizeof INTERRUPT_MSG - 1;

// Writes n bytes with write(2), retrying interrupted and short writes; gives
// up silently on an error (there is nobody left to tell).
void write_fd(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) {
      continue;
    }
    if (w <= 0) {
      return;
    }
    p += w;
    n -= size_t(w);
  }
}

// Formats "\nreceived signal N\n" into buf (at least 32 bytes) by hand, as
// stdio may not be used in a handler. Returns the length.
size_t format_signal_message(char *buf, int sig) {
  const char head[] = "\nreceived signal ";
  size_t n = sizeof head - 1;
  std::memcpy(buf, head, n);
  unsigned v = sig < 0 ? 0u : unsigned(sig);
  char digits[12];
  size_t d = 0;
  do {
    digits[d++] = char('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (d > 0) {
    buf[n++] = digits[--d];
  }
  buf[n++] = '\n';
  return n;
}

}  // namespace

void run_cleanup(int code) {
  tty_restore();
  if (settings.verbose) {
    std::fprintf(msg_stream(), "exitZAX: exitcode = %d\n", code);
  }
  wipe_passphrase_lists();
  remove_all_scratch();
  // Plaintext may have passed through the standard streams (filter mode).
  flush_and_wipe_buffer(stdout);
  flush_and_wipe_buffer(stdin);
  if (seedLoad(nullptr) == 0) {
    seedSave(nullptr);
  }
}

void exit_direct(int code) {
  wipe_passphrase_lists();
  std::exit(code);
}

void stop_on_signal(int sig) {
  // The run may have been interrupted anywhere, even inside stdio or the
  // allocator, so only async-signal-safe calls follow: no stdio, no freeing,
  // no seed file.
  block_handled_signals();
  if (sig == SIGPIPE) {
    std::signal(SIGPIPE, SIG_IGN);
  }
  tty_restore();
  wipe_passphrase_keys();
  signal_remove_scratch();
  if (sig == SIGINT) {
    write_fd(run_state.message_stream == stdout ? STDOUT_FILENO : STDERR_FILENO, interrupt_text,
             interrupt_len);
  } else if (sig != SIGPIPE) {
    char buf[32];
    write_fd(STDERR_FILENO, buf, format_signal_message(buf, sig));
  }
  _exit(6);
}

void install_signal_handlers() {
  interrupt_text = translate_msg(INTERRUPT_MSG);
  interrupt_len = std::strlen(interrupt_text);
  struct sigaction sa {};
  sa.sa_handler = stop_on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : handled_signals) {
    sigaddset(&sa.sa_mask, s);  // one clean-up at a time
  }
  for (int s : handled_signals) {
    if (s == SIGINT || s == SIGHUP || s == SIGQUIT) {
      struct sigaction old {};
      sigaction(s, nullptr, &old);
      if (old.sa_handler == SIG_IGN) {
        continue;
      }
    }
    sigaction(s, &sa, nullptr);
  }
}

void show_banner() {
  if (settings.quiet || run_state.banner_shown) {
    return;
  }
  run_state.banner_shown = true;
  std::fprintf(stderr, translate_msg("Quillon(tm) %s - Public-key encryption for the masses.\n"),
               ZAX_VERSION);
  std::fputs("(c) The zax authors.  Provided as is, without warranty of any kind.\n", stderr);
  std::fputs("Distribution may be restricted by export and patent law where you live.\n", stderr);
  std::fprintf(msg_stream(), translate_msg("Current time: %s\n"),
               format_date_time(current_timestamp()).c_str());
}
