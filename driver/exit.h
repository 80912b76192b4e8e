// The run's clean-up, the start-up banner and the signal handlers. exitZAX and
// usage_exit themselves are in base/exit.h.
#pragma once

#include "base/exit.h"

// run_cleanup is the clean-up exitZAX runs (installed by install_run_hooks,
// driver/hooks.h):
// restores the terminal, prints "exitZAX: exitcode = %d" in verbose mode,
// wipes the pass-phrase keys, removes every registered scratch file and
// rewrites the random seed file (when one was loaded or created).
void run_cleanup(int code);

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
