// Placeholders for the trust maintenance entry points until the web-of-trust
// computation lands: they change nothing and report no change.
#include "keys/keymaint.h"

int maint_update(const char *, const uint8_t *, size_t) {
  return 0;
}

int maint_final(const char *, const uint8_t *, size_t) {
  return 0;
}

int verify_ring_trust(const char *, int) {
  return 0;
}

int list_trust(const char *) {
  return 0;
}

int ask_owner_trust(const char *, uint8_t key_trust) {
  return key_trust & 0x07;
}
