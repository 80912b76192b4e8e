// Process exit, usage exit, the start-up banner and the signal handlers.
#pragma once

// ZAX_VERSION is the version string shown in the banner.
constexpr const char ZAX_VERSION[] = "1.0";

// exitZAX wipes the pass-phrase keys, removes every registered scratch file,
// rewrites the random seed file (when one was loaded or created) and ends the
// process with code. In verbose mode it first prints "exitZAX: exitcode = %d".
// The handled signals are blocked while it runs, so a signal cannot interrupt
// the clean-up halfway.
[[noreturn]] void exitZAX(int code);

// usage_exit prints the two usage hints on the message stream and ends through
// exitZAX with run_state.exit_code, or 127 when no code was recorded.
[[noreturn]] void usage_exit();

// exit_direct ends the process with code without the seed-file and scratch
// clean-up of exitZAX (help, configuration errors, no argument at a
// terminal); the pass-phrase keys are still wiped first.
[[noreturn]] void exit_direct(int code);

// stop_on_signal ends the run after a signal: SIGINT prints "Stopped at user
// request", SIGPIPE prints nothing (and is ignored from then on), any other
// signal prints "received signal N" on stderr; then exitZAX(6).
[[noreturn]] void stop_on_signal(int sig);

// install_signal_handlers gives SIGINT, SIGHUP and SIGQUIT to stop_on_signal
// unless they are ignored now (a background run keeps ignoring them), and
// SIGPIPE and SIGTERM unconditionally.
void install_signal_handlers();

// show_banner prints the program banner once per process (not in quiet mode):
// three lines on stderr, then "Current time: ..." on the message stream.
void show_banner();
