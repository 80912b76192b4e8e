#include "crypto/idea.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/random.h"
#include "crypto/wipe.h"

// Multi-block kernels for processors with wide vector units (idea_simd.cpp).
// Each handles any count of blocks.
void idea_blocks_avx2(const uint16_t *subkeys, const uint8_t *in, uint8_t *out, size_t nblocks);
void idea_blocks_avx512(const uint16_t *subkeys, const uint8_t *in, uint8_t *out, size_t nblocks);
bool idea_cpu_has_avx2();
bool idea_cpu_has_avx512();

namespace {

// Multiplication modulo 2^16 + 1, with 0 standing for 2^16, without branches
// on the (secret) operands. The subkey k is taken as K = 2^16 when it is 0, so
// x * K fits in 32 bits; for x != 0 the product hi * 2^16 + lo is congruent to
// lo - hi, plus 2^16 + 1 when that is negative. For x == 0 (2^16) the result is
// 1 - k, and lo - hi is then 0, so that value is simply or-ed in. Everything
// that depends on the key alone is off the chain through x.
inline uint16_t mul(uint16_t x, uint16_t k) {
  uint32_t big_k = uint32_t(uint16_t(k - 1)) + 1;
  uint32_t p = x * big_k;
  uint16_t lo = uint16_t(p);
  uint16_t hi = uint16_t(p >> 16);
  uint16_t r = uint16_t(lo - hi + (lo < hi));
  uint16_t x_zero = uint16_t(-uint16_t(x == 0));
  return uint16_t(r | (uint16_t(1 - k) & x_zero));
}

// One block as four words through the eight rounds and the output step.
inline void idea_words(uint16_t &x1, uint16_t &x2, uint16_t &x3, uint16_t &x4, const uint16_t *k) {
  uint16_t a = x1, b = x2, c = x3, d = x4;
#pragma GCC unroll 8
  for (int r = 0; r < 8; r++, k += 6) {
    a = mul(a, k[0]);
    b = uint16_t(b + k[1]);
    c = uint16_t(c + k[2]);
    d = mul(d, k[3]);
    uint16_t s = mul(uint16_t(a ^ c), k[4]);
    uint16_t t = mul(uint16_t(s + (b ^ d)), k[5]);
    s = uint16_t(s + t);
    a ^= t;
    d ^= s;
    uint16_t nb = uint16_t(c ^ t);
    c = uint16_t(b ^ s);
    b = nb;
  }
  // The last round's swap of the middle words is undone here.
  x1 = mul(a, k[0]);
  x2 = uint16_t(c + k[1]);
  x3 = uint16_t(b + k[2]);
  x4 = mul(d, k[3]);
}

// Portable multi-block path: eight blocks go through the rounds side by side,
// step by step, so their independent chains of multiplications overlap.
constexpr int PORTABLE_WIDTH = 8;

void idea_words_wide(uint16_t (&a)[PORTABLE_WIDTH], uint16_t (&b)[PORTABLE_WIDTH],
                     uint16_t (&c)[PORTABLE_WIDTH], uint16_t (&d)[PORTABLE_WIDTH],
                     const uint16_t *k) {
  for (int r = 0; r < 8; r++, k += 6) {
    for (int j = 0; j < PORTABLE_WIDTH; j++) {
      uint16_t a1 = mul(a[j], k[0]);
      uint16_t b1 = uint16_t(b[j] + k[1]);
      uint16_t c1 = uint16_t(c[j] + k[2]);
      uint16_t d1 = mul(d[j], k[3]);
      uint16_t s = mul(uint16_t(a1 ^ c1), k[4]);
      uint16_t t = mul(uint16_t(s + (b1 ^ d1)), k[5]);
      s = uint16_t(s + t);
      a[j] = uint16_t(a1 ^ t);
      d[j] = uint16_t(d1 ^ s);
      b[j] = uint16_t(c1 ^ t);
      c[j] = uint16_t(b1 ^ s);
    }
  }
  for (int j = 0; j < PORTABLE_WIDTH; j++) {
    uint16_t b1 = b[j];
    a[j] = mul(a[j], k[0]);
    b[j] = uint16_t(c[j] + k[1]);
    c[j] = uint16_t(b1 + k[2]);
    d[j] = mul(d[j], k[3]);
  }
}

void idea_blocks_portable(const uint16_t *subkeys, const uint8_t *in, uint8_t *out,
                          size_t nblocks) {
  uint16_t a[PORTABLE_WIDTH], b[PORTABLE_WIDTH], c[PORTABLE_WIDTH], d[PORTABLE_WIDTH];
  while (nblocks >= PORTABLE_WIDTH) {
    for (int j = 0; j < PORTABLE_WIDTH; j++) {
      a[j] = load_be16(in + 8 * j);
      b[j] = load_be16(in + 8 * j + 2);
      c[j] = load_be16(in + 8 * j + 4);
      d[j] = load_be16(in + 8 * j + 6);
    }
    idea_words_wide(a, b, c, d, subkeys);
    for (int j = 0; j < PORTABLE_WIDTH; j++) {
      store_be16(out + 8 * j, a[j]);
      store_be16(out + 8 * j + 2, b[j]);
      store_be16(out + 8 * j + 4, c[j]);
      store_be16(out + 8 * j + 6, d[j]);
    }
    in += 8 * PORTABLE_WIDTH;
    out += 8 * PORTABLE_WIDTH;
    nblocks -= PORTABLE_WIDTH;
  }
  secure_wipe(a, sizeof a);
  secure_wipe(b, sizeof b);
  secure_wipe(c, sizeof c);
  secure_wipe(d, sizeof d);
  for (; nblocks > 0; nblocks--, in += 8, out += 8) {
    idea_encrypt_block(in, out, subkeys);
  }
}

using blocks_fn = void (*)(const uint16_t *, const uint8_t *, uint8_t *, size_t);

// The multi-block path in use: chosen on first use from the processor's
// features, or by idea_set_simd_level.
blocks_fn current_blocks = nullptr;

blocks_fn blocks_for(idea_simd_level level) {
  switch (level) {
    case IDEA_SIMD_AVX512:
      return idea_blocks_avx512;
    case IDEA_SIMD_AVX2:
      return idea_blocks_avx2;
    case IDEA_SIMD_PORTABLE:
      break;
  }
  return idea_blocks_portable;
}

blocks_fn active_blocks() {
  if (!current_blocks) {
    current_blocks = blocks_for(idea_simd_best());
  }
  return current_blocks;
}

inline uint64_t load64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void store64(uint8_t *p, uint64_t v) {
  std::memcpy(p, &v, 8);
}

// Blocks deciphered per batch in cfb_decrypt (a multiple of every kernel's
// width).
constexpr size_t CFB_BATCH = 64;

}  // namespace

void idea_key_schedule(const uint8_t key[IDEAKEYSIZE], uint16_t out_subkeys[IDEAKEYLEN]) {
  // The key as a 128-bit number hi:lo; each group of eight subkeys is taken
  // from it, then it is rotated left by 25 bits.
  uint64_t hi = 0, lo = 0;
  for (int i = 0; i < 8; i++) {
    hi = hi << 8 | key[i];
    lo = lo << 8 | key[8 + i];
  }
  for (int i = 0; i < IDEAKEYLEN; i++) {
    int j = i % 8;
    out_subkeys[i] = uint16_t(j < 4 ? hi >> (48 - 16 * j) : lo >> (48 - 16 * (j - 4)));
    if (j == 7) {
      uint64_t nhi = hi << 25 | lo >> 39;
      uint64_t nlo = lo << 25 | hi >> 39;
      hi = nhi;
      lo = nlo;
    }
  }
  secure_wipe(&hi, sizeof hi);
  secure_wipe(&lo, sizeof lo);
}

void idea_encrypt_block(const uint8_t in[IDEABLOCKSIZE], uint8_t out[IDEABLOCKSIZE],
                        const uint16_t subkeys[IDEAKEYLEN]) {
  uint16_t x1 = load_be16(in), x2 = load_be16(in + 2), x3 = load_be16(in + 4),
           x4 = load_be16(in + 6);
  idea_words(x1, x2, x3, x4, subkeys);
  store_be16(out, x1);
  store_be16(out + 2, x2);
  store_be16(out + 4, x3);
  store_be16(out + 6, x4);
}

void idea_encrypt_blocks(const uint16_t subkeys[IDEAKEYLEN], const uint8_t *in, uint8_t *out,
                         size_t nblocks) {
  active_blocks()(subkeys, in, out, nblocks);
}

idea_simd_level idea_simd_best() {
  if (idea_cpu_has_avx512()) {
    return IDEA_SIMD_AVX512;
  }
  if (idea_cpu_has_avx2()) {
    return IDEA_SIMD_AVX2;
  }
  return IDEA_SIMD_PORTABLE;
}

idea_simd_level idea_set_simd_level(idea_simd_level level) {
  idea_simd_level best = idea_simd_best();
  if (level > best) {
    level = best;
  }
  current_blocks = blocks_for(level);
  return level;
}

void cfb_init(cfb_context *ctx, const uint8_t key[IDEAKEYSIZE]) {
  idea_key_schedule(key, ctx->subkeys);
  std::memset(ctx->previous, 0, sizeof ctx->previous);
  std::memset(ctx->feedback, 0, sizeof ctx->feedback);
  ctx->bytes_left = 0;
}

void cfb_encrypt(cfb_context *ctx, const uint8_t *src, uint8_t *dst, size_t count) {
  uint8_t *fb = ctx->feedback;
  size_t k = size_t(ctx->bytes_left);
  if (count <= k) {
    for (size_t i = 8 - k, e = i + count; i < e; i++) {
      fb[i] = *dst++ = uint8_t(*src++ ^ fb[i]);
    }
    ctx->bytes_left = int(k - count);
    return;
  }
  for (size_t i = 8 - k; i < 8; i++) {
    fb[i] = *dst++ = uint8_t(*src++ ^ fb[i]);
  }
  count -= k;
  // Whole blocks; the register stays in a local copy between blocks.
  uint64_t reg = load64(fb), prev = load64(ctx->previous);
  while (count >= 8) {
    prev = reg;
    idea_encrypt_block(fb, fb, ctx->subkeys);
    reg = load64(src) ^ load64(fb);
    store64(fb, reg);
    store64(dst, reg);
    src += 8;
    dst += 8;
    count -= 8;
  }
  store64(ctx->previous, prev);
  ctx->bytes_left = 0;
  if (count > 0) {
    std::memcpy(ctx->previous, fb, 8);
    idea_encrypt_block(fb, fb, ctx->subkeys);
    for (size_t i = 0; i < count && i < 8; i++) {
      fb[i] = dst[i] = uint8_t(src[i] ^ fb[i]);
    }
    ctx->bytes_left = int(8 - count);
  }
}

void cfb_decrypt(cfb_context *ctx, const uint8_t *src, uint8_t *dst, size_t count) {
  uint8_t *fb = ctx->feedback;
  size_t k = size_t(ctx->bytes_left);
  if (count <= k) {
    for (size_t i = 8 - k, e = i + count; i < e; i++) {
      uint8_t c = *src++;
      *dst++ = uint8_t(c ^ fb[i]);
      fb[i] = c;
    }
    ctx->bytes_left = int(k - count);
    return;
  }
  for (size_t i = 8 - k; i < 8; i++) {
    uint8_t c = *src++;
    *dst++ = uint8_t(c ^ fb[i]);
    fb[i] = c;
  }
  count -= k;
  // Whole blocks: every keystream block is the encryption of the ciphertext
  // block before it, all known in advance, so a batch is enciphered at once.
  if (count >= 8) {
    blocks_fn blocks = active_blocks();
    uint8_t stream[CFB_BATCH * 8];
    while (count >= 8) {
      size_t nb = count / 8 < CFB_BATCH ? count / 8 : CFB_BATCH;
      std::memcpy(stream, fb, 8);
      std::memcpy(stream + 8, src, 8 * (nb - 1));
      std::memcpy(ctx->previous, stream + 8 * (nb - 1), 8);
      std::memcpy(fb, src + 8 * (nb - 1), 8);
      blocks(ctx->subkeys, stream, stream, nb);
      for (size_t i = 0; i < nb; i++) {
        store64(dst + 8 * i, load64(src + 8 * i) ^ load64(stream + 8 * i));
      }
      src += 8 * nb;
      dst += 8 * nb;
      count -= 8 * nb;
    }
    secure_wipe(stream, sizeof stream);
  }
  ctx->bytes_left = 0;
  if (count > 0) {
    std::memcpy(ctx->previous, fb, 8);
    idea_encrypt_block(fb, fb, ctx->subkeys);
    for (size_t i = 0; i < count; i++) {
      uint8_t c = src[i];
      dst[i] = uint8_t(c ^ fb[i]);
      fb[i] = c;
    }
    ctx->bytes_left = int(8 - count);
  }
}

void cfb_resync(cfb_context *ctx) {
  int k = ctx->bytes_left;
  if (k == 0) {
    return;
  }
  uint8_t *fb = ctx->feedback;
  std::memmove(fb + k, fb, size_t(8 - k));
  std::memcpy(fb, ctx->previous + 8 - k, size_t(k));
  ctx->bytes_left = 0;
}

void cfb_wipe(cfb_context *ctx) {
  secure_wipe(ctx, sizeof *ctx);
}

void prng_init(prng_context *gen, const uint8_t key[IDEAKEYSIZE],
               const uint8_t state[IDEABLOCKSIZE]) {
  idea_key_schedule(key, gen->subkeys);
  std::memcpy(gen->state, state, IDEABLOCKSIZE);
  std::memset(gen->output, 0, sizeof gen->output);
  gen->remaining = 0;
}

uint8_t prng_byte(prng_context *gen) {
  if (gen->remaining == 0) {
    uint8_t t[IDEABLOCKSIZE];
    poolGetBytes(t, sizeof t);
    for (int i = 0; i < IDEABLOCKSIZE; i++) {
      gen->output[i] = uint8_t(gen->state[i] ^ t[i]);
    }
    idea_encrypt_block(gen->output, gen->output, gen->subkeys);
    for (int i = 0; i < IDEABLOCKSIZE; i++) {
      gen->state[i] = uint8_t(t[i] ^ gen->output[i]);
    }
    idea_encrypt_block(gen->state, gen->state, gen->subkeys);
    secure_wipe(t, sizeof t);
    gen->remaining = IDEABLOCKSIZE;
  }
  gen->remaining--;
  return gen->output[gen->remaining];
}
