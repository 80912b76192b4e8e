// MD5 against the RFC 1321 test suite and the padding boundaries, fed whole,
// a byte at a time and in odd chunks; the bit counter's carry; the bare
// compression function; and the wipe of the context by md5_final.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/md5.h"

namespace {

std::string hex(const uint8_t *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// md5_chunks hashes msg in pieces of the given size (0 = one call).
std::string md5_chunks(const std::string &msg, size_t chunk) {
  md5_context ctx;
  md5_init(&ctx);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(msg.data());
  size_t left = msg.size();
  if (chunk == 0) {
    chunk = left;
  }
  do {
    size_t n = left < chunk ? left : chunk;
    md5_update(&ctx, p, uint32_t(n));
    p += n;
    left -= n;
  } while (left > 0);
  uint8_t d[MD5_DIGEST_SIZE];
  md5_final(d, &ctx);
  return hex(d, sizeof d);
}

struct md5_case {
  std::string msg;
  const char *digest;
};

const md5_case kCases[] = {
    // RFC 1321, appendix A.5.
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "0",
     "57edf4a22be3c955ac49da2e2107b67a"},
    // Padding boundaries: the length fits in the last block or needs another.
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    {std::string(127, 'a'), "020406e1d05cdc2aa287641f7ae2cc39"},
    {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
    {std::string(129, 'a'), "b325dc1c6f5e7a2b7cf465b9feab7948"},
};

TEST(Md5, KnownDigestsInAnyChunking) {
  for (const md5_case &c : kCases) {
    for (size_t chunk : {0, 1, 3, 7, 63, 64, 65}) {
      EXPECT_EQ(md5_chunks(c.msg, chunk), c.digest)
          << "length " << c.msg.size() << " chunk " << chunk;
    }
  }
}

TEST(Md5, MillionA) {
  std::string msg(1000000, 'a');
  EXPECT_EQ(md5_chunks(msg, 0), "7707d6ae4e027c70eea2a935c2296f21");
  EXPECT_EQ(md5_chunks(msg, 4093), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, EmptyUpdatesChangeNothing) {
  md5_context a, b;
  md5_init(&a);
  md5_init(&b);
  const uint8_t msg[] = "abc";
  md5_update(&a, msg, 3);
  md5_update(&b, nullptr, 0);
  md5_update(&b, msg, 1);
  md5_update(&b, msg, 0);
  md5_update(&b, msg + 1, 2);
  md5_update(&b, nullptr, 0);
  uint8_t da[16], db[16];
  md5_final(da, &a);
  md5_final(db, &b);
  EXPECT_EQ(hex(da, 16), hex(db, 16));
}

TEST(Md5, BitCountCarriesIntoHighWord) {
  md5_context ctx;
  md5_init(&ctx);
  ctx.count[0] = 0xFFFFFFF8u;  // one byte short of 2^32 bits: buffer position 63
  ctx.count[1] = 0;
  const uint8_t one = 'x';
  md5_update(&ctx, &one, 1);
  EXPECT_EQ(ctx.count[0], 0u);
  EXPECT_EQ(ctx.count[1], 1u);
  EXPECT_EQ(ctx.buffer[63], 'x');
  md5_update(&ctx, &one, 1);
  EXPECT_EQ(ctx.count[0], 8u);
  EXPECT_EQ(ctx.count[1], 1u);
}

TEST(Md5, FinalWipesTheWholeContext) {
  for (size_t len : {0, 5, 60, 100}) {
    md5_context ctx;
    std::memset(&ctx, 0xA5, sizeof ctx);
    md5_init(&ctx);
    std::vector<uint8_t> msg(len, 0x5A);
    md5_update(&ctx, msg.data(), uint32_t(len));
    uint8_t d[16];
    md5_final(d, &ctx);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&ctx);
    for (size_t i = 0; i < sizeof ctx; i++) {
      ASSERT_EQ(p[i], 0) << "byte " << i << " after " << len << " bytes";
    }
  }
}

TEST(Md5, TransformIsTheBareCompressionFunction) {
  // The empty message is one block: 0x80 then zeros (bit count 0).
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint8_t block[64] = {0x80};
  md5_transform(state, block);
  uint8_t d[16];
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      d[4 * i + j] = uint8_t(state[i] >> (8 * j));
    }
  }
  EXPECT_EQ(hex(d, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
