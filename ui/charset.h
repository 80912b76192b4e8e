// Character sets and ASCII case folding.
//
// Text inside messages uses an internal 8-bit character set; the CHARSET
// setting names the user's external one. This version only folds case and
// converts nothing; the conversion tables come later.
#pragma once

#include <cstdint>

// init_charset selects the conversion tables for the current CHARSET and
// LANGUAGE settings. Called at start-up and after a command-line CHARSET
// setting. Currently selects no tables.
void init_charset();

// charset_has_to_external is true when a to-external conversion table is set
// (text shown to the user must then be converted). Currently always false.
bool charset_has_to_external();

// to_external_char and to_internal_char convert one byte between the internal
// and the external character set; bytes below 0x80, and every byte while no
// table is set, are returned unchanged.
uint8_t to_external_char(uint8_t c);
uint8_t to_internal_char(uint8_t c);

// char_convert_fn converts one byte between character sets.
using char_convert_fn = uint8_t (*)(uint8_t c);

// to_internal_for returns the conversion from the character set called
// charset (a CHARSET value, or the value of an armor's "Charset" header) to
// the internal one, without changing the process-wide choice of
// init_charset. Currently no set has a table: the result converts nothing.
char_convert_fn to_internal_for(const char *charset);

// to_lower_char and to_upper_char fold the ASCII letters A-Z / a-z; every other
// byte (accented letters included) is returned unchanged.
char to_lower_char(char c);
char to_upper_char(char c);
