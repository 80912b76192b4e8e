// RSA operations with PKCS #1 version 1.5 style block formats.
//
// k is the modulus' length in bytes, (bits of n + 7) / 8. The caller sets
// working_precision to the modulus' size (or larger) before calling. All key
// components are integers of crypto/mpi.h in buffers of MAX_UNIT_PRECISION
// units. The secret operations use the Chinese remainder theorem with
// u = p^-1 mod q; p may be above or below q.
#pragma once

#include <cstdint>

#include "crypto/mpi.h"

// The MD5 DigestInfo prefix that the signature block carries before the digest.
extern const uint8_t RSA_MD5_PREFIX[18];

// rsa_public_encrypt builds a type-2 block (0x00 0x02, non-zero random
// padding from seededRandByte, 0x00, data) and sets out = block^e mod n.
// Returns 0; -4 when len > k - 4; -1 when the exponentiation fails. The block
// is wiped.
int rsa_public_encrypt(unit *out, const uint8_t *data, int len, const unit *e, const unit *n);

// rsa_private_encrypt checks that p * q = n and both primes have at least 128
// bits, builds a type-1 block (0x00 0x01, 0xFF padding, 0x00, the MD5 prefix,
// data) and sets out = block^d mod n by the Chinese remainder theorem, then
// checks the result with the public exponent. Returns 0; -4 when
// len > k - 21; -1 on an inconsistent key or failed check (printing its
// message on the message stream) or a failed exponentiation.
int rsa_private_encrypt(unit *out, const uint8_t *data, int len, const unit *e, const unit *d,
                        const unit *p, const unit *q, const unit *u, const unit *n);

// rsa_public_decrypt recovers the data of a signature block: block =
// sig^e mod n, then checks the layout (standard, or the old layout with the
// data first and 0x01 last) and removes the MD5 prefix. Copies the data (at
// most k - 3 bytes) to out and returns its length; -1 when the exponentiation
// fails; -9 for a malformed block; -7 for a wrong DigestInfo prefix or an old
// layout block not starting with 0x01.
int rsa_public_decrypt(uint8_t *out, const unit *sig, const unit *e, const unit *n);

// rsa_private_decrypt recovers the data of a type-2 block (standard, or the
// old layout with the data first and 0x02 last) encrypted to the key. Copies
// the data (at most k - 3 bytes) to out and returns its length; -1 when the
// exponentiation fails; -9 for a malformed block or one without data. Every
// work buffer is wiped.
int rsa_private_decrypt(uint8_t *out, const unit *block, const unit *d, const unit *p,
                        const unit *q, const unit *u, const unit *n);
