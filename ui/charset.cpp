#include "ui/charset.h"

void init_charset() {}

bool charset_has_to_external() {
  return false;
}

uint8_t to_external_char(uint8_t c) {
  return c;
}

uint8_t to_internal_char(uint8_t c) {
  return c;
}

char_convert_fn to_internal_for(const char *) {
  return to_internal_char;
}

char to_lower_char(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char to_upper_char(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
