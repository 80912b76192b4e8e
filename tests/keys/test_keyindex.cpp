// The key-ID index: which key a lookup by key ID finds (the first with a
// user ID, duplicates and keys without user IDs passed over, a damaged ring
// ending the scan), checked against the lookup that reads the whole ring.
#include <gtest/gtest.h>

#include "keys/fixtures.h"
#include "keys/keyindex.h"
#include "keys/keys.h"
#include "support/keysigning.h"

namespace {

// Checks the index in two ways over rings written to a temporary directory. One test sends the
// same key ID through by_scan and by_index, which both reduce their answer to a lookup_outcome,
// and compares the two field by field, so the full scan supplies the expected values. The other
// works out the expected byte offsets from the packet sizes and reads the index's own fields.
class KeyIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_reset();
    run_state_reset();
    // Set after the resets, so that they cannot undo it.
    settings.batchmode = true;
  }
  temp_dir dir;
};

std::string id_of(const test_key &k) {
  return keyid8(k);
}

// The pointer is good only while the string lives; a temporary from id_of lasts until the end of
// the full expression, which covers the call it is passed to.
const uint8_t *bytes(const std::string &s) {
  return reinterpret_cast<const uint8_t *>(s.data());
}

// What one lookup gave: result, the key found and the messages printed.
struct lookup_outcome {
  int result = 0;
  int64_t keypos = 0;
  int keylen = 0;
  std::string uid, n, messages;
  uint32_t created = 0;
};

lookup_outcome outcome(int result, const found_key &k, const std::string &messages) {
  lookup_outcome o;
  o.result = result;
  o.messages = messages;
  // A revoked result still carries a key. For other results the key fields keep their defaults, so
  // failed lookups differ only in result or messages.
  if (result == 0 || result == KR_REVOKED) {
    o.keypos = k.keypos;
    o.keylen = k.keylen;
    o.created = k.created;
    char t[USER_ID_BUF_SIZE];
    // The conversion below works in place, so it gets a copy and the caller's key stays as it was.
    std::memcpy(t, k.user_id, sizeof t);
    from_counted_string(t);
    o.uid = t;
    mpi_set_precision(MAX_UNIT_PRECISION);
    // Copied by length, so zero bytes inside the number do not cut it short.
    o.n.assign(reinterpret_cast<const char *>(k.key.n), sizeof(unit) * size_t(mpi_units(k.key.n)));
  }
  return o;
}

lookup_outcome by_scan(const std::string &ring, const std::string &keyid, int flags) {
  std::string name = ring;
  found_key k;
  message_capture cap;
  const int r = getpublickey(flags, name, bytes(keyid), nullptr, &k);
  return outcome(r, k, cap.text());
}

lookup_outcome by_index(key_index &ix, const std::string &keyid, int flags) {
  found_key k;
  message_capture cap;
  const int r = find_key_indexed(flags, ix, bytes(keyid), &k);
  return outcome(r, k, cap.text());
}

TEST_F(KeyIndexTest, FindsWhatTheFullLookupFinds) {
  rsa_key carol;
  load_fixture_secret("carol", carol);
  const std::string ckey = fixture_key_packet("carol");
  // The revocation stands between the key and its user ID, and is signed with Carol's own secret
  // key.
  const std::string revoked_carol =
      ckey + trust(0) + make_key_signature(0x20, carol, ckey, "", 0x60000100) + user_id("Carol");
  const std::string alice = pub_key(KEY_ALICE) + trust(0) + user_id("Alice") + trust(0);
  const std::string bob2 = pub_key(KEY_BOB, 0x60000002) + trust(0) + user_id("Bob 2") + trust(0);
  struct {
    const char *what;
    std::string ring;
  } rings[] = {
      {"duplicate key IDs",
       pub_key(KEY_BOB, 0x60000001) + trust(0) + user_id("Bob 1") + trust(0) + alice + bob2},
      {"first key without a user ID",
       pub_key(KEY_BOB, 0x60000001) + trust(0) + alice + bob2 + pub_key(KEY_EVE) + trust(0)},
      {"unsupported key first", pub_key(KEY_DAVE, 1, 0, 4) + trust(0) + user_id("Dave 4") +
                                    pub_key(KEY_DAVE) + user_id("Dave")},
      {"damaged after the first key", alice + "\x42\x01" + bob2},
      {"malformed trust packet", alice + pub_key(KEY_BOB) + "\x42\x01" + user_id("Bob")},
      {"revoked key", revoked_carol + trust(0) + alice},
      {"empty ring", ""},
  };
  const test_key *keys[] = {&KEY_ALICE, &KEY_BOB, &KEY_CAROL, &KEY_DAVE, &KEY_EVE};
  for (const auto &c : rings) {
    // Each case overwrites the same file, so the index must be built anew for each ring.
    const std::string ring = dir.file("pub.zax", c.ring);
    key_index ix;
    // A damaged or empty ring still builds with result 0.
    ASSERT_EQ(build_key_index(ring.c_str(), &ix), 0) << c.what;
    for (const test_key *k : keys) {
      // Five keys under two flag sets give ten comparisons per ring, including keys the ring does
      // not hold.
      for (int flags : {LOOKUP_QUIET, LOOKUP_QUIET | LOOKUP_REVOKED_ERROR}) {
        const lookup_outcome want = by_scan(ring, id_of(*k), flags);
        const lookup_outcome got = by_index(ix, id_of(*k), flags);
        const std::string where = std::string(c.what) + ", key " + keyid_string(bytes(id_of(*k)));
        EXPECT_EQ(got.result, want.result) << where;
        EXPECT_EQ(got.keypos, want.keypos) << where;
        EXPECT_EQ(got.keylen, want.keylen) << where;
        EXPECT_EQ(got.uid, want.uid) << where;
        EXPECT_EQ(got.n, want.n) << where;
        EXPECT_EQ(got.created, want.created) << where;
        EXPECT_EQ(got.messages, want.messages) << where;
      }
    }
  }
}

TEST_F(KeyIndexTest, FirstKeyWithAUserIdWinsAndDamageEndsTheScan) {
  const std::string bob1 = pub_key(KEY_BOB, 0x60000001) + trust(0);
  const std::string bob2 = pub_key(KEY_BOB, 0x60000002) + trust(0) + user_id("Bob 2") + trust(0);
  const std::string bob3 = pub_key(KEY_BOB, 0x60000003) + trust(0) + user_id("Bob 3") + trust(0);
  const std::string alice = pub_key(KEY_ALICE) + trust(0) + user_id("Alice") + trust(0);
  key_index ix;
  ASSERT_EQ(build_key_index(dir.file("a.zax", bob1 + bob2 + bob3 + alice).c_str(), &ix), 0);
  // Four keys give two entries: one for the three Bobs, one for Alice.
  EXPECT_EQ(ix.pos.size(), 2u);
  EXPECT_EQ(ix.stop, 0);
  // Offsets count from the start of the file, so the second Bob begins where the first, which has
  // no user ID, ends.
  EXPECT_EQ(key_index_find(ix, bytes(id_of(KEY_BOB))), int64_t(bob1.size()));
  EXPECT_EQ(key_index_find(ix, bytes(id_of(KEY_ALICE))),
            int64_t(bob1.size() + bob2.size() + bob3.size()));
  EXPECT_EQ(key_index_find(ix, bytes(id_of(KEY_EVE))), -1);

  key_index damaged;
  // 0x42 lacks the high bit that a packet's first byte must have. Alice, at offset 0, is already
  // indexed by then; Bob comes after the damage and is not.
  ASSERT_EQ(build_key_index(dir.file("b.zax", alice + "\x42\x01" + bob2).c_str(), &damaged), 0);
  EXPECT_EQ(damaged.stop, KR_BAD_CTB);
  EXPECT_EQ(key_index_find(damaged, bytes(id_of(KEY_ALICE))), 0);
  EXPECT_EQ(key_index_find(damaged, bytes(id_of(KEY_BOB))), -1);

  // ".zax" is added as a lookup adds it; a missing ring finds nothing.
  key_index named;
  // Opens the a.zax written above.
  EXPECT_EQ(build_key_index((dir.path + "/a").c_str(), &named), 0);
  EXPECT_EQ(named.keyring, dir.path + "/a.zax");
  key_index missing;
  EXPECT_EQ(build_key_index((dir.path + "/none").c_str(), &missing), -1);
  found_key k;
  // The index left by the failed build can still be queried, and the lookup fails with -1 too.
  EXPECT_EQ(find_key_indexed(LOOKUP_QUIET, missing, bytes(id_of(KEY_ALICE)), &k), -1);
}

}  // namespace
