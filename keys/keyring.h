// Key records and keyring files: the key, user ID and trust packets, the
// trust bytes, user-ID options, and the readers and writers every other
// module uses on keyrings.
//
// A keyring is a plain sequence of packets: each key packet (0x99 public,
// 0x95 secret) is followed, in a public keyring, by its trust packet, an
// optional compromise certificate (class 0x20 signature, no trust packet),
// then user ID packets (0xB4), each with its trust packet and the
// certifications on it (each with its trust packet). Secret keyrings hold
// key and user ID packets only. Trust packets are always optional for
// readers; comment packets are skipped; a 0x1A byte ends the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "crypto/idea.h"
#include "crypto/mpi.h"
#include "crypto/rsa_key.h"
#include "packet/packet.h"

// ---- limits -------------------------------------------------------------

// Largest packet length a keyring reader accepts.
constexpr long MAX_KEYRING_PACKET = 6199;
// Largest user ID text; a user-ID buffer (counted or NUL-terminated) holds 256 bytes.
constexpr size_t MAX_USER_ID = 255;
constexpr size_t USER_ID_BUF_SIZE = 256;

// ---- reader result codes (shared by every keyring reader) ----------------

constexpr int KR_EOF = -1;          // end of file, CTB 0x1A, or short trust packet
constexpr int KR_BAD_CTB = -2;      // a byte that is no keyring CTB
constexpr int KR_BAD_LENGTH = -3;   // length > 6199, user ID > 255, bad trust packet
constexpr int KR_BAD_KEY = -4;      // bad key packet length or unreadable integer
constexpr int KR_NEED_PASS = -5;    // pass phrase needed, or wrong (p*q != n, checksum)
constexpr int KR_UNSUPPORTED = -6;  // unsupported version, algorithm or cipher byte
constexpr int KR_NO_TRUST = -7;     // (trust reader) no trust packet here

// ---- trust bytes ----------------------------------------------------------

// key_trust, after a key packet in a public keyring.
constexpr uint8_t OWNER_TRUST_MASK = 0x07;  // owner_trust, values below
constexpr uint8_t KEY_DISABLED = 0x20;      // disabled: skipped by user-ID lookups
constexpr uint8_t KEY_AXIOMATIC = 0x80;     // axiomatic: one of the user's own keys

constexpr uint8_t OWNER_UNDEFINED = 0;  // never asked
constexpr uint8_t OWNER_UNKNOWN = 1;    // "I don't know"
constexpr uint8_t OWNER_UNTRUSTED = 2;  // "No"
constexpr uint8_t OWNER_MARGINAL = 5;   // "Usually"
constexpr uint8_t OWNER_COMPLETE = 6;   // "Yes, always"
constexpr uint8_t OWNER_ULTIMATE = 7;   // axiomatic keys only

// user_id_trust, after a user ID packet in a public keyring.
constexpr uint8_t USER_VALIDITY_MASK = 0x03;  // validity: 0 undefined .. 3 complete
constexpr uint8_t USER_APPROVED = 0x80;       // approved for use by the user

constexpr uint8_t VALIDITY_UNDEFINED = 0;
constexpr uint8_t VALIDITY_UNTRUSTED = 1;
constexpr uint8_t VALIDITY_MARGINAL = 2;
constexpr uint8_t VALIDITY_COMPLETE = 3;

// signature_trust, after a key signature packet in a public keyring.
constexpr uint8_t SIGNER_TRUST_MASK = 0x07;  // signer_trust: owner_trust of the signer
constexpr uint8_t SIG_EXAMINED = 0x40;       // examined: verified, or signer absent
constexpr uint8_t SIG_CHAINED = 0x80;        // chained: on a chain from an axiomatic key

// Trust bytes written when records are created.
constexpr uint8_t TRUST_OWN_KEY = 0x87;      // own key (axiomatic, ultimate)
constexpr uint8_t TRUST_OWN_USER_ID = 0x03;  // user ID of an own key
constexpr uint8_t TRUST_OWN_CERT = 0xC7;     // certification made with an own key
constexpr uint8_t TRUST_OWN_REVOCATION = 0;  // revocation of a certification by the user
constexpr uint8_t TRUST_ADDED = 0;           // anything added from a key file

// ---- packet kinds -----------------------------------------------------------

// is_key_ctb is true exactly for 0x95 and 0x99.
inline bool is_key_ctb(uint8_t ctb) {
  return ctb == 0x95 || ctb == 0x99;
}
// is_signature_ctb is true for any CTB of packet type 2 (any length code).
inline bool is_signature_ctb(uint8_t ctb) {
  return (ctb & 0xFC) == 0x88;
}
// is_comment_ctb is true for any CTB of packet type 14 (0xB8-0xBB).
inline bool is_comment_ctb(uint8_t ctb) {
  return (ctb & 0xFC) == 0xB8;
}

// ---- user IDs as counted strings ---------------------------------------------

// A counted string is a length byte followed by up to 255 bytes of text (the
// user ID packet body). to_counted_string converts a NUL-terminated string of
// at most 255 bytes in place into that form (longer text is cut to 255);
// from_counted_string converts back, appending a NUL. The buffer holds 256 bytes.
void to_counted_string(char *buf);
void from_counted_string(char *buf);

// ---- readers ------------------------------------------------------------------

// What read_keyring_packet reads beyond the CTB and length (a bit set);
// whatever is not asked for is skipped.
constexpr unsigned READ_KEY_PUBLIC = 1;  // key packets: n and e (else the header only)
constexpr unsigned READ_KEY_SECRET = 2;  // key packets: also d, p, q, u (implies n and e)
constexpr unsigned READ_USER_ID = 4;     // user ID packets: the text
constexpr unsigned READ_SIGNATURE = 8;   // signature packets: signer key ID and class
constexpr unsigned READ_TRUST = 16;      // trust packets: the trust byte

// keyring_read_options says what read_keyring_packet reads: the READ_* bits
// and, for an encrypted secret key, a CFB context keyed with the pass-phrase
// key (null otherwise; ignored for keys stored in clear).
struct keyring_read_options {
  unsigned what = 0;
  cfb_context *cfb = nullptr;
};

// keyring_record is what read_keyring_packet found. Each read sets ctb and
// the fields of that packet's kind only; the fields of other kinds keep
// their values, so a walk keeps the key's fields while it reads the user IDs
// and signatures after it. The key's secret part is wiped when the record is
// destroyed.
struct keyring_record {
  uint8_t ctb = 0;
  // Key packets: created and validity always (zero when the header could
  // not be read); key.n and key.e with READ_KEY_PUBLIC (zero when the read
  // failed); the secret part with READ_KEY_SECRET (key.has_secret set, dp
  // and dq formed; for a public key packet the secret part is zero and
  // has_secret clear).
  uint32_t created = 0;
  uint16_t validity = 0;
  rsa_key key;
  // User ID packets: the user ID as a counted string (256 bytes).
  char user_id[USER_ID_BUF_SIZE] = {};
  // Signature packets: the signer's 8-byte key ID and the signature class.
  uint8_t signer_keyid[KEYFRAGSIZE] = {};
  uint8_t sig_class = 0;
  // Trust packets: the body byte.
  uint8_t trust = 0;
};

// read_keyring_packet reads the packet at the stream's position into *out
// as opts asks, reading no further into a key packet than asked. Reading n
// and e sets the working precision to its maximum, then to n's size.
// Returns 0, or a KR_* code (-1..-6) as documented above; on a failure
// inside the secret part that part is wiped.
int read_keyring_packet(FILE *f, const keyring_read_options &opts, keyring_record *out);

// skip_keyring_packet reads a CTB and its length and seeks over the body.
// Returns 0, KR_EOF, KR_BAD_CTB or KR_BAD_LENGTH.
int skip_keyring_packet(FILE *f, uint8_t *out_ctb);

// read_trust_packet reads the trust packet expected at the position. Returns
// 0 with *out_trust set; KR_EOF when fewer than 3 bytes remain; KR_BAD_LENGTH
// for a malformed trust packet or a byte with bit 7 clear; KR_NO_TRUST (the
// stream stepped back 3 bytes) when another packet begins here.
int read_trust_packet(FILE *f, uint8_t *out_trust);

// has_compromise_certificate tells whether the key packet at the position is
// followed (after its trust packet, if any) by its compromise certificate:
// 1 yes, 0 no, -1 at end of file or on a read failure. A class 0x20
// signature counts only when the key itself made it and it verifies with
// the key; any other signature there gives 0.
// The stream position is restored. Callers treat non-zero as revoked.
int has_compromise_certificate(FILE *f);

// check_user_id_options evaluates the options group of a user ID (counted
// string): now (null: the current timestamp), created (null: no date checks)
// and *io_validity (days; null: 0; an "EXPIRE:" date fills it when it was 0).
// Returns 1 encryption-only, 2 signature-only, 0 general purpose; -2 not yet
// valid, -3 expired.
int check_user_id_options(const char *counted_uid, const uint32_t *now, const uint32_t *created,
                          uint16_t *io_validity);

// user_id_options_group finds the options group of the NUL-terminated user ID
// text. Returns a pointer into text at the group's '(' (or the whole text for
// a certification-authority address), or null when there is none.
const char *user_id_options_group(const char *text);

// ---- key IDs --------------------------------------------------------------------

// modulus_keyid_string returns the 8-character printed key ID of n, in a
// static buffer that the next call overwrites.
const char *modulus_keyid_string(const unit *n);

// write_modulus_keyid writes the 8-byte key ID of n. Returns 0, -1 on a write error.
int write_modulus_keyid(const unit *n, FILE *f);

// ---- writers ----------------------------------------------------------------------

// write_trust_packet writes B0 01 trust. Returns 0, -1 on a write error.
int write_trust_packet(FILE *f, uint8_t trust);

// rewrite_trust_packet overwrites the trust packet that begins at pos (stream
// opened for update) and returns to the current position. Returns 0, -1 on
// a seek or write error.
int rewrite_trust_packet(FILE *f, uint8_t trust, int64_t pos);

// write_user_id_packet writes B4, the length byte and the text of the user ID
// given as a counted string. Returns 0, -1 on a write error.
int write_user_id_packet(FILE *f, const char *counted_uid);

// key_packet_body_length is the body length of a key packet: 12 + bytes(n) +
// bytes(e) for a public key, else 23 + bytes of n, e, d, p, q and u, plus 8
// when encrypted.
size_t key_packet_body_length(const rsa_key &key, bool secret, bool encrypted);

// write_key_packet writes one key packet in the field order of the keyring
// layout: a secret key packet when secret is set (the record must hold the
// secret part), else a public key packet. For a secret key, cfb (keyed with
// the pass-phrase key) encrypts the secret components; prefix8 must then
// hold 8 fresh random bytes (the caller draws them; they are encrypted, not
// modified). Without cfb the components are stored in clear (cipher byte
// 0). The working precision must cover n. Writes no trust packet. Returns
// 0, -1 on a write error or a body too long.
int write_key_packet(FILE *f, cfb_context *cfb, const uint8_t *prefix8, uint32_t created,
                     uint16_t validity, const rsa_key &key, bool secret);
