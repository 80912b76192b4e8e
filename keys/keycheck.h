// Keyring check: verifying the key signatures stored in a public keyring
// (certifications, certification revocations, key compromise certificates),
// recording each result in the signature's trust byte, listing them with a
// status mark, and offering to remove the bad ones.
#pragma once

#include <cstdint>
#include <cstdio>

#include "keys/keysig.h"

struct key_index;

// Further results of check_key_signature (the others are in keys/keysig.h).
constexpr int KSIG_SIGNER_INVALID = -21;  // signer expired or not yet valid at the signing time
constexpr int KSIG_SIGNER_ENCRYPT = -22;  // signer's key is for encryption only
constexpr int KSIG_SIGNER_REVOKED = -23;  // signer's key is revoked

// check_key_signature verifies the key signature packet at sigpos of sf over
// the key packet at keypos of kf (keylen bytes: CTB, length field and body)
// and, unless counted_uid is null, the user ID (a counted string). The
// signer is looked up by key ID in keyring. A null counted_uid means the
// signature stands before the key's first user ID: it counts only as a
// class 0x20 certificate made by the key itself; a class 0x20 signature on a
// user ID, or a compromise certificate by another key, is a bad signature.
// out_signer_uid (256 bytes, counted string), out_timestamp and out_class
// may be null. Returns KSIG_GOOD (0) or a negative code: the KSIG_* codes of
// keys/keysig.h and above, or another negative value for an unexpected
// failure. Prints "\n\aError: Badly-formed or corrupted signature
// certificate.\n" for an unreadable packet and the unsupported-format
// message for an unknown version, class or algorithm. The working precision
// and both stream positions are restored. With index (not owned) the signer
// is found through that key-ID index of keyring (keys/keyindex.h; built on
// first use), with the same results, instead of by reading keyring.
int check_key_signature(FILE *kf, int64_t keypos, int keylen, const char *counted_uid, FILE *sf,
                        int64_t sigpos, const char *keyring, char *out_signer_uid,
                        uint32_t *out_timestamp, uint8_t *out_class, key_index *index = nullptr);

// Modes of dokeycheck.
constexpr int KEYCHECK_COMMAND = 0;  // the check command: the user IDs matching a search
constexpr int KEYCHECK_ADDED = 1;    // key adding: only signatures never verified

// dokeycheck checks the key signatures of keyring. Mode KEYCHECK_COMMAND
// lists every user ID matching search (null or empty: all) with its
// signatures; KEYCHECK_ADDED checks only the signatures not yet examined
// whose signer the user lookup can name. Each result is written into the
// signature's trust byte in place; bad signatures are offered for removal
// ("Remove bad signatures (Y/n)? ", taken without asking in BATCHMODE), which
// rewrites the keyring through a scratch file and replace_with_backup.
// Returns 0 (also when the user keeps the bad signatures), -1 when the
// keyring cannot be opened or written, or a reader error for a damaged ring.
// When removed is given, it receives the number of bad signatures taken out
// of the keyring (0 when none were found or the user kept them).
int dokeycheck(const char *search, const char *keyring, int mode, int *removed = nullptr);
