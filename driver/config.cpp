/*
 * Turns "keyword = value" text, from a configuration file or a command-line argument, into fields
 * of the global settings object. Each source gets its own config_context, which carries the parsed
 * value, the error count and the failed flag from step to step. The order is fixed: lookup_keyword
 * yields an index, parse_setting reads the rest of the text as the kind listed for that index, and
 * apply_setting stores the result. Only a boolean keyword alone on the command line skips the
 * parsing step. load_configuration runs this over the configuration files and sets default paths
 * in between.
 */
#include "driver/config.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/settings.h"
#include "base/translate.h"
#include "fileio/fileio.h"
#include "ui/charset.h"

// The order must match setting_index and setting_kinds, because one index serves all three.
// Entries are upper case since lookup_keyword upper-cases the input before comparing. A new
// keyword for files must go before BATCHMODE, with both counts in the header raised.
const char *const setting_keywords[NUM_SETTINGS] = {"ARMOR",
                                                    "COMPRESS",
                                                    "SHOWPASS",
                                                    "KEEPBINARY",
                                                    "LANGUAGE",
                                                    "MYNAME",
                                                    "TEXTMODE",
                                                    "TMP",
                                                    "TZFIX",
                                                    "VERBOSE",
                                                    "BAKRING",
                                                    "ARMORLINES",
                                                    "COMPLETES_NEEDED",
                                                    "MARGINALS_NEEDED",
                                                    "PAGER",
                                                    "CERT_DEPTH",
                                                    "CHARSET",
                                                    "CLEARSIG",
                                                    "ENCRYPTTOSELF",
                                                    "INTERACTIVE",
                                                    "PUBRING",
                                                    "SECRING",
                                                    "RANDSEED",
                                                    "COMMENT",
                                                    "AUTOSIGN",
                                                    "LEGAL_KLUDGE",
                                                    "MYETSID",
                                                    "UNKNOWN_CERTS",
                                                    "BATCHMODE",
                                                    "FORCE",
                                                    "MAKERANDOM"};

// Entry i is the kind of setting_keywords[i]; index 8, for example, is TZFIX, a number.
const setting_kind setting_kinds[NUM_SETTINGS] = {
    SETTING_BOOL,   SETTING_BOOL,   SETTING_BOOL,   SETTING_BOOL,   SETTING_STRING, SETTING_STRING,
    SETTING_BOOL,   SETTING_STRING, SETTING_NUMBER, SETTING_NUMBER, SETTING_STRING, SETTING_NUMBER,
    SETTING_NUMBER, SETTING_NUMBER, SETTING_STRING, SETTING_NUMBER, SETTING_STRING, SETTING_BOOL,
    SETTING_BOOL,   SETTING_BOOL,   SETTING_STRING, SETTING_STRING, SETTING_STRING, SETTING_STRING,
    SETTING_BOOL,   SETTING_BOOL,   SETTING_STRING, SETTING_BOOL,   SETTING_BOOL,   SETTING_BOOL,
    SETTING_NUMBER};

namespace {

// The index is the truth value: parse_setting takes 1 as true.
const char *const bool_words[2] = {"OFF", "ON"};

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

char *skip_blanks(char *p) {
  while (is_blank(*p)) {
    ++p;
  }
  return p;
}

// fail marks the current line as failed and counts an error.
int fail(config_context *ctx) {
  // apply_setting does nothing while this is set, so a bad value leaves the old setting in place.
  ctx->line_failed = true;
  ++ctx->errors;
  return -1;
}

// Both limits must themselves fit in 32 bits, or the cast would change the result.
int32_t clamp32(long long v, long long lo, long long hi) {
  return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

// keyword_length is the length of the keyword at the start of text: up to the
// first blank, '=' or the end.
size_t keyword_length(const char *text) {
  size_t n = 0;
  while (text[n] && !is_blank(text[n]) && text[n] != '=') {
    ++n;
  }
  return n;
}

}  // namespace

// Counts the entries that start with the word and accepts a single one. "COMM" finds COMMENT,
// while "COM" also fits COMPRESS and COMPLETES_NEEDED and is ambiguous. An exact match returns at
// once, which lets ARMOR win although ARMORLINES starts the same way. An empty word fits every
// entry, so it too is reported as ambiguous. The size passed in matters: "MA" means
// MARGINALS_NEEDED in a file, but on the command line MAKERANDOM competes with it. Failures are
// printed here but not counted in ctx->errors.
int lookup_keyword(config_context *ctx, char *word, size_t len, const char *const *table,
                   int size) {
  ctx->typed.assign(word, len);
  for (size_t i = 0; i < len; ++i) {
    word[i] = to_upper_char(word[i]);
  }
  int candidate = -1;
  int candidates = 0;
  for (int i = 0; i < size; ++i) {
    if (std::strncmp(table[i], word, len) == 0) {
      if (std::strlen(table[i]) == len) {
        return i;
      }
      candidate = i;
      ++candidates;
    }
  }
  if (candidates == 1) {
    return candidate;
  }
  if (candidates == 0) {
    std::fprintf(stderr, "%s: unknown keyword: \"%s\"\n", ctx->prefix.c_str(), ctx->typed.c_str());
  } else {
    std::fprintf(stderr, "%s: \"%s\" is ambiguous\n", ctx->prefix.c_str(), ctx->typed.c_str());
  }
  return -1;
}

int parse_setting(config_context *ctx, char *text, setting_kind kind) {
  const bool from_file = ctx->line != 0;
  char *p = skip_blanks(text);
  if (*p != '=') {
    if (from_file) {
      std::fprintf(stderr, "%s: expected '=' in line %d\n", ctx->prefix.c_str(), ctx->line);
    } else {
      std::fprintf(stderr, "%s: expected '=' after \"%s\"\n", ctx->prefix.c_str(),
                   ctx->typed.c_str());
    }
    return fail(ctx);
  }
  p = skip_blanks(p + 1);

  if (kind == SETTING_BOOL || kind == SETTING_NUMBER) {
    size_t n = 0;
    while (p[n] && !is_blank(p[n])) {
      ++n;
    }
    if (kind == SETTING_BOOL) {
      // lookup_keyword overwrites ctx->typed with the value word, so the keyword is saved and put
      // back. "OF" is enough for OFF, but "O" is ambiguous.
      std::string keyword = ctx->typed;
      int v = lookup_keyword(ctx, p, n, bool_words, 2);
      ctx->typed = keyword;
      if (v < 0) {
        return fail(ctx);
      }
      ctx->flag = v == 1;
      return 0;
    }
    bool ok = n > 0 && n <= CONFIG_WORD_MAX;
    if (ok) {
      std::string word(p, n);
      char *end = nullptr;
      errno = 0;
      // Base 0 accepts C notation, so 0x10 is 16 and 010 is 8. The end check refuses trailing text
      // such as "12abc", and the range check is what lets apply_setting cast the number to int32_t
      // without loss.
      long long v = std::strtoll(word.c_str(), &end, 0);
      ok = errno == 0 && end == word.c_str() + word.size() && v >= INT32_MIN && v <= INT32_MAX;
      ctx->number = v;
    }
    if (!ok) {
      if (from_file) {
        std::fprintf(stderr, "%s: numeric argument expected in line %d\n", ctx->prefix.c_str(),
                     ctx->line);
      } else {
        std::fprintf(stderr, "%s: numeric argument required for \"%s\"\n", ctx->prefix.c_str(),
                     ctx->typed.c_str());
      }
      return fail(ctx);
    }
    return 0;
  }

  // String value.
  std::string value;
  // A quoted value keeps its blanks and may be empty; text after the closing quote is ignored.
  if (*p == '"') {
    const char *close = std::strchr(p + 1, '"');
    if (!close) {
      if (from_file) {
        std::fprintf(stderr, "%s: unterminated string in line %d\n", ctx->prefix.c_str(),
                     ctx->line);
      } else {
        std::fprintf(stderr, "unterminated string: '\"%s'\n", p + 1);
      }
      return fail(ctx);
    }
    value.assign(p + 1, static_cast<size_t>(close - (p + 1)));
  } else {
    // An unquoted value runs to the next quote or '#' and loses its trailing blanks, but keeps
    // inner ones: "a b  # note" gives "a b".
    size_t n = std::strcspn(p, "\"#");
    while (n > 0 && is_blank(p[n - 1])) {
      --n;
    }
    value.assign(p, n);
  }
  // A file line cannot hold a longer value; on the command line it is refused
  // rather than cut, so a path or user ID is never silently changed.
  if (value.size() > CONFIG_WORD_MAX) {
    std::fprintf(stderr, "%s: value too long for \"%s\" (at most %zu characters)\n",
                 ctx->prefix.c_str(), ctx->typed.c_str(), CONFIG_WORD_MAX);
    return fail(ctx);
  }
  ctx->text = value;
  return 0;
}

void apply_setting(const config_context *ctx, int index) {
  if (ctx->line_failed) {
    return;
  }
  const bool b = ctx->flag;
  const long long n = ctx->number;
  const std::string &s = ctx->text;
  switch (index) {
    case ARMOR:
      settings.armor = b;
      break;
    case COMPRESS:
      settings.compress = b;
      break;
    case SHOWPASS:
      settings.showpass = b;
      break;
    case KEEPBINARY:
      settings.keepbinary = b;
      break;
    case LANGUAGE:
      settings.language = s.substr(0, 15);
      break;
    case MYNAME:
      settings.myname = s;
      // The name fills an empty myetsid only, so a value set earlier by MYETSID is kept.
      if (settings.myetsid.empty()) {
        settings.myetsid = s;
      }
      break;
    case TEXTMODE:
      settings.textmode = b ? 't' : 'b';
      break;
    case TMP:
      settings.tmp = s;
      set_tmp_dir(s.c_str());
      break;
    case TZFIX:
      // Hours become seconds: -5 gives -18000. The product is computed in 64 bits and then
      // limited, so 1000000 gives INT32_MAX instead of wrapping.
      settings.tzfix = clamp32(n * 3600, INT32_MIN, INT32_MAX);
      break;
    case VERBOSE:
      // 0 or less is quiet, 1 is neither quiet nor verbose, and 2 or more is verbose.
      settings.verbose_level = static_cast<int32_t>(n);
      settings.quiet = n <= 0;
      settings.verbose = n >= 2;
      break;
    case BAKRING:
      settings.bakring = s;
      break;
    case ARMORLINES:
      settings.armorlines = static_cast<int32_t>(n);
      break;
    case COMPLETES_NEEDED:
      // Out-of-range numbers are pulled to the nearest limit without a message: 9 becomes 4 and 0
      // becomes 1.
      settings.completes_needed = clamp32(n, 1, 4);
      break;
    case MARGINALS_NEEDED:
      settings.marginals_needed = clamp32(n, 1, INT32_MAX);
      break;
    case PAGER:
      settings.pager = s;
      break;
    case CERT_DEPTH:
      settings.max_cert_depth = clamp32(n, 0, 8);
      break;
    case CHARSET:
      settings.charset = s.substr(0, 15);
      break;
    case CLEARSIG:
      settings.clearsig = b;
      break;
    case ENCRYPTTOSELF:
      settings.encrypttoself = b;
      break;
    case INTERACTIVE:
      settings.interactive = b;
      break;
    case PUBRING:
      settings.pubring = s;
      break;
    case SECRING:
      settings.secring = s;
      break;
    case RANDSEED:
      settings.randseed = s;
      break;
    case COMMENT:
      settings.comment = s;
      break;
    case AUTOSIGN:
      settings.autosign = b;
      break;
    case LEGAL_KLUDGE:
      // Only OFF has an effect; ON leaves the current value alone.
      if (!b) {
        settings.legal_kludge = false;
      }
      break;
    case MYETSID:
      settings.myetsid = s;
      break;
    case UNKNOWN_CERTS:
      settings.unknown_certs = b;
      break;
    case BATCHMODE:
      settings.batchmode = b;
      break;
    case FORCE:
      settings.force = b;
      break;
    case MAKERANDOM:
      settings.makerandom = static_cast<int32_t>(n);
      break;
    default:
      break;
  }
}

int read_config_file(const char *path) {
  config_context ctx;
  ctx.line = 1;
  ctx.prefix = file_tail(path);
  file_ptr f = file_open(path, "r");
  if (!f) {
    std::fprintf(stderr, "Cannot open configuration file %s\n", path);
    return 0;
  }
  for (;;) {
    int c;
    do {
      c = std::getc(f.get());
    } while (c == ' ' || c == '\t');
    std::string line;
    bool too_long = false;
    bool cut = false;  // a '#' ended the collected text
    int bad_pos = -1;
    while (c != EOF && c != '\n' && c != '\r' && c != 0x1A) {
      if (!cut) {
        // A '#' in first place is stored, so that the check on line[0] below can skip the whole
        // comment line. A later one ends the text, and what follows is read without any length or
        // character check.
        if (c == '#' && !line.empty()) {
          cut = true;
        } else if (line.size() >= CONFIG_LINE_MAX) {
          too_long = true;
        } else {
          // Only tabs and printable ASCII are accepted. The index of the first other character is
          // kept so that the message can put its caret under it: 3 prints three spaces, then '^'.
          if (bad_pos < 0 && c != '\t' && (c < 0x20 || c > 0x7E)) {
            bad_pos = static_cast<int>(line.size());
          }
          line.push_back(static_cast<char>(c));
        }
      }
      c = std::getc(f.get());
    }
    // A lone CR also ends a line, so a following character other than LF is pushed back for the
    // next round.
    if (c == '\r') {  // CR LF counts as one line end
      int d = std::getc(f.get());
      if (d != '\n' && d != EOF) {
        std::ungetc(d, f.get());
      }
    }
    // 0x1A ends the file just as EOF does. The flag is tested after the line is handled, so a last
    // line without a line end still counts.
    const bool last = c == EOF || c == 0x1A;
    while (!line.empty() && is_blank(line.back())) {
      line.pop_back();
    }
    if (!line.empty() && line[0] != '#') {
      if (bad_pos >= 0) {
        std::fprintf(stderr, "> %s\n  ", line.c_str());
        std::fprintf(stderr, "%*s^\n", bad_pos, "");
        std::fprintf(stderr, "%s: bad character in command on line %d\n", ctx.prefix.c_str(),
                     ctx.line);
        ++ctx.errors;
      } else if (too_long) {
        std::fprintf(stderr, "%s: line '%.30s...' too long\n", ctx.prefix.c_str(), line.c_str());
        ++ctx.errors;
      } else {
        size_t klen = keyword_length(line.data());
        // Passing the smaller count makes BATCHMODE, FORCE and MAKERANDOM unknown here. A failed
        // lookup skips the line without adding to the error count.
        int idx = lookup_keyword(&ctx, line.data(), klen, setting_keywords, NUM_FILE_SETTINGS);
        if (idx >= 0) {
          // Cleared for each line, otherwise one bad value would block all later settings; the
          // error count keeps growing.
          ctx.line_failed = false;
          parse_setting(&ctx, line.data() + klen, setting_kinds[idx]);
          apply_setting(&ctx, idx);
        }
      }
    }
    if (ctx.errors > 2) {
      break;
    }
    ++ctx.line;
    if (last) {
      break;
    }
  }
  // Settings from the good lines have already been applied and stay in force even when -1 is
  // returned.
  if (ctx.errors > 0) {
    std::fprintf(stderr, "%s: %s%d error(s) detected\n\n", path,
                 ctx.errors >= 3 ? "Maximum level of " : "", ctx.errors);
    return -1;
  }
  return 0;
}

int setting_from_argument(char *text) {
  config_context ctx;
  ctx.prefix = "zax";
  ctx.line = 0;
  size_t klen = keyword_length(text);
  int idx = lookup_keyword(&ctx, text, klen, setting_keywords, NUM_SETTINGS);
  if (idx < 0) {
    return -1;
  }
  // A number or string keyword without a value goes on to parse_setting, which refuses it for lack
  // of '='.
  if (text[klen] == '\0' && setting_kinds[idx] == SETTING_BOOL) {
    ctx.flag = true;
    apply_setting(&ctx, idx);
    return 0;
  }
  if (parse_setting(&ctx, text + klen, setting_kinds[idx]) != -1) {
    apply_setting(&ctx, idx);
  }
  return ctx.errors > 0 ? -1 : 0;
}

// The fallback path is returned without checking that it exists, so callers must test it
// themselves.
std::string build_lib_path(const char *name) {
  std::string p = std::string(ZAX_LIB_DIR) + name;
  if (file_exists(p.c_str())) {
    return p;
  }
  return build_user_path(name);
}

int load_configuration() {
  std::string sys = build_lib_path(".zaxrc");
  if (!file_exists(sys.c_str())) {
    sys = build_lib_path("config.txt");
  }
  const bool sys_found = file_exists(sys.c_str());
  if (sys_found) {
    // The result is dropped: errors here are printed but do not make load_configuration fail.
    read_config_file(sys.c_str());
  }
  // These lines must stay between the two reads. They replace what the first file set for the
  // three paths and MYNAME, while the user's file can still override them.
  settings.pubring = build_user_path("pubring.zax");
  settings.secring = build_user_path("secring.zax");
  settings.randseed = build_user_path("randseed.bin");
  settings.myname.clear();

  std::string user = build_user_path(".zaxrc");
  if (!file_exists(user.c_str())) {
    user = build_user_path("config.txt");
  }
  if (!file_exists(user.c_str())) {
    if (!sys_found) {
      std::fputs(translate_msg("\aNo configuration file found.\n"), stderr);
    }
    return 0;
  }
  return read_config_file(user.c_str()) < 0 ? -1 : 0;
}
