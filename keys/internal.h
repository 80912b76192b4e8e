// Shared by the files of keys/ only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "fileio/fileio.h"
#include "packet/packet.h"

// keyid_word is the 8-byte key ID as one number (for hashing and comparing).
inline uint64_t keyid_word(const uint8_t *keyid) {
  static_assert(KEYFRAGSIZE == sizeof(uint64_t));
  uint64_t x;
  std::memcpy(&x, keyid, sizeof x);
  return x;
}

// same_keyid tells whether two 8-byte key IDs are equal (one comparison of
// two words: the tables of a run compare key IDs constantly).
inline bool same_keyid(const uint8_t *a, const uint8_t *b) {
  return keyid_word(a) == keyid_word(b);
}

// write_trust_at writes the trust packet B0 01 trust at offset pos of the
// file open as f, with one positioned write that bypasses the stream: f's
// position and buffer are left alone, so f must hold no buffered output and
// no buffered input over pos that is read again. Returns 0, -1 on a write
// error.
int write_trust_at(FILE *f, uint8_t trust, int64_t pos);

// open_keyring_stream opens the file called name for reading as a stdio
// stream whose position queries and seeks cost no system call: it reads the
// file through its own 64 KB window (positioned reads) and keeps the file
// position itself, so the packet walks over large keyrings, which ask for
// positions and skip packet bodies constantly, stay fast. window is the
// window's size: 0 for 64 KB; a small one (with a stdio buffer of 512 bytes
// of its own, wiped with the window) suits a stream that jumps about the
// ring to read a key here and there. The result is empty when the file
// cannot be opened or is a directory.
file_ptr open_keyring_stream(const char *name, size_t window = 0);

// keyring_stream_set_release_observer installs fn to see the read window of
// every keyring stream as it is closed, after the window was wiped and just
// before its memory is freed (tests check the wipe through it); null removes
// it.
using ring_window_observer = void (*)(const uint8_t *window, size_t len);
void keyring_stream_set_release_observer(ring_window_observer fn);

// read_optional_trust reads the trust packet that may follow a record during
// a walk over a keyring. Returns true with *out_trust set when one is there.
// Otherwise the stream is left where it was, so that the walk itself meets
// whatever stands there (a malformed trust packet is then reported by
// read_keyring_packet rather than skipped with its bytes misread).
bool read_optional_trust(FILE *f, uint8_t *out_trust);

// key_type_text is the type column of a key line for a key packet's CTB:
// "pub", "sec", or "???" for anything else.
const char *key_type_text(uint8_t ctb);

// print_key_use ends a key's expiry line with what the user ID options allow
// the key (opt 2: signing only, 1: encryption only) or a plain newline.
void print_key_use(FILE *out, int opt);

// print_listed_key_line prints the key line of the key listing (type, mark,
// size, key ID, date, revoked note, user ID and the validity line when the
// key has an end date or a usage option) for a key packet with CTB ctb read
// with result status (0, KR_BAD_KEY or KR_UNSUPPORTED: "? ", zero key ID,
// no date). opt is the user ID's check_user_id_options result; end_date is
// 0 when the key has none. The disabled mark is not used.
void print_listed_key_line(FILE *out, uint8_t ctb, int status, int bits, const char *keyid,
                           uint32_t created, bool revoked, const char *uid, int opt,
                           uint32_t end_date);

// ring_file_name is keyring, or keyring with ".zax" added when no file of
// that name exists, as lookups settle the name of the ring they read.
std::string ring_file_name(const char *keyring);

struct found_key;
struct keyring_record;

// fill_found_key fills out with the key read in rec (its user ID, dates and
// key) found at keypos with keylen bytes.
void fill_found_key(found_key *out, const keyring_record &rec, int64_t keypos, int keylen);
