// Pass phrases: the conversion of a pass phrase into its 16-byte key (the MD5
// digest of its characters exactly as given, which serves as the IDEA key)
// and the two process-wide lists of keys. The prompt that asks for a pass
// phrase is ask_passphrase (ui/console.h).
//
// No list ever holds pass-phrase text, only keys. Every key in both lists is
// wiped by wipe_passphrase_lists, which the exit routine calls.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int PASSPHRASE_KEYSIZE = 16;  // bytes of a pass-phrase key
constexpr int MAXPASSPHRASE = 253;      // characters read for one pass phrase

// One list entry: a link to the next entry and one pass-phrase key.
struct passphrase_entry {
  passphrase_entry *next;
  uint8_t key[PASSPHRASE_KEYSIZE];
};

// pending_passphrases holds keys supplied before any prompt (one per -z
// option in command-line order, then the ZAXPASSFD line), appended at the
// tail. A consumer may remove the entry it used.
extern passphrase_entry *pending_passphrases;

// known_passphrases holds keys known or assumed to be good (ZAXPASS, every
// pass phrase that unlocked a secret key, the pass phrase of a new key pair).
// New entries go to the front; entries stay until exit.
extern passphrase_entry *known_passphrases;

// hash_passphrase stores in out_key the pass-phrase key of len bytes of text:
// the MD5 digest of exactly those bytes (no terminator, no newline, no
// conversion or trimming).
void hash_passphrase(const char *text, size_t len, uint8_t out_key[PASSPHRASE_KEYSIZE]);

// add_pending_passphrase appends a copy of key at the tail of
// pending_passphrases. Returns 0, or -1 when no entry could be allocated
// (the key is then not remembered).
int add_pending_passphrase(const uint8_t key[PASSPHRASE_KEYSIZE]);

// add_known_passphrase pushes a copy of key on the front of
// known_passphrases. Returns 0, or -1 when no entry could be allocated.
int add_known_passphrase(const uint8_t key[PASSPHRASE_KEYSIZE]);

// unlink_pending_passphrase removes entry from pending_passphrases, wipes its
// key and frees it. Returns 0, or -1 when entry is not in the list (nothing
// changes then).
int unlink_pending_passphrase(passphrase_entry *entry);

// move_pending_to_known moves entry from pending_passphrases to the front of
// known_passphrases (the key that worked to unlock a secret key). Returns 0,
// or -1 when entry is not in pending_passphrases.
int move_pending_to_known(passphrase_entry *entry);

// passphrase_is_listed returns true when key equals the key of an entry of
// either list (compared in constant time per entry).
bool passphrase_is_listed(const uint8_t key[PASSPHRASE_KEYSIZE]);

// wipe_passphrase_lists overwrites the key of every entry of both lists with
// zeros, frees the entries and leaves both lists empty. Called at exit.
void wipe_passphrase_lists();

// wipe_passphrase_keys overwrites the key of every entry of both lists with
// zeros in place (pending_passphrases first), without freeing or unlinking
// anything. Uses no library call, so a signal handler may call it.
void wipe_passphrase_keys();
