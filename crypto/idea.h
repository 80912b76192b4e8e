// IDEA block cipher (encryption direction only), its 64-bit cipher feedback
// (CFB) mode, and the IDEA-based pseudo-random byte generator.
//
// Keys and blocks are big-endian 16-bit words: the first byte of a key or a
// block is the high byte of its first word. Only encryption subkeys are ever
// computed; CFB mode and the generator need nothing else.
//
// Every context holds key material: wipe a CFB context with cfb_wipe (and the
// 16-byte key it came from with secure_wipe) when done, on error paths too.
// None of these routines allocates memory or can fail.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int IDEAKEYSIZE = 16;   // bytes of an IDEA key
constexpr int IDEABLOCKSIZE = 8;  // bytes of an IDEA block
constexpr int IDEAKEYLEN = 52;    // 16-bit encryption subkeys

// idea_key_schedule computes the 52 encryption subkeys of a 16-byte key into
// out_subkeys (8 taken from the key, 44 more by 25-bit left rotations).
void idea_key_schedule(const uint8_t key[IDEAKEYSIZE], uint16_t out_subkeys[IDEAKEYLEN]);

// idea_encrypt_block encrypts one 8-byte block with the given subkeys. in and
// out may be the same buffer.
void idea_encrypt_block(const uint8_t in[IDEABLOCKSIZE], uint8_t out[IDEABLOCKSIZE],
                        const uint16_t subkeys[IDEAKEYLEN]);

// idea_encrypt_blocks encrypts nblocks independent 8-byte blocks (ECB), several
// at a time with the widest vector unit of the processor (chosen at run time,
// with a portable fallback; the results are identical). in and out may be the
// same buffer; otherwise they must not overlap.
void idea_encrypt_blocks(const uint16_t subkeys[IDEAKEYLEN], const uint8_t *in, uint8_t *out,
                         size_t nblocks);

// CFB context: owned by its user, normally on the stack, wiped with cfb_wipe.
struct cfb_context {
  uint8_t previous[IDEABLOCKSIZE];  // feedback register before the block now in use was made
  uint8_t feedback[IDEABLOCKSIZE];  // keystream; used bytes hold the ciphertext that replaced them
  uint16_t subkeys[IDEAKEYLEN];     // IDEA encryption subkeys
  int bytes_left;                   // 0..8: unused keystream bytes at the end of feedback
};

// cfb_init keys ctx with a 16-byte key: subkeys computed, feedback register
// all zeros (the initial vector is always zero), bytes left 0.
void cfb_init(cfb_context *ctx, const uint8_t key[IDEAKEYSIZE]);

// cfb_encrypt encrypts count bytes of src into dst, continuing the stream
// exactly where the previous call on ctx stopped: encrypting a text in pieces
// of any sizes gives the same bytes as one call. src and dst may be the same
// buffer (all callers work in place); otherwise they must not overlap.
void cfb_encrypt(cfb_context *ctx, const uint8_t *src, uint8_t *dst, size_t count);

// cfb_decrypt is the inverse of cfb_encrypt, with the same arguments and the
// same rules. Whole blocks are deciphered several at a time.
void cfb_decrypt(cfb_context *ctx, const uint8_t *src, uint8_t *dst, size_t count);

// cfb_resync ends the current partial block: the next byte starts a new block
// whose feedback is the last eight ciphertext bytes. Does nothing when no
// keystream bytes are left over (right after cfb_init or on a block boundary).
// Both ends of a stream must resynchronise at the same places.
void cfb_resync(cfb_context *ctx);

// cfb_wipe overwrites every field of ctx with zeros.
void cfb_wipe(cfb_context *ctx);

// Generator context: one per process, kept by the random module
// (crypto/random.h). It lives for the whole run.
struct prng_context {
  uint8_t output[IDEABLOCKSIZE];  // the last block produced
  uint16_t subkeys[IDEAKEYLEN];   // IDEA subkeys of the generator key
  int remaining;                  // 0..8: output bytes not yet handed out
  uint8_t state[IDEABLOCKSIZE];   // the generator's secret state
};

// prng_init keys gen with a 16-byte key and copies the 8-byte state; no
// output is pending afterwards.
void prng_init(prng_context *gen, const uint8_t key[IDEAKEYSIZE],
               const uint8_t state[IDEABLOCKSIZE]);

// prng_byte returns the next generator byte (0..255). When no output is
// pending it takes 8 bytes T from the random pool (poolGetBytes, which may
// stir the pool), sets output = IDEA(state ^ T) and state = IDEA(T ^ output).
// The 8 bytes of a block are handed out last byte first (7 down to 0).
uint8_t prng_byte(prng_context *gen);

// The multi-block path in use. idea_set_simd_level selects one for tests and
// benchmarks (a level the processor lacks falls back to the best one it has);
// the default is the best available.
enum idea_simd_level { IDEA_SIMD_PORTABLE = 0, IDEA_SIMD_AVX2 = 1, IDEA_SIMD_AVX512 = 2 };

// idea_simd_best returns the widest level this processor supports.
idea_simd_level idea_simd_best();

// idea_set_simd_level chooses the level used by idea_encrypt_blocks and
// cfb_decrypt. Returns the level actually in use.
idea_simd_level idea_set_simd_level(idea_simd_level level);
