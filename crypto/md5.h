// MD5 message digest (RFC 1321, unchanged): signature digests, key
// fingerprints, pass-phrase keys and the mixing function of the random pool.
//
// A context lives for one computation, on its owner's stack; md5_final wipes
// it. No routine allocates memory or can fail.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MD5_DIGEST_SIZE = 16;
constexpr int MD5_BLOCK_SIZE = 64;

struct md5_context {
  uint32_t state[4];               // chaining values A, B, C, D
  uint32_t count[2];               // bits hashed so far, low word first
  uint8_t buffer[MD5_BLOCK_SIZE];  // bytes of the incomplete block; (count[0] / 8) % 64 of them
};

// md5_init sets the RFC 1321 initial chaining values and a zero bit count.
void md5_init(md5_context *ctx);

// md5_update hashes len bytes of data (any length, any number of calls). data
// may be null when len is 0.
void md5_update(md5_context *ctx, const uint8_t *data, uint32_t len);

// md5_final pads the message, writes the 16-byte digest to out_digest and then
// overwrites the whole context with zeros. out_digest may not lie inside ctx.
void md5_final(uint8_t out_digest[MD5_DIGEST_SIZE], md5_context *ctx);

// md5_transform is the compression function alone: updates the four chaining
// words in state with one 64-byte block, read as sixteen 32-bit words least
// significant byte first.
void md5_transform(uint32_t state[4], const uint8_t block[MD5_BLOCK_SIZE]);
