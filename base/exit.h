// Ending the run: exitZAX and usage_exit, usable from every layer.
//
// The clean-up that belongs to a run (terminal, pass-phrase keys, scratch
// files, random seed file) lives in the layers above; the program entry
// installs it once at start-up with set_exit_cleanup, the way a library takes
// a misuse handler. Until then exitZAX ends the process without clean-up.
#pragma once

// exit_cleanup_fn runs the clean-up of the run before the process ends with
// code. It must not return early and must not end the process itself.
using exit_cleanup_fn = void (*)(int code);

// set_exit_cleanup installs fn as the clean-up exitZAX runs (null: none).
void set_exit_cleanup(exit_cleanup_fn fn);

// exitZAX blocks the handled signals (SIGINT, SIGHUP, SIGQUIT, SIGPIPE,
// SIGTERM), so a signal cannot interrupt the clean-up halfway, runs the
// installed clean-up and ends the process with code.
[[noreturn]] void exitZAX(int code);

// usage_exit prints the two usage hints on the message stream and ends through
// exitZAX with run_state.exit_code, or 127 when no code was recorded.
[[noreturn]] void usage_exit();
