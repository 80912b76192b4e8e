// Key generation: the -kg command, which makes a new RSA key pair and puts
// it at the front of both keyrings, and the two writers that keyring updates
// share: make_key_file (one key packet with one user ID in a file) and
// insert_key_file (splicing such a file into a keyring).
#pragma once

#include <cstdint>

#include "crypto/idea.h"
#include "crypto/mpi.h"
#include "crypto/rsa_key.h"

// Key sizes of the menu answers, and the limits any typed size is clamped to.
constexpr int KEYGEN_MIN_BITS = 384;
constexpr int KEYGEN_MAX_BITS = 8192;

// keygen_size_bits converts a size answer to modulus bits: "1" 1024, "2"
// 1535, "3" 2048, any other number from the leading decimal digits clamped
// to 384..8192. Returns -1 for null, empty, 0 or text not starting with a
// digit.
int keygen_size_bits(const char *text);

// keygen_certify_fn certifies a user ID of a key in a keyring with the key
// found by signer_search, without asking (add_certification of
// message/certify.h, which the caller passes: certification is a message
// operation above this layer). Returns 0, or -1 after its message.
using keygen_certify_fn = int (*)(const char *keyring, int64_t keypos, int keylen,
                                  const char *user_id, const uint8_t *signer_keyid,
                                  const char *signer_search, bool non_interactive);

// dokeygen runs the key-generation command. size_text: the size argument, or
// null/"" to show the size menu; exp_text: the exponent-size argument (null
// or not a number: 0); user_id: the user ID to use (-u), or null to ask for
// one; numbers: the four further command-line numbers, passed on unused (may
// be null). Talks to the user on the terminal (size, user ID, pass phrase
// twice, keystrokes). Returns 0 when both keyrings (SECRING, PUBRING) were
// updated, -1 otherwise (after its message, if any). With AUTOSIGN on (and
// certify not null) the new key is certified through certify with the user's
// signing key; the outcome of that does not change the result.
int dokeygen(const char *size_text, const char *exp_text, const char *user_id,
             keygen_certify_fn certify, const int *numbers = nullptr);

// make_key_file writes a key file: with secret set, the secret key packet
// (components encrypted through cfb when cfb is not null, after 8 fresh
// random bytes) and the user ID packet; otherwise the public key packet, the
// trust packet 0x87, the user ID packet and the trust packet 3. counted_uid
// is the user ID as a counted string. The working precision must cover n.
// Returns 0; -1 after "\n\aUnable to create key file '%s'.\n" when the file
// cannot be created, or after the write-error message (the file may then be
// incomplete). In verbose mode prints "%d-bit %s key written to file '%s'.\n".
int make_key_file(const char *path, cfb_context *cfb, uint32_t created, uint16_t validity,
                  const char *counted_uid, const rsa_key &key, bool secret);

// insert_key_file builds, beside keyring, a new keyring from the keyring's
// bytes before pos, the first insert_len bytes of the key file (-1: all of
// it) and the keyring from pos + drop_len to its end, and replaces keyring
// with it (the old one kept as ".bak"). The scratch file is wiped when
// removed. Returns 0, or -1 (keyring unchanged) when a file cannot be opened
// or created, pos or drop_len lie beyond the keyring's end, or a write fails.
int insert_key_file(const char *key_file, const char *keyring, int64_t pos, int64_t drop_len,
                    int64_t insert_len);
