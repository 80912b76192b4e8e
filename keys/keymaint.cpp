// Key display and the user lookup table.
#include "keys/keymaint.h"

int show_key(FILE *, int64_t, int) {
  return -1;
}

int64_t find_key_by_id(FILE *, const uint8_t *) {
  return -1;
}

void show_signer(FILE *, const uint8_t *) {}

void setkrent(const char *) {}

void build_user_lookup() {}

const char *lookup_user_name(const uint8_t *) {
  return nullptr;
}

void close_user_lookup() {}

char *store_str(const char *) {
  return nullptr;
}
