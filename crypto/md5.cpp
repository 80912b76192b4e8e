/*
 * Computes a 16-byte digest of a message that may arrive in pieces. md5_init seeds the context,
 * md5_update gathers input into 64-byte blocks and runs md5_transform over each, and md5_final
 * pads the last block, adds the message length and writes out the chaining words. All progress is
 * held in the caller's context, which md5_final zeroes, so it needs md5_init before it can hash
 * again.
 */
#include "crypto/md5.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/wipe.h"

namespace {

// s must lie in 1..31, since a shift by 32 is undefined; the rounds use 4 to 23.
inline uint32_t rotl(uint32_t x, int s) {
  return (x << s) | (x >> (32 - s));
}

// The four rounds. F and G are written so that the compiler can overlap the
// independent parts with the chain through b.
#define MD5_F(a, b, c, d, w, k, s)                      \
  a += (w) + uint32_t(k) + ((d) ^ ((b) & ((c) ^ (d)))); \
  a = rotl(a, s) + (b)
// The masks ~d and d never select the same bit, so the two terms can be added one after the other
// in place of an OR.
#define MD5_G(a, b, c, d, w, k, s)       \
  a += (w) + uint32_t(k) + (~(d) & (c)); \
  a += ((d) & (b));                      \
  a = rotl(a, s) + (b)
#define MD5_H(a, b, c, d, w, k, s)            \
  a += (w) + uint32_t(k) + ((b) ^ (c) ^ (d)); \
  a = rotl(a, s) + (b)
#define MD5_I(a, b, c, d, w, k, s)               \
  a += (w) + uint32_t(k) + ((c) ^ ((b) | ~(d))); \
  a = rotl(a, s) + (b)

}  // namespace

void md5_transform(uint32_t state[4], const uint8_t block[MD5_BLOCK_SIZE]) {
  // Message words are read from the block where they are used, so no copy of
  // them (possibly secret) is left on the stack.
#define x(i) load_le32(block + 4 * (i))
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Each step changes just its first argument, and the names move round by one: the a computed
  // here is the b of the next step, which updates d.
  MD5_F(a, b, c, d, x(0), 0xd76aa478, 7);
  MD5_F(d, a, b, c, x(1), 0xe8c7b756, 12);
  MD5_F(c, d, a, b, x(2), 0x242070db, 17);
  MD5_F(b, c, d, a, x(3), 0xc1bdceee, 22);
  MD5_F(a, b, c, d, x(4), 0xf57c0faf, 7);
  MD5_F(d, a, b, c, x(5), 0x4787c62a, 12);
  MD5_F(c, d, a, b, x(6), 0xa8304613, 17);
  MD5_F(b, c, d, a, x(7), 0xfd469501, 22);
  MD5_F(a, b, c, d, x(8), 0x698098d8, 7);
  MD5_F(d, a, b, c, x(9), 0x8b44f7af, 12);
  MD5_F(c, d, a, b, x(10), 0xffff5bb1, 17);
  MD5_F(b, c, d, a, x(11), 0x895cd7be, 22);
  MD5_F(a, b, c, d, x(12), 0x6b901122, 7);
  MD5_F(d, a, b, c, x(13), 0xfd987193, 12);
  MD5_F(c, d, a, b, x(14), 0xa679438e, 17);
  MD5_F(b, c, d, a, x(15), 0x49b40821, 22);

  // The word index now advances by 5 from 1, modulo 16: 1, 6, 11, then 16 wraps to 0.
  MD5_G(a, b, c, d, x(1), 0xf61e2562, 5);
  MD5_G(d, a, b, c, x(6), 0xc040b340, 9);
  MD5_G(c, d, a, b, x(11), 0x265e5a51, 14);
  MD5_G(b, c, d, a, x(0), 0xe9b6c7aa, 20);
  MD5_G(a, b, c, d, x(5), 0xd62f105d, 5);
  MD5_G(d, a, b, c, x(10), 0x02441453, 9);
  MD5_G(c, d, a, b, x(15), 0xd8a1e681, 14);
  MD5_G(b, c, d, a, x(4), 0xe7d3fbc8, 20);
  MD5_G(a, b, c, d, x(9), 0x21e1cde6, 5);
  MD5_G(d, a, b, c, x(14), 0xc33707d6, 9);
  MD5_G(c, d, a, b, x(3), 0xf4d50d87, 14);
  MD5_G(b, c, d, a, x(8), 0x455a14ed, 20);
  MD5_G(a, b, c, d, x(13), 0xa9e3e905, 5);
  MD5_G(d, a, b, c, x(2), 0xfcefa3f8, 9);
  MD5_G(c, d, a, b, x(7), 0x676f02d9, 14);
  MD5_G(b, c, d, a, x(12), 0x8d2a4c8a, 20);

  // The index advances by 3 from 5: 5, 8, 11, 14, then 17 wraps to 1.
  MD5_H(a, b, c, d, x(5), 0xfffa3942, 4);
  MD5_H(d, a, b, c, x(8), 0x8771f681, 11);
  MD5_H(c, d, a, b, x(11), 0x6d9d6122, 16);
  MD5_H(b, c, d, a, x(14), 0xfde5380c, 23);
  MD5_H(a, b, c, d, x(1), 0xa4beea44, 4);
  MD5_H(d, a, b, c, x(4), 0x4bdecfa9, 11);
  MD5_H(c, d, a, b, x(7), 0xf6bb4b60, 16);
  MD5_H(b, c, d, a, x(10), 0xbebfbc70, 23);
  MD5_H(a, b, c, d, x(13), 0x289b7ec6, 4);
  MD5_H(d, a, b, c, x(0), 0xeaa127fa, 11);
  MD5_H(c, d, a, b, x(3), 0xd4ef3085, 16);
  MD5_H(b, c, d, a, x(6), 0x04881d05, 23);
  MD5_H(a, b, c, d, x(9), 0xd9d4d039, 4);
  MD5_H(d, a, b, c, x(12), 0xe6db99e5, 11);
  MD5_H(c, d, a, b, x(15), 0x1fa27cf8, 16);
  MD5_H(b, c, d, a, x(2), 0xc4ac5665, 23);

  // The index advances by 7 from 0: 0, 7, 14, then 21 wraps to 5.
  MD5_I(a, b, c, d, x(0), 0xf4292244, 6);
  MD5_I(d, a, b, c, x(7), 0x432aff97, 10);
  MD5_I(c, d, a, b, x(14), 0xab9423a7, 15);
  MD5_I(b, c, d, a, x(5), 0xfc93a039, 21);
  MD5_I(a, b, c, d, x(12), 0x655b59c3, 6);
  MD5_I(d, a, b, c, x(3), 0x8f0ccc92, 10);
  MD5_I(c, d, a, b, x(10), 0xffeff47d, 15);
  MD5_I(b, c, d, a, x(1), 0x85845dd1, 21);
  MD5_I(a, b, c, d, x(8), 0x6fa87e4f, 6);
  MD5_I(d, a, b, c, x(15), 0xfe2ce6e0, 10);
  MD5_I(c, d, a, b, x(6), 0xa3014314, 15);
  MD5_I(b, c, d, a, x(13), 0x4e0811a1, 21);
  MD5_I(a, b, c, d, x(4), 0xf7537e82, 6);
  MD5_I(d, a, b, c, x(11), 0xbd3af235, 10);
  MD5_I(c, d, a, b, x(2), 0x2ad7d2bb, 15);
  MD5_I(b, c, d, a, x(9), 0xeb86d391, 21);

  // The old chaining values are needed for these sums, so state must stay untouched until here.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
#undef x
}

void md5_init(md5_context *ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->count[0] = 0;
  ctx->count[1] = 0;
}

void md5_update(md5_context *ctx, const uint8_t *data, uint32_t len) {
  // Bytes already buffered, taken before the count changes: 800 bits are 100 bytes, so 36 are
  // waiting.
  uint32_t have = (ctx->count[0] >> 3) & 63;
  uint32_t low = ctx->count[0] + (len << 3);
  // len << 3 loses the top three bits of len, which len >> 29 adds to the high word below; a sum
  // smaller than the old low word means a carry.
  if (low < ctx->count[0]) {
    ctx->count[1]++;
  }
  ctx->count[0] = low;
  ctx->count[1] += len >> 29;
  if (len == 0) {
    return;
  }

  if (have > 0) {
    // A block that becomes exactly full is compressed at once, so between calls at most 63 bytes
    // are waiting.
    uint32_t need = MD5_BLOCK_SIZE - have;
    if (len < need) {
      std::memcpy(ctx->buffer + have, data, len);
      return;
    }
    std::memcpy(ctx->buffer + have, data, need);
    md5_transform(ctx->state, ctx->buffer);
    data += need;
    len -= need;
  }
  // Whole blocks are compressed straight from the input: copying them into
  // the buffer first would change nothing but the time taken.
  while (len >= MD5_BLOCK_SIZE) {
    md5_transform(ctx->state, data);
    data += MD5_BLOCK_SIZE;
    len -= MD5_BLOCK_SIZE;
  }
  if (len > 0) {
    std::memcpy(ctx->buffer, data, len);
  }
}

void md5_final(uint8_t out_digest[MD5_DIGEST_SIZE], md5_context *ctx) {
  uint32_t have = (ctx->count[0] >> 3) & 63;
  ctx->buffer[have++] = 0x80;
  // The length needs the last 8 bytes. With 55 bytes buffered the marker makes 56 and it just
  // fits; with 56 it makes 57, so this block is filled with zeros and the length goes into
  // another.
  if (MD5_BLOCK_SIZE - have >= 8) {
    std::memset(ctx->buffer + have, 0, 56 - have);
  } else {
    std::memset(ctx->buffer + have, 0, MD5_BLOCK_SIZE - have);
    md5_transform(ctx->state, ctx->buffer);
    std::memset(ctx->buffer, 0, 56);
  }
  // Padding went directly into the buffer, so the count still covers the message alone.
  store_le32(ctx->buffer + 56, ctx->count[0]);
  store_le32(ctx->buffer + 60, ctx->count[1]);
  md5_transform(ctx->state, ctx->buffer);
  for (int i = 0; i < 4; i++) {
    store_le32(out_digest + 4 * i, ctx->state[i]);
  }
  secure_wipe(ctx, sizeof *ctx);
}
