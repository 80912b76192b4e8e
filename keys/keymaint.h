// Key display and the user lookup: show_key (the key display used by
// lookups, checks and adding), finding a key by ID in an open ring, and the
// table that names the signer of a certification by its key ID, with its
// keyring registry and string pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// show_key flags (combinable).
constexpr int SHOW_TRUST = 1;        // owner-trust and validity sentences
constexpr int SHOW_SIGNATURES = 2;   // certifications under each user ID
constexpr int SHOW_FINGERPRINT = 4;  // the key's fingerprint
constexpr int SHOW_ONE_LINE = 8;     // the one-line listing form
constexpr int SHOW_UPDATED_ID = 16;  // only the "Updated keyID" line

// Most keyrings registered for the user lookup at once.
constexpr int MAXKR = 8;

// Largest string the string pool stores (with its terminator).
constexpr size_t STR_POOL_BLOCK = 4000;

// show_key displays the key whose packet begins at pos of ring on out (the
// message stream for lookups). The stream position and the working precision
// are restored. Returns 0; -1 when the key has no user ID (warning printed);
// or a reader error.
int show_key(FILE *out, FILE *ring, int64_t pos, int flags);

// find_key_by_id rewinds ring and finds the key packet with key ID keyid (8
// bytes); the stream is left at its CTB. Returns its position, or KR_EOF
// (not found), KR_BAD_CTB or KR_BAD_LENGTH.
int64_t find_key_by_id(FILE *ring, const uint8_t *keyid);

// show_signer prints on out the first user ID of the key with key ID keyid
// in ring ("%s\n"), or "(KeyID: %s)\n"; the position is restored.
void show_signer(FILE *out, FILE *ring, const uint8_t *keyid);

// setkrent registers a keyring (null: PUBRING) for the user lookup, unless
// that exact name is registered already. At most MAXKR names.
void setkrent(const char *keyring);

// build_user_lookup fills the lookup table from the registered keyrings: the
// first user ID after each key, first keyring first.
void build_user_lookup();

// lookup_user_name returns the user ID of the key with key ID keyid (8
// bytes), or null. Without a table the registered keyrings are searched (the
// result is then in a static buffer, valid until the next call).
const char *lookup_user_name(const uint8_t *keyid);

// close_user_lookup releases the table, the registry and the string pool.
void close_user_lookup();

// pool_alloc carves n bytes (at most 4000) out of the blocks that
// close_user_lookup releases; records of a maintenance run live there too.
// Returns null only for n above 4000 (exhaustion ends the process).
void *pool_alloc(size_t n);

// store_str copies s into the string pool and returns the copy, valid until
// close_user_lookup; null (with a message on stderr) when s needs more than
// 4000 bytes with its terminator.
char *store_str(const char *s);

// ---- trust maintenance ------------------------------------------------------
// new_keyids holds count key IDs of KEYFRAGSIZE (8) bytes each, the keys just
// added (null when count is 0).

// maint_update runs one maintenance pass over keyring in update mode (no
// trace, not check-only), after keys were added, certified, removed or
// edited. Returns as maint_final.
int maint_update(const char *keyring, const uint8_t *new_keyids, size_t count);

// maint_final runs one maintenance pass over keyring with the current flags:
// own keys are confirmed against the secret keyring, certification chains
// are followed out from them up to CERT_DEPTH, owner trust is asked where it
// is needed and the trust bytes are rewritten in place. Returns the number
// of trust bytes changed (with check-only: that differ) plus the questions
// deferred; -1 when the keyring cannot be opened, a key occurs twice or the
// file changed under the run; -7 when a record lacks its trust packet; -2 or
// -3 when the keyring cannot be parsed.
int maint_final(const char *keyring, const uint8_t *new_keyids, size_t count);

// verify_ring_trust is the maintenance of the keyring check: mode bit 1
// never offers to update, bit 2 traces the chains. Returns as maint_final.
int verify_ring_trust(const char *keyring, int mode);

// list_trust prints the owner trust and validity of every key and user ID
// of keyring. Returns 0; -1 cannot open; -7 a record lacks its trust packet;
// -2 or -3 parse error.
int list_trust(const char *keyring);

// ask_owner_trust asks how far the owner of the key with the user ID text is
// trusted to certify other keys and returns the owner trust value (0 to 7);
// key_trust is the key's current trust byte.
int ask_owner_trust(const char *user_id, uint8_t key_trust);
