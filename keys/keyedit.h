// Keyring editing: removing keys, user IDs and certifications, extracting
// keys into key files, editing one's own key or the owner trust of another,
// disabling, re-enabling and revoking keys. Every change except a trust byte
// is written into a scratch file beside the keyring and replaces it with
// replace_with_backup (the old ring kept as ".bak"); every change to a
// public keyring's records is followed by trust maintenance before the ring
// is replaced. Trust bytes are rewritten in place.
#pragma once

#include <cstdint>
#include <string>

#include "keys/keygen.h"

// remove_key removes the key found by search from keyring (".zax" added
// when it has no extension), or one of its user IDs, after the questions.
// default_ring tells that keyring is the default one: only then is the
// secret key with the removed key's key ID offered for removal too. Returns
// 0 (also when the key is not found), -1 on failure or when the user
// declines.
int remove_key(const char *search, const char *keyring, bool default_ring);

// remove_signatures asks, for each signature on the user ID matching search,
// whether to remove it. Returns 0 (also when nothing was found or removed),
// -1 on failure.
int remove_signatures(const char *search, const char *keyring);

// key_armor_fn armors the key file packets into the new file armored; name is
// the key file's name for the trace, listing asks for the key listing in
// front of the key block (the armor writer with key_block_listing, which the
// caller passes: armor is a layer above this one). Returns 0, or nonzero
// after its message.
using key_armor_fn = int (*)(const char *packets, const char *armored, const char *name,
                             bool listing);

// extract_key copies the key found by search (empty or "*": every key not
// disabled) from keyring into keyfile (empty: asked for), without trust
// packets; appended when keyfile is a keyring that lacks the key; armored
// through armor (".asc", with the key listing in front of a single key) when
// armor is not null. Returns 0, 1 when the key is not found, -1 on failure.
int extract_key(const char *search, const char *keyfile, const char *keyring, key_armor_fn armor);

// edit_key edits the user's own key found by search (a new user ID, primary
// or not, a new pass phrase, ultimate trust), or the owner trust of someone
// else's key. With AUTOSIGN on, a new user ID is certified through certify
// (add_certification of message/certify.h, passed by the caller; null: not
// certified) with the key itself, and a failure of that fails the edit.
// The ring edited is keyring with ".zax" added when the name does not exist,
// or the public keyring PUBRING when keyring names a secret keyring; when
// edited is given it receives that name (also on failure, once settled), so
// that the caller maintains the ring that changed. Returns 0 or -1.
int edit_key(const char *search, const char *keyring, keygen_certify_fn certify,
             std::string *edited = nullptr);

// insert_user_id writes a new keyring with the user ID (a counted string)
// and the trust packet 3 inserted at pos, and replaces keyring. Returns 0 or -1.
int insert_user_id(const char *keyring, const char *counted_uid, int64_t pos);

// key_revoke_fn makes the compromise certificate of the user's key with key ID
// keyid (8 bytes) on keyring (make_compromise_certificate of
// message/certify.h, which the caller passes: signing is a message operation
// above this layer). Returns 0, or -1 after its message.
using key_revoke_fn = int (*)(const uint8_t *keyid, const char *keyring);

// disable_or_revoke_key offers, for the user's own key, a compromise
// certificate made through revoke (null: never offered); otherwise (or when
// declined) toggles the key's disabled bit after a question. Returns 0, -1
// on failure or when the user declines.
int disable_or_revoke_key(const char *search, const char *keyring, key_revoke_fn revoke);
