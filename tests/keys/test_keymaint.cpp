// Trust maintenance over small hand-built keyrings: own keys, chains,
// thresholds, depth limits, revoked and vanished keys, duplicates, and the
// trust listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/mpi.h"
#include "keys/fixtures.h"
#include "keys/keys.h"
#include "support/keysigning.h"

namespace {

// A public keyring written record by record: key, user IDs, certifications.
struct ring_builder {
  std::string bytes;
  ring_builder &key(const test_key &k, uint8_t t) {
    bytes += pub_key(k) + trust(t);
    return *this;
  }
  ring_builder &raw_key(const std::string &packet_bytes, uint8_t t) {
    bytes += packet_bytes + trust(t);
    return *this;
  }
  ring_builder &uid(const std::string &text, uint8_t t = 0) {
    bytes += user_id(text) + trust(t);
    return *this;
  }
  // A certification by signer, examined (its signature checked) unless told.
  ring_builder &cert(const std::string &signer_id, uint8_t t = SIG_EXAMINED, uint8_t cls = 0x10) {
    bytes += signature(cls, signer_id) + trust(t);
    return *this;
  }
  ring_builder &cert(const test_key &signer, uint8_t t = SIG_EXAMINED, uint8_t cls = 0x10) {
    return cert(keyid8(signer), t, cls);
  }
};

int validity_of(const std::string &ring, const std::string &uid_text) {
  int t = trust_after(ring, user_id(uid_text));
  return t < 0 ? -1 : t & USER_VALIDITY_MASK;
}

class KeymaintTest : public ::testing::Test {
 protected:
  temp_dir dir;
  std::string pub, sec;
  void SetUp() override {
    settings_reset();
    run_state_reset();
    settings.batchmode = true;
    pub = dir.path + "/pubring.zax";
    sec = dir.path + "/secring.zax";
    settings.pubring = pub;
    settings.secring = sec;
    dir.file("secring.zax", sec_key(KEY_ALICE) + user_id("Alice"));
  }
  void TearDown() override {
    settings_reset();
    run_state_reset();
  }
  // Runs one update pass over ring; returns its result, ring in *out.
  int update(const std::string &ring, std::string *out, std::string *said = nullptr) {
    dir.file("pubring.zax", ring);
    message_capture cap;
    int r = maint_update(pub.c_str(), nullptr, 0);
    if (said) {
      *said = cap.text();
    }
    *out = e2e_read_file(pub);
    return r;
  }
};

// Alice is the user (her secret key is in the secret keyring).
ring_builder own_alice() {
  ring_builder b;
  b.key(KEY_ALICE, TRUST_OWN_KEY).uid("Alice", TRUST_OWN_USER_ID);
  return b;
}

TEST_F(KeymaintTest, CertificationThresholdsWithDefaults) {
  // Alice certifies Bob and Carol; Bob is completely trusted, Carol and Dave
  // marginally. Bob alone completes Eve1; Carol and Dave together complete
  // Eve2; Carol alone gives Eve3 marginal validity; an unreached key nothing.
  ring_builder b = own_alice();
  b.key(KEY_BOB, OWNER_COMPLETE).uid("Bob").cert(KEY_ALICE);
  b.key(KEY_CAROL, OWNER_MARGINAL).uid("Carol").cert(KEY_ALICE);
  b.key(KEY_DAVE, OWNER_MARGINAL).uid("Dave").cert(KEY_ALICE);
  b.key(KEY_EVE, OWNER_UNKNOWN)
      .uid("Eve1")
      .cert(KEY_BOB)
      .uid("Eve2")
      .cert(KEY_CAROL)
      .cert(KEY_DAVE)
      .uid("Eve3")
      .cert(KEY_CAROL)
      .uid("Eve4")
      .cert(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  std::string ring;
  ASSERT_GT(update(b.bytes, &ring), 0);
  EXPECT_EQ(validity_of(ring, "Alice"), VALIDITY_COMPLETE);
  EXPECT_EQ(validity_of(ring, "Bob"), VALIDITY_COMPLETE);
  EXPECT_EQ(validity_of(ring, "Eve1"), VALIDITY_COMPLETE);
  EXPECT_EQ(validity_of(ring, "Eve2"), VALIDITY_COMPLETE);
  EXPECT_EQ(validity_of(ring, "Eve3"), VALIDITY_MARGINAL);
  EXPECT_EQ(validity_of(ring, "Eve4"), VALIDITY_UNDEFINED);
  // Signature trust: the signer's owner trust, chained and examined kept.
  const std::string by_bob = signature(0x10, keyid8(KEY_BOB));
  EXPECT_EQ(trust_after(ring, by_bob), SIG_CHAINED | SIG_EXAMINED | OWNER_COMPLETE);
  EXPECT_EQ(trust_after(ring, pub_key(KEY_ALICE)), TRUST_OWN_KEY);
  // A second run changes nothing.
  std::string again;
  EXPECT_EQ(update(ring, &again), 0);
  EXPECT_EQ(again, ring);
}

TEST_F(KeymaintTest, WeightsFollowTheSettings) {
  // COMPLETES_NEEDED 2, MARGINALS_NEEDED 3: weights 2 and 3, thresholds 6, 3.
  struct {
    int marginal_signers, complete_signers, validity;
  } cases[] = {{1, 0, VALIDITY_UNTRUSTED},
               {2, 0, VALIDITY_MARGINAL},
               {3, 0, VALIDITY_COMPLETE},
               {0, 1, VALIDITY_MARGINAL},
               {0, 2, VALIDITY_COMPLETE}};
  const test_key *signers[] = {&KEY_BOB, &KEY_CAROL, &KEY_DAVE};
  for (const auto &c : cases) {
    settings.completes_needed = 2;
    settings.marginals_needed = 3;
    ring_builder b = own_alice();
    for (int i = 0; i < c.marginal_signers + c.complete_signers; i++) {
      b.key(*signers[i], i < c.marginal_signers ? OWNER_MARGINAL : OWNER_COMPLETE)
          .uid("signer " + std::to_string(i))
          .cert(KEY_ALICE);
    }
    b.key(KEY_EVE, 0).uid("Eve");
    for (int i = 0; i < c.marginal_signers + c.complete_signers; i++) {
      b.cert(*signers[i]);
    }
    std::string ring;
    ASSERT_GE(update(b.bytes, &ring), 0);
    EXPECT_EQ(validity_of(ring, "Eve"), c.validity)
        << c.marginal_signers << " marginal, " << c.complete_signers << " complete";
  }
  // MARGINALS_NEEDED below COMPLETES_NEEDED is raised to it.
  settings.completes_needed = 3;
  settings.marginals_needed = 1;
  std::string ring;
  ASSERT_GE(update(own_alice().bytes, &ring), 0);
  EXPECT_EQ(settings.marginals_needed, 3);
}

TEST_F(KeymaintTest, ChainsStopAtTheCertificationDepth) {
  // Alice -> Bob -> Carol -> Dave -> Eve, every owner completely trusted.
  ring_builder b = own_alice();
  b.key(KEY_BOB, OWNER_COMPLETE).uid("Bob").cert(KEY_ALICE);
  b.key(KEY_CAROL, OWNER_COMPLETE).uid("Carol").cert(KEY_BOB);
  b.key(KEY_DAVE, OWNER_COMPLETE).uid("Dave").cert(KEY_CAROL);
  b.key(KEY_EVE, OWNER_COMPLETE).uid("Eve").cert(KEY_DAVE);
  struct {
    int depth;
    int bob, carol, dave, eve;
  } cases[] = {
      {0, 3, 0, 0, 0},  // own certifications still count; nobody else is reached
      {1, 3, 3, 0, 0},
      {2, 3, 3, 3, 0},  // Dave is certified by Carol but not reached himself
      {3, 3, 3, 3, 3},
  };
  for (const auto &c : cases) {
    settings.max_cert_depth = c.depth;
    std::string ring;
    ASSERT_GE(update(b.bytes, &ring), 0);
    EXPECT_EQ(validity_of(ring, "Bob"), c.bob) << "depth " << c.depth;
    EXPECT_EQ(validity_of(ring, "Carol"), c.carol) << "depth " << c.depth;
    EXPECT_EQ(validity_of(ring, "Dave"), c.dave) << "depth " << c.depth;
    EXPECT_EQ(validity_of(ring, "Eve"), c.eve) << "depth " << c.depth;
  }
}

TEST_F(KeymaintTest, UncheckedAndRevokedCertificationsCarryNoWeight) {
  ring_builder b = own_alice();
  b.key(KEY_BOB, OWNER_COMPLETE).uid("Bob").cert(KEY_ALICE);
  b.key(KEY_EVE, 0)
      .uid("unchecked")
      .cert(KEY_BOB, 0)
      .uid("revoked")
      .cert(KEY_BOB)
      .cert(KEY_BOB, SIG_EXAMINED, 0x30)
      .uid("revocation only")
      .cert(KEY_BOB, SIG_EXAMINED, 0x30);
  std::string ring;
  ASSERT_GE(update(b.bytes, &ring), 0);
  EXPECT_EQ(validity_of(ring, "unchecked"), VALIDITY_UNDEFINED);
  EXPECT_EQ(validity_of(ring, "revoked"), VALIDITY_UNDEFINED);
  EXPECT_EQ(validity_of(ring, "revocation only"), VALIDITY_UNDEFINED);
  // The unchecked certification is marked untrusted, not chained.
  EXPECT_EQ(trust_after(ring, user_id("unchecked")), 0);
  auto pk = split_packets(ring);
  for (size_t i = 0; i + 2 < pk.size(); i++) {
    if (pk[i].whole == user_id("unchecked")) {
      EXPECT_EQ(uint8_t(pk[i + 3].body[0]), OWNER_UNTRUSTED);
    }
  }
}

TEST_F(KeymaintTest, OwnKeysAreConfirmedAgainstTheSecretKeyring) {
  // Alice's secret key vanished: she drops to complete owner trust.
  dir.file("secring.zax", sec_key(KEY_CAROL) + user_id("Carol"));
  ring_builder b = own_alice();
  b.key(KEY_BOB, 0).uid("Bob").cert(KEY_ALICE);
  std::string ring, said;
  ASSERT_GT(update(b.bytes, &ring), 0);
  EXPECT_EQ(trust_after(ring, pub_key(KEY_ALICE)), OWNER_COMPLETE);
  EXPECT_EQ(validity_of(ring, "Alice"), VALIDITY_UNDEFINED);
  EXPECT_EQ(validity_of(ring, "Bob"), VALIDITY_UNDEFINED);

  // A public key with Alice's key ID but another modulus never becomes axiomatic.
  dir.file("secring.zax", sec_key(KEY_ALICE) + user_id("Alice"));
  test_key forged = KEY_ALICE;
  std::string n = forged.n;
  n[0] = n[0] == 'b' ? 'c' : 'b';
  forged.n = n.c_str();
  ring_builder f;
  f.key(forged, TRUST_OWN_KEY).uid("Alice", TRUST_OWN_USER_ID);
  ASSERT_GT(update(f.bytes, &ring, &said), 0);
  EXPECT_NE(said.find("does not match the corresponding key in the secret keyring"),
            std::string::npos)
      << said;
  EXPECT_EQ(trust_after(ring, pub_key(forged)), OWNER_COMPLETE);

  // Without any secret keyring nothing is confirmed, after a message.
  std::remove(sec.c_str());
  ASSERT_GT(update(own_alice().bytes, &ring, &said), 0);
  EXPECT_NE(said.find("Can't open secret key ring file"), std::string::npos);
  EXPECT_EQ(trust_after(ring, pub_key(KEY_ALICE)), OWNER_COMPLETE);
}

TEST_F(KeymaintTest, NewKeysWithASecretKeyAreNotTakenAsOwnInBatchMode) {
  ring_builder b;
  b.key(KEY_ALICE, 0).uid("Alice");
  dir.file("pubring.zax", b.bytes);
  const std::string id = keyid8(KEY_ALICE);
  message_capture cap;
  EXPECT_EQ(maint_update(pub.c_str(), reinterpret_cast<const uint8_t *>(id.data()), 1), 0);
  EXPECT_EQ(e2e_read_file(pub), b.bytes);
}

TEST_F(KeymaintTest, DuplicateKeyFailsAndWritesNothing) {
  ring_builder b = own_alice();
  b.key(KEY_BOB, 0).uid("Bob").cert(KEY_ALICE);
  b.key(KEY_BOB, 0).uid("Bob again");
  std::string ring, said;
  EXPECT_EQ(update(b.bytes, &ring, &said), -1);
  EXPECT_EQ(ring, b.bytes);
  EXPECT_NE(said.find("Keyring contains duplicate key: 30FD1723\n"), std::string::npos) << said;
}

TEST_F(KeymaintTest, MissingTrustPacketsAndBadRings) {
  std::string ring;
  // A key file (no trust packets).
  EXPECT_EQ(update(pub_key(KEY_BOB) + user_id("Bob"), &ring), KR_NO_TRUST);
  EXPECT_EQ(update(own_alice().bytes + signature(0x10, keyid8(KEY_BOB)), &ring), KR_NO_TRUST);
  EXPECT_EQ(update(own_alice().bytes + "\x07\x01", &ring), KR_BAD_CTB);
  // A key that cannot be read is passed over with its records.
  ring_builder b = own_alice();
  b.raw_key(pub_key(KEY_BOB, 0x60000000, 0, 9), 0).uid("Unreadable").cert(KEY_ALICE);
  b.key(KEY_CAROL, 0).uid("Carol").cert(KEY_ALICE);
  EXPECT_GT(update(b.bytes, &ring), 0);
  EXPECT_EQ(validity_of(ring, "Carol"), VALIDITY_COMPLETE);
  EXPECT_EQ(validity_of(ring, "Unreadable"), VALIDITY_UNDEFINED);
  message_capture cap;
  EXPECT_EQ(maint_update((dir.path + "/none.zax").c_str(), nullptr, 0), -1);
}

TEST_F(KeymaintTest, RevokedSignerCountsForNothing) {
  // Carol (a fixture key) is completely trusted and certified by Alice, and
  // certifies Eve. Her own compromise certificate revokes her; one that
  // anybody could write does not.
  rsa_key carol;
  load_fixture_secret("carol", carol);
  const std::string ckey = fixture_key_packet("carol");
  uint8_t cid[8];
  keyid_from_modulus(cid, carol.n);
  const std::string carol_id(reinterpret_cast<char *>(cid), 8);
  struct {
    std::string certificate;
    int carol_trust, eve_validity;
  } cases[] = {
      {make_key_signature(0x20, carol, ckey, "", 0x60000100), OWNER_UNTRUSTED, VALIDITY_UNDEFINED},
      {signature(0x20, carol_id), OWNER_COMPLETE, VALIDITY_COMPLETE},
      {"", OWNER_COMPLETE, VALIDITY_COMPLETE},
  };
  for (const auto &c : cases) {
    ring_builder b = own_alice();
    b.raw_key(ckey, OWNER_COMPLETE);
    b.bytes += c.certificate;
    b.uid("Carol").cert(KEY_ALICE);
    b.key(KEY_EVE, 0).uid("Eve").cert(carol_id);
    std::string ring;
    ASSERT_GE(update(b.bytes, &ring), 0);
    EXPECT_EQ(trust_after(ring, ckey), c.carol_trust);
    EXPECT_EQ(validity_of(ring, "Eve"), c.eve_validity);
    EXPECT_EQ(ring.size(), b.bytes.size());
  }
}

TEST_F(KeymaintTest, UndefinedOwnerTrustIsDeferredInBatchMode) {
  // Bob is fully certified by Alice but his owner trust was never asked:
  // the question is deferred and counted.
  ring_builder b = own_alice();
  b.key(KEY_BOB, 0).uid("Bob").cert(KEY_ALICE);
  b.key(KEY_EVE, 0).uid("Eve").cert(KEY_BOB);
  std::string ring;
  EXPECT_EQ(update(b.bytes, &ring), 1 + 2 + 1);  // deferral, Bob's validity, two signature bytes
  EXPECT_EQ(validity_of(ring, "Eve"), VALIDITY_UNDEFINED);
  EXPECT_EQ(update(ring, &ring), 1);  // still deferred, nothing else changes
}

TEST_F(KeymaintTest, KeyringCheckMaintenanceAndListing) {
  ring_builder b = own_alice();
  b.key(KEY_BOB, OWNER_MARGINAL).uid("Bob").cert(KEY_ALICE);
  b.key(KEY_EVE, 0).uid("Eve").cert(KEY_BOB);
  dir.file("pubring.zax", b.bytes);
  {
    // Mode 1 never updates the ring.
    message_capture cap;
    EXPECT_GT(verify_ring_trust(pub.c_str(), 1), 0);
    EXPECT_EQ(e2e_read_file(pub), b.bytes);
  }
  std::string said;
  {
    message_capture cap;
    EXPECT_EQ(verify_ring_trust(pub.c_str(), 2), 0);  // batch mode answers yes to the update
    said = cap.text();
  }
  EXPECT_NE(said.find("\nPass 1: Looking for the \"ultimately-trusted\" keys...\n"),
            std::string::npos);
  EXPECT_NE(said.find("* 2215430B  Alice\n"), std::string::npos) << said;
  EXPECT_NE(said.find("* Alice\n  > Bob\n    > Eve\n"), std::string::npos) << said;
  EXPECT_NE(said.find("\"trust parameter(s)\" changed.\n"), std::string::npos);
  EXPECT_EQ(e2e_read_file(dir.path + "/pubring.bak"), b.bytes);
  const std::string ring = e2e_read_file(pub);
  EXPECT_EQ(validity_of(ring, "Eve"), VALIDITY_MARGINAL);
  {
    message_capture cap;
    EXPECT_EQ(verify_ring_trust(pub.c_str(), 0), 0);  // up to date: lists, changes nothing
    EXPECT_EQ(e2e_read_file(pub), ring);
    EXPECT_EQ(list_trust(pub.c_str()), 0);
    said = cap.text();
  }
  const std::string listing =
      "  KeyID    Trust     Validity  User ID\n"
      "* 2215430B ultimate  complete  Alice\n"
      "  30FD1723 marginal  complete  Bob\n"
      "c          ultimate             Alice\n"
      "  57ED8563 undefined marginal  Eve\n"
      "c          marginal             Bob\n";
  EXPECT_NE(said.find(listing), std::string::npos) << said;
  message_capture cap;
  EXPECT_EQ(list_trust((dir.path + "/none.zax").c_str()), -1);
  dir.file("keyfile.zax", pub_key(KEY_BOB) + user_id("Bob"));
  EXPECT_EQ(list_trust((dir.path + "/keyfile.zax").c_str()), KR_NO_TRUST);
}

}  // namespace
