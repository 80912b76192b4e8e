// Configuration: the keyword table, configuration files, +keyword=value
// arguments, and the user and library directories.
//
// Settings come from the built-in defaults, then the system configuration
// file, then the user's file, then TMP from the environment, then the
// command line. All diagnostics of this module go to standard error,
// untranslated, prefixed with the file name (or "zax" for the command line).
#pragma once

#include <string>

#include "base/paths.h"

enum setting_kind { SETTING_BOOL, SETTING_NUMBER, SETTING_STRING };

constexpr int NUM_SETTINGS = 31;         // keywords accepted on the command line
constexpr int NUM_FILE_SETTINGS = 28;    // keywords accepted in a file (up to UNKNOWN_CERTS)
constexpr size_t CONFIG_LINE_MAX = 101;  // characters kept of a file line
constexpr size_t CONFIG_WORD_MAX = 100;  // characters of a keyword or value word

// Indexes into setting_keywords.
enum setting_index {
  ARMOR,
  COMPRESS,
  SHOWPASS,
  KEEPBINARY,
  LANGUAGE,
  MYNAME,
  TEXTMODE,
  TMP,
  TZFIX,
  VERBOSE,
  BAKRING,
  ARMORLINES,
  COMPLETES_NEEDED,
  MARGINALS_NEEDED,
  PAGER,
  CERT_DEPTH,
  CHARSET,
  CLEARSIG,
  ENCRYPTTOSELF,
  INTERACTIVE,
  PUBRING,
  SECRING,
  RANDSEED,
  COMMENT,
  AUTOSIGN,
  LEGAL_KLUDGE,
  MYETSID,
  UNKNOWN_CERTS,
  BATCHMODE,
  FORCE,
  MAKERANDOM
};

extern const char *const setting_keywords[NUM_SETTINGS];
extern const setting_kind setting_kinds[NUM_SETTINGS];

// config_context is the state of one configuration source while it is read:
// message prefix, line number (0 for the command line), error count, the
// failed flag of the current line, the keyword as typed and the parsed value.
struct config_context {
  std::string prefix;        // file name without directory, or "zax"
  int line = 0;              // current line number; 0 for the command line
  int errors = 0;            // errors counted so far
  bool line_failed = false;  // the current line's value was bad
  std::string typed;         // the keyword (or value word) as typed, for messages
  bool flag = false;         // parsed boolean
  long long number = 0;      // parsed number
  std::string text;          // parsed string
};

// read_config_file reads the configuration file at path and applies its
// settings (only the first 28 keywords). Returns 0 when it was read without
// errors or could not be opened ("Cannot open configuration file" is printed),
// -1 when errors were counted (after the summary line). Reading stops after
// the third error.
int read_config_file(const char *path);

// setting_from_argument applies one command-line setting; text is what follows
// the '+' ("keyword=value" or a boolean keyword alone, meaning ON). The keyword
// part of text is upper-cased in place. String values longer than 100
// characters are refused. Returns 0, or -1 after printing the error.
int setting_from_argument(char *text);

// lookup_keyword finds the first len characters of word in table (size
// entries): an exact match, else the only entry it is a prefix of. Upper-cases
// those characters of word in place and remembers them as typed in ctx.
// Returns the index, or -1 after printing "unknown keyword" or "is ambiguous".
int lookup_keyword(config_context *ctx, char *word, size_t len, const char *const *table, int size);

// parse_setting parses the value part of a line (text starting right after the
// keyword) as kind into ctx. Returns 0, or -1 after printing the error; the
// error also sets ctx->line_failed and counts in ctx->errors.
int parse_setting(config_context *ctx, char *text, setting_kind kind);

// apply_setting stores the value parsed into ctx for setting index, with the
// clamping and side effects of that keyword; does nothing when
// ctx->line_failed is set.
void apply_setting(const config_context *ctx, int index);

// build_lib_path returns ZAX_LIB_DIR + name when that file exists, else
// build_user_path(name).
std::string build_lib_path(const char *name);

// load_configuration reads the system file, sets the default PUBRING, SECRING,
// RANDSEED (in the user directory) and clears MYNAME, then reads the user's
// file, printing "\aNo configuration file found.\n" when there is none at
// all. Returns 0, or -1 when the user's file had errors (the caller ends with
// code 5).
int load_configuration();
