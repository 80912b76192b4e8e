// Key certification: signatures by one key over another key's key packet and
// one of its user IDs, inserted into a public keyring in place.
//
// A certification is placed as the first signature of the user ID (directly
// after the user ID's trust packet, or after the user ID when it has none),
// followed by the trust packet 0xC7. The keyring is rewritten through a
// scratch file in the scratch directory and replaced with its ".bak" backup
// kept; on any failure the keyring is left unchanged.
#pragma once

#include <cstdint>

// add_certification certifies the user ID of the key at keypos (keylen bytes
// of key packet: CTB, length field and body) in keyring. user_id is the
// NUL-terminated text of the user ID (found inside the key by a case-folded
// substring search); the signed material is the key packet followed by that
// user ID's text as stored. signer_keyid (8 bytes) is the key ID whose
// existing certification of this user ID makes the call refuse; the secret
// key that signs is found in the secret keyring by signer_search. With
// non_interactive set nothing is asked, the class is 0x10 and remembered
// pass phrases are tried; otherwise the user confirms, chooses the
// identification level (classes 0x10-0x13) and must type the pass phrase.
// Returns 0 after "\nKey signature certificate added.\n", or -1 after the
// message of the failing step.
int add_certification(const char *keyring, int64_t keypos, int keylen, const char *user_id,
                      const uint8_t *signer_keyid, const char *signer_search, bool non_interactive);

// certification_class_for_answer returns the certification class for the
// answer to the identification question: "1" 0x11, "2" 0x12, "3" 0x13, any
// other answer (also empty) 0x10. Only the first character counts.
uint8_t certification_class_for_answer(const char *answer);

// certify_key certifies the key found by search on keyring with the user's
// key found in the secret keyring by signer_search (empty: its first key).
// The signer must be on keyring too; an encryption-only signer stands for
// the key whose user ID reads "SIGN" instead of its first "ENCR". The key is
// displayed with its fingerprint (revoked keys are refused), then
// add_certification runs with BATCHMODE as the non-interactive flag.
// Returns 0, or -1 after the failing step's message.
int certify_key(const char *search, const char *signer_search, const char *keyring);

// add_certification_revocation revokes the signer's certification of the
// user ID (arguments as add_certification): a class 0x30 signature with
// trust byte 0 goes where a certification would, and the signer's
// certification with its trust packet leaves the ring. Interactively the
// user must confirm. Returns 0 after "\nKey signature certificate
// revoked.\n", or -1 ("\n\aKey is not signed by user '%s'.\n" when there is
// no certification by the signer).
int add_certification_revocation(const char *keyring, int64_t keypos, int keylen,
                                 const char *user_id, const uint8_t *signer_keyid,
                                 const char *signer_search, bool non_interactive);

// revoke_certification finds the signer and the key as certify_key does and
// revokes the signer's certification of the key's matching user ID.
// Returns 0 or -1.
int revoke_certification(const char *search, const char *signer_search, const char *keyring);

// make_compromise_certificate revokes the user's key with key ID keyid (8
// bytes) on keyring: a class 0x20 signature by the key itself over its key
// packet, placed after the key's trust packet. The secret key is unlocked
// (pass phrase asked when needed) and must match the public key. A key
// that already carries its verified certificate is refused ("This key has
// already been revoked.\n"); a signature in that place that is not one is
// replaced. Returns 0 after "\nKey compromise certificate created.\n", or -1.
int make_compromise_certificate(const uint8_t *keyid, const char *keyring);
