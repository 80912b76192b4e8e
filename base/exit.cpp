/*
 * Keeps one clean-up callback and funnels every ending here through exitZAX, which blocks signals
 * first, then runs the callback, then calls std::exit.
 */
#include "base/exit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "base/settings.h"
#include "base/translate.h"

namespace {

exit_cleanup_fn cleanup = nullptr;

void block_handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGTERM}) {
    sigaddset(&set, s);
  }
  // The previous mask is not saved, since exitZAX does not return to its caller.
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

void set_exit_cleanup(exit_cleanup_fn fn) {
  cleanup = fn;
}

void exitZAX(int code) {
  block_handled_signals();
  if (cleanup) {
    cleanup(code);
  }
  std::exit(code);
}

void usage_exit() {
  std::fputs(translate_msg("\nFor a usage summary, type:  zax -h\n"), msg_stream());
  std::fputs(translate_msg("For more detailed help, consult the ZAX User's Guide.\n"),
             msg_stream());
  exitZAX(run_state.exit_code ? run_state.exit_code : 127);
}
