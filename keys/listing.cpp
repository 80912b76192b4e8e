// Key listings and fingerprints.
#include "keys/listing.h"

const char KEY_LIST_HEADER[] = "Type Bits/KeyID    Date       User ID\n";

int view_keyring(const char *, const char *, bool, bool) {
  return -1;
}

int list_keys(FILE *, FILE *, const char *, const char *, bool, bool, int *) {
  return -1;
}

void key_fingerprint(uint8_t *, const unit *, const unit *) {}

void print_fingerprint(FILE *, const uint8_t *, bool) {}

void show_fingerprint(const unit *, const unit *) {}
