// Keyring records: packet reader limits and result codes, secret components
// with and without pass phrase, trust packets, the compromise test, user-ID
// options and the record writers.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "crypto/md5.h"
#include "crypto/passphrase.h"
#include "keys/fixtures.h"
#include "keys/internal.h"
#include "keys/keys.h"
#include "packet/integers.h"
#include "support/keysigning.h"

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so fclose is not reached with null
// when std::tmpfile fails. Closing a tmpfile stream also removes the file.
struct stream_closer {
  void operator()(FILE *f) const { std::fclose(f); }
};
using stream = std::unique_ptr<FILE, stream_closer>;

// The returned stream owns the FILE: tests hand f.get() to the readers and let the end of the
// scope close it.
stream open_bytes(const std::string &b) {
  return stream(stream_of(b));
}

// One record serves every read of a test, as it does in a walk along a keyring, so a test can
// check both what a read fills in and what it leaves from the packet before. GoogleTest builds a
// new fixture object, and so a new record, for each test.
class KeyringTest : public ::testing::Test {
 protected:
  // Both calls act on state outside the fixture, which a new fixture object alone would not renew.
  void SetUp() override {
    settings_reset();
    run_state_reset();
  }
  keyring_record rec;
  // Aliases into rec.key, not copies: writing through d changes the record itself. Members are
  // initialised in declaration order, so rec has to stay declared above them.
  unit *n = rec.key.n, *e = rec.key.e, *d = rec.key.d, *p = rec.key.p, *q = rec.key.q,
       *u = rec.key.u;
  uint8_t ctb = 0;

  // The `what` mask selects the packet parts to deliver, and a null cfb means that no pass phrase
  // is at hand. ctb is copied whatever the result, so after a failed read it shows what the record
  // then holds.
  int read(FILE *f, unsigned what, cfb_context *cfb = nullptr) {
    int r = read_keyring_packet(f, {what, cfb}, &rec);
    ctb = rec.ctb;
    return r;
  }
  // Asks for a key with its secret part and nothing else. Packets of other kinds are still walked
  // over with result 0, as the signature case in CtbAndLengthLimits expects.
  int read_all(FILE *f, cfb_context *cfb = nullptr) { return read(f, READ_KEY_SECRET, cfb); }
  int read_public(FILE *f) { return read(f, READ_KEY_PUBLIC); }
};

// Hashes the phrase without its terminating null. The callers supply 16 bytes for the result,
// which is what cfb_init then takes as the key.
void passkey_of(const char *phrase, uint8_t *key) {
  hash_passphrase(phrase, std::strlen(phrase), key);
}

TEST_F(KeyringTest, PublicKeyPacketGivesItsFieldsForBothVersions) {
  for (uint8_t version : {2, 3}) {
    // The trust packet behind the key lets one stream show that the key read stops exactly at the
    // packet end, because the READ_TRUST call below continues from there.
    auto f = open_bytes(pub_key(KEY_ALICE, 0x61234567, 30, version) + trust(0x87));
    ASSERT_EQ(read_public(f.get()), 0);
    EXPECT_EQ(ctb, 0x99);
    EXPECT_EQ(rec.created, 0x61234567u);
    EXPECT_EQ(rec.validity, 30);
    EXPECT_TRUE(units_equal_hex(n, KEY_ALICE.n));
    EXPECT_TRUE(units_equal_hex(e, KEY_ALICE.e));
    EXPECT_EQ(working_precision, 16);  // a 256-bit modulus
    EXPECT_EQ(read(f.get(), READ_TRUST), 0);
    EXPECT_EQ(rec.trust, 0x87);
    // Asking for the secret part of a public key gives a zero one.
    std::rewind(f.get());
    // d is filled with a real value first; otherwise the zero found after the read could simply be
    // what was there before.
    to_units(d, KEY_ALICE.d);
    ASSERT_EQ(read_all(f.get()), 0);
    EXPECT_TRUE(mpi_test_zero(d));
    EXPECT_FALSE(rec.key.has_secret);
  }
}

TEST_F(KeyringTest, KeyLengthOffByOneIsBadKeyAndNamesTheDifference) {
  // With delta +1 the header counts a padding byte that no field uses, leaving 1 byte over. With
  // -1 the fields run one byte past the stated length, and the difference of -1 is printed as an
  // unsigned 16-bit number, 65535.
  struct {
    int delta;
    bool want_secret;
    const char *message;
  } cases[] = {
      {+1, false, nullptr},
      {+1, true, "off by 1 bytes"},
      {-1, true, "off by 65535 bytes"},
  };
  for (const auto &c : cases) {
    std::string body = pub_body(KEY_ALICE, 1, 0);
    if (c.delta > 0) {
      body += '\0';
    }
    std::string pkt = packet(0x99, body);
    if (c.delta < 0) {
      // pkt[0] is the CTB and pkt[1], pkt[2] are the length with the high byte first. The body of
      // a 256-bit public key is shorter than 256 bytes and not empty, so lowering the low byte
      // alone never needs a borrow.
      pkt[2] = char(pkt[2] - 1);  // length one short: the last byte of e is not read as body
    }
    auto f = open_bytes(pkt + user_id("next"));
    message_capture cap;
    // The result is KR_BAD_KEY either way, but only the read that wants the secret part prints the
    // difference; a null message in the table stands for no output at all.
    int r = c.want_secret ? read_all(f.get()) : read_public(f.get());
    EXPECT_EQ(r, KR_BAD_KEY) << c.delta;
    if (c.message) {
      EXPECT_NE(cap.text().find(c.message), std::string::npos) << cap.text();
    } else {
      EXPECT_EQ(cap.text(), "");
    }
    // The next packet is tried only for the long key. With the length one short, the last byte of
    // e lies outside the stated packet, so the place where the next packet starts is not agreed.
    if (c.delta > 0) {  // positioned at the packet end: the next packet reads
      EXPECT_EQ(read(f.get(), READ_USER_ID), 0);
      EXPECT_EQ(ctb, 0xB4);
    }
  }
}

TEST_F(KeyringTest, SecretKeyInClearReadsWithoutContext) {
  auto f = open_bytes(sec_key(KEY_BOB));
  ASSERT_EQ(read_all(f.get()), 0);
  // 0x95 is a secret key with a two-byte length, the counterpart of 0x99 for a public one.
  EXPECT_EQ(ctb, 0x95);
  EXPECT_TRUE(units_equal_hex(d, KEY_BOB.d));
  EXPECT_TRUE(units_equal_hex(p, KEY_BOB.p));
  EXPECT_TRUE(units_equal_hex(q, KEY_BOB.q));
  EXPECT_TRUE(units_equal_hex(u, KEY_BOB.u));
  EXPECT_TRUE(rec.key.has_secret) << "ready for the secret operations";
}

TEST_F(KeyringTest, EncryptedSecretKeyNeedsTheRightPassPhrase) {
  // The two phrases differ only in the case of the last letter, so the refusal below also shows
  // that case counts in a pass phrase.
  uint8_t good[16], bad[16];
  passkey_of("alice secret", good);
  passkey_of("alice secreT", bad);
  const std::string pkt = sec_key(KEY_ALICE, 0x60000000, 0, good);

  // No context: -5 and the stream at the packet end.
  auto f = open_bytes(pkt + trust(1));
  EXPECT_EQ(read_all(f.get()), KR_NEED_PASS);
  // The refused read has still passed over the whole packet, so a caller without the pass phrase
  // can go on to the trust packet behind it.
  EXPECT_EQ(ftello(f.get()), int64_t(pkt.size()));

  // Right key.
  cfb_context ctx;
  // The context carries the cipher feedback forward as it decrypts, so it has to be set up again
  // before every read that starts at the front of the packet.
  cfb_init(&ctx, good);
  std::rewind(f.get());
  ASSERT_EQ(read_all(f.get(), &ctx), 0);
  EXPECT_TRUE(units_equal_hex(d, KEY_ALICE.d));
  EXPECT_TRUE(units_equal_hex(u, KEY_ALICE.u));
  EXPECT_EQ(ftello(f.get()), int64_t(pkt.size()));

  // Wrong key: refused, and nothing secret is left in the outputs.
  cfb_init(&ctx, bad);
  std::rewind(f.get());
  EXPECT_EQ(read_all(f.get(), &ctx), KR_NEED_PASS);
  // The successful read above left the real d and p in the record, so finding zero here proves
  // that the refused read cleared them.
  EXPECT_TRUE(mpi_test_zero(d));
  EXPECT_TRUE(mpi_test_zero(p));
  cfb_wipe(&ctx);
}

TEST_F(KeyringTest, DamagedChecksumIsTreatedAsWrongPassPhrase) {
  std::string pkt = sec_key(KEY_CAROL);
  // The packet ends with the checksum, so flipping the lowest bit of the last byte leaves every
  // key integer intact and makes only the sum disagree. No pass phrase is involved, yet the caller
  // gets the same code as for a wrong one.
  pkt[pkt.size() - 1] = char(pkt[pkt.size() - 1] ^ 1);
  auto f = open_bytes(pkt);
  EXPECT_EQ(read_all(f.get()), KR_NEED_PASS);
}

TEST_F(KeyringTest, UnsupportedFieldsAreRefusedWithTheMessage) {
  std::string cipher2 = sec_key(KEY_BOB, 1, 0, nullptr, "", 2);
  std::string version4 = pub_key(KEY_BOB, 1, 0, 4);
  std::string alg2 = pub_key(KEY_BOB);
  // Three header bytes come first, then version (1), creation time (4) and validity (2), which
  // puts the algorithm at body offset 7 and at index 10 of the packet.
  alg2[3 + 7] = 2;  // algorithm byte
  for (const std::string &pkt : {cipher2, version4, alg2}) {
    // A user ID follows the refused key so that the position check below means something: the
    // reader must stop at the packet end, neither inside the body nor at the end of the stream.
    auto f = open_bytes(pkt + user_id("x"));
    message_capture cap;
    EXPECT_EQ(read_all(f.get()), KR_UNSUPPORTED);
    EXPECT_NE(cap.text().find("Unsupported packet format"), std::string::npos);
    EXPECT_EQ(ftello(f.get()), int64_t(pkt.size()));
  }
}

TEST_F(KeyringTest, CtbAndLengthLimits) {
  // The rows sit on the edges of what the reader accepts. A lone 0x1A ends a ring just as an empty
  // stream does, and a comment body of 6199 bytes passes while 6200 is refused. Rows with a zero
  // byte give their length explicitly, since a plain literal would stop at the zero.
  struct {
    std::string bytes;
    int result;
  } cases[] = {
      {"\x1A", KR_EOF},
      {"", KR_EOF},
      {std::string("\xA3\x01", 2), KR_BAD_CTB},
      {std::string("\x98\x01\x00", 3), KR_BAD_CTB},  // public key with a one-byte length
      {packet(0xB9, std::string(6199, 'c')), 0},     // comment: largest length
      {packet(0xB9, std::string(6200, 'c')), KR_BAD_LENGTH},
      {packet(0xB0, "\x01\x02"), KR_BAD_LENGTH},  // trust body of 2
      {std::string("\xBB", 1), KR_BAD_LENGTH},    // no-length code
      {packet(0x89, std::string(10, 's')), 0},    // signature not asked for: skipped
  };
  for (const auto &c : cases) {
    auto f = open_bytes(c.bytes);
    // The first three bytes cover the CTB and the length, enough to tell the rows apart without
    // printing a body of thousands of bytes.
    EXPECT_EQ(read_all(f.get()), c.result) << testing::PrintToString(c.bytes.substr(0, 3));
  }
}

TEST_F(KeyringTest, UserIdAndSignatureFields) {
  auto f = open_bytes(user_id("Alice <alice@example.org>") +
                      signature(0x12, keyid8(KEY_BOB), 0x60000100) +
                      signature(0x10, keyid8(KEY_BOB), 0, 4));
  ASSERT_EQ(read(f.get(), READ_USER_ID), 0);
  char *uid = rec.user_id;
  // The record holds the user ID with a leading count byte. The conversion happens inside
  // rec.user_id, because uid points into the record, so the record holds a C string from here on.
  from_counted_string(uid);
  EXPECT_STREQ(uid, "Alice <alice@example.org>");
  ASSERT_EQ(read(f.get(), READ_SIGNATURE), 0);
  EXPECT_EQ(rec.sig_class, 0x12);
  // The key ID is eight raw bytes that may include a zero, so the string is built with an explicit
  // length.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rec.signer_keyid), 8), keyid8(KEY_BOB));
  message_capture cap;
  EXPECT_EQ(read(f.get(), READ_SIGNATURE), KR_UNSUPPORTED);
  // End of file shows that the refused signature was consumed whole and that no part of it is
  // taken for another packet.
  EXPECT_EQ(read_all(f.get()), KR_EOF);
}

TEST_F(KeyringTest, TrustPacketReader) {
  uint8_t t = 0;
  {
    auto f = open_bytes(trust(0x87));
    EXPECT_EQ(read_trust_packet(f.get(), &t), 0);
    EXPECT_EQ(t, 0x87);
  }
  {
    auto f = open_bytes(user_id("abc"));
    EXPECT_EQ(read_trust_packet(f.get(), &t), KR_NO_TRUST);
    EXPECT_EQ(ftello(f.get()), 0);  // stepped back: the user ID is read next
  }
  // The first row is a trust packet that claims two body bytes. The second starts with 0x10, whose
  // top bit is clear, so it is no CTB at all; read_trust_packet answers both with KR_BAD_LENGTH.
  for (const char *bad : {"\xB0\x02\x01\x01", "\x10\x01\x01"}) {
    auto f = open_bytes(bad);
    EXPECT_EQ(read_trust_packet(f.get(), &t), KR_BAD_LENGTH);
  }
  // The header promises one body byte and the stream ends before it, which counts as end of file
  // and not as a bad length.
  auto f = open_bytes("\xB0\x01");
  EXPECT_EQ(read_trust_packet(f.get(), &t), KR_EOF);
}

TEST_F(KeyringTest, CompromiseCertificateTest) {
  const std::string key = pub_key(KEY_ALICE);
  // Real certificates made with the fixture keys; carol's key revokes itself.
  rsa_key carol, bob;
  load_fixture_secret("carol", carol);
  load_fixture_secret("bob", bob);
  // The fixture key called carol is not KEY_CAROL, so its packet comes from fixture_key_packet,
  // and the certificate has to be made over those exact bytes to verify.
  const std::string ckey = fixture_key_packet("carol"), bkey = fixture_key_packet("bob");
  const std::string revoke = make_key_signature(0x20, carol, ckey, "", 0x60000100);
  struct {
    std::string ring;
    // 1 means that the key is revoked by itself, 0 that no such certificate was found, and -1 that
    // the stream ends right after the key. For 1 the class must be 0x20, the signer must be the
    // key itself and the signature must verify; the rows break these conditions in turn.
    int result;
  } cases[] = {
      {ckey + trust(0x87) + revoke + user_id("c"), 1},
      {ckey + revoke + user_id("c"), 1},  // key file, no trust
      {key + trust(0) + user_id("a") + trust(0), 0},
      {key + trust(0) + signature(0x10, keyid8(KEY_BOB)), 0},  // not a compromise class
      {key, -1},
      // Anything that merely claims to be a compromise certificate is not one.
      {key + trust(0x87) + signature(0x20, keyid8(KEY_ALICE)) + user_id("a"), 0},
      {bkey + trust(0) + revoke + user_id("b"), 0},  // made by another key
      {bkey + trust(0) + make_key_signature(0x20, carol, bkey, "", 0x60000100) + user_id("b"), 0},
      {ckey + trust(0) + make_key_signature(0x10, carol, ckey, "", 0x60000100) + user_id("c"), 0},
  };
  for (const auto &c : cases) {
    auto f = open_bytes(c.ring);
    EXPECT_EQ(has_compromise_certificate(f.get()), c.result);
    // The position is the same before and after the test in every outcome, so a caller can ask
    // about a key and then still read it from the same place.
    EXPECT_EQ(ftello(f.get()), 0);
  }
}

// Local calendar date, d days from now, as yyyy-mm-dd.
std::string date_from_now(int days) {
  time_t t = time(nullptr) + time_t(days) * 86400;
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", std::localtime(&t));
  return buf;
}

// Local midnight at the start of the day of t.
uint32_t local_midnight(time_t t) {
  // localtime returns a pointer to shared storage, so the fields are copied before they are
  // changed.
  std::tm tm = *std::localtime(&t);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = 0;
  return uint32_t(std::mktime(&tm));
}

// days works both ways: a non-zero value is the validity to apply, and zero may be replaced by one
// worked out from EXPIRE:. Null means that the caller has no such field. now arrives by value, so
// passing its address on cannot alter the caller's clock.
int options(const std::string &uid, uint32_t now, const uint32_t *created, uint16_t *days) {
  char buf[USER_ID_BUF_SIZE];
  std::snprintf(buf, sizeof buf, "%s", uid.c_str());
  to_counted_string(buf);
  return check_user_id_options(buf, &now, created, days);
}

TEST_F(KeyringTest, UserIdOptionsUsage) {
  const uint32_t now = uint32_t(time(nullptr));
  // A creation time one hour back is neither in the future nor expired, so the results below
  // depend on the option words alone.
  const uint32_t created = now - 3600;
  struct {
    std::string uid;
    // 1 stands for encryption only, 2 for signing only, and 0 for no restriction, which is also
    // the answer when both words are present.
    int result;
  } cases[] = {
      {"Alice (ENCR)", 1},
      {"Bob (SIGN EXPIRE:" + date_from_now(30) + ")", 2},
      {"Carol (comment) (ENCR SIGN)", 0},
      {"Dave (x(ENCR)y)", 1},
      {"Eve ENCR", 0},
      {"(ENCR)", 0},                  // the first character is never examined
      {"Frank encr)", 0},             // no balancing parenthesis
      {"Gina (encr)", 0},             // case-sensitive
      {"zaxca@example.org ENCR", 1},  // certification-authority address: whole ID
  };
  for (const auto &c : cases) {
    EXPECT_EQ(options(c.uid, now, &created, nullptr), c.result) << c.uid;
  }
}

TEST_F(KeyringTest, UserIdOptionsValidity) {
  const time_t t = time(nullptr);
  const uint32_t now = uint32_t(t);
  const uint32_t ten_days_ago = now - 10 * 86400;
  uint16_t days = 5;
  // The key is 10 days old and valid for 5, and the expiry code wins over the 1 that (ENCR) would
  // give. With 15 days, just below, the same age is still within range.
  EXPECT_EQ(options("Old (ENCR)", now, &ten_days_ago, &days), -3);
  days = 15;
  EXPECT_EQ(options("Valid", now, &ten_days_ago, &days), 0);
  const uint32_t future = now + 1;
  // A creation time even one second ahead of now gives -2, and this too comes before the SIGN
  // result.
  EXPECT_EQ(options("Soon (SIGN)", now, &future, nullptr), -2);

  // A non-zero validity field takes precedence over EXPIRE:.
  days = 100;
  // Yesterday's date would expire the key, but the 100 days already in the field decide, and an
  // age of 10 days is within them.
  EXPECT_EQ(options("X (EXPIRE:" + date_from_now(-1) + ")", now, &ten_days_ago, &days), 0);
  EXPECT_EQ(days, 100);

  // EXPIRE: on the creation day itself lies before the creation instant.
  const uint32_t midnight = local_midnight(t);
  // The same value is passed as now and as creation time, so the key has age zero and only the
  // date in the user ID can expire it. Today's date means midnight, 3600 seconds before the
  // creation.
  const uint32_t created_today = midnight + 3600;
  days = 0;
  EXPECT_EQ(options("Y (EXPIRE:" + date_from_now(0) + ")", created_today, &created_today, &days),
            -3);
  // The next day gives one day of validity.
  days = 0;
  EXPECT_EQ(options("Y (EXPIRE:" + date_from_now(1) + ")", created_today, &created_today, &days),
            0);
  // From one hour after midnight to the following midnight is 86400 - 3600 = 82800 seconds, less
  // than a full day, yet it counts as one.
  EXPECT_EQ(days, 1);
  // After that day has passed, the key is expired.
  days = 0;
  EXPECT_EQ(options("Y (EXPIRE:" + date_from_now(1) + ")", created_today + 86400 + 1,
                    &created_today, &days),
            -3);
  // A date that does not scan is ignored.
  days = 0;
  // Only the EXPIRE: word is dropped. ENCR in the same parentheses still gives 1, and days stays
  // 0, so the key has no end date.
  EXPECT_EQ(options("Z (EXPIRE:soon ENCR)", now, &ten_days_ago, &days), 1);
  EXPECT_EQ(days, 0);
}

TEST_F(KeyringTest, CountedStringsConvertInPlace) {
  char buf[USER_ID_BUF_SIZE] = "Alice";
  to_counted_string(buf);
  EXPECT_EQ(buf[0], 5);
  EXPECT_EQ(std::string(buf + 1, 5), "Alice");
  from_counted_string(buf);
  EXPECT_STREQ(buf, "Alice");
  // 255 is the largest length that one count byte can hold. Either form needs 256 bytes: the count
  // and the text, or the text and its terminating null.
  std::string longest(255, 'x');
  std::snprintf(buf, sizeof buf, "%s", longest.c_str());
  to_counted_string(buf);
  // The cast matters where char is signed, since the count 255 would otherwise compare as -1.
  EXPECT_EQ(uint8_t(buf[0]), 255);
  from_counted_string(buf);
  EXPECT_EQ(std::string(buf), longest);
}

TEST_F(KeyringTest, WritersProduceTheRecordLayout) {
  // No key has been read here that could set the precision from its modulus, so it is raised to
  // the maximum before the integers are filled in.
  mpi_set_precision(MAX_UNIT_PRECISION);
  to_units(n, KEY_DAVE.n);
  to_units(e, KEY_DAVE.e);
  to_units(d, KEY_DAVE.d);
  to_units(p, KEY_DAVE.p);
  to_units(q, KEY_DAVE.q);
  to_units(u, KEY_DAVE.u);
  uint8_t key[16];
  passkey_of("dave", key);

  struct {
    bool secret;
    bool encrypted;
    std::string expected;
  } cases[] = {
      {false, false, pub_key(KEY_DAVE, 0x5EADBEEF, 7)},
      {true, false, sec_key(KEY_DAVE, 0x5EADBEEF, 7)},
      {true, true, sec_key(KEY_DAVE, 0x5EADBEEF, 7, key, "12345678")},
  };
  for (const auto &c : cases) {
    stream f(std::tmpfile());
    cfb_context ctx;
    cfb_init(&ctx, key);
    // The eight bytes that begin the encrypted part are fixed and equal to those given to sec_key
    // above, so the ciphertext can be compared byte for byte.
    ASSERT_EQ(write_key_packet(f.get(), c.encrypted ? &ctx : nullptr,
                               reinterpret_cast<const uint8_t *>("12345678"), 0x5EADBEEF, 7,
                               rec.key, c.secret),
              0);
    cfb_wipe(&ctx);
    EXPECT_EQ(ftello(f.get()), int64_t(c.expected.size()));
    // The CTB and the two-byte length make up the 3 bytes that key_packet_body_length does not
    // count.
    EXPECT_EQ(size_t(ftello(f.get())) - 3, key_packet_body_length(rec.key, c.secret, c.encrypted));
    // Besides going back to the start, the rewind is required by the C library between writing a
    // stream and reading it.
    std::rewind(f.get());
    std::string got(c.expected.size(), '\0');
    ASSERT_EQ(std::fread(&got[0], 1, got.size(), f.get()), got.size());
    EXPECT_EQ(got, c.expected) << c.secret << c.encrypted;
  }

  stream f(std::tmpfile());
  char uid[USER_ID_BUF_SIZE] = "Dave <dave@example.org>";
  to_counted_string(uid);
  ASSERT_EQ(write_trust_packet(f.get(), 0x87), 0);
  ASSERT_EQ(write_user_id_packet(f.get(), uid), 0);
  ASSERT_EQ(write_trust_packet(f.get(), 3), 0);
  // In-place update of the first trust byte; the position is kept.
  ASSERT_EQ(rewrite_trust_packet(f.get(), 0x20, 0), 0);
  std::string expected = trust(0x20) + user_id("Dave <dave@example.org>") + trust(3);
  // The rewrite returns to the end of the file, so a writer could go on appending. The last trust
  // byte, still 3, shows that only the packet at position 0 changed.
  EXPECT_EQ(ftello(f.get()), int64_t(expected.size()));
  std::rewind(f.get());
  std::string got(expected.size(), '\0');
  ASSERT_EQ(std::fread(&got[0], 1, got.size(), f.get()), got.size());
  EXPECT_EQ(got, expected);
}

// What the read window of closed keyring streams held when it was released.
struct released_windows {
  // The observer is a plain function without a context argument, so its findings have to live in
  // static members. count adds up over all releases, while len and nonzero describe the latest
  // one.
  static inline int count = 0;
  static inline size_t len = 0;
  static inline size_t nonzero = 0;
  static void observe(const uint8_t *window, size_t n) {
    count++;
    len = n;
    nonzero = 0;
    for (size_t i = 0; i < n; i++) {
      nonzero += window[i] != 0;
    }
  }
};

TEST_F(KeyringTest, KeyringReadWindowIsWipedBeforeRelease) {
  temp_dir dir;
  const std::string ring = dir.file("secring.zax", sec_key(KEY_BOB) + user_id("Bob"));
  keyring_stream_set_release_observer(released_windows::observe);
  {
    // The inner scope closes the stream while the observer is still installed; without it the
    // window would be released after the observer was removed and nothing would be counted.
    file_ptr f = open_keyring_stream(ring.c_str());
    ASSERT_TRUE(f);
    ASSERT_EQ(read_all(f.get()), 0);
    ASSERT_TRUE(units_equal_hex(d, KEY_BOB.d)) << "the secret key went through the window";
  }
  keyring_stream_set_release_observer(nullptr);
  EXPECT_EQ(released_windows::count, 1);
  // The length is that of the whole window and not of the short ring read into it, so the zero
  // count below covers every byte.
  EXPECT_EQ(released_windows::len, size_t(64 * 1024));
  EXPECT_EQ(released_windows::nonzero, 0u);
}

TEST_F(KeyringTest, RecordKeepsTheKeyWhileThePacketsAfterItAreRead) {
  auto f = open_bytes(pub_key(KEY_ALICE, 0x60000010, 3) + trust(0x87) + user_id("Alice") +
                      signature(0x10, keyid8(KEY_BOB)) + pub_key(KEY_BOB, 0x60000020, 0));
  const unsigned all = READ_KEY_PUBLIC | READ_USER_ID | READ_SIGNATURE | READ_TRUST;
  ASSERT_EQ(read(f.get(), all), 0);
  // These are the trust, user ID and signature packets in stream order. None of them may disturb
  // the key fields, so one record can describe a packet together with the key it belongs to.
  for (uint8_t want : {0xB0, 0xB4, 0x89}) {
    ASSERT_EQ(read(f.get(), all), 0);
    EXPECT_EQ(ctb, want);
    EXPECT_TRUE(units_equal_hex(n, KEY_ALICE.n)) << int(want);
    EXPECT_EQ(rec.created, 0x60000010u);
    EXPECT_EQ(rec.validity, 3);
  }
  EXPECT_EQ(rec.trust, 0x87);
  EXPECT_EQ(rec.sig_class, 0x10);
  // The next key replaces the key fields; the header-only read leaves no n.
  ASSERT_EQ(read(f.get(), 0), 0);
  EXPECT_EQ(rec.created, 0x60000020u);
  EXPECT_EQ(rec.validity, 0);
  EXPECT_TRUE(mpi_test_zero(n));
  EXPECT_EQ(uint8_t(rec.user_id[0]), 5) << "the user ID of the earlier packet stays";
}

TEST_F(KeyringTest, WrittenKeysReadBack) {
  mpi_set_precision(MAX_UNIT_PRECISION);
  // The key to be written is kept apart from rec, so what is found in the record later can only
  // have come from the file.
  rsa_key eve;
  to_units(eve.n, KEY_EVE.n);
  to_units(eve.e, KEY_EVE.e);
  to_units(eve.d, KEY_EVE.d);
  to_units(eve.p, KEY_EVE.p);
  to_units(eve.q, KEY_EVE.q);
  to_units(eve.u, KEY_EVE.u);
  uint8_t key[16];
  passkey_of("eve", key);
  cfb_context ctx;
  cfb_init(&ctx, key);
  stream f(std::tmpfile());
  ASSERT_EQ(write_key_packet(f.get(), &ctx, reinterpret_cast<const uint8_t *>("abcdefgh"), 5, 0,
                             eve, true),
            0);
  cfb_wipe(&ctx);
  std::rewind(f.get());
  mpi_set(d, 0);
  // Writing advanced the context and it was then wiped, so decryption starts from a newly set up
  // one with the same key.
  cfb_init(&ctx, key);
  ASSERT_EQ(read_all(f.get(), &ctx), 0);
  cfb_wipe(&ctx);
  EXPECT_TRUE(units_equal_hex(d, KEY_EVE.d));
  // The key ID is taken from the low end of the modulus, here its last four bytes in hex.
  EXPECT_STREQ(modulus_keyid_string(n), "57ED8563");
}

TEST_F(KeyringTest, FingerprintOfKnownKey) {
  auto f = open_bytes(pub_key(KEY_ALICE));
  ASSERT_EQ(read_public(f.get()), 0);
  uint8_t fp[16];
  key_fingerprint(fp, n, e);
  char hex[33];
  for (int i = 0; i < 16; i++) {
    // Each call writes two digits and a null, which the next call overwrites; the last null lands
    // at index 32, the final place in hex.
    std::snprintf(hex + 2 * i, 3, "%02X", fp[i]);
  }
  EXPECT_STREQ(hex, ALICE_FINGERPRINT);
  stream out(std::tmpfile());
  print_fingerprint(out.get(), fp, true);
  std::rewind(out.get());
  char line[128];
  ASSERT_TRUE(std::fgets(line, sizeof line, out.get()));
  EXPECT_STREQ(line,
               "            Key fingerprint = 91 04 23 A3 E1 D9 77 C7  E3 C9 93 CF 78 1A 94 4B\n");
}

}  // namespace
