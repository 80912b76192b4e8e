// Certifications made with the fixture keys (Alice certifies Bob): placement
// before older signatures, the RSA check over Bob's key packet and user ID,
// the classes from the identification answer at a terminal, and the
// refusals (already signed, already revoked, encryption-only signer,
// declined, unknown user ID), each leaving the keyring unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/settings.h"
#include "crypto/bytes.h"
#include "crypto/md5.h"
#include "crypto/passphrase.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "fileio/fileio.h"
#include "keys/fixtures.h"
#include "keys/keys.h"
#include "message/certify.h"
#include "message/signature.h"
#include "packet/integers.h"
#include "support/e2e.h"
#include "support/keyring_image.h"
#include "support/mpi_values.h"
#include "support/pty.h"

namespace {

const char ALICE_UID[] = "Alice Fixture <alice@example.org>";
// Must match the user ID stored in Bob's fixture ring byte for byte, because it selects the user
// ID to certify and is also hashed when the certification is checked.
const char BOB_UID[] = "Bob Fixture <bob@example.org>";
const char ALICE_PASS[] = "alice fixture pass";

// Gives each test a fresh directory holding a public ring made of Alice's key followed by Bob's,
// plus Alice's secret ring. Tests rewrite those files and call certify(); expect_certified() then
// compares the result with the bytes kept in memory.
class CertifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_reset();
    run_state_reset();
    fileio_reset();
    random_reset();
    // Remembered pass phrases outlive a single test, so they are wiped here and again in TearDown;
    // otherwise one test's phrase could unlock the key in the next.
    wipe_passphrase_lists();
    alice_pub = fixture_ring("alice", "pubring.zax");
    bob_pub = fixture_ring("bob", "pubring.zax");
    ASSERT_FALSE(alice_pub.empty());
    ASSERT_FALSE(bob_pub.empty());
    ring_bytes = alice_pub + bob_pub;
    ring = dir.file("pubring.zax", ring_bytes);
    settings.pubring = ring;
    settings.secring = dir.file("secring.zax", fixture_ring("alice", "secring.zax"));
    settings.batchmode = true;
    ::mkdir((dir.path + "/tmp").c_str(), 0700);
    set_tmp_dir((dir.path + "/tmp").c_str());
    set_scratch_base(nullptr);
    // The signer's modulus, exponent and key ID come from the first packet of Alice's ring, so the
    // checks follow the fixture instead of hard-coded values.
    key_integers(split_packets(alice_pub)[0].body, alice_n, alice_e);
    keyid_from_modulus(alice_keyid, alice_n);
    // Bob's ring is appended straight after Alice's, so its key packet starts at the size of hers.
    // The length counts the whole packet, header included.
    bob_keypos = int64_t(alice_pub.size());
    bob_keylen = int(split_packets(bob_pub)[0].whole.size());
  }
  void TearDown() override { wipe_passphrase_lists(); }

  void remember_alice_pass() {
    uint8_t k[16];
    hash_passphrase(ALICE_PASS, std::strlen(ALICE_PASS), k);
    add_known_passphrase(k);
  }
  int certify(bool non_interactive, const char *uid = BOB_UID) {
    return add_certification(ring.c_str(), bob_keypos, bob_keylen, uid, alice_keyid,
                             "Alice Fixture", non_interactive);
  }
  std::string current() const { return e2e_read_file(ring); }

  // Checks that the ring is the old one with Alice's certification of class
  // cls (and its trust packet) first after Bob's user ID and its trust.
  void expect_certified(uint8_t cls) {
    const std::string now = current();
    // Fatal on mismatch, since the split below is meaningful only if Bob's key still starts at the
    // same offset.
    ASSERT_EQ(now.substr(0, alice_pub.size()), alice_pub);
    std::vector<raw_packet> old_bob = split_packets(bob_pub);
    std::vector<raw_packet> bob = split_packets(now.substr(alice_pub.size()));
    // Exactly two packets are added: the signature and its trust packet.
    ASSERT_EQ(bob.size(), old_bob.size() + 2);
    for (size_t i = 0; i < 4; i++) {
      EXPECT_EQ(bob[i].whole, old_bob[i].whole);
    }
    // The new pair takes positions 4 and 5, so the old packet 4 must now be packet 6, and so on.
    for (size_t i = 4; i < old_bob.size(); i++) {
      EXPECT_EQ(bob[i + 2].whole, old_bob[i].whole);  // older signatures follow
    }
    EXPECT_EQ(bob[5].whole, std::string("\xB0\x01\xC7", 3));
    const raw_packet &sig = bob[4];
    ASSERT_EQ(sig.ctb, 0x89);
    // The body starts after the tag byte and two length bytes, so offsets are three lower than in
    // the whole packet: class at 2, timestamp at 3, key ID at 7, digest check bytes at 17 and the
    // RSA integer at 19.
    const uint8_t *s = reinterpret_cast<const uint8_t *>(sig.body.data());
    EXPECT_EQ(s[1], 5);
    EXPECT_EQ(s[2], cls);
    EXPECT_EQ(std::memcmp(s + 7, alice_keyid, 8), 0);
    // The digest covers the key packet with its header, the bare user ID text without one, then
    // the class byte and the four timestamp bytes.
    const std::string digest = md5_of(bob[0].whole + BOB_UID + char(cls) + be32(load_be32(s + 3)));
    EXPECT_EQ(s[17], uint8_t(digest[0]));
    EXPECT_EQ(s[18], uint8_t(digest[1]));
    unit sv[MAX_UNIT_PRECISION] = {};
    mpi_set_precision(MAX_UNIT_PRECISION);
    ASSERT_GE(mpi_from_external(sv, s + 19), 0);
    uint8_t out[MAX_BYTE_PRECISION];
    // Precision is global to the integer routines: full width for reading the signature, then
    // narrowed to the modulus for the RSA operation.
    mpi_set_precision(mpi_units(alice_n));
    rsa_key alice;
    set_public_key(alice, alice_n, alice_e);
    // The result is the number of recovered bytes, 16 for an MD5 digest.
    ASSERT_EQ(rsa_public_decrypt(out, sv, alice), 16);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 16), digest);
    // The backup must hold the ring from before the certification, so callers have to start from
    // ring_bytes.
    EXPECT_EQ(e2e_read_file(dir.path + "/pubring.bak"), ring_bytes);
  }
  bool no_scratch_left() const {
    for (const std::string &d : {dir.path, dir.path + "/tmp"}) {
      for (const std::string &f : e2e_list_dir(d)) {
        if (is_scratch_name(f.c_str())) {
          return false;
        }
      }
    }
    return true;
  }

  temp_dir dir;
  std::string alice_pub, bob_pub, ring_bytes, ring;
  unit alice_n[MAX_UNIT_PRECISION], alice_e[MAX_UNIT_PRECISION];
  uint8_t alice_keyid[8];
  int64_t bob_keypos = 0;
  int bob_keylen = 0;
};

}  // namespace

TEST(CertificationClass, Answers) {
  struct row {
    const char *answer;
    uint8_t cls;
  };
  // The leading character decides: "3x" still counts as 3, while "x3", an out-of-range "4", an
  // empty answer and null all fall back to the generic class 0x10.
  for (row r : {row{"0", 0x10},
                {"", 0x10},
                {nullptr, 0x10},
                {"1", 0x11},
                {"2", 0x12},
                {"3", 0x13},
                {"3x", 0x13},
                {"4", 0x10},
                {"x3", 0x10}}) {
    EXPECT_EQ(certification_class_for_answer(r.answer), r.cls) << (r.answer ? r.answer : "null");
  }
}

// Non-interactive: class 0x10 with the remembered pass phrase, inserted
// before Bob's self-certification; a second attempt is refused.
TEST_F(CertifyTest, NonInteractiveThenAlreadySigned) {
  remember_alice_pass();
  {
    message_capture cap;
    ASSERT_EQ(certify(true), 0) << cap.text();
    EXPECT_NE(cap.text().find("\nKey signature certificate added.\n"), std::string::npos);
  }
  expect_certified(SIG_KEY_CERT_GENERIC);
  // The second attempt runs on the ring already certified, so it is compared with this snapshot
  // and not with ring_bytes.
  const std::string after = current();
  message_capture cap;
  EXPECT_EQ(certify(true), -1);
  EXPECT_EQ(cap.text(), "\n\aKey is already signed by user 'Alice Fixture'.\n");
  EXPECT_EQ(current(), after);
  EXPECT_TRUE(no_scratch_left());
}

// Refusals that leave the keyring as it was.
TEST_F(CertifyTest, RefusalsLeaveRingUnchanged) {
  // With the phrase already remembered, a missing pass phrase cannot be what causes the refusals
  // below.
  remember_alice_pass();
  {
    // A revocation by Alice already sits on Bob's user ID.
    std::vector<raw_packet> bob = split_packets(bob_pub);
    std::string revoked = alice_pub;
    for (size_t i = 0; i < bob.size(); i++) {
      revoked += bob[i].whole;
      // Index 3 is the trust packet of Bob's user ID. Inserting after it leaves his key packet in
      // place, so bob_keypos and bob_keylen stay valid.
      if (i == 3) {
        revoked +=
            signature(SIG_CERT_REVOCATION, std::string(reinterpret_cast<char *>(alice_keyid), 8)) +
            trust(0);
      }
    }
    dir.file("pubring.zax", revoked);
    message_capture cap;
    EXPECT_EQ(certify(true), -1);
    EXPECT_EQ(cap.text(), "\n\aKey cert is already revoked by user 'Alice Fixture'.\n");
    EXPECT_EQ(current(), revoked);
    dir.file("pubring.zax", ring_bytes);
  }
  {
    // No such user ID on Bob's key.
    message_capture cap;
    EXPECT_EQ(certify(true, "Mallory"), -1);
    EXPECT_EQ(current(), ring_bytes);
  }
  {
    // Alice's secret key carries an encryption-only user ID.
    std::vector<raw_packet> sec = split_packets(fixture_ring("alice", "secring.zax"));
    // Keeps the secret key packet but replaces everything after it with the marked user ID. The
    // secret ring is not restored, so this case comes last.
    dir.file("secring.zax", sec[0].whole + user_id("Alice Fixture (ENCR)"));
    message_capture cap;
    EXPECT_EQ(certify(true), -1);
    EXPECT_NE(cap.text().find("This key is an ENCRyption only key.\n"), std::string::npos);
    EXPECT_EQ(current(), ring_bytes);
  }
  // Checked once for all three cases: a refusal must not even get as far as making a backup.
  EXPECT_FALSE(e2e_file_exists(dir.path + "/pubring.bak"));
  EXPECT_TRUE(no_scratch_left());
}

// At a terminal: the confirmation, the identification answer choosing the
// class, and the pass phrase typed even though it is remembered. Declining
// writes nothing.
TEST_F(CertifyTest, InteractiveAnswersAtTerminal) {
  remember_alice_pass();
  settings.batchmode = false;
  struct row {
    const char *confirm, *level;
    int cls;  // -1: declined
  };
  for (row r : {row{"y", "3", SIG_KEY_CERT_HEAVY}, row{"y", "", SIG_KEY_CERT_GENERIC},
                row{"y", "1", SIG_KEY_CERT_NO_ID}, row{"n", nullptr, -1}}) {
    SCOPED_TRACE(std::string(r.confirm) + (r.level ? r.level : "-"));
    // Each row needs the uncertified ring, or the second would be refused as already signed. The
    // old backup goes too, so the one checked later comes from this run.
    dir.file("pubring.zax", ring_bytes);
    ::unlink((dir.path + "/pubring.bak").c_str());
    pty_session s;
    // The callback's result becomes the exit status; 9 marks a refused or declined certification.
    ASSERT_TRUE(s.start_function([&]() -> int {
      // Sends messages to the terminal session, where expect() can see them.
      run_state.message_stream = stdout;
      return certify(false) == 0 ? 0 : 9;
    }));
    ASSERT_TRUE(s.expect("above user ID (y/N)? "));
    ASSERT_TRUE(s.wait_echo(true));
    s.send_line(r.confirm);
    // Declining ends the run before the identification question, which is why that row has no
    // level.
    if (r.cls < 0) {
      EXPECT_EQ(s.wait_exit(), 9) << s.transcript();
      EXPECT_EQ(current(), ring_bytes);
      continue;
    }
    ASSERT_TRUE(s.expect("3) Heavy-duty identification efforts, photo ID, direct contact..."));
    ASSERT_TRUE(s.wait_echo(true));
    s.send_line(r.level);
    ASSERT_TRUE(s.expect("Enter pass phrase: "));
    ASSERT_TRUE(s.wait_echo(true));
    s.send_line(ALICE_PASS);
    ASSERT_TRUE(s.expect("Key signature certificate added.", 10000));
    ASSERT_EQ(s.wait_exit(), 0) << s.transcript();
    // The typed phrase must not appear anywhere in the terminal output.
    EXPECT_EQ(s.transcript().find(ALICE_PASS), std::string::npos);
    // The ring is read only after the session has exited, when its file writes are finished.
    expect_certified(uint8_t(r.cls));
  }
}
