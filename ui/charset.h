// Character sets and ASCII case folding.
//
// Text inside messages (text-mode literal data, clear-signed text, the
// translation file) uses an internal 8-bit character set; the CHARSET setting
// names the user's external one. init_charset chooses a pair of 128-byte
// tables for that name (entry i converts the byte 0x80 + i; bytes below 0x80
// are never converted):
//
//   latin1, koi8, noconv   no conversion
//   cp850                  ISO 8859-1 <-> code page 850, one-to-one
//   cp852                  ISO 8859-2 <-> code page 852
//   cp860                  ISO 8859-1 <-> code page 860
//   cp866, alt_codes       KOI8 <-> code page 866, one-to-one
//   keybcs2                ISO 8859-2 <-> Kamenicky
//   next                   ISO 8859-1 <-> NeXTSTEP
//   mac                    ISO 8859-1 <-> Macintosh Roman
//   ascii                  ISO 8859-1 -> ASCII transliteration (to-internal: none)
//
// Where a set lacks a character its table holds an ASCII substitute (the
// base letter of an accented letter, a look-alike sign, or '?').
#pragma once

#include <cstdint>

// init_charset selects the conversion tables for the current CHARSET and
// LANGUAGE settings. An empty CHARSET becomes "koi8" when LANGUAGE is "ru",
// else "noconv"; any other value is folded to lower case in place. A name
// that is none of the twelve prints "Unsupported character set: '%s'\n"
// (translated, stderr) and CHARSET becomes "noconv". Called at start-up,
// after a command-line CHARSET setting, and around a clear-signed text that
// names its own set.
void init_charset();

// charset_has_to_external is true when a to-external conversion table is set
// (text shown to the user must then be converted).
bool charset_has_to_external();

// to_external_char and to_internal_char convert one byte between the internal
// and the external character set; bytes below 0x80, and every byte while no
// table is set, are returned unchanged.
uint8_t to_external_char(uint8_t c);
uint8_t to_internal_char(uint8_t c);

// char_convert_fn converts one byte between character sets.
using char_convert_fn = uint8_t (*)(uint8_t c);

// to_internal_for returns the conversion from the character set called
// charset (a CHARSET value, or the value of an armor's "Charset" header; any
// letter case; "" stands for the default of init_charset) to the internal
// one, without changing the process-wide choice of init_charset. A set
// without a to-internal table gives a function that converts nothing; an
// unknown name prints the unsupported-character-set message (as
// init_charset) and converts nothing. The result is never null.
char_convert_fn to_internal_for(const char *charset);

// to_lower_char and to_upper_char fold the ASCII letters A-Z / a-z; every other
// byte (accented letters included) is returned unchanged.
char to_lower_char(char c);
char to_upper_char(char c);
