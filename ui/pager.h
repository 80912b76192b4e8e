// Paged output of text to the user.
//
// Text the user asked to see (decrypted display-only messages and plaintext
// shown with -m, the help files, key listings with -m) goes through here. The
// PAGER setting, or the environment variable PAGER when the setting is empty
// (at most 79 characters), names the pager: "cat" copies without paging,
// empty or "zax" means the built-in pager, anything else is a command run by
// the shell. The file name never passes through the shell's parser: the
// command runs as `sh -c 'set -f; exec $1 "$2"' sh <PAGER> <file>`, so the
// PAGER value is split into words only (no substitution, redirection or
// globbing) and the file name is one argument, whatever it contains.
//
// The built-in pager writes on standard output screens of LINES - 1 lines,
// cuts lines at COLUMNS - 1 characters and reads single keys in raw terminal
// mode: space the next screen, Enter (or 'J') the next line, 'B' back, 'Q'
// quit. Display-only ("_CONSOLE") messages always use the built-in pager and
// have their long lines wrapped instead of cut, so every character can be
// read on the screen.
#pragma once

// show_file_paged shows the text file called path. console marks display-only
// messages. Returns 0 after showing; -1 when the file cannot be opened, is
// not text (a compressed format: "\n\aFile '%s' is not a text file; cannot
// display.\n" on the message stream), its name holds a single quote while an
// external pager is chosen, or the pager cannot be started; with an external
// pager otherwise its exit status (-1 when a signal ended it).
int show_file_paged(const char *path, bool console = false);

// start_paged_output makes the message stream feed the pager from now on:
// a pipe into an external pager, or else a scratch file (wiped on removal)
// that end_paged_output shows with the built-in pager ("Just a moment..." is
// printed first). A redirection still active is ended first. Returns 0, or
// -1 (message stream unchanged) when neither could be opened.
int start_paged_output();

// end_paged_output ends a redirection of start_paged_output: closes the pipe
// and waits for the pager, or closes the scratch file, restores the message
// stream, writes a line feed on it, shows the file and removes it. Nothing
// happens when no redirection is active. Returns 0.
int end_paged_output();
