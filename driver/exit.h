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

// stop_on_signal ends the run after a signal with code 6, using only
// async-signal-safe calls: it restores the terminal (tty_restore), wipes the
// pass-phrase keys in place (wipe_passphrase_keys), removes the registered
// scratch files (signal_remove_scratch), then writes its message with
// write(2): SIGINT "Stopped at user request" on the message stream
// (standard output or standard error), SIGPIPE nothing (it is ignored from
// then on), any other signal "received signal N" on stderr. Unlike exitZAX it
// neither frees anything nor rewrites the random seed file, and text still
// buffered in stdio streams is not written.
[[noreturn]] void stop_on_signal(int sig);

// install_signal_handlers looks up the translation of the interrupt message
// for stop_on_signal, then gives SIGINT, SIGHUP and SIGQUIT to stop_on_signal
// unless they are ignored now (a background run keeps ignoring them), and
// SIGPIPE and SIGTERM unconditionally. Without it stop_on_signal prints the
// untranslated message.
void install_signal_handlers();

// show_banner prints the program banner once per process (not in quiet mode):
// three lines on stderr, then "Current time: ..." on the message stream.
void show_banner();
