// Reads ASCII armor back into the packet file it came from.
#include "armor/armor.h"

char armor_charset[ARMOR_LINE_BUF];
bool apply_armor_charset = false;

void armor_reset() {
  armor_charset[0] = 0;
  apply_armor_charset = false;
}
int radix64_decode(const char *, uint8_t *, size_t *out_len) {
  *out_len = 0;
  return -1;
}
char *read_armor_line(char *, armor_stream *) { return nullptr; }
int read_armor_headers(armor_stream *, char *, bool *) { return -1; }
bool is_armored(const char *, long) { return false; }
int de_armor_file(const char *, const char *, long *) { return 10; }
int armor_next_part_name(char *, size_t) { return -1; }
