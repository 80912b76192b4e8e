// RSA operations with PKCS #1 version 1.5 style block formats.
//
// k is the modulus' length in bytes, (bits of n + 7) / 8. The caller sets
// working_precision to the modulus' size (or larger) before calling. Keys are
// rsa_key records (crypto/rsa_key.h); the secret operations need one whose
// secret part was loaded and prepared (has_secret), and use the Chinese
// remainder theorem with the record's dp, dq and u = p^-1 mod q; p may be
// above or below q. Nothing here prints: callers turn the codes below into
// their messages (rsa_failure_message gives the text of the key faults).
#pragma once

#include <cstdint>

#include "crypto/mpi.h"
#include "crypto/rsa_key.h"

// Result codes of the operations.
constexpr int RSA_FAILED = -1;             // an exponentiation failed
constexpr int RSA_TOO_LONG = -4;           // data too long for the modulus
constexpr int RSA_BAD_PREFIX = -7;         // wrong DigestInfo prefix (or old layout, first byte)
constexpr int RSA_BAD_BLOCK = -9;          // malformed block
constexpr int RSA_INCONSISTENT_KEY = -10;  // no secret part, p q != n, or a prime below 128 bits
constexpr int RSA_CHECK_FAILED = -11;      // the secret result did not pass the public check

// The MD5 DigestInfo prefix that the signature block carries before the digest.
extern const uint8_t RSA_MD5_PREFIX[18];

// rsa_failure_message returns the (untranslated) message for a key fault:
// "\n\aMathematically inconsistent key. Private key files modified?\n" for
// RSA_INCONSISTENT_KEY, "\n\aDecryption check failed. Private key files
// modified?\n" for RSA_CHECK_FAILED; null for every other code.
const char *rsa_failure_message(int code);

// rsa_public_encrypt builds a type-2 block (0x00 0x02, non-zero random
// padding from seededRandByte, 0x00, data) and sets out = block^e mod n.
// Returns 0; RSA_TOO_LONG when len > k - 4; RSA_FAILED when the
// exponentiation fails. The block is wiped.
int rsa_public_encrypt(unit *out, const uint8_t *data, int len, const rsa_key &key);

// rsa_private_encrypt checks that p * q = n and both primes have at least 128
// bits, builds a type-1 block (0x00 0x01, 0xFF padding, 0x00, the MD5 prefix,
// data) and sets out = block^d mod n by the Chinese remainder theorem on a
// blinded block (a blinding value from the random pool), then checks the
// result with the public exponent. Returns 0;
// RSA_INCONSISTENT_KEY (checked first); RSA_TOO_LONG when len > k - 21;
// RSA_FAILED when an exponentiation fails or no blinding value could be
// drawn; RSA_CHECK_FAILED when the result
// does not give back the block. On every failure out holds no signature.
int rsa_private_encrypt(unit *out, const uint8_t *data, int len, const rsa_key &key);

// rsa_public_decrypt recovers the data of a signature block: block =
// sig^e mod n, then checks the layout (standard, or the old layout with the
// data first and 0x01 last) and removes the MD5 prefix. Copies the data (at
// most k - 3 bytes) to out and returns its length; RSA_FAILED when the
// exponentiation fails; RSA_BAD_BLOCK for a malformed block; RSA_BAD_PREFIX
// for a wrong DigestInfo prefix or an old layout block not starting with 0x01.
int rsa_public_decrypt(uint8_t *out, const unit *sig, const rsa_key &key);

// rsa_private_decrypt recovers the data of a type-2 block (standard, or the
// old layout with the data first and 0x02 last) encrypted to the key. The
// input (reduced mod n) is blinded with r^e for a fresh random r from the
// random pool, raised to d by the Chinese remainder theorem, checked with the
// public exponent and unblinded with r^-1. Copies the data (at most k - 3
// bytes) to out and returns its length; RSA_INCONSISTENT_KEY without a secret
// part; RSA_FAILED when an exponentiation fails or no blinding value could be
// drawn; RSA_CHECK_FAILED when the result does not pass the check;
// RSA_BAD_BLOCK for a malformed block or one without data. Every work buffer
// is wiped.
int rsa_private_decrypt(uint8_t *out, const unit *block, const rsa_key &key);
