// Key-ID index of a keyring: for every key ID, where the key lies that a
// lookup by that key ID finds, so that a run which looks up many keys (the
// keyring check looks up the signer of every certification) reads the ring
// once instead of once per lookup. Only positions are kept, never key
// material.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "fileio/fileio.h"
#include "keys/lookup.h"

// key_index maps key IDs to key packet positions.
struct key_index {
  // Key ID (its 8 bytes as one number) to the position of the key packet.
  std::unordered_map<uint64_t, int64_t> pos;
  // Positions of the key packets of an unsupported format, in ring order: a
  // lookup reads them on its way and says so each time.
  std::vector<int64_t> unsupported;
  // The reader error that ended the scan (KR_BAD_CTB, KR_BAD_LENGTH,
  // KR_NEED_PASS), or 0 when the scan reached the end of the ring.
  int stop = 0;
  // The ring the index was built from, and a stream on it for the lookups
  // (a small window: lookups jump about the ring).
  std::string keyring;
  file_ptr ring;
  bool built = false;
};

// build_key_index scans the keyring named keyring (".zax" added when no
// such file exists, as a lookup does) from its start the way a lookup by key
// ID reads it and records, for every key ID, the first readable key with
// that key ID that has a user ID (a later key with the same key ID is never
// found by a lookup, and neither is a key without a user ID: the search goes
// on to the next key with the key ID). A packet that would stop a lookup
// ends the scan, with its code in stop. The index keeps a stream open on the
// ring for find_key_indexed; it is built (built set) even when the file
// cannot be opened, and then finds nothing. Returns 0, or -1 when the file
// cannot be opened.
int build_key_index(const char *keyring, key_index *out);

// key_index_find returns the position of the key with key ID keyid (8
// bytes), or -1 when the index has none.
int64_t key_index_find(const key_index &index, const uint8_t *keyid);

// find_key_indexed finds the key with key ID keyid (8 bytes) in the ring of
// index (build_key_index first) and reads it exactly as getpublickey(flags,
// keyring, keyid, nullptr, out) would on the same ring, without reading the
// ring again: flags may hold LOOKUP_QUIET and LOOKUP_REVOKED_ERROR (no other
// flag is supported); the verbose search line, the messages (a damaged ring,
// each key of an unsupported format read on the way) and the results are
// those of getpublickey, except that a keyring that
// cannot be opened is reported as not found (-1) without a message or a
// request for another file. Sets the working precision as getpublickey does.
int find_key_indexed(int flags, key_index &index, const uint8_t *keyid, found_key *out);
