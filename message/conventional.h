// Conventional (pass-phrase) encryption, and the pieces that public-key
// encryption and decryption share with it: session keys with their random
// prefix, the compressed-then-encrypted data packet, and the IDEA stream over
// files with its check bytes.
//
// Encrypted data packet as written (CTB_CKE, type 9): CTB 0xA6, four-byte
// length (bytes after the length field), then IDEA CFB ciphertext of a 10-byte
// check block (prefix bytes 0-7, then prefix bytes 6 and 7 again), a
// resynchronisation, and the data. Readers accept CTB 0xA4 to 0xA7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t SESSION_KEY_SIZE = 24;  // 16 key bytes + 8 prefix bytes
constexpr size_t SESSION_PREFIX_OFFSET = 16;
constexpr size_t CKE_CHECK_SIZE = 10;  // enciphered check block at the start of the data
constexpr size_t MESSAGE_DIGEST_SIZE = 16;

// session_key: bytes 0-15 the IDEA key (a pass-phrase key or a random session
// key), bytes 16-23 the random prefix that starts the encrypted data. Owned by
// the caller (normally on its stack) and wiped after use.
struct session_key {
  uint8_t bytes[SESSION_KEY_SIZE];
};

// last_message_digest holds the MD5 digest of the data most recently signed
// (or, for public-key encryption, of the first 4096 plaintext bytes);
// digest_ready says whether it does. make_session_key consumes and zeroes the
// 16 bytes (digest_ready is left as it is).
extern uint8_t last_message_digest[MESSAGE_DIGEST_SIZE];
extern bool digest_ready;

// message_digest_reset zeroes last_message_digest and clears digest_ready.
// For tests.
void message_digest_reset();

// make_session_key fills rec->bytes[first..23] with random bytes (generator
// byte XOR true-random byte). The seed file is read through a CFB context
// keyed by last_message_digest (which is then zeroed); when there is no
// usable seed file "Preparing random session key..." is printed and 192 true
// random bits are collected to create one. Afterwards the seed file is
// rewritten through a context keyed by rec->bytes[0..15]. Conventional
// encryption passes first = 16 (only the prefix is random), public-key
// encryption 0.
void make_session_key(session_key *rec, size_t first);

// cke_stream runs the IDEA CFB stream keyed by rec->bytes[0..15] from in to
// out. Encrypt (decrypt false): writes the enciphered check block built from
// the prefix, then enciphers length bytes of in. Decrypt: reads and checks the
// 10-byte check block, then deciphers length - 10 bytes; a negative length
// means "to the end", which is reported as short data. Returns 0; -2 when the
// check bytes do not match (wrong key, nothing written); -3 when in is shorter
// than length says or a write falls short. The work buffer and the context are
// wiped on every path.
int cke_stream(const session_key *rec, bool decrypt, FILE *in, FILE *out, int64_t length);

// write_cke_packet writes at out's current position the CTB_CKE packet holding
// the whole of in (rewound first), deflated first into a wiping scratch file
// when compress is set (and a scratch file can be made). Returns 0, or -1 when
// the compression scratch file cannot be written, the data would exceed the
// four-byte length, or the stream fails.
int write_cke_packet(const session_key *rec, FILE *in, FILE *out, bool compress);

// idea_encryptfile encrypts infile into outfile (created or truncated) under a
// pass phrase: the first entry of pending_passphrases (which is then removed),
// else one typed twice at the terminal (never in BATCHMODE). Returns 0, or -1
// after its message (files, no pass phrase, write errors).
int idea_encryptfile(const char *infile, const char *outfile, bool compress);

// idea_decryptfile decrypts the CTB_CKE packet at the start of infile into
// outfile. Keys tried: every entry of pending_passphrases in order (the one
// that works is removed, failing ones stay), then up to two typed pass phrases
// (never in BATCHMODE). Returns 1 (outfile holds the next layer); -1 on a bad
// CTB, a file error or no pass phrase; -2 wrong pass phrase; -3 damaged or
// short data. On -2 and -3 outfile is wiped and deleted.
int idea_decryptfile(const char *infile, const char *outfile);
