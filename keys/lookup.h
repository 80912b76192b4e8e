// Key lookup: finding a key in a keyring by key ID or by a user-ID search
// text, unlocking a secret key with a pass phrase, and finding a user ID or
// a certification inside a key already located.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/mpi.h"
#include "crypto/rsa_key.h"
#include "keys/keyring.h"

// Lookup flags (a bit set).
constexpr int LOOKUP_QUIET = 1;              // no messages, no request for another file
constexpr int LOOKUP_SHOW = 2;               // display the key found (show_key)
constexpr int LOOKUP_CHECK_REVOKED = 4;      // refuse revoked keys, search on after them
constexpr int LOOKUP_INCLUDE_DISABLED = 8;   // user-ID searches also consider disabled keys
constexpr int LOOKUP_TYPED_PASSPHRASE = 16;  // find_secret_key: ask at once, skip remembered keys
constexpr int LOOKUP_SECRET_PROMPT = 32;     // "Enter secret key filename: " when asking
constexpr int LOOKUP_REVOKED_ERROR = 64;     // return a revoked key with KR_REVOKED
constexpr int LOOKUP_WHOLE_USER_ID = 128;    // user-ID searches compare whole user IDs (no "0x")

// Result of getpublickey for a revoked key under LOOKUP_REVOKED_ERROR.
constexpr int KR_REVOKED = -23;

// Longest keyring name the user may type when a keyring is missing.
constexpr int TYPED_KEYRING_MAX = 59;

// match_user_id tells whether the user ID text matches the search text. An
// empty or null search matches; an empty user ID does not. With n given the
// comparison is a case-folded substring search, and a search beginning "0x"
// (or "0X") compares the rest with the printed key ID of n; without n the
// case-folded strings must be equal.
bool match_user_id(const char *user_id, const char *search, const unit *n);

// found_key is what a lookup found: where the key packet lies, its header
// fields, the matching user ID and the key record (n and e; after
// find_secret_key with unlock also the secret part, prepared for the secret
// operations). The key is wiped when the record is destroyed.
struct found_key {
  int64_t keypos = 0;  // file offset of the key packet's CTB
  int keylen = 0;      // bytes of the key packet: CTB, length field and body
  uint32_t created = 0;
  uint16_t validity = 0;
  // The matching user ID as a counted string; for a key ID search the key's
  // first user ID.
  char user_id[USER_ID_BUF_SIZE] = {};
  rsa_key key;
};

// getpublickey scans keyring for the first key matching keyid (8 bytes) or,
// when keyid is null, the search text (NUL-terminated, at most 255 bytes
// used; null or empty matches every key).
//   keyring:    in/out; ".zax" is added when no such file exists; replaced by
//               a name the user types when the key or file is not found
//               (not in filter mode, BATCHMODE or with LOOKUP_QUIET).
//   out:        filled on a match (also for KR_BAD_KEY / KR_UNSUPPORTED,
//               when only the positions are valid). With
//               LOOKUP_WHOLE_USER_ID the key is not read (out->key stays
//               zero) and the whole user ID must equal the search,
//               case-folded; key ID searches ignore that flag.
//   io_resume:  null, or in: where to start; out: just after the matched user ID.
// Returns 0 found; KR_BAD_KEY or KR_UNSUPPORTED found but unusable (positions
// valid); KR_REVOKED (LOOKUP_REVOKED_ERROR); -1 not found or no such file;
// KR_BAD_CTB, KR_BAD_LENGTH, KR_NEED_PASS damaged keyring (message printed).
int getpublickey(int flags, std::string &keyring, const uint8_t *keyid, const char *search,
                 found_key *out, int64_t *io_resume = nullptr);

// find_secret_key finds a key in the secret keyring (null: SECRING) like
// getpublickey (flags | LOOKUP_SECRET_PROMPT) and, with unlock, reads its
// secret part: remembered pass phrases first (unless
// LOOKUP_TYPED_PASSPHRASE), then up to three typed ones (never in
// BATCHMODE). out_passkey (16 bytes, may be null) receives the pass-phrase
// key that worked; out_protected (may be null) is set to 1 when a pass
// phrase was needed. Without unlock only the public part is read and no
// pass phrase is asked for. Returns 0; -5 no working pass phrase; -1
// failure (also: the key found is a public key); other getpublickey results
// unchanged. The secret part lives in out->key and is wiped with it.
int find_secret_key(int flags, const char *keyring, const uint8_t *keyid, const char *search,
                    bool unlock, found_key *out, uint8_t *out_passkey = nullptr,
                    int *out_protected = nullptr);

// find_user_id finds, in the key at keypos of keyring, the user ID matching
// search (a search beginning "0x" matches the first user ID; exact: whole
// string, else substring, both case-folded). Returns 0 with its position and
// packet length; -1 not found; or a reader error.
int find_user_id(const char *keyring, int64_t keypos, const char *search, int64_t *out_uidpos,
                 int *out_uidlen, bool exact);

// find_signature_by_signer finds, among the signatures after the user ID at
// uidpos, the first one by signer_keyid (8 bytes). Returns 0 with its
// creation timestamp, position and packet length; -1 not found; or a reader
// error.
int find_signature_by_signer(const char *keyring, int64_t uidpos, const uint8_t *signer_keyid,
                             uint32_t *out_timestamp, int64_t *out_sigpos, int *out_siglen);
