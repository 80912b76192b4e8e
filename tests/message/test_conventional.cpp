// Conventional encryption: packet layout, check bytes, pass-phrase lists,
// damaged input, and session-key generation.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/idea.h"
#include "crypto/passphrase.h"
#include "crypto/random.h"
#include "message/conventional.h"
#include "message/literal.h"
#include "tests/message/message_fixture.h"

namespace {

class ConventionalTest : public MessageTest {
 protected:
  // The settings, the random state and the pass-phrase list are shared by the whole process, so
  // they are put into a known state before each test. The seed file lives under the test's own
  // path and has fixed contents, which lets a test tell whether it was rewritten.
  void SetUp() override {
    MessageTest::SetUp();
    random_reset();
    rand_state.os_mixed = true;
    wipe_passphrase_lists();
    message_digest_reset();
    write_file("randseed.bin", pseudo_random_bytes(1560, 99));
    settings.randseed = path("randseed.bin");
  }
  void TearDown() override {
    wipe_passphrase_lists();
    MessageTest::TearDown();
  }
  // The lists hold 16-byte keys, not text, so tests compare entries by hashing the phrase again.
  // The terminating zero is not hashed.
  static void key_of(const char *phrase, uint8_t key[16]) {
    hash_passphrase(phrase, std::strlen(phrase), key);
  }
  void add_pending(const char *phrase) {
    uint8_t key[16];
    key_of(phrase, key);
    ASSERT_EQ(add_pending_passphrase(key), 0);
  }
  static int pending_count() {
    int n = 0;
    for (auto *e = pending_passphrases; e; e = e->next) {
      ++n;
    }
    return n;
  }
  // Encryption takes the phrase off the pending list, so a test has to add it again before it
  // decrypts. A failed ASSERT in here leaves only this helper, not the calling test.
  void encrypt(const bytes &data, const char *phrase, bool compress) {
    write_file("plain", data);
    add_pending(phrase);
    ASSERT_EQ(idea_encryptfile(path("plain").c_str(), path("ct").c_str(), compress), 0);
  }
};

TEST_F(ConventionalTest, EmptyFileGivesBarePacketAndDecryptsToEmpty) {
  encrypt({}, "secret", false);
  bytes ct = read_file("ct");
  // One CTB byte, four length bytes and ten encrypted check bytes make 15. The length counts only
  // what follows it, hence 0x0A with no data.
  ASSERT_EQ(ct.size(), 15u);
  EXPECT_EQ(bytes(ct.begin(), ct.begin() + 5), (bytes{0xA6, 0, 0, 0, 0x0A}));
  add_pending("secret");
  EXPECT_EQ(idea_decryptfile(path("ct").c_str(), path("out").c_str()), 1);
  EXPECT_TRUE(read_file("out").empty());
  EXPECT_EQ(pending_count(), 0);
}

TEST_F(ConventionalTest, CheckBlockRepeatsLastTwoPrefixBytes) {
  encrypt(to_bytes("some data"), "secret", false);
  bytes ct = read_file("ct");
  uint8_t key[16];
  key_of("secret", key);
  cfb_context ctx;
  cfb_init(&ctx, key);
  uint8_t check[10];
  // The check block starts after the five header bytes: eight prefix bytes, then a repeat of bytes
  // 6 and 7 by which a wrong key is noticed.
  std::memcpy(check, ct.data() + 5, 10);
  cfb_decrypt(&ctx, check, check, 10);
  EXPECT_EQ(check[8], check[6]);
  EXPECT_EQ(check[9], check[7]);
  // The cipher is resynchronised right after the ten check bytes. Leaving this out, or doing it at
  // another point, would garble the data that follows.
  cfb_resync(&ctx);
  bytes rest(ct.begin() + 15, ct.end());
  cfb_decrypt(&ctx, rest.data(), rest.data(), rest.size());
  EXPECT_EQ(rest, to_bytes("some data"));
  cfb_wipe(&ctx);
}

TEST_F(ConventionalTest, RoundTripsWithAndWithoutCompression) {
  const bytes inputs[] = {to_bytes("a"), sample_text(100000), pseudo_random_bytes(50001)};
  for (bool compress : {false, true}) {
    for (const bytes &data : inputs) {
      // Encrypt a literal packet, as the pipeline does.
      write_file("raw", data);
      ASSERT_EQ(make_literal(path("raw").c_str(), path("lit").c_str(), 'b', "raw"), 0);
      bytes lit = read_file("lit");
      encrypt(lit, "pass phrase", compress);
      EXPECT_EQ(pending_count(), 0) << "the encryption key is taken off the list";
      bytes ct = read_file("ct");
      EXPECT_EQ(load_be32(ct.data() + 1), ct.size() - 5);
      add_pending("pass phrase");
      ASSERT_EQ(idea_decryptfile(path("ct").c_str(), path("out").c_str()), 1);
      bytes out = read_file("out");
      if (compress) {
        // idea_decryptfile removes only the encryption, so a compressed input comes out as a
        // compressed packet and cannot be compared with the literal one.
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0], 0xA3);
        EXPECT_EQ(out[1], 0x01);
      } else {
        EXPECT_EQ(out, lit);
      }
    }
  }
  // Text compresses: the packet is much smaller than the data.
  encrypt(sample_text(100000), "p", true);
  EXPECT_LT(read_file("ct").size(), 40000u);
}

TEST_F(ConventionalTest, PendingListIsTriedInOrderAndFailuresStay) {
  encrypt(to_bytes("payload"), "right", false);
  add_pending("wrong");
  add_pending("right");
  add_pending("later");
  ASSERT_EQ(idea_decryptfile(path("ct").c_str(), path("out").c_str()), 1);
  EXPECT_EQ(read_file("out"), to_bytes("payload"));
  // "wrong" stayed first, "right" was removed, "later" was never tried.
  ASSERT_EQ(pending_count(), 2);
  uint8_t wrong[16], later[16];
  key_of("wrong", wrong);
  key_of("later", later);
  EXPECT_EQ(std::memcmp(pending_passphrases->key, wrong, 16), 0);
  EXPECT_EQ(std::memcmp(pending_passphrases->next->key, later, 16), 0);
  // A listed phrase fitted, so the user was never asked.
  EXPECT_EQ(messages().find("You need a pass phrase"), std::string::npos);
}

TEST_F(ConventionalTest, BatchModeNeverPrompts) {
  encrypt(to_bytes("payload"), "right", false);
  settings.batchmode = true;
  add_pending("wrong");
  EXPECT_EQ(idea_decryptfile(path("ct").c_str(), path("out").c_str()), -1);
  EXPECT_NE(messages().find("\nYou need a pass phrase to decrypt this file. "), std::string::npos);
  EXPECT_EQ(pending_count(), 1);
  // Encryption without a listed pass phrase fails too.
  write_file("plain", to_bytes("x"));
  // The phrase "wrong" is still listed after the failed decryption, and encryption would accept it
  // as well as any other.
  wipe_passphrase_lists();
  EXPECT_EQ(idea_encryptfile(path("plain").c_str(), path("ct2").c_str(), false), -1);
  EXPECT_NE(messages().find("\nYou need a pass phrase to encrypt the file. "), std::string::npos);
}

TEST_F(ConventionalTest, DamagedCiphertextIsReportedAndOutputRemoved) {
  encrypt(pseudo_random_bytes(10000), "k", false);
  bytes ct = read_file("ct");
  bytes truncated(ct.begin(), ct.end() - 100);
  bytes no_length = ct;
  // Low bits 11 in the CTB mean no length field, so the four length bytes are taken out too. The
  // encrypted data is intact, yet the packet is refused.
  no_length[0] = 0xA7;
  no_length.erase(no_length.begin() + 1, no_length.begin() + 5);
  // Five header bytes and only four of the ten check bytes.
  bytes cut_in_check(ct.begin(), ct.begin() + 9);
  struct bad {
    const char *label;
    bytes file;
    int result;
  } cases[] = {
      {"truncated data", truncated, -3},
      {"no length field", no_length, -3},
      {"cut inside the check block", cut_in_check, -3},
      {"not a CTB_CKE packet", to_bytes("plain text"), -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    write_file("bad", c.file);
    add_pending("k");
    EXPECT_EQ(idea_decryptfile(path("bad").c_str(), path("out").c_str()), c.result);
    if (c.result == -3) {
      EXPECT_FALSE(exists("out")) << "no partial plaintext may remain";
    }
    // A refused packet may leave its phrase on the list, so it is emptied to give the next case
    // exactly one.
    wipe_passphrase_lists();
  }
  EXPECT_NE(messages().find("Bad or missing CTB_CKE byte."), std::string::npos);
}

TEST_F(ConventionalTest, PacketAfterExistingDataCountsOnlyItsOwnBytes) {
  write_file("plain", pseudo_random_bytes(777));
  session_key rec;
  std::memset(rec.bytes, 0x42, sizeof rec.bytes);
  FILE *in = std::fopen(path("plain").c_str(), "rb");
  FILE *out = std::fopen(path("ct").c_str(), "w+b");
  // These ten bytes push the packet to offset 10, so a length taken from the file size would be
  // wrong by ten.
  std::fputs("0123456789", out);
  std::fgetc(in);  // the packet always starts from the first byte of in
  ASSERT_EQ(write_cke_packet(&rec, in, out, false), 0);
  std::fclose(in);
  std::fclose(out);
  bytes ct = read_file("ct");
  ASSERT_EQ(ct.size(), 10u + 5 + 10 + 777);
  EXPECT_EQ(ct[10], 0xA6);
  // The file has 10 + 5 + 10 + 777 = 802 bytes, and the length field must say 802 - 15 = 787, the
  // check bytes plus the data.
  EXPECT_EQ(load_be32(ct.data() + 11), ct.size() - 15);
  // cke_stream reads it back with the same record.
  in = std::fopen(path("ct").c_str(), "rb");
  out = std::fopen(path("back").c_str(), "wb");
  // cke_stream expects the input at the first check byte, past the ten foreign bytes and the five
  // header bytes.
  std::fseek(in, 15, SEEK_SET);
  EXPECT_EQ(cke_stream(&rec, true, in, out, int64_t(ct.size() - 15)), 0);
  std::fclose(in);
  std::fclose(out);
  EXPECT_EQ(read_file("back"), pseudo_random_bytes(777));
  // A different key is detected from the check bytes, and nothing is written.
  rec.bytes[0] ^= 1;
  in = std::fopen(path("ct").c_str(), "rb");
  // Opening with "wb" empties the file, so the plaintext of the first run cannot be mistaken for
  // output of this one.
  out = std::fopen(path("back").c_str(), "wb");
  std::fseek(in, 15, SEEK_SET);
  // A wrong key gives -2, apart from the -3 that idea_decryptfile gives for damaged data.
  EXPECT_EQ(cke_stream(&rec, true, in, out, int64_t(ct.size() - 15)), -2);
  std::fclose(in);
  std::fclose(out);
  EXPECT_TRUE(read_file("back").empty());
}

TEST_F(ConventionalTest, RefusesDataBeyondFourByteLength) {
  int fd = open(path("huge").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // The length field also covers the ten check bytes, so the most data that fits is 0xFFFFFFFF -
  // 10. One byte more needs a length of 2^32. The file is sparse and takes up almost no disk
  // space.
  ASSERT_EQ(ftruncate(fd, off_t(0xFFFFFFFFll - 10 + 1)), 0);
  close(fd);
  add_pending("k");
  EXPECT_EQ(idea_encryptfile(path("huge").c_str(), path("ct").c_str(), false), -1);
  EXPECT_NE(messages().find("is too large"), std::string::npos);
}

TEST_F(ConventionalTest, SessionKeyFillsFromFirstAndConsumesDigest) {
  std::memset(last_message_digest, 0x11, sizeof last_message_digest);
  digest_ready = true;
  bytes seed_before = read_file("randseed.bin");
  session_key a, b;
  // The fill value marks bytes that were not written: a must keep it in its first 16 bytes, while
  // b, filled from 0, must lose it.
  std::memset(a.bytes, 0xEE, sizeof a.bytes);
  std::memset(b.bytes, 0xEE, sizeof b.bytes);
  make_session_key(&a, 16);
  make_session_key(&b, 0);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(a.bytes[i], 0xEE) << "bytes before first stay";
  }
  EXPECT_NE(std::memcmp(a.bytes + 16, b.bytes + 16, 8), 0);
  EXPECT_NE(std::memcmp(b.bytes, a.bytes, 16), 0);
  // The digest is used up as input to the key and zeroed, yet digest_ready stays set.
  for (uint8_t x : last_message_digest) {
    EXPECT_EQ(x, 0);
  }
  EXPECT_TRUE(digest_ready);
  bytes seed_after = read_file("randseed.bin");
  EXPECT_EQ(seed_after.size(), 1560u);
  EXPECT_NE(seed_after, seed_before);
  EXPECT_EQ(messages().find("Preparing random session key"), std::string::npos);
}

}  // namespace
