// IDEA against the published test vector and a textbook transcription of the
// cipher; the multi-block paths (every vector unit this processor has)
// against single blocks; CFB mode against the textbook definition of the
// mode, in pieces, in place, with resynchronisation and wiping; and the order
// in which the generator draws pool bytes and hands out its output.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/idea.h"
#include "crypto/random.h"

namespace {

using bytes = std::vector<uint8_t>;

// Reads two digits per byte; an odd digit at the end is dropped.
bytes from_hex(const std::string &h) {
  bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    b.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
  }
  return b;
}

// The tests seed the generator with fixed numbers, so the data is the same on every run and a
// failure can be repeated.
bytes random_bytes(std::mt19937 &rng, size_t n) {
  bytes b(n);
  for (auto &x : b) {
    x = uint8_t(rng());
  }
  return b;
}

// ---- Textbook IDEA: subkey i is the 16 bits at bit offset 25 * (i / 8) +
// 16 * (i % 8) of the key read as a 128-bit circular string; multiplication
// done with full integers modulo 65537. ----

uint16_t ref_subkey(const uint8_t key[16], int i) {
  // Subkey 8 starts at bit 25. Subkey 15 would start at 25 + 112 = 137, which wraps round to bit
  // 9.
  int off = (25 * (i / 8) + 16 * (i % 8)) % 128;
  uint16_t v = 0;
  for (int b = 0; b < 16; b++) {
    int bit = (off + b) % 128;
    // Bit 0 is the highest bit of key[0], so the bits are collected from the top down.
    v = uint16_t(v << 1 | ((key[bit / 8] >> (7 - bit % 8)) & 1));
  }
  return v;
}

uint16_t ref_mul(uint16_t a, uint16_t b) {
  // A zero word stands for 65536. The product can then reach 2^32, which no longer fits into 32
  // bits.
  uint64_t x = a ? a : 65536, y = b ? b : 65536;
  return uint16_t((x * y % 65537) & 0xFFFF);
}

void ref_encrypt(const uint8_t key[16], const uint8_t in[8], uint8_t out[8]) {
  // Six subkeys for each of the eight rounds and four for the final step make 52.
  uint16_t z[52];
  for (int i = 0; i < 52; i++) {
    z[i] = ref_subkey(key, i);
  }
  uint16_t x[4];
  for (int i = 0; i < 4; i++) {
    // Words are read from the block with the high byte first, and written back the same way at the
    // end.
    x[i] = uint16_t(in[2 * i] << 8 | in[2 * i + 1]);
  }
  for (int r = 0; r < 8; r++) {
    const uint16_t *k = z + 6 * r;
    uint16_t a = ref_mul(x[0], k[0]), b = uint16_t(x[1] + k[1]), c = uint16_t(x[2] + k[2]),
             d = ref_mul(x[3], k[3]);
    // The two inner values come from the xor of word pairs: e from the first pair, f from the
    // second pair plus e. Then f goes into the first and third word and g into the second and
    // fourth.
    uint16_t e = ref_mul(a ^ c, k[4]);
    uint16_t f = ref_mul(uint16_t((b ^ d) + e), k[5]);
    uint16_t g = uint16_t(e + f);
    x[0] = a ^ f;
    x[3] = d ^ g;
    x[1] = r < 7 ? c ^ f : b ^ g;  // no swap after the last round
    x[2] = r < 7 ? b ^ g : c ^ f;
  }
  // Only the final step uses subkeys 48 to 51, with the same mix of multiplication and addition as
  // the start of a round.
  uint16_t y[4] = {ref_mul(x[0], z[48]), uint16_t(x[1] + z[49]), uint16_t(x[2] + z[50]),
                   ref_mul(x[3], z[51])};
  for (int i = 0; i < 4; i++) {
    out[2 * i] = uint8_t(y[i] >> 8);
    out[2 * i + 1] = uint8_t(y[i]);
  }
}

// Textbook CFB-64 over a whole stream with a zero initial vector: every
// keystream block is the encryption of the previous ciphertext block.
bytes ref_cfb(const bytes &key, const bytes &data, bool decrypt) {
  bytes out(data.size());
  uint8_t reg[8] = {}, ks[8];
  for (size_t i = 0; i < data.size(); i++) {
    if (i % 8 == 0) {
      // At a block border all eight bytes of reg have been replaced by the last ciphertext block;
      // before the first block they are still the zero vector.
      ref_encrypt(key.data(), reg, ks);
    }
    out[i] = data[i] ^ ks[i % 8];
    // The feedback is ciphertext in both directions: the input when decrypting, the output when
    // encrypting.
    reg[i % 8] = decrypt ? data[i] : out[i];
  }
  return out;
}

// ---- The block cipher ----

TEST(Idea, PublishedVector) {
  bytes key = from_hex("00010002000300040005000600070008");
  bytes pt = from_hex("0000000100020003");
  uint16_t sk[IDEAKEYLEN];
  idea_key_schedule(key.data(), sk);
  uint8_t ct[8];
  idea_encrypt_block(pt.data(), ct, sk);
  EXPECT_EQ(bytes(ct, ct + 8), from_hex("11fbed2b01986de5"));
  // In place gives the same.
  idea_encrypt_block(pt.data(), pt.data(), sk);
  EXPECT_EQ(pt, from_hex("11fbed2b01986de5"));
}

TEST(Idea, KeyScheduleRotations) {
  bytes key = from_hex("00010002000300040005000600070008");
  uint16_t sk[IDEAKEYLEN];
  idea_key_schedule(key.data(), sk);
  // Subkeys 8 to 15 come from the key rotated left by 25 bits, that is by one word and 9 bits.
  // Subkey 8 is therefore the second key word, 2, shifted left by 9, which is 0x400. Subkey 15
  // wraps round to the first word: 1 shifted left by 9 is 0x200.
  const uint16_t first16[16] = {1,     2,     3,     4,     5,     6,     7,      8,
                                0x400, 0x600, 0x800, 0xa00, 0xc00, 0xe00, 0x1000, 0x200};
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(sk[i], first16[i]) << "subkey " << i;
  }
  std::mt19937 rng(7);
  for (int t = 0; t < 20; t++) {
    bytes k = random_bytes(rng, 16);
    idea_key_schedule(k.data(), sk);
    for (int i = 0; i < IDEAKEYLEN; i++) {
      ASSERT_EQ(sk[i], ref_subkey(k.data(), i)) << "subkey " << i;
    }
  }
}

TEST(Idea, MatchesTextbookIncludingZeroWords) {
  std::mt19937 rng(1);
  // Zero words and zero subkeys exercise the "0 stands for 2^16" rule.
  std::vector<bytes> keys = {bytes(16, 0), bytes(16, 0xFF),
                             from_hex("0000ffff0000ffff0001000080000000")};
  for (int i = 0; i < 30; i++) {
    keys.push_back(random_bytes(rng, 16));
  }
  std::vector<bytes> blocks = {bytes(8, 0), bytes(8, 0xFF), from_hex("0000000100008000"),
                               from_hex("ffff0000fffe0001")};
  for (int i = 0; i < 30; i++) {
    blocks.push_back(random_bytes(rng, 8));
  }
  for (const bytes &k : keys) {
    uint16_t sk[IDEAKEYLEN];
    idea_key_schedule(k.data(), sk);
    for (const bytes &b : blocks) {
      uint8_t got[8], want[8];
      idea_encrypt_block(b.data(), got, sk);
      ref_encrypt(k.data(), b.data(), want);
      ASSERT_EQ(bytes(got, got + 8), bytes(want, want + 8));
    }
  }
}

class IdeaLevels : public ::testing::TestWithParam<idea_simd_level> {
 protected:
  void SetUp() override {
    // The call returns the level now in force. If it differs from the one asked for, the processor
    // can't run it and the test is skipped, not failed.
    if (idea_set_simd_level(GetParam()) != GetParam()) {
      GTEST_SKIP() << "this processor lacks the vector unit";
    }
  }
  // The level is global, so the best one is put back for the tests outside this suite.
  void TearDown() override { idea_set_simd_level(idea_simd_best()); }
};

TEST_P(IdeaLevels, ManyBlocksEqualSingleBlocks) {
  std::mt19937 rng(2);
  bytes key = random_bytes(rng, 16);
  key[0] = key[1] = 0;  // a zero subkey
  uint16_t sk[IDEAKEYLEN];
  idea_key_schedule(key.data(), sk);
  // The counts lie just below, at and just above 4, 16, 32 and 64, the places where processing in
  // groups hands the remaining blocks to another path. With 0 blocks nothing may be written.
  for (size_t n : {0, 1, 3, 4, 5, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100}) {
    bytes in = random_bytes(rng, 8 * n);
    if (n > 2) {
      std::memset(in.data() + 8, 0, 8);  // a block of zero words
    }
    bytes want(8 * n);
    for (size_t i = 0; i < n; i++) {
      // The single-block function is the yardstick here; MatchesTextbookIncludingZeroWords
      // compares it with the textbook version.
      idea_encrypt_block(in.data() + 8 * i, want.data() + 8 * i, sk);
    }
    bytes out(8 * n + 8, 0xEE);  // one guard block
    idea_encrypt_blocks(sk, in.data(), out.data(), n);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 8 * n), want) << n << " blocks";
    EXPECT_EQ(bytes(out.end() - 8, out.end()), bytes(8, 0xEE)) << "wrote past the end";
    // Overwrites the input, so it has to come after the run with separate buffers.
    idea_encrypt_blocks(sk, in.data(), in.data(), n);
    EXPECT_EQ(in, want) << n << " blocks in place";
  }
}

// ---- CFB mode ----

bytes cfb_run(const bytes &key, const bytes &data, const std::vector<size_t> &pieces,
              bool decrypt) {
  // One context serves all pieces, so the position inside a block has to carry over from call to
  // call. The pieces must add up to the length of the data at most; bytes beyond their sum would
  // come back unchanged.
  cfb_context ctx;
  cfb_init(&ctx, key.data());
  bytes buf = data;  // in place, as every caller works
  size_t pos = 0;
  for (size_t n : pieces) {
    if (decrypt) {
      cfb_decrypt(&ctx, buf.data() + pos, buf.data() + pos, n);
    } else {
      cfb_encrypt(&ctx, buf.data() + pos, buf.data() + pos, n);
    }
    pos += n;
  }
  cfb_wipe(&ctx);
  return buf;
}

TEST_P(IdeaLevels, CfbPiecesOfAnySizeEqualTheTextbookStream) {
  std::mt19937 rng(3);
  bytes key = random_bytes(rng, 16);
  // The lengths break the stream inside blocks and at their borders, include empty pieces, and put
  // long runs before and after odd positions, so that a bulk path has to start and stop in the
  // middle of a block.
  const std::vector<std::vector<size_t>> splits = {
      {17},         {1, 7, 9},      {0, 17, 0},    {8, 9},         {16, 1},
      {3, 3, 3, 8}, {4096},         {5, 4091},     {511, 1, 3584}, {2000, 1, 1, 2094},
      {1000, 1000}, {7, 513, 8, 8}, {9, 504, 520}, {1, 1, 1, 1},   {4095, 1},
  };
  for (const auto &split : splits) {
    size_t total = 0;
    for (size_t n : split) {
      total += n;
    }
    bytes plain = random_bytes(rng, total);
    bytes cipher = ref_cfb(key, plain, false);
    // Makes sure that the reference undoes itself before anything is measured against it.
    ASSERT_EQ(ref_cfb(key, cipher, true), plain);
    std::string name = "split";
    for (size_t n : split) {
      name += " " + std::to_string(n);
    }
    EXPECT_EQ(cfb_run(key, plain, split, false), cipher) << name;
    EXPECT_EQ(cfb_run(key, cipher, split, true), plain) << name;
  }
}

TEST_P(IdeaLevels, CfbSeparateBuffersAndDecryptState) {
  // Out-of-place calls, and a context that keeps going after a long
  // decryption (the previous register and feedback must be right).
  std::mt19937 rng(4);
  bytes key = random_bytes(rng, 16);
  bytes plain = random_bytes(rng, 1203);
  bytes cipher = ref_cfb(key, plain, false);
  cfb_context ctx;
  cfb_init(&ctx, key.data());
  bytes out(plain.size());
  cfb_decrypt(&ctx, cipher.data(), out.data(), 1000);
  // A snapshot of the context at byte 1000, taken before the next call moves it on.
  cfb_context after = ctx;
  cfb_decrypt(&ctx, cipher.data() + 1000, out.data() + 1000, 203);
  EXPECT_EQ(out, plain);
  // The state after 1000 bytes equals that of byte-by-byte decryption.
  cfb_context slow;
  cfb_init(&slow, key.data());
  for (size_t i = 0; i < 1000; i++) {
    uint8_t b = cipher[i];
    cfb_decrypt(&slow, &b, &b, 1);
  }
  // Compares the raw bytes of the structures, so everything held in the context has to match and
  // not just the values that the next output depends on.
  EXPECT_EQ(std::memcmp(&slow, &after, sizeof slow), 0);
  cfb_wipe(&ctx);
  cfb_wipe(&slow);
  cfb_wipe(&after);
}

INSTANTIATE_TEST_SUITE_P(AllPaths, IdeaLevels,
                         ::testing::Values(IDEA_SIMD_PORTABLE, IDEA_SIMD_AVX2, IDEA_SIMD_AVX512),
                         [](const auto &info) {
                           // The names become part of the test names, where only letters, digits
                           // and underscores are allowed.
                           switch (info.param) {
                             case IDEA_SIMD_AVX2:
                               return std::string("avx2");
                             case IDEA_SIMD_AVX512:
                               return std::string("avx512");
                             default:
                               return std::string("portable");
                           }
                         });

TEST(IdeaCfb, ResyncAfterPrefix) {
  bytes key = from_hex("00112233445566778899aabbccddeeff");
  bytes plain = from_hex("0102030405060708090a0b0c0d0e0f");  // 10-byte prefix + 5
  bytes straight = cfb_run(key, plain, {15}, false);

  cfb_context ctx;
  cfb_init(&ctx, key.data());
  bytes c = plain;
  cfb_encrypt(&ctx, c.data(), c.data(), 10);
  // Ten bytes end two bytes into the second block. The resynchronisation drops the other six
  // keystream bytes and starts a new block at byte 10.
  cfb_resync(&ctx);
  cfb_encrypt(&ctx, c.data() + 10, c.data() + 10, 5);
  EXPECT_EQ(bytes(c.begin(), c.begin() + 10), bytes(straight.begin(), straight.begin() + 10));
  EXPECT_NE(bytes(c.begin() + 10, c.end()), bytes(straight.begin() + 10, straight.end()));

  // The new block's feedback is ciphertext bytes 2 to 9.
  uint8_t ks[8];
  ref_encrypt(key.data(), c.data() + 2, ks);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(c[10 + i], plain[10 + i] ^ ks[i]) << "byte " << 10 + i;
  }

  cfb_context dctx;
  cfb_init(&dctx, key.data());
  cfb_decrypt(&dctx, c.data(), c.data(), 10);
  // The decrypting side has to resynchronise after the same number of bytes, or the last five
  // would not come back. The data was decrypted in place, so the ciphertext for the feedback comes
  // from the context.
  cfb_resync(&dctx);
  cfb_decrypt(&dctx, c.data() + 10, c.data() + 10, 5);
  EXPECT_EQ(c, plain);
  cfb_wipe(&ctx);
  cfb_wipe(&dctx);
}

TEST(IdeaCfb, NoOpsLeaveTheContextAlone) {
  bytes key = from_hex("000102030405060708090a0b0c0d0e0f");
  // All these lengths end at a block border, where no partly used keystream block is left for
  // cfb_resync to drop.
  for (size_t before : {0, 8, 16, 24}) {
    cfb_context ctx;
    cfb_init(&ctx, key.data());
    bytes data(before, 0x42);
    cfb_encrypt(&ctx, data.data(), data.data(), data.size());
    cfb_context saved = ctx;
    uint8_t b = 7;
    cfb_encrypt(&ctx, &b, &b, 0);
    cfb_decrypt(&ctx, &b, &b, 0);
    EXPECT_EQ(b, 7);
    cfb_resync(&ctx);
    EXPECT_EQ(std::memcmp(&ctx, &saved, sizeof ctx), 0) << "after " << before << " bytes";
    cfb_wipe(&ctx);
    cfb_wipe(&saved);
  }
}

TEST(IdeaCfb, WipeZeroesEveryByte) {
  bytes key(16, 0x5C);
  cfb_context ctx;
  cfb_init(&ctx, key.data());
  uint8_t data[13] = {1, 2, 3};
  cfb_encrypt(&ctx, data, data, sizeof data);
  cfb_wipe(&ctx);
  // Looks at the context as plain bytes, so any padding between its fields has to be zero as well.
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&ctx);
  for (size_t i = 0; i < sizeof ctx; i++) {
    ASSERT_EQ(p[i], 0) << "byte " << i;
  }
}

// ---- The generator ----

class IdeaPrng : public ::testing::Test {
 protected:
  void SetUp() override { fresh_pool(); }
  // Brings the pool into the same state on every call, with os_mixed set by hand and a fixed
  // pattern as the only noise added. The test needs this to draw the same pool bytes a second
  // time.
  static void fresh_pool() {
    random_reset();
    rand_state.os_mixed = true;
    uint8_t noise[40];
    for (int i = 0; i < 40; i++) {
      noise[i] = uint8_t(i * 37 + 5);
    }
    poolAdd(noise, sizeof noise);
  }
};

TEST_F(IdeaPrng, DrawsEightPoolBytesPerBlockAndHandsThemOutBackwards) {
  const bytes key = from_hex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  const bytes state = from_hex("0102030405060708");
  prng_context gen;
  prng_init(&gen, key.data(), state.data());
  // No output is ready after prng_init, so the first prng_byte has to make a block.
  EXPECT_EQ(gen.remaining, 0);
  uint8_t got[16];
  unsigned pos_before = rand_state.get_pos;
  got[0] = prng_byte(&gen);
  unsigned pos_first = rand_state.get_pos;
  for (int i = 1; i < 8; i++) {
    got[i] = prng_byte(&gen);
  }
  EXPECT_EQ(rand_state.get_pos, pos_first) << "bytes 2 to 8 must not draw from the pool";
  got[8] = prng_byte(&gen);
  unsigned pos_ninth = rand_state.get_pos;
  for (int i = 9; i < 16; i++) {
    got[i] = prng_byte(&gen);
  }

  // Replay the same pool and compute the blocks by hand.
  fresh_pool();
  uint8_t t[16];
  // Both blocks' draws at once: t[0] to t[7] belong to the first block, t[8] to t[15] to the
  // second.
  poolGetBytes(t, 16);
  uint16_t sk[IDEAKEYLEN];
  idea_key_schedule(key.data(), sk);
  uint8_t st[8], out1[8], out2[8];
  for (int i = 0; i < 8; i++) {
    // The output block is the encryption of the state xored with the pool bytes.
    out1[i] = state[i] ^ t[i];
  }
  idea_encrypt_block(out1, out1, sk);
  for (int i = 0; i < 8; i++) {
    // The next state is made from the same pool bytes and the output just formed, then encrypted,
    // so the second block depends on the first.
    st[i] = t[i] ^ out1[i];
  }
  idea_encrypt_block(st, st, sk);
  for (int i = 0; i < 8; i++) {
    out2[i] = st[i] ^ t[8 + i];
  }
  idea_encrypt_block(out2, out2, sk);
  for (int i = 0; i < 8; i++) {
    // The block is handed out from its end: the first byte drawn is out1[7] and the eighth is
    // out1[0].
    EXPECT_EQ(got[i], out1[7 - i]) << "byte " << i;
    EXPECT_EQ(got[8 + i], out2[7 - i]) << "byte " << 8 + i;
  }
  // A fresh pool stirs before its first byte, then hands out from position 64.
  EXPECT_EQ(pos_before, RANDPOOLSIZE);
  EXPECT_EQ(pos_first, RANDKEYSIZE + 8) << "the first byte draws 8 pool bytes";
  EXPECT_EQ(pos_ninth, pos_first + 8) << "the ninth byte draws the next 8 pool bytes";
}

}  // namespace
