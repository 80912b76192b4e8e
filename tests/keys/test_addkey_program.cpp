// Adding keys through the program (-ka): new keys, merging, and the key
// files that must not change what the ring says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "armor/armor.h"
#include "keys/fixtures.h"
#include "keys/keyring.h"
#include "support/e2e.h"
#include "support/keyring_image.h"
#include "support/keysigning.h"

namespace {

// Alice is the user; her ring holds her key and Bob's.
std::string alice_ring() {
  return pub_key(KEY_ALICE) + trust(0x87) + user_id("Alice") + trust(0x03) + pub_key(KEY_BOB) +
         trust(0x06) + user_id("Bob") + trust(0x03) + signature(0x10, keyid8(KEY_ALICE)) +
         trust(0xC7);
}

struct add_case {
  e2e_sandbox box;
  e2e_result r;
  explicit add_case(const std::string &keyfile, const std::string &ring = alice_ring(),
                    std::vector<std::string> extra = {}) {
    box.write("pubring.zax", ring);
    box.write("secring.zax", sec_key(KEY_ALICE) + user_id("Alice"));
    box.write("keys.zax", keyfile);
    std::vector<std::string> args = {"-ka", "keys.zax", "+batchmode"};
    args.insert(args.end(), extra.begin(), extra.end());
    r = box.run(args);
  }
  std::string ring() const { return box.read("pubring.zax"); }
  std::string said() const { return r.out + r.err; }
};

TEST(AddKeys, NewKeyGoesInFrontWithZeroTrustAndTheRingIsMaintained) {
  // The key file claims axiomatic, complete trust and validity for Carol,
  // and a certification by Bob that Bob never made.
  const std::string carol = pub_key(KEY_CAROL) + trust(0x87) + user_id("Carol") + trust(0x03) +
                            signature(0x10, keyid8(KEY_BOB)) + trust(0xC7);
  add_case c(carol);
  ASSERT_EQ(c.r.exit_code, 0) << c.said();
  EXPECT_NE(c.said().find("\nLooking for new keys...\n"), std::string::npos);
  EXPECT_NE(c.said().find("\nKeyfile contains:\n   1 new key(s)\n"), std::string::npos) << c.said();
  // The check verifies the certification with Bob's key, finds it bad and
  // (in batch mode without asking) leaves it out.
  EXPECT_NE(c.said().find("\nChecking signatures...\npub   256/25DDF723 2021/01/14 Carol\n"
                          "sig%  -9  30FD1723 2021/01/14  Bob\n"),
            std::string::npos)
      << c.said();
  EXPECT_NE(c.said().find("(Malformed signature)\n"), std::string::npos);
  const std::string expected = pub_key(KEY_CAROL) + trust(0) + user_id("Carol") + trust(0);
  const std::string ring = c.ring();
  // Carol first, with nothing of the file's trust; Alice's ring unchanged after it.
  EXPECT_EQ(ring.substr(0, expected.size()), expected);
  EXPECT_EQ(ring.substr(expected.size()), alice_ring());
  EXPECT_EQ(c.box.read("pubring.bak"), alice_ring());

  // Carol alone again: nothing new, the ring untouched.
  c.box.write("keys.zax", pub_key(KEY_CAROL) + user_id("Carol"));
  e2e_result again = c.box.run({"-ka", "keys.zax", "+batchmode"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_NE(again.out.find("No new keys or signatures in keyfile.\n"), std::string::npos);
  EXPECT_EQ(c.ring(), ring);
  EXPECT_EQ(c.box.read("pubring.bak"), alice_ring());
}

TEST(AddKeys, KeyFilesThatChangeNothing) {
  test_key other_bob = KEY_BOB;
  std::string n = other_bob.n;
  n[0] = '7';  // same key ID, another modulus
  other_bob.n = n.c_str();
  struct {
    const char *what;
    std::string keyfile;
    int code;
    const char *says;
  } cases[] = {
      {"same key twice", pub_key(KEY_CAROL) + user_id("Carol") + pub_key(KEY_CAROL) + user_id("C2"),
       12, "Key file contains duplicate keys: cannot be added to keyring"},
      {"key ID of a ring key, another modulus", pub_key(other_bob) + user_id("Bob"), 0,
       "This is highly suspicious.  This key will not be added to ring."},
      {"secret key for a public ring", sec_key(KEY_CAROL) + user_id("Carol"), 0,
       "No new keys or signatures in keyfile."},
      {"truncated", (pub_key(KEY_CAROL) + user_id("Carol")).substr(0, 20), 0,
       "No new keys or signatures in keyfile."},
      {"not a key file", "hello", 12, "No keys found in 'keys.zax'."},
  };
  for (const auto &c : cases) {
    add_case a(c.keyfile, alice_ring(), {"pubring.zax"});
    EXPECT_EQ(a.r.exit_code, c.code) << c.what << "\n" << a.said();
    EXPECT_NE(a.said().find(c.says), std::string::npos) << c.what << "\n" << a.said();
    EXPECT_EQ(a.ring(), alice_ring()) << c.what;
    EXPECT_TRUE(a.box.scratch_leftovers().empty()) << c.what;
  }
}

TEST(AddKeys, MergingSignaturesUserIdsAndRevocations) {
  // Bob's key from a key file: a new user ID, a new certification on "Bob"
  // by Dave, and Alice's certification again (same time: not replaced).
  const std::string keyfile = pub_key(KEY_BOB) + user_id("Bob") +
                              signature(0x10, keyid8(KEY_DAVE)) +
                              signature(0x10, keyid8(KEY_ALICE)) + user_id("Bob at work");
  add_case c(keyfile);
  ASSERT_EQ(c.r.exit_code, 0) << c.said();
  EXPECT_NE(c.said().find("New userid: \"Bob at work\"."), std::string::npos) << c.said();
  EXPECT_NE(c.said().find("New signature from keyID 0AFAE00F on userid \"Bob\"\n"),
            std::string::npos)
      << c.said();
  EXPECT_NE(c.said().find("   1 new signatures(s)\n   1 new user ID(s)\n"), std::string::npos);
  const std::string ring = c.ring();
  const std::string bob_group = pub_key(KEY_BOB) + trust(0x06) + user_id("Bob at work") + trust(0) +
                                user_id("Bob") + trust(0x03) + signature(0x10, keyid8(KEY_DAVE)) +
                                trust(0) + signature(0x10, keyid8(KEY_ALICE)) + trust(0xC7);
  EXPECT_NE(ring.find(bob_group), std::string::npos);
  // The unverified certification by Dave counts for nothing.
  EXPECT_EQ(trust_after(ring, user_id("Bob")), 0x03);
}

// Certifications that the check finds bad and takes out are not counted as
// new: Bob's key arrives with a forged self-certification, alone or next to
// a certification by a signer the ring does not know (kept, unverified).
TEST(AddKeys, ForgedCertificationsAreNotCountedAsNew) {
  const std::string forged = signature(0x10, keyid8(KEY_BOB), 0x60000200);
  const std::string unknown = signature(0x10, keyid8(KEY_DAVE));
  struct {
    const char *what;
    std::string keyfile;
    const char *says;
    bool ring_changed;
  } cases[] = {
      {"forged only", pub_key(KEY_BOB) + user_id("Bob") + forged,
       "No new keys or signatures in keyfile.\n", false},
      {"forged and unknown", pub_key(KEY_BOB) + user_id("Bob") + unknown + forged,
       "\nKeyfile contains:\n   1 new signatures(s)\n", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    add_case a(c.keyfile);
    EXPECT_EQ(a.r.exit_code, 0) << a.said();
    EXPECT_NE(a.said().find("\nChecking signatures...\n"), std::string::npos) << a.said();
    EXPECT_NE(a.said().find(c.says), std::string::npos) << a.said();
    EXPECT_EQ(a.said().find("2 new signatures(s)"), std::string::npos) << a.said();
    const std::string ring = a.ring();
    EXPECT_EQ(ring.find(forged), std::string::npos);
    EXPECT_EQ(ring == alice_ring(), !c.ring_changed);
    EXPECT_TRUE(a.box.scratch_leftovers().empty());
  }
}

TEST(AddKeys, OnlyTheKeysOwnCompromiseCertificateRevokesIt) {
  rsa_key carol;
  load_fixture_secret("carol", carol);
  const std::string ckey = fixture_key_packet("carol");
  const std::string ring = alice_ring() + ckey + trust(0) + user_id("Carol") + trust(0);
  const std::string real = make_key_signature(0x20, carol, ckey, "", 0x60000100);
  struct {
    std::string certificate;
    bool revoked;
  } cases[] = {{real, true}, {signature(0x20, ckey.substr(ckey.size() - 8)), false}};
  for (const auto &c : cases) {
    add_case a(ckey + c.certificate + user_id("Carol"), ring);
    EXPECT_EQ(a.r.exit_code, 0) << a.said();
    // Maintenance then gives the revoked key owner trust 2.
    const bool merged = a.ring().find(ckey + trust(2) + c.certificate) != std::string::npos;
    EXPECT_EQ(merged, c.revoked) << a.said();
    EXPECT_EQ(a.said().find("contains bad revocation certificate") == std::string::npos, c.revoked)
        << a.said();
  }
  // A new key arriving with its certificate keeps it; a forged one is dropped.
  add_case n(ckey + real + user_id("Carol"));
  EXPECT_NE(n.said().find("Key has been revoked.\n"), std::string::npos) << n.said();
  EXPECT_EQ(n.ring().substr(0, ckey.size() + 3 + real.size()), ckey + trust(2) + real);
}

TEST(AddKeys, ArmoredKeyFileAndSecretKeys) {
  e2e_sandbox box;
  box.write("pubring.zax", alice_ring());
  box.write("carol.zax", pub_key(KEY_CAROL) + user_id("Carol"));
  settings_reset();
  ASSERT_EQ(armor_file(box.path("carol.zax").c_str(), box.path("carol.asc").c_str(), nullptr,
                       nullptr, armor_write_options{}),
            0);
  e2e_result r = box.run({"-ka", "carol.asc", "+batchmode"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(box.read("pubring.zax").substr(0, pub_key(KEY_CAROL).size()), pub_key(KEY_CAROL));
  // A secret key file goes to the secret keyring, without trust packets.
  box.write("sec.zax", sec_key(KEY_DAVE) + user_id("Dave"));
  r = box.run({"-ka", "sec.zax", "+batchmode"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(box.read("secring.zax"), sec_key(KEY_DAVE) + user_id("Dave"));
}

}  // namespace
