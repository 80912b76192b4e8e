// Public-key encryption and decryption of messages.
//
// A message for recipients starts with one session-key packet per distinct
// recipient key, then the CTB_CKE data packet (message/conventional.h)
// enciphered with the session key that every one of those packets carries.
//
// Session-key packet as written (CTB_PK_ENCRYPTED, type 1):
//
//   width  field
//   1      CTB 0x84, or 0x85 when the body has 256 bytes or more
//   1 or 2 length 12 + m (m = magnitude bytes of the encrypted integer)
//   1      version_byte()
//   8      key ID of the recipient's key
//   1      public-key algorithm 1 (RSA)
//   2+m    the encrypted integer in file form
//
// The integer is the RSA type-2 encryption of the 19-byte session key block:
// algorithm byte 1 (IDEA), the 16 key bytes, and the 16-bit big-endian byte
// checksum of the key bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "keys/lookup.h"
#include "packet/packet.h"

constexpr size_t SESSION_BLOCK_SIZE = 19;   // algorithm byte, 16 key bytes, checksum
constexpr uint8_t SESSION_CIPHER_IDEA = 1;  // conventional algorithm byte
constexpr uint8_t PK_ALGORITHM_RSA = 1;     // public-key algorithm byte

// Most session-key packets one message may carry; a message with more is
// refused before the key lookups it would cost.
constexpr int MAX_SESSION_KEY_PACKETS = 1000;

// The key IDs already given a session-key packet by one encryptfile call.
using recipient_keyids = std::vector<std::array<uint8_t, KEYFRAGSIZE>>;

// encryptfile encrypts infile (normally a literal packet or a signed
// message) into outfile (created or truncated) for the recipients: a list of
// user-ID search texts ending at a null or empty entry. When digest_ready is
// clear, last_message_digest is first set to the MD5 of infile's first 4096
// bytes; every recipient key is looked up (then, with ENCRYPTTOSELF, the
// user's own key), and only then are a session key and prefix drawn
// (make_session_key); one session-key packet is written per distinct usable
// recipient key, then the CTB_CKE packet,
// compressed first when compress is set. Recipients that cannot be used are
// skipped after their message. Returns 0; -1 when no recipient key was
// written, on a file error or when the data packet could not be written.
int encryptfile(char **recipients, const char *infile, const char *outfile, bool compress);

// One recipient key chosen for a message: the key and the search text that
// named it (for messages).
struct recipient_key {
  std::unique_ptr<found_key> key;
  std::string search;
};

// choose_recipient looks up the key that recipient selects in keyring (which
// a lookup may replace with a name the user types) and appends it to *chosen
// and its key ID to *ids, unless that key ID is in *ids already. With
// own_keyid (8 bytes, may be null) the key is looked up by that key ID
// instead of by the text. The key must pass its user ID's options (a SIGN
// key leads to the matching ENCR key), the validity check (which may ask the
// user) and have more than 248 bits. Returns 1 when the key was taken, else 0
// after the message saying why (none for a duplicate).
int choose_recipient(const char *recipient, std::string &keyring, recipient_keyids *ids,
                     std::vector<recipient_key> *chosen, const uint8_t *own_keyid = nullptr);

// write_recipient_packet writes to out the session-key packet of recipient for
// the block_len-byte session key block. Returns 1 written; 0 when the key
// cannot take the block (message printed); -1 on a write error.
int write_recipient_packet(FILE *out, const recipient_key &recipient, const uint8_t *block,
                           int block_len);

// find_own_user_id sets settings.myetsid to the user ID of the first key of
// the secret keyring and stores that key's ID in out_keyid (8 bytes).
// Returns 0; -1 when the secret keyring has no usable key (myetsid is left
// as it was).
int find_own_user_id(uint8_t *out_keyid);

// decryptfile reads the session-key packets at the start of infile, unlocks
// the first secret key of the SECRING keyring that one of them names (asking
// for its pass phrase as needed), recovers the session key and deciphers the
// CTB_CKE packet that follows into outfile (created or truncated). Without a
// matching secret key (or in verbose mode) the recipients are listed.
// Returns 1 (outfile holds the next layer); -1 on a file error, a damaged
// or unsupported packet, a wrong session key block, or when no secret key
// fits; a negative RSA result (crypto/rsa.h) when the secret operation
// fails; -2 or -3 when the data packet does not decipher (wrong check bytes,
// damaged or short data). Every failure prints its message. Every copy of
// the session key and the secret key is wiped on every path.
int decryptfile(const char *infile, const char *outfile);
