// Key signatures: verifying a certification, a certification revocation or
// a key compromise certificate against the signer's public key. The signed
// material is the certified key packet as stored (CTB, length field and
// body), then, except for a compromise certificate, the user ID's text,
// then the class byte and the timestamp of the signature packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "crypto/rsa_key.h"
#include "packet/packet.h"

// Result codes of the verification (the keyring check prints them).
constexpr int KSIG_GOOD = 0;
constexpr int KSIG_UNKNOWN_SIGNER = -2;  // the signer's key is not at hand
constexpr int KSIG_BAD_ALGORITHM = -6;   // public-key algorithm byte not 1
constexpr int KSIG_BAD_HASH = -7;        // digest algorithm not 1, or wrong digest prefix
constexpr int KSIG_BAD_VERSION = -8;     // version, material length or class not for keys
constexpr int KSIG_MALFORMED = -9;       // block malformed or check bytes differ
constexpr int KSIG_CORRUPT = -10;        // packet unreadable or inconsistent lengths
constexpr int KSIG_BAD_SIGNATURE = -20;  // digest mismatch

// Largest body of a key signature packet.
constexpr size_t KEY_SIGNATURE_BODY_MAX = 1051;

// key_sig_fields is what the header of a key signature packet says.
struct key_sig_fields {
  uint8_t sig_class = 0;
  uint32_t timestamp = 0;
  uint8_t signer_keyid[KEYFRAGSIZE] = {};
};

// parse_key_signature reads the header fields of the whole signature packet
// sig (siglen bytes: CTB, two-byte length field, body). Returns KSIG_GOOD,
// KSIG_CORRUPT, KSIG_BAD_VERSION, KSIG_BAD_ALGORITHM or KSIG_BAD_HASH.
int parse_key_signature(const uint8_t *sig, size_t siglen, key_sig_fields *out);

// verify_key_signature checks the whole signature packet sig against the
// whole key packet keypkt and, unless uid is null, the user ID text (uidlen
// bytes), with the signer's public key (n, e). Prints nothing and restores
// the working precision. Returns KSIG_GOOD, one of the codes above, or
// RSA_FAILED when the exponentiation fails; out (may be null) receives the
// header fields whenever they could be read.
int verify_key_signature(const uint8_t *keypkt, size_t keylen, const uint8_t *uid, size_t uidlen,
                         const uint8_t *sig, size_t siglen, const rsa_key &signer,
                         key_sig_fields *out);

// read_whole_packet reads the packet that begins at pos of f (CTB, length
// field, body; at most max bytes) into buf. Returns its length, or -1 when
// it cannot be read or is longer than max. The stream position is left
// after the packet.
long read_whole_packet(FILE *f, int64_t pos, uint8_t *buf, size_t max);

// verify_compromise_certificate tells whether the signature packet at
// sigpos of f is a valid compromise certificate for the key packet at keypos
// of f: class 0x20, made by that key itself and verified with it. Returns 1
// yes, 0 no. The stream position and the working precision are restored.
int verify_compromise_certificate(FILE *f, int64_t keypos, int64_t sigpos);
