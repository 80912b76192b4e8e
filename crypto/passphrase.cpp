#include "crypto/passphrase.h"

#include <cstring>

passphrase_entry *pending_passphrases = nullptr;
passphrase_entry *known_passphrases = nullptr;

void hash_passphrase(const char *, size_t, uint8_t *out_key) {
  std::memset(out_key, 0, PASSPHRASE_KEYSIZE);
}
int ask_passphrase(uint8_t *, int) {
  return 0;
}
int add_pending_passphrase(const uint8_t *) {
  return -1;
}
int add_known_passphrase(const uint8_t *) {
  return -1;
}
int unlink_pending_passphrase(passphrase_entry *) {
  return -1;
}
int move_pending_to_known(passphrase_entry *) {
  return -1;
}
bool passphrase_is_listed(const uint8_t *) {
  return false;
}
void wipe_passphrase_lists() {}
