// Signature packets: the packet that carries an RSA signature over an MD5
// digest, the signature classes (document signatures, key certifications,
// compromise certificates, certification revocations), the routine that
// makes such a packet from a digest in progress and a secret key, and the
// MD5-over-file helpers that every signer and checker shares.
//
// Signature packet as written (CTB 0x89, two-byte length):
//
//   offset width field
//    0     1     CTB 0x89
//    1     2     length 21 + m (m = magnitude bytes of the signature integer)
//    3     1     version_byte()
//    4     1     length of the hashed material: 5
//    5     1     signature class
//    6     4     timestamp of signing
//   10     8     key ID of the signing key
//   18     1     public-key algorithm 1 (RSA)
//   19     1     digest algorithm 1 (MD5)
//   20     2     the first two bytes of the MD5 digest
//   22   2+m     the signature integer in file form
//
// The digest covers the signed data, then the class byte and the four
// timestamp bytes exactly as they stand at offsets 5-9.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "crypto/md5.h"
#include "crypto/mpi.h"
#include "crypto/rsa_key.h"

// Signature classes.
constexpr uint8_t SIG_BINARY_DOCUMENT = 0x00;   // the file's bytes as they are
constexpr uint8_t SIG_TEXT_DOCUMENT = 0x01;     // the file in canonical text form
constexpr uint8_t SIG_KEY_CERT_GENERIC = 0x10;  // key packet + user ID, no statement
constexpr uint8_t SIG_KEY_CERT_NO_ID = 0x11;    // no attempt made to identify the user
constexpr uint8_t SIG_KEY_CERT_CASUAL = 0x12;   // casual identification
constexpr uint8_t SIG_KEY_CERT_HEAVY = 0x13;    // heavy-duty identification
constexpr uint8_t SIG_KEY_COMPROMISE = 0x20;    // key packet alone, made by the key itself
constexpr uint8_t SIG_CERT_REVOCATION = 0x30;   // revokes the signer's certification

// Fixed part of a signature packet before the signature integer's file form.
constexpr size_t SIGNATURE_HEADER_SIZE = 22;
// Bytes a signature packet buffer must hold: header, bit count and the
// largest signature integer the working precision allows.
constexpr size_t SIGNATURE_PACKET_MAX = SIGNATURE_HEADER_SIZE + 2 + MAX_BYTE_PRECISION;
// Length of the hashed material written (class byte and timestamp).
constexpr uint8_t SIG_HASHED_LENGTH = 5;
// Timestamps at or before this (1991-01-01 08:00:00 UTC) mean a wrong clock.
constexpr uint32_t SIG_EARLIEST_CLOCK = 662716799;

// make_signature_packet finishes the digest in ctx (data already hashed) with
// the class byte and the current timestamp, stores it in last_message_digest
// (setting digest_ready), signs it with the key's secret part (the working
// precision must cover n) and writes the whole packet into out, which holds
// SIGNATURE_PACKET_MAX bytes. Prints "Just a moment..." before and "." after
// the RSA step unless quiet. Returns the packet length 24 + m; -1 for a
// modulus of 248 bits or less or a clock before 1991; -4 for a key too short
// for the digest block; -1 for a key whose secret part is inconsistent or
// whose signature fails the check with the public exponent (the signature is
// then not written); another negative RSA result otherwise (each after its
// message). ctx is wiped in every case.
int make_signature_packet(uint8_t *out, md5_context *ctx, uint8_t sig_class, const rsa_key &key);

// signfile signs the file infile with the secret key selected by signer (a
// user-ID search text; "" selects the first key of the secret keyring) and
// writes outfile (created or truncated): the signature packet, then, unless
// sig_only is set, the signed data: a literal packet (shortest length field,
// the mode byte, literal_name or no name, a zero timestamp) holding infile,
// or infile's bytes alone when packets is set (infile already is a message).
// mode 't' signs with SIG_TEXT_DOCUMENT (infile must already be canonical
// text), anything else with SIG_BINARY_DOCUMENT. A key marked for encryption
// only is replaced by the key whose user ID has "SIGN" for its first "ENCR".
// Returns 0, or -1 after the failing step's message (a key that cannot be
// found or used prints nothing of its own). Leaves the digest in
// last_message_digest; the unlocked key is wiped before the return.
int signfile(bool packets, bool sig_only, const char *signer, const char *infile,
             const char *outfile, char mode, const char *literal_name);

// md5_of_file starts ctx and hashes the whole named file in 1024-byte pieces,
// leaving ctx unfinished. Returns 0, or -1 after printing "\n\aCan't open
// file '%s'\n" when the file cannot be opened.
int md5_of_file(md5_context *ctx, const char *path);

// md5_of_stream starts ctx and hashes up to count bytes from f's current
// position (a negative count: to the end), in pieces of at most 1024 bytes,
// stopping after the first short piece. Leaves ctx unfinished. Returns 0.
int md5_of_stream(md5_context *ctx, FILE *f, int64_t count);

// md5_add_final hashes count bytes at data into ctx; when out_digest is not
// null it then finishes the digest into it (16 bytes), which wipes ctx.
void md5_add_final(md5_context *ctx, const uint8_t *data, size_t count, uint8_t *out_digest);
