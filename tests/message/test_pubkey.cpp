// Public-key encryption and decryption called directly: recipient handling
// (duplicates, unknown names, the user's own key by key ID), and what a
// sender can put into session-key packets to mislead the reader: blocks of
// the wrong length or checksum, integers at or above the modulus, damaged
// framing, floods of packets, and a secret key whose parts do not fit.
#include <cstring>

#include "crypto/passphrase.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "message/conventional.h"
#include "message/pk_support.h"
#include "message/pubkey.h"
#include "tests/message/message_fixture.h"

namespace {

const std::string DATA = "literal stand-in: the layer inside the session key\n";

class PkUnit : public MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    random_reset();
    rand_state.os_mixed = true;
    wipe_passphrase_lists();
    message_digest_reset();
    settings.batchmode = true;
    settings.randseed = path("randseed.bin");
    settings.pubring = path("pubring.zax");
    settings.secring = path("secring.zax");
    ASSERT_TRUE(e2e_write_file(settings.randseed, pseudo_bytes(1560, 4711)));
    load_secret(BOB, &bob);
    load_public(ALICE, &alice);
    load_public(CAROL, &carol);
  }
  void TearDown() override {
    wipe_passphrase_lists();
    MessageTest::TearDown();
  }

  // rings writes the key directory: own secret ring, own public ring, then
  // the others' public keys.
  void rings(const pk_user &own, const std::vector<const pk_user *> &others,
             const std::string &extra_public_first = "") {
    std::string pub = extra_public_first + fixture_ring(own.dir, "pubring.zax");
    for (const pk_user *o : others) {
      pub += public_ring_of(*o);
    }
    ASSERT_TRUE(e2e_write_file(settings.pubring, pub));
    ASSERT_TRUE(e2e_write_file(settings.secring, fixture_ring(own.dir, "secring.zax")));
  }
  void pass_of(const pk_user &u) {
    uint8_t key[16];
    hash_passphrase(u.pass, std::strlen(u.pass), key);
    ASSERT_EQ(add_pending_passphrase(key), 0);
  }
  // encrypt runs encryptfile on DATA; returns its result.
  int encrypt(std::vector<std::string> names) {
    write_file("plain", to_bytes(DATA));
    std::vector<char *> list;
    for (std::string &n : names) {
      list.push_back(n.data());
    }
    list.push_back(nullptr);
    message_digest_reset();
    return encryptfile(list.data(), path("plain").c_str(), path("ct").c_str(), false);
  }
  std::string ciphertext() const { return e2e_read_file(path("ct")); }
  // decrypt runs decryptfile on message; returns its result.
  int decrypt(const std::string &message) {
    std::remove(path("pt").c_str());
    EXPECT_TRUE(e2e_write_file(path("msg"), message));
    return decryptfile(path("msg").c_str(), path("pt").c_str());
  }
  std::vector<std::string> recipient_ids(const std::string &message) {
    std::vector<std::string> ids;
    for (const pk_packet &p : top_packets(message)) {
      if (p.type() == 1) {
        ids.push_back(p.body.substr(1, 8));
      }
    }
    return ids;
  }

  pk_key bob, alice, carol;
};

// The session-key packet for a block given whole (k bytes, raised to e).
std::string packet_for_block(const pk_key &to, const std::string &block) {
  std::vector<unit> c(MAX_UNIT_PRECISION);
  int_from_bytes(c.data(), modpow_bytes(block, to.e, to.n, to.k));
  const std::string body = "\x03" + to.keyid + "\x01" + mpi_file_form(c.data());
  return "\x84" + std::string(1, char(body.size())) + body;
}

// A standard type-2 block around data.
std::string type2_block(const pk_key &to, const std::string &data) {
  return std::string("\x00\x02", 2) + pseudo_bytes(to.k - 3 - data.size(), 5, true) + '\0' + data;
}

// A session-key packet whose integer is given as raw magnitude bytes.
std::string packet_with_integer(const pk_key &to, const std::string &magnitude, int bits) {
  const std::string body = "\x03" + to.keyid + "\x01" + be16(uint32_t(bits)) + magnitude;
  return "\x84" + std::string(1, char(body.size())) + body;
}

// Duplicate names give one packet, unknown names are skipped, and the
// packets follow the order of the names; all carry one session key that
// opens the data packet.
TEST_F(PkUnit, RecipientsInOrderOncePerKey) {
  rings(ALICE, {&BOB, &CAROL});
  ASSERT_EQ(encrypt({"carol", "nobody", "Bob", "CAROL", "bob@example.org"}), 0);
  EXPECT_TRUE(has(messages(), "Cannot find the public key matching userid 'nobody'"));
  const std::string ct = ciphertext();
  EXPECT_EQ(recipient_ids(ct), (std::vector<std::string>{carol.keyid, bob.keyid}));
  const std::vector<pk_packet> pk = top_packets(ct);
  ASSERT_EQ(pk.size(), 3u);
  std::string k1, k2, inner;
  pk_key carol_secret;
  load_secret(CAROL, &carol_secret);
  ASSERT_TRUE(open_session_key(pk[0], carol_secret, &k1));
  ASSERT_TRUE(open_session_key(pk[1], bob, &k2));
  EXPECT_EQ(k1, k2);
  ASSERT_TRUE(decipher_cke(pk[2], k1, &inner));
  EXPECT_EQ(inner, DATA);

  EXPECT_EQ(encrypt({"nobody"}), -1);
  EXPECT_EQ(encrypt({""}), -1);
}

// ENCRYPTTOSELF takes the user's own key by the key ID of the first secret
// key, even when another key with the same user ID stands before it in the
// public keyring; MYETSID is filled with that user ID.
TEST_F(PkUnit, EncryptToSelfFindsOwnKeyByKeyId) {
  // Bob's key under Alice's user ID, placed first in Alice's public ring.
  const std::vector<raw_packet> bob_ring = split_packets(fixture_ring(BOB.dir, "pubring.zax"));
  const std::string impostor = bob_ring[0].whole + std::string("\xB0\x01\x00", 3) + "\xB4" +
                               char(std::strlen(ALICE.user_id)) + ALICE.user_id +
                               std::string("\xB0\x01\x03", 3);
  rings(ALICE, {&CAROL}, impostor);
  settings.encrypttoself = true;
  ASSERT_EQ(encrypt({"carol"}), 0);
  EXPECT_EQ(recipient_ids(ciphertext()), (std::vector<std::string>{carol.keyid, alice.keyid}));
  EXPECT_EQ(settings.myetsid, ALICE.user_id);
  // With MYETSID naming one of the user's secret keys, the same holds.
  ASSERT_EQ(encrypt({"carol"}), 0);
  EXPECT_EQ(recipient_ids(ciphertext()), (std::vector<std::string>{carol.keyid, alice.keyid}));
  // The own key named among the recipients is not added twice.
  ASSERT_EQ(encrypt({"0x" + alice.printed_id(), "carol"}), 0);
  EXPECT_EQ(recipient_ids(ciphertext()), (std::vector<std::string>{alice.keyid, carol.keyid}));
}

// What the program wrote for Bob opens with his secret key; the recipients
// are listed only when no key fits (or in verbose mode).
TEST_F(PkUnit, DecryptsWhatItWrote) {
  rings(ALICE, {&BOB, &CAROL});
  ASSERT_EQ(encrypt({"carol", "bob"}), 0);
  const std::string ct = ciphertext();
  rings(BOB, {&ALICE, &CAROL});
  pass_of(BOB);
  clear_messages();
  EXPECT_EQ(decrypt(ct), 1);
  EXPECT_EQ(e2e_read_file(path("pt")), DATA);
  EXPECT_FALSE(has(messages(), "Recipients:")) << messages();
  settings.verbose = true;
  clear_messages();
  EXPECT_EQ(decrypt(ct), 1);
  EXPECT_TRUE(has(messages(),
                  "\nRecipients:\n  " + std::string(BOB.user_id) + "\n  " + CAROL.user_id + "\n"))
      << messages();
}

// Session-key packets a sender can forge with Bob's public key: each gets
// its message and a failure, and no plaintext is ever written.
TEST_F(PkUnit, ForgedSessionKeyBlocks) {
  rings(BOB, {&ALICE});
  pass_of(BOB);
  const std::string key16 = pseudo_bytes(16, 30);
  const std::string cke = cke_packet(key16, pseudo_bytes(8, 31), DATA);
  const std::string good = session_key_data(key16);
  std::string bad_sum = good;
  bad_sum[18] = char(bad_sum[18] ^ 1);
  std::string idea2 = good;
  idea2[0] = 2;
  const std::string n = bob.modulus;
  std::string n_plus = n;  // n + 1: one past the largest integer below n
  for (size_t i = n_plus.size(); i-- > 0;) {
    if (++n_plus[i] != 0) {
      break;
    }
  }
  const char *corrupted = "RSA-decrypted block is corrupted.";
  struct row {
    const char *label;
    std::string message;
    int result;
    const char *report;
  } rows[] = {
      {"block one byte long", packet_for_block(bob, type2_block(bob, good + "X")) + cke, -1,
       corrupted},
      {"block one byte short", packet_for_block(bob, type2_block(bob, good.substr(0, 18))) + cke,
       -1, corrupted},
      {"block of three bytes", packet_for_block(bob, type2_block(bob, "\x01\x00\x00")) + cke, -1,
       corrupted},
      {"wrong checksum", packet_for_block(bob, type2_block(bob, bad_sum)) + cke, -1, corrupted},
      {"cipher 2", packet_for_block(bob, type2_block(bob, idea2)) + cke, -1, UNSUPPORTED},
      {"integer equal to n", packet_with_integer(bob, n, bob.bits) + cke, RSA_BAD_BLOCK, corrupted},
      {"integer above n", packet_with_integer(bob, n_plus, bob.bits) + cke, RSA_BAD_BLOCK,
       corrupted},
      {"integer longer than n", packet_with_integer(bob, "\x01" + n, bob.bits + 1) + cke,
       RSA_BAD_BLOCK, corrupted},
      {"bit count 65535", packet_with_integer(bob, "", 0xFFFF) + cke, RSA_BAD_BLOCK, corrupted},
      {"cut inside the packet", session_key_packet(bob, key16).substr(0, 30), RSA_BAD_BLOCK,
       corrupted},
      {"nothing after the packet", session_key_packet(bob, key16), -1, "is not a cipher file."},
      {"text after the packet", session_key_packet(bob, key16) + "plain", -1,
       "is not a cipher file."},
      {"signature after the packet", session_key_packet(bob, key16) + "\x89\x00\x00", -1,
       "Bad or missing CTB_CKE byte."},
      {"other key in the data packet", session_key_packet(bob, pseudo_bytes(16, 32)) + cke, -2,
       "Decrypted plaintext is corrupted."},
      {"data packet cut short", session_key_packet(bob, key16) + cke.substr(0, cke.size() - 3), -3,
       "Decrypted plaintext is corrupted."},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    clear_messages();
    EXPECT_EQ(decrypt(r.message), r.result) << messages();
    EXPECT_TRUE(has(messages(), r.report)) << messages();
    if (r.result != -2 && r.result != -3) {
      EXPECT_FALSE(exists("pt"));
    }
  }
  // The unforged message opens.
  EXPECT_EQ(decrypt(session_key_packet(bob, key16) + cke), 1);
  EXPECT_EQ(e2e_read_file(path("pt")), DATA);
}

// A flood of session-key packets is refused before it costs a key lookup
// each; Bob's key named many times is unlocked (or asked for) once.
TEST_F(PkUnit, ManySessionKeyPackets) {
  rings(BOB, {&ALICE});
  const std::string key16 = pseudo_bytes(16, 40);
  const std::string cke = cke_packet(key16, pseudo_bytes(8, 41), DATA);
  std::string flood;
  for (int i = 0; i <= MAX_SESSION_KEY_PACKETS; i++) {
    flood += session_key_packet(alice, key16);
  }
  EXPECT_EQ(decrypt(flood + cke), -1);
  EXPECT_TRUE(has(messages(), "has more than 1000 session key packets.")) << messages();

  // No pass phrase in BATCHMODE: one refusal for all of Bob's packets.
  std::string five;
  for (int i = 0; i < 5; i++) {
    five += session_key_packet(bob, key16);
  }
  clear_messages();
  EXPECT_EQ(decrypt(five + cke), -1);
  const std::string m = messages();
  EXPECT_EQ(m.find("Bad pass phrase"), m.rfind("Bad pass phrase")) << m;
  EXPECT_TRUE(has(m, NO_SECRET_KEY)) << m;
  pass_of(BOB);
  EXPECT_EQ(decrypt(five + cke), 1);
}

// A secret key whose stored parts give a wrong result (here u, which the
// keyring reader cannot check) is caught by the check with the public
// exponent: the key-fault message, and nothing is decrypted with it.
TEST_F(PkUnit, FaultySecretKey) {
  // Carol's secret key is stored unprotected: change the low byte of u and
  // mend the checksum after the secret integers.
  std::string ring = fixture_ring(CAROL.dir, "secring.zax");
  const std::vector<raw_packet> sk = split_packets(ring);
  ASSERT_EQ(sk[0].ctb, 0x95);
  const std::string &b = sk[0].body;
  size_t at = 8;
  std::string skip;
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(take_mpi(b, &at, &skip, nullptr));
  }
  ASSERT_EQ(b[at], 0) << "stored without a pass phrase";
  at += 1;
  for (int i = 0; i < 3; i++) {  // d, p, q
    ASSERT_TRUE(take_mpi(b, &at, &skip, nullptr));
  }
  ASSERT_TRUE(take_mpi(b, &at, &skip, nullptr));  // u
  const size_t u_low = sk[0].whole.size() - b.size() + at - 1;
  ring[u_low] = char(ring[u_low] ^ 0x02);
  const size_t sum_at = sk[0].whole.size() - 2;
  uint32_t sum = get_be16(ring, sum_at);
  sum = (uint8_t(ring[u_low]) & 0x02) ? sum + 2 : sum - 2;
  ring.replace(sum_at, 2, be16(sum & 0xFFFF));
  ASSERT_TRUE(e2e_write_file(settings.secring, ring));
  ASSERT_TRUE(e2e_write_file(settings.pubring, fixture_ring(CAROL.dir, "pubring.zax")));
  const std::string key16 = pseudo_bytes(16, 50);
  EXPECT_EQ(
      decrypt(session_key_packet(carol, key16) + cke_packet(key16, pseudo_bytes(8, 51), DATA)),
      RSA_CHECK_FAILED);
  EXPECT_TRUE(has(messages(), "Decryption check failed. Private key files modified?"))
      << messages();
  EXPECT_FALSE(exists("pt"));
}

}  // namespace
