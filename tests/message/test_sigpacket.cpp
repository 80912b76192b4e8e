// Signature packets: exact layout, the signature checked with a raw RSA
// public operation against the full PKCS #1 type-1 block, refusals for short
// keys and a wrong clock, quiet mode, and the MD5-over-file helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/settings.h"
#include "crypto/bytes.h"
#include "crypto/genprime.h"
#include "crypto/md5.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "keys/fixtures.h"
#include "message/conventional.h"
#include "message/signature.h"
#include "packet/integers.h"
#include "support/keyring_image.h"

namespace {

// A key pair made by the generator with a fully credited pool (no prompt).
void make_key(rsa_key *k, int bits) {
  random_reset();
  trueRandBits = RANDPOOLBITS;
  mpi_set_precision(MAX_UNIT_PRECISION);
  ASSERT_EQ(rsa_make_keypair(*k, bits, 0), 0);
  ASSERT_EQ(mpi_bits(k->n), bits);
}

// The magnitude of x as exactly k big-endian bytes.
std::string magnitude(const unit *x, size_t k) {
  uint8_t buf[2 + MAX_BYTE_PRECISION];
  int m = mpi_to_external(buf, x);
  std::string mag(reinterpret_cast<char *>(buf + 2), size_t(m));
  return std::string(k - mag.size(), '\0') + mag;
}

// sig^e mod n as k bytes, from the signature integer's file form at mpi.
std::string public_block(const rsa_key &k, const uint8_t *mpi) {
  mpi_set_precision(MAX_UNIT_PRECISION);
  unit s[MAX_UNIT_PRECISION] = {}, r[MAX_UNIT_PRECISION] = {};
  EXPECT_GE(mpi_from_external(s, mpi), 0);
  EXPECT_EQ(mpi_mod_power(r, s, k.e, k.n), 0);
  return magnitude(r, size_t(mpi_bits(k.n) + 7) / 8);
}

// The expected type-1 block of an MD5 digest for a k-byte modulus.
std::string type1_block(const std::string &digest, size_t k) {
  static const uint8_t prefix[18] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                     0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
  std::string tail =
      std::string(1, '\0') + std::string(reinterpret_cast<const char *>(prefix), 18) + digest;
  return std::string("\x00\x01", 2) + std::string(k - 2 - tail.size(), '\xFF') + tail;
}

class SigPacketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key512 = new rsa_key;
    make_key(key512, 512);
  }
  static void TearDownTestSuite() { delete key512; }
  void SetUp() override {
    settings_reset();
    run_state_reset();
    message_digest_reset();
  }
  static rsa_key *key512;
};
rsa_key *SigPacketTest::key512 = nullptr;

int sign(const rsa_key &k, const std::string &data, uint8_t cls, uint8_t *out) {
  md5_context c;
  md5_init(&c);
  md5_update(&c, reinterpret_cast<const uint8_t *>(data.data()), uint32_t(data.size()));
  return make_signature_packet(out, &c, cls, k);
}

}  // namespace

// Every field of the packet, for document and key classes and both version
// settings; the signature opens to the exact type-1 block of the digest over
// data, class byte and timestamp.
TEST_F(SigPacketTest, LayoutAndSignatureVerify) {
  struct row {
    uint8_t cls;
    bool legal_kludge;
    uint8_t version;
  };
  const rsa_key &k = *key512;
  const std::string data = "abc";
  for (row r : {row{SIG_BINARY_DOCUMENT, true, 3}, row{SIG_TEXT_DOCUMENT, true, 3},
                row{SIG_KEY_CERT_GENERIC, false, 2}, row{SIG_CERT_REVOCATION, true, 3}}) {
    SCOPED_TRACE(int(r.cls));
    settings.legal_kludge = r.legal_kludge;
    message_digest_reset();
    uint8_t pkt[SIGNATURE_PACKET_MAX];
    const uint32_t before = uint32_t(std::time(nullptr));
    message_capture cap;
    int len = sign(k, data, r.cls, pkt);
    const uint32_t after = uint32_t(std::time(nullptr));
    // The signature integer has 64 magnitude bytes unless it happens to be
    // small; its bit count must agree with the packet length either way.
    const int m = len - 24;
    ASSERT_GE(m, 56);
    ASSERT_LE(m, 64);
    EXPECT_EQ((load_be16(pkt + 22) + 7) / 8, m);
    EXPECT_EQ(cap.text(), "Just a moment....");  // the waiting line, then the dot
    EXPECT_EQ(pkt[0], 0x89);
    EXPECT_EQ(load_be16(pkt + 1), 21 + m);
    EXPECT_EQ(pkt[3], r.version);
    EXPECT_EQ(pkt[4], 5);
    EXPECT_EQ(pkt[5], r.cls);
    const uint32_t t = load_be32(pkt + 6);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    std::string nbytes = magnitude(k.n, 64);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(pkt + 10), 8), nbytes.substr(56));
    EXPECT_EQ(pkt[18], 1);
    EXPECT_EQ(pkt[19], 1);
    const std::string digest = md5_of(data + char(r.cls) + be32(t));
    EXPECT_EQ(pkt[20], uint8_t(digest[0]));
    EXPECT_EQ(pkt[21], uint8_t(digest[1]));
    EXPECT_EQ(public_block(k, pkt + 22), type1_block(digest, 64));
    EXPECT_TRUE(digest_ready);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(last_message_digest), 16), digest);
  }
}

// Modulus size limits: 248 bits refused before anything else, 256 bits
// refused by the RSA step (the digest block does not fit), 289 bits signed.
TEST_F(SigPacketTest, KeyLengthLimits) {
  uint8_t pkt[SIGNATURE_PACKET_MAX];
  {
    rsa_key small;
    to_units(small.n, "ff00000000000000000000000000000000000000000000000000000000000001");
    mpi_set_precision(MAX_UNIT_PRECISION);
    ASSERT_EQ(mpi_bits(small.n), 256);
    to_units(small.n, "ff000000000000000000000000000000000000000000000000000000000001");
    ASSERT_EQ(mpi_bits(small.n), 248);
    message_capture cap;
    EXPECT_EQ(sign(small, "x", 0, pkt), -1);
    EXPECT_EQ(cap.text(), "\n\aError: RSA key length must be at least 256 bits.\n");
    EXPECT_FALSE(digest_ready);
  }
  {
    rsa_key alice;
    for (auto [x, hex] : {std::pair{alice.n, KEY_ALICE.n},
                          {alice.e, KEY_ALICE.e},
                          {alice.d, KEY_ALICE.d},
                          {alice.p, KEY_ALICE.p},
                          {alice.q, KEY_ALICE.q},
                          {alice.u, KEY_ALICE.u}}) {
      to_units(x, hex);
    }
    mpi_set_precision(MAX_UNIT_PRECISION);
    ASSERT_EQ(rsa_key_prepare(alice), 0);
    message_capture cap;
    EXPECT_EQ(sign(alice, "x", 0, pkt), -4);
    EXPECT_EQ(cap.text(), "Just a moment...\n\aError: RSA key length must be at least 256 bits.\n");
  }
  {
    rsa_key k289;
    make_key(&k289, 289);
    message_capture cap;
    int len = sign(k289, "x", SIG_KEY_CERT_HEAVY, pkt);
    ASSERT_GT(len, 24);
    ASSERT_LE(len, 24 + 37);
    EXPECT_EQ(load_be16(pkt + 1), len - 3);
    EXPECT_EQ((load_be16(pkt + 22) + 7) / 8, len - 24);
    std::string digest =
        md5_of(std::string("x") + char(SIG_KEY_CERT_HEAVY) + be32(load_be32(pkt + 6)));
    EXPECT_EQ(public_block(k289, pkt + 22), type1_block(digest, 37));
  }
}

// A clock before 1991 refuses; quiet mode prints neither the waiting line
// nor the progress dot.
TEST_F(SigPacketTest, ClockAndQuietMode) {
  uint8_t pkt[SIGNATURE_PACKET_MAX];
  const int64_t now = int64_t(std::time(nullptr));
  settings.tzfix = int32_t(int64_t(SIG_EARLIEST_CLOCK) - now);  // exactly the limit
  {
    message_capture cap;
    EXPECT_EQ(sign(*key512, "abc", 0, pkt), -1);
    EXPECT_EQ(cap.text(), "\n\aError: System clock/calendar is set wrong.\n");
  }
  settings.tzfix = int32_t(int64_t(SIG_EARLIEST_CLOCK) + 3600 - now);
  settings.quiet = true;
  message_capture cap;
  EXPECT_GT(sign(*key512, "abc", 0, pkt), 24);
  EXPECT_EQ(cap.text(), "");
  EXPECT_GT(load_be32(pkt + 6), SIG_EARLIEST_CLOCK);
}

// A key whose secret part is damaged signs nothing: the key-fault message,
// then the signing failure, and no packet.
TEST_F(SigPacketTest, DamagedKeySignsNothing) {
  struct row {
    const char *name;
    void (*damage)(rsa_key &);
    const char *message;
  };
  const row rows[] = {
      {"dp", [](rsa_key &k) { k.dp[1] ^= 0x40; },
       "\n\aDecryption check failed. Private key files modified?\n"},
      {"q", [](rsa_key &k) { k.q[0] ^= 0x02; },
       "\n\aMathematically inconsistent key. Private key files modified?\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    rsa_key k;
    rsa_key_copy(k, *key512);
    mpi_set_precision(mpi_units(k.n));
    r.damage(k);
    uint8_t pkt[SIGNATURE_PACKET_MAX] = {};
    message_capture cap;
    EXPECT_EQ(sign(k, "abc", 0, pkt), -1);
    EXPECT_EQ(cap.text(),
              std::string("Just a moment...") + r.message + "\a\nUnexpected error -1 signing\n");
    EXPECT_EQ(pkt[0], 0) << "nothing written";
  }
}

// Both early refusals (a key of 248 bits, a clock before 1991) leave no hash
// state of the signed data behind: the context is wiped.
TEST_F(SigPacketTest, RefusalsWipeTheDigestContext) {
  rsa_key small;
  to_units(small.n, "ff000000000000000000000000000000000000000000000000000000000001");
  mpi_set_precision(MAX_UNIT_PRECISION);
  const int64_t now = int64_t(std::time(nullptr));
  struct {
    const rsa_key *key;
    int32_t tzfix;
  } cases[] = {{&small, 0}, {key512, int32_t(int64_t(SIG_EARLIEST_CLOCK) - now)}};
  for (const auto &c : cases) {
    settings.tzfix = c.tzfix;
    md5_context ctx;
    md5_init(&ctx);
    md5_update(&ctx, reinterpret_cast<const uint8_t *>("secret text"), 11);
    uint8_t pkt[SIGNATURE_PACKET_MAX];
    message_capture cap;
    EXPECT_EQ(make_signature_packet(pkt, &ctx, 0, *c.key), -1);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&ctx);
    EXPECT_TRUE(std::all_of(b, b + sizeof ctx, [](uint8_t x) { return x == 0; })) << c.tzfix;
  }
}

// md5_of_stream from a position for a table of counts; md5_of_file on the
// whole file and on a missing one; md5_add_final finishing wipes the context.
TEST_F(SigPacketTest, Md5Helpers) {
  std::string data;
  for (int i = 0; i < 3000; i++) {
    data.push_back(char(i * 7 + 3));
  }
  temp_dir dir;
  const std::string path = dir.file("data.bin", data);
  const size_t start = 100;
  struct row {
    int64_t count;
    size_t expect_len;
  };
  for (row r : {row{0, 0}, row{1, 1}, row{1023, 1023}, row{1024, 1024}, row{1025, 1025},
                row{2900, 2900}, row{5000, 2900}, row{-1, 2900}}) {
    SCOPED_TRACE(r.count);
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, long(start), SEEK_SET);
    md5_context c;
    EXPECT_EQ(md5_of_stream(&c, f, r.count), 0);
    std::fclose(f);
    uint8_t dg[16];
    md5_add_final(&c, nullptr, 0, dg);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dg), 16),
              md5_of(data.substr(start, r.expect_len)));
  }
  md5_context c;
  ASSERT_EQ(md5_of_file(&c, path.c_str()), 0);
  md5_add_final(&c, reinterpret_cast<const uint8_t *>("tail"), 4, nullptr);
  uint8_t dg[16];
  md5_add_final(&c, reinterpret_cast<const uint8_t *>("!"), 1, dg);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(dg), 16), md5_of(data + "tail!"));
  const md5_context zero = {};
  EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0);

  message_capture cap;
  const std::string missing = dir.path + "/missing";
  EXPECT_EQ(md5_of_file(&c, missing.c_str()), -1);
  EXPECT_EQ(cap.text(), "\n\aCan't open file '" + missing + "'\n");
}
