#include "driver/exit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "crypto/passphrase.h"
#include "crypto/random.h"
#include "driver/settings.h"
#include "fileio/fileio.h"
#include "packet/packet.h"
#include "ui/translate.h"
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

}  // namespace

void exitZAX(int code) {
  block_handled_signals();
  tty_restore();
  if (settings.verbose) {
    std::fprintf(msg_stream(), "exitZAX: exitcode = %d\n", code);
  }
  wipe_passphrase_lists();
  remove_all_scratch();
  if (seedLoad(nullptr) == 0) {
    seedSave(nullptr);
  }
  std::exit(code);
}

void usage_exit() {
  std::fputs(translate_msg("\nFor a usage summary, type:  zax -h\n"), msg_stream());
  std::fputs(translate_msg("For more detailed help, consult the ZAX User's Guide.\n"),
             msg_stream());
  exitZAX(run_state.exit_code ? run_state.exit_code : 127);
}

void exit_direct(int code) {
  wipe_passphrase_lists();
  std::exit(code);
}

void stop_on_signal(int sig) {
  if (sig == SIGINT) {
    std::fputs(translate_msg("\nStopped at user request\n"), msg_stream());
  } else if (sig == SIGPIPE) {
    std::signal(SIGPIPE, SIG_IGN);
  } else {
    std::fprintf(stderr, "\nreceived signal %d\n", sig);
  }
  exitZAX(6);
}

void install_signal_handlers() {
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
