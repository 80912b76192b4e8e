// What the lower layers need asked or shown on the terminal: the pass-phrase
// prompt, the keystroke collection for the random pool, the prime-search
// progress, the clock report and the hexadecimal display of integers.
//
// collect_keystrokes, show_progress and report_clock are installed at
// start-up as the hooks of crypto/random.h and crypto/genprime.h (see
// install_run_hooks in driver/hooks.h); the others are called directly by
// keys/ and message/.
#pragma once

#include <cstdint>

#include "crypto/mpi.h"
#include "crypto/passphrase.h"

// ask_passphrase asks for a pass phrase on the terminal and stores its key in
// out_key. mode 0: echoed, asked once; 1: hidden, asked once (to unlock or
// decrypt); 2: hidden, asked twice until both entries are equal (to choose a
// new pass phrase or encrypt). SHOWPASS turns every mode into 0. Returns 1
// when a key was stored, 0 when the pass phrase was empty (out_key is then
// unchanged). Never fails. Callers check BATCHMODE themselves before asking.
// The typed text is wiped before it returns.
int ask_passphrase(uint8_t out_key[PASSPHRASE_KEYSIZE], int mode);

// collect_keystrokes gathers true random bits until trueRandBits reaches
// target: in a run without any terminal (no "/dev/tty", standard input not a
// terminal) silently from the operating system's source; otherwise it
// prompts on stderr and reads keystrokes in raw mode, crediting each, until
// enough are credited. When the terminal reports end of input during the
// collection the run ends with exitZAX(1) (nobody can type the rest).
// Returns 0.
int collect_keystrokes(unsigned target);

// show_progress writes one progress character on standard output and flushes.
void show_progress(char c);

// show_transfer_progress, update_transfer_progress and end_transfer_progress
// are the progress display of base/progress.h (installed at start-up). When
// the message stream is a terminal, not in quiet mode and not in filter mode,
// begin writes one line "  0%" on the message stream, updates rewrite it as
// percent and MiB/s at most five times a second, and end clears it with
// blanks and a carriage return. Otherwise they write nothing.
void show_transfer_progress(int64_t total);
void update_transfer_progress(int64_t done);
void end_transfer_progress();

// report_clock prints "t = %u, clock frequency is %u Hz\n" on the message
// stream in verbose mode.
void report_clock(uint32_t usec_per_tick);

// mpi_show_hex prints label and then r in hexadecimal on standard output, in
// groups of four digits, eight groups to a line, continuation lines indented
// by the label's length. Zero prints " 0".
void mpi_show_hex(const char *label, const unit *r);
