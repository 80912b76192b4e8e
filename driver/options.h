// Command-line option scanning and recipient include files.
#pragma once

#include <deque>
#include <string>
#include <vector>

// The option letters of the program; a ':' follows the letters that take an
// argument.
constexpr const char ZAX_OPTIONS[] = "abcdefghiklmo:prstu:vwxz:ABCDEFGHIKLMO:PRSTU:VWX?";

// option_scanner is the position of next_option in the argument vector: the
// index of the current argument and the position inside it (1 at the start of
// each argument). optarg is the argument of the last option that took one.
struct option_scanner {
  int index = 1;
  int pos = 1;
  char *optarg = nullptr;
};

// next_option returns the next option letter of argv as described by opts:
//  -1 when the current argument is not an option (no arguments left, it does
//     not begin with '-' or '+', or it is "-" or "+"); nothing is consumed,
//     except "--", which is consumed (the caller takes the next argument as a
//     file name);
//  '+' for a "+setting" argument (consumed whole), optarg = the text after '+';
//  the letter, with optarg set for letters followed by ':' in opts (the rest
//     of the argument, or the whole next argument);
//  0 after printing "<argv0>: illegal option -- x" or "<argv0>: option
//     requires an argument -- x" on stderr.
// Letters may be grouped in one argument (-esa).
int next_option(option_scanner *sc, int argc, char **argv, const char *opts);

// expand_include_args returns the recipient list with every "-@file" entry
// (or "-@" followed by the file name as the next entry) replaced by the user
// IDs listed in that file, one per line ('#' lines and blank lines skipped,
// trailing white space removed; at most 254 characters are read at a time).
// "Including "file"..." is printed on the message stream for each file.
// list holds the entries without a terminator; *out receives the result
// followed by a null entry. The strings of new entries are appended to
// *storage (a deque, so earlier entries never move), which must outlive *out.
// Returns 0, or -1 after printing "ZAX: <error>" on stderr when a file cannot
// be opened or read (the caller ends with code 3).
int expand_include_args(const std::vector<char *> &list, std::deque<std::string> *storage,
                        std::vector<char *> *out);
