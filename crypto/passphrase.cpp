/*
 * Turns pass-phrase text into MD5 keys and keeps such keys in two global singly linked lists,
 * whose nodes hold their own copy of the key. A pending node can later be dropped or moved to the
 * known list. Nodes are wiped before they are freed. Nothing here locks the lists, so threads must
 * not change them concurrently.
 */
#include "crypto/passphrase.h"

#include <cstring>
#include <new>

#include "crypto/md5.h"
#include "crypto/wipe.h"

passphrase_entry *pending_passphrases = nullptr;
passphrase_entry *known_passphrases = nullptr;

namespace {

passphrase_entry *new_entry(const uint8_t key[PASSPHRASE_KEYSIZE]) {
  passphrase_entry *e = new (std::nothrow) passphrase_entry;
  if (e) {
    e->next = nullptr;
    std::memcpy(e->key, key, PASSPHRASE_KEYSIZE);
  }
  return e;
}

void free_entry(passphrase_entry *e) {
  secure_wipe(e->key, sizeof e->key);
  delete e;
}

// unlink_entry takes entry out of *list. Returns false when it is not there.
bool unlink_entry(passphrase_entry **list, passphrase_entry *entry) {
  // p addresses the link itself, the list head or a next field, so removing the first entry needs
  // no special case.
  for (passphrase_entry **p = list; *p; p = &(*p)->next) {
    if (*p == entry) {
      *p = entry->next;
      entry->next = nullptr;
      return true;
    }
  }
  return false;
}

void free_list(passphrase_entry **list) {
  while (*list) {
    passphrase_entry *e = *list;
    *list = e->next;
    free_entry(e);
  }
}

}  // namespace

void hash_passphrase(const char *text, size_t len, uint8_t out_key[PASSPHRASE_KEYSIZE]) {
  md5_context ctx;
  md5_init(&ctx);
  // Pass phrases are at most a few hundred bytes, but feed any length whole.
  const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
  // The final call narrows len to 32 bits, so larger input is cut down first: 0x100000000 bytes
  // become one piece of 0x80000000 and a remainder of 0x80000000.
  while (len > 0xFFFFFFFFu) {
    md5_update(&ctx, p, 0x80000000u);
    p += 0x80000000u;
    len -= 0x80000000u;
  }
  md5_update(&ctx, p, uint32_t(len));
  md5_final(out_key, &ctx);
}

int add_pending_passphrase(const uint8_t key[PASSPHRASE_KEYSIZE]) {
  passphrase_entry *e = new_entry(key);
  if (!e) {
    return -1;
  }
  passphrase_entry **tail = &pending_passphrases;
  while (*tail) {
    tail = &(*tail)->next;
  }
  *tail = e;
  return 0;
}

int add_known_passphrase(const uint8_t key[PASSPHRASE_KEYSIZE]) {
  passphrase_entry *e = new_entry(key);
  if (!e) {
    return -1;
  }
  e->next = known_passphrases;
  known_passphrases = e;
  return 0;
}

int unlink_pending_passphrase(passphrase_entry *entry) {
  if (!entry || !unlink_entry(&pending_passphrases, entry)) {
    return -1;
  }
  // entry dangles after this, so a caller walking the list must read its next link beforehand.
  free_entry(entry);
  return 0;
}

int move_pending_to_known(passphrase_entry *entry) {
  if (!entry || !unlink_entry(&pending_passphrases, entry)) {
    return -1;
  }
  // The same node is relinked without allocating, and its next now leads into the known list.
  entry->next = known_passphrases;
  known_passphrases = entry;
  return 0;
}

bool passphrase_is_listed(const uint8_t key[PASSPHRASE_KEYSIZE]) {
  for (passphrase_entry *list : {known_passphrases, pending_passphrases}) {
    for (passphrase_entry *e = list; e; e = e->next) {
      if (const_time_eq(e->key, key, PASSPHRASE_KEYSIZE)) {
        return true;
      }
    }
  }
  return false;
}

void wipe_passphrase_keys() {
  for (passphrase_entry *list : {pending_passphrases, known_passphrases}) {
    for (passphrase_entry *e = list; e; e = e->next) {
      // volatile keeps the compiler from dropping these stores as dead writes.
      volatile uint8_t *k = e->key;
      for (int i = 0; i < PASSPHRASE_KEYSIZE; i++) {
        k[i] = 0;
      }
    }
  }
}

void wipe_passphrase_lists() {
  free_list(&known_passphrases);
  free_list(&pending_passphrases);
}
