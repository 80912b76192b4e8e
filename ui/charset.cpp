/*
 * Converts single bytes between the internal and the external character set and folds ASCII
 * letters. One list of names, kCharsets, serves two routes. init_charset looks up the CHARSET
 * setting and leaves two process-wide table pointers, which to_external_char and to_internal_char
 * read on each call, so it has to run again after the setting changes. to_internal_for looks up a
 * name given by its caller and returns a function bound to that set's table, leaving the shared
 * pointers alone.
 */
#include "ui/charset.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "base/translate.h"

namespace {

#include "ui/charset_tables.inc"

// ASCII transliteration of ISO 8859-1: C1 controls become '?', the no-break
// space a space, every letter its unaccented ASCII letter.
const char ascii_translit[] =
    "???????????????????????????????? !c#$Y|P\"Ca\"~-R_o?23'u--,1o\"????"
    "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
// 128 entries and the closing NUL. A missing character would shift all later ones: 0xE9 has to
// find its 'e' at index 0x69.
static_assert(sizeof ascii_translit == 129, "128 transliterations");

uint8_t convert_none(uint8_t c) {
  return c;
}

// The table is a template argument because a plain function pointer carries no data; each table
// gets its own function.
template <const uint8_t *Table>
uint8_t convert_with(uint8_t c) {
  return c < 0x80 ? c : Table[c - 0x80];
}

// A null table means no conversion in that direction. internal_fn has to use the same table as
// to_internal, or the two routes would disagree.
struct charset_row {
  const char *name;
  const uint8_t *to_external;
  const uint8_t *to_internal;
  char_convert_fn internal_fn;  // the conversion through to_internal
};

// Compared in this order; the first match wins.
const charset_row kCharsets[] = {
    {"latin1", nullptr, nullptr, convert_none},
    {"koi8", nullptr, nullptr, convert_none},
    {"noconv", nullptr, nullptr, convert_none},
    {"cp850", latin1_to_cp850, cp850_to_latin1, convert_with<cp850_to_latin1>},
    {"cp852", latin2_to_cp852, cp852_to_latin2, convert_with<cp852_to_latin2>},
    {"cp860", latin1_to_cp860, cp860_to_latin1, convert_with<cp860_to_latin1>},
    {"cp866", koi8_to_cp866, cp866_to_koi8, convert_with<cp866_to_koi8>},
    {"alt_codes", koi8_to_cp866, cp866_to_koi8, convert_with<cp866_to_koi8>},
    {"keybcs2", latin2_to_keybcs2, keybcs2_to_latin2, convert_with<keybcs2_to_latin2>},
    {"next", latin1_to_next, next_to_latin1, convert_with<next_to_latin1>},
    {"mac", latin1_to_mac, mac_to_latin1, convert_with<mac_to_latin1>},
    {"ascii", reinterpret_cast<const uint8_t *>(ascii_translit), nullptr, convert_none},
};

const uint8_t *to_external_table = nullptr;
const uint8_t *to_internal_table = nullptr;

// default_charset is the set assumed when CHARSET is empty.
const char *default_charset() {
  return settings.language == "ru" ? "koi8" : "noconv";
}

// find_charset returns the row of the (already lower-case) name, or null
// after printing the unsupported-character-set message.
const charset_row *find_charset(const std::string &name) {
  for (const charset_row &row : kCharsets) {
    if (name == row.name) {
      return &row;
    }
  }
  std::fprintf(stderr, translate_msg("Unsupported character set: '%s'\n"), name.c_str());
  return nullptr;
}

std::string folded(const char *s) {
  std::string r(s);
  for (char &c : r) {
    c = to_lower_char(c);
  }
  return r;
}

}  // namespace

void init_charset() {
  to_external_table = nullptr;
  to_internal_table = nullptr;
  // The default is written back into the setting, so a later call finds a name there and a changed
  // LANGUAGE no longer has an effect.
  if (settings.charset.empty()) {
    settings.charset = default_charset();
  } else {
    settings.charset = folded(settings.charset.c_str());
  }
  const charset_row *row = find_charset(settings.charset);
  if (!row) {
    // Keeps the setting in step with the tables, which were cleared above and stay null.
    settings.charset = "noconv";
    return;
  }
  to_external_table = row->to_external;
  to_internal_table = row->to_internal;
}

bool charset_has_to_external() {
  return to_external_table != nullptr;
}

uint8_t to_external_char(uint8_t c) {
  // The range test comes first, since a byte below 0x80 would give a negative index.
  return (c >= 0x80 && to_external_table) ? to_external_table[c - 0x80] : c;
}

uint8_t to_internal_char(uint8_t c) {
  return (c >= 0x80 && to_internal_table) ? to_internal_table[c - 0x80] : c;
}

char_convert_fn to_internal_for(const char *charset) {
  const std::string name = (charset && *charset) ? folded(charset) : default_charset();
  const charset_row *row = find_charset(name);
  return row ? row->internal_fn : convert_none;
}

char to_lower_char(char c) {
  // Explicit ranges keep the result independent of the locale and work for negative char values.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char to_upper_char(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
