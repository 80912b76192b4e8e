// Key lookup by key ID or user ID, and secret-key unlocking.
#include "keys/lookup.h"

bool match_user_id(const char *, const char *, const unit *) {
  return false;
}

int getpublickey(int, std::string &, int64_t *, int *, const uint8_t *, uint32_t *, uint16_t *,
                 char *, unit *, unit *, int64_t *) {
  return -1;
}

int find_secret_key(int, const char *, const uint8_t *, uint32_t *, uint16_t *, uint8_t *, int *,
                    char *, unit *, unit *, unit *, unit *, unit *, unit *) {
  return -1;
}

int find_user_id(const char *, int64_t, const char *, int64_t *, int *, bool) {
  return -1;
}

int find_signature_by_signer(const char *, int64_t, const uint8_t *, uint32_t *, int64_t *, int *) {
  return -1;
}
