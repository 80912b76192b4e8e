// Terminal and keyboard input.
//
// All interactive input comes from the controlling terminal ("/dev/tty", or
// standard input when that cannot be opened) through these routines:
// single-keystroke ("raw") mode, one line with or without echo, and yes/no
// questions. While raw mode is active SIGINT and SIGTSTP restore the normal
// terminal settings before they act, and SIGCONT re-enters raw mode, so the
// user's terminal is never left without echo. Every key read for a line is
// also credited to the random pool (keystrokeCredit, crypto/random.h).
//
// Callers print the question or prompt (with its "(y/N)" or "(Y/n)" hint) on
// the message stream themselves before calling ask_yes_no or read_typed_line.
#pragma once

// tty_raw_on enters raw mode: the terminal is opened on first use ("/dev/tty";
// on failure "cannot open tty, using stdin\n" on stderr and standard input is
// used), its settings are saved, the SIGINT/SIGTSTP/SIGCONT handlers are
// installed and echo and line editing are switched off (pending input is
// discarded). When the settings cannot be read it prints "\nUnable to get
// terminal characteristics: ioctl<error>" on stderr and ends with exitZAX(1).
void tty_raw_on();

// tty_raw_off leaves raw mode: restores the saved settings (discarding keys
// typed but not read), gives SIGINT back its previous handler and SIGCONT and
// SIGTSTP their default actions.
void tty_raw_off();

// tty_restore gives the terminal back its saved settings when raw mode is
// active and leaves raw mode; otherwise it does nothing. exitZAX calls it, so
// a run ended by any signal or error never leaves the terminal without echo.
// Safe to call from a signal handler.
void tty_restore();

// tty_getc reads one byte from the terminal. Returns the byte (0-255), or 0
// when nothing could be read (end of input or an error; tty_input_ended()
// then becomes true). Interrupted reads are retried.
int tty_getc();

// tty_input_ended returns true once a read from the terminal has reported end
// of input or an error. Callers that loop on tty_getc use it to stop.
bool tty_input_ended();

// tty_available returns true when there is a terminal to talk to: "/dev/tty"
// can be opened (it is then kept as the terminal) or standard input is a
// terminal. Prints nothing. False means a run without any terminal (a script
// or cron job), where prompting cannot work.
bool tty_available();

// read_typed_line reads one line of at most n characters into buf, which must
// hold n + 1 bytes, and returns the number of characters stored (buf is
// NUL-terminated). Only printable 7-bit characters (32-126) are stored;
// backspace/delete drops the last one (a bell on an empty line); other bytes
// ring the bell. With echo the typed characters are echoed on stderr; without
// echo nothing of the line is shown (pass phrases). When n characters have
// been stored "\a*\n" is written and the line ends. When the terminal reports
// end of input or an error the line ends with what was stored so far.
// Each key read is credited to the random pool. n must be at least 0.
int read_typed_line(char *buf, int n, bool echo);

// ask_yes_no reads a yes/no answer with echo. def is 'y' or 'n'. In
// BATCHMODE nothing is read and the result is def == 'y'. The answer (at most
// 6 characters, folded to lower case) is no when it begins with the translated
// word for "n", yes when it begins with the translated word for "y", else no
// or yes by its first character 'n' or 'y'; otherwise (also when empty) the
// default.
bool ask_yes_no(char def);

// ask_yes_no_reset forgets the yes and no words, so the next ask_yes_no takes
// them from the translation again (after the language changed; tests).
void ask_yes_no_reset();

// lowercase_string folds s to lower case in place (ASCII letters only) and
// returns s.
char *lowercase_string(char *s);

// tty_set_interrupt_handler installs how a SIGINT in raw mode ends the run
// (the program entry installs stop_on_signal of driver/exit.h at start-up).
// Without one the interrupt takes its default action.
void tty_set_interrupt_handler(void (*handler)(int sig));

// tty_signal_restore is the SIGINT/SIGTSTP handler while raw mode is active:
// restores the saved settings at once, resets the signal to its default, then
// for SIGINT ends the run through the installed interrupt handler, and for any
// other signal (or SIGINT without a handler) sends it again so the process
// stops with a normal terminal.
void tty_signal_restore(int sig);

// tty_continue is the SIGCONT handler while raw mode is active: re-enters raw
// mode (when it was active) or re-installs the three handlers.
void tty_continue(int sig);
