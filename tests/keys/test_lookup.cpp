// Key lookup: user-ID matching, public and secret key lookup, pass-phrase
// unlocking, finding user IDs and certifications, the user lookup table and
// the key display.
#include <gtest/gtest.h>

#include "crypto/passphrase.h"
#include "keys/fixtures.h"
#include "keys/keys.h"
#include "support/keysigning.h"
#include "support/pty.h"
#include "ui/tty.h"

namespace {

// Exercises key lookup against small keyrings that each test assembles byte by byte and writes
// into a temporary directory. The fixture resets the global settings, run state and pass-phrase
// lists before a test, and clears the lists and the registered rings again afterwards, because the
// lookup code keeps these in globals. Lookups put their result into the shared fk, which the
// pointer and reference shorthands then read, so each lookup replaces what the one before it left.
// Tests that need a prompt turn batch mode off and drive the lookup through a pseudo-terminal,
// while the others capture the message text.
class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_reset();
    run_state_reset();
    settings.batchmode = true;  // never ask for another file name
    wipe_passphrase_lists();
    // Position 0 is a real result in several tests, so starting from -1 proves that a lookup
    // stored it.
    fk.keypos = -1;
  }
  void TearDown() override {
    close_user_lookup();
    wipe_passphrase_lists();
  }
  temp_dir dir;
  // What the last lookup found, and shorthands for its fields.
  found_key fk;
  // These alias the key inside fk and so follow each lookup. Members are initialised in
  // declaration order, so fk has to stay declared above them.
  unit *n = fk.key.n, *e = fk.key.e, *d = fk.key.d, *p = fk.key.p, *q = fk.key.q, *u = fk.key.u;
  int64_t &pos = fk.keypos;
  int &len = fk.keylen;
  char uid[USER_ID_BUF_SIZE];  // the search text

  // The ring name is taken by value because getpublickey receives it by reference and may replace
  // it, for example by adding ".zax"; the caller's string stays as it was. A search text longer
  // than uid is cut to fit.
  int by_text(int flags, std::string ring, const char *search, int64_t *resume = nullptr) {
    std::snprintf(uid, sizeof uid, "%s", search);
    return getpublickey(flags, ring, nullptr, uid, &fk, resume);
  }
  // Passing an ID and a null search text selects lookup by key ID. The ID is held in a named
  // string so that the pointer stays valid for the whole call.
  int by_id(int flags, std::string ring, const test_key &k) {
    std::string id = keyid8(k);
    return getpublickey(flags, ring, reinterpret_cast<const uint8_t *>(id.data()), nullptr, &fk);
  }
  // fk.user_id is in counted form. The conversion works in place, so it is done on a copy and fk
  // keeps the form the lookup gave it.
  std::string found_uid() {
    char t[USER_ID_BUF_SIZE];
    std::memcpy(t, fk.user_id, sizeof t);
    from_counted_string(t);
    return t;
  }
};

// Hashes the characters without the terminating null. The callers provide 16 bytes for the key.
void passkey_of(const char *phrase, uint8_t *key) {
  hash_passphrase(phrase, std::strlen(phrase), key);
}

TEST_F(LookupTest, MatchUserIdRules) {
  to_units(n, KEY_ALICE.n);  // key ID 2215430B
  // with_n selects the matching mode. With a modulus, the search may match any part of the user ID
  // regardless of case, and "0x" digits are compared with the key ID: 5430 occurs in 2215430B,
  // 9999 does not. With a null modulus, the whole user ID has to equal the search, again ignoring
  // case.
  struct {
    const char *uid, *search;
    bool with_n, result;
  } cases[] = {
      {"Alice Smith <alice@example.org>", "alice", true, true},
      {"Alice Smith <alice@example.org>", "SMITH <ALICE", true, true},
      {"Alice Smith", "Alice Smithers", true, false},
      {"Alice", "", true, true},
      {"Alice", nullptr, false, true},
      {"", "a", true, false},
      {"Alice", "0x5430", true, true},  // key ID digits anywhere
      {"Alice", "0X2215430b", true, true},
      {"Alice", "0x9999", true, false},
      {"0x5430 in text", "0x5430", false, false},  // without n: whole string
      {"Alice", "alice", false, true},
      {"Alice Smith", "alice", false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(match_user_id(c.uid, c.search, c.with_n ? n : nullptr), c.result)
        << c.uid << " / " << (c.search ? c.search : "(null)");
  }
}

TEST_F(LookupTest, UserIdSearchFindsTheMatchingUserIdAndPosition) {
  // Bob's packets come first so that Alice's key starts at a nonzero offset, namely first.size().
  const std::string first = pub_key(KEY_BOB) + trust(0) + user_id("Bob") + trust(0);
  const std::string second_key = pub_key(KEY_ALICE);
  std::string ring = dir.file("pub.zax", first + second_key + trust(0) + user_id("Alice") +
                                             trust(0) + user_id("Alice Other <AO@x>") + trust(0));
  // A stale value planted on purpose: the check for 0 below passes only if the lookup overwrites
  // it from the trust packet after the matching user ID.
  fk.validity = 9;
  std::string r = ring;
  ASSERT_EQ(getpublickey(0, r, nullptr, "ao@", &fk), 0);
  EXPECT_EQ(found_uid(), "Alice Other <AO@x>");
  // Position and length describe the key packet, even though the match was on the key's third user
  // ID packet boundary further on.
  EXPECT_EQ(pos, int64_t(first.size()));
  EXPECT_EQ(len, int(second_key.size()));
  EXPECT_EQ(fk.created, 0x60000000u);
  EXPECT_EQ(fk.validity, 0);
  EXPECT_TRUE(units_equal_hex(n, KEY_ALICE.n));

  // Whole user IDs: the user ID must equal the search (case-folded).
  std::snprintf(uid, sizeof uid, "alice other <ao@x>");
  EXPECT_EQ(getpublickey(LOOKUP_QUIET | LOOKUP_WHOLE_USER_ID, r, nullptr, uid, &fk), 0);
  std::snprintf(uid, sizeof uid, "alice");
  EXPECT_EQ(getpublickey(LOOKUP_QUIET | LOOKUP_WHOLE_USER_ID, r, nullptr, uid, &fk), 0);
  std::snprintf(uid, sizeof uid, "ali");
  // "ali" is part of two user IDs but equals neither, so whole matching finds nothing.
  EXPECT_EQ(getpublickey(LOOKUP_QUIET | LOOKUP_WHOLE_USER_ID, r, nullptr, uid, &fk), -1);

  // By key ID: the key's first user ID.
  ASSERT_EQ(by_id(0, ring, KEY_ALICE), 0);
  EXPECT_EQ(found_uid(), "Alice");
  // "0x" digits.
  ASSERT_EQ(by_text(0, ring, "0x30fd"), 0);
  EXPECT_EQ(found_uid(), "Bob");
}

TEST_F(LookupTest, DisabledKeysAreSkippedByUserIdOnly) {
  // The disabled bit sits in the trust packet directly after the key packet, not in the one after
  // the user ID.
  std::string ring =
      dir.file("pub.zax", pub_key(KEY_BOB) + trust(KEY_DISABLED) + user_id("Bob") + trust(0));
  message_capture cap;
  EXPECT_EQ(by_text(0, ring, "bob"), -1);
  EXPECT_NE(cap.text().find("Key matching userid 'bob' not found in file"), std::string::npos);
  EXPECT_EQ(by_text(LOOKUP_INCLUDE_DISABLED, ring, "bob"), 0);
  // A lookup by key ID returns the disabled key without needing LOOKUP_INCLUDE_DISABLED.
  EXPECT_EQ(by_id(0, ring, KEY_BOB), 0);
}

TEST_F(LookupTest, RevokedKeys) {
  // The fixture key of carol carries her real compromise certificate.
  rsa_key carol;
  load_fixture_secret("carol", carol);
  // The certificate is made over exactly these packet bytes, so the same string has to go into the
  // ring for the signature to verify.
  const std::string ckey = fixture_key_packet("carol");
  const std::string revoked =
      ckey + trust(0) + make_key_signature(0x20, carol, ckey, "", 0x60000100) + user_id("Alice");
  // KEY_CAROL is a different key from the fixture key of carol. Both user IDs contain "alice", so
  // a search that passes over the revoked key ends up here.
  const std::string good = pub_key(KEY_CAROL) + trust(0) + user_id("Alice again") + trust(0);
  std::string ring = dir.file("pub.zax", revoked + trust(0) + good);
  {
    message_capture cap;
    ASSERT_EQ(by_text(LOOKUP_CHECK_REVOKED, ring, "alice"), 0);
    EXPECT_TRUE(units_equal_hex(n, KEY_CAROL.n));
    // The 3 is the size of the trust packet placed between the two keys.
    EXPECT_EQ(pos, int64_t(revoked.size() + 3));
    std::string text = cap.text();
    EXPECT_NE(text.find("Key for user ID \"Alice\"\nhas been revoked.  You cannot use this key."),
              std::string::npos)
        << text;
    // "revoked" has 7 letters, so starting 8 past its first occurrence skips that one and would
    // find only a repeat.
    EXPECT_EQ(text.find("revoked", text.find("revoked") + 8), std::string::npos);  // once
  }
  // With this flag the search stops at the revoked key and returns an error instead of going on to
  // the second one; pos still tells where that key is.
  EXPECT_EQ(by_text(LOOKUP_REVOKED_ERROR, ring, "alice"), KR_REVOKED);
  EXPECT_EQ(pos, 0);
  // Without a revocation flag the revoked key itself is returned as an ordinary match.
  EXPECT_EQ(by_text(0, ring, "alice"), 0);
  EXPECT_EQ(pos, 0);
}

TEST_F(LookupTest, UnsupportedKeyIsFoundByUserIdButNotById) {
  std::string ring =
      dir.file("pub.zax", pub_key(KEY_DAVE, 1, 0, 4) + trust(0) + user_id("Dave") + trust(0));
  message_capture cap;
  // The match is reported through the result code, with the position filled in, so a caller can
  // still tell which key it was. The search by ID below treats the same key as not found.
  EXPECT_EQ(by_text(0, ring, "dave"), KR_UNSUPPORTED);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(by_id(LOOKUP_QUIET, ring, KEY_DAVE), -1);
}

TEST_F(LookupTest, MissingAndDamagedKeyrings) {
  {
    message_capture cap;
    // Batch mode, set in SetUp, makes the lookup return here instead of asking for another file;
    // the quiet flag also suppresses the message.
    EXPECT_EQ(by_text(LOOKUP_QUIET, dir.path + "/none", "x"), -1);
    EXPECT_EQ(cap.text(), "");
    EXPECT_EQ(by_text(0, dir.path + "/none", "x"), -1);
    EXPECT_NE(cap.text().find("Keyring file '" + dir.path + "/none.zax' does not exist."),
              std::string::npos);
  }
  // ".zax" is added when the name given does not exist.
  dir.file("ring.zax", pub_key(KEY_BOB) + user_id("Bob"));
  // Called directly rather than through by_text, because the test needs to see the name that
  // getpublickey writes back into r.
  std::string r = dir.path + "/ring";
  EXPECT_EQ(getpublickey(0, r, nullptr, "bob", &fk), 0);
  EXPECT_EQ(r, dir.path + "/ring.zax");

  // Each damaged ring gets a matching "Bob" user ID appended, so an error result shows that the
  // search stops at the bad packet rather than skipping it. The bytes 42 01 give KR_BAD_CTB after
  // a user ID, but KR_BAD_LENGTH right after a key, where a trust packet may stand.
  struct {
    std::string bytes;
    int result;
  } damaged[] = {
      {pub_key(KEY_BOB) + user_id("Al") + "\x42\x01", KR_BAD_CTB},
      {pub_key(KEY_BOB) + "\x42\x01", KR_BAD_LENGTH},  // malformed trust packet
      {pub_key(KEY_BOB) + packet(0xB9, std::string(7000, 'c')), KR_BAD_LENGTH},
      {pub_key(KEY_BOB) + packet(0xB0, "\x01\x02"), KR_BAD_LENGTH},
  };
  for (const auto &c : damaged) {
    std::string ring = dir.file("bad.zax", c.bytes + user_id("Bob"));
    message_capture cap;
    EXPECT_EQ(by_text(0, ring, "bob"), c.result);
    EXPECT_NE(cap.text().find("Could not read key from file '" + ring + "'."), std::string::npos);
  }
}

TEST_F(LookupTest, ResumePositionFindsTheNextMatch) {
  std::string ring =
      dir.file("pub.zax", pub_key(KEY_ALICE) + user_id("team a") + pub_key(KEY_BOB) +
                              user_id("team b") + pub_key(KEY_CAROL) + user_id("other"));
  // Starts at 0 for the beginning of the ring. Each successful call moves it past the match, so
  // the same variable has to be handed back unchanged to get the next one.
  int64_t resume = 0;
  ASSERT_EQ(by_text(LOOKUP_QUIET, ring, "team", &resume), 0);
  EXPECT_EQ(found_uid(), "team a");
  ASSERT_EQ(by_text(LOOKUP_QUIET, ring, "team", &resume), 0);
  EXPECT_EQ(found_uid(), "team b");
  // The remaining key's user ID is "other", so the search runs to the end of the ring.
  EXPECT_EQ(by_text(LOOKUP_QUIET, ring, "team", &resume), -1);
}

TEST_F(LookupTest, FindUserIdAndSignatureInsideAKey) {
  // The packets are kept in separate strings so that the expected offsets can be added up from
  // their sizes.
  const std::string key = pub_key(KEY_ALICE) + trust(0);
  const std::string uid1 = user_id("Alice <a@x>");
  const std::string sig1 = signature(0x10, keyid8(KEY_BOB), 0x61000000);
  const std::string uid2 = user_id("Alice Work <a@work>");
  const std::string sig2 = signature(0x13, keyid8(KEY_CAROL), 0x62000000);
  std::string ring = dir.file("pub.zax", key + uid1 + trust(0) + sig1 + trust(0) + uid2 + trust(0) +
                                             sig2 + trust(0) + pub_key(KEY_BOB) + user_id("Bob"));
  int64_t uidpos = 0;
  int uidlen = 0;
  ASSERT_EQ(find_user_id(ring.c_str(), 0, "WORK", &uidpos, &uidlen, false), 0);
  // Each 3 stands for one trust packet: the second user ID follows the key with its trust packet,
  // the first user ID, a trust packet, the first signature and another trust packet.
  EXPECT_EQ(uidpos, int64_t(key.size() + uid1.size() + 3 + sig1.size() + 3));
  EXPECT_EQ(uidlen, int(uid2.size()));
  // "work" is only a part of the second user ID, which is not enough when the last argument asks
  // for a whole match.
  EXPECT_EQ(find_user_id(ring.c_str(), 0, "work", &uidpos, &uidlen, true), -1);
  ASSERT_EQ(find_user_id(ring.c_str(), 0, "alice <A@X>", &uidpos, &uidlen, true), 0);
  EXPECT_EQ(uidpos, int64_t(key.size()));
  // 1234 does not occur in Alice's key ID 2215430B, yet the first user ID is returned: the key is
  // already given by its position, so a "0x" search here just selects its first user ID.
  ASSERT_EQ(find_user_id(ring.c_str(), 0, "0x1234", &uidpos, &uidlen, false), 0);
  EXPECT_EQ(uidpos, int64_t(key.size()));
  // The search ends where the next key packet begins, so Bob's user ID is out of reach from
  // position 0.
  EXPECT_EQ(find_user_id(ring.c_str(), 0, "Bob", &uidpos, &uidlen, false), -1);  // next key

  // Certifications are searched only under the given user ID.
  uint32_t ts = 0;
  int64_t sigpos = 0;
  int siglen = 0;
  const int64_t uid2pos = int64_t(key.size() + uid1.size() + 3 + sig1.size() + 3);
  // Named strings, because the calls below take raw pointers into their bytes.
  std::string carol = keyid8(KEY_CAROL), bob = keyid8(KEY_BOB);
  ASSERT_EQ(find_signature_by_signer(ring.c_str(), uid2pos,
                                     reinterpret_cast<const uint8_t *>(carol.data()), &ts, &sigpos,
                                     &siglen),
            0);
  EXPECT_EQ(ts, 0x62000000u);
  EXPECT_EQ(sigpos, uid2pos + int64_t(uid2.size()) + 3);
  EXPECT_EQ(siglen, int(sig2.size()));
  // Bob signed the first user ID only, so starting from the second one his certification is not
  // found.
  EXPECT_EQ(
      find_signature_by_signer(ring.c_str(), uid2pos, reinterpret_cast<const uint8_t *>(bob.data()),
                               &ts, &sigpos, &siglen),
      -1);
}

class SecretKeyTest : public LookupTest {
 protected:
  // Asks find_secret_key for the secret components too, which is what makes a pass phrase
  // necessary for a protected key. The key goes into fk; the protection state and the pass key are
  // stored only when the caller passes pointers for them.
  int unlock(int flags, const std::string &ring, const char *search, int *prot = nullptr,
             uint8_t *passkey = nullptr) {
    return find_secret_key(flags, ring.c_str(), nullptr, search, true, &fk, passkey, prot);
  }
};

TEST_F(SecretKeyTest, UnprotectedKeyGivesAdvisoryWarning) {
  std::string ring = dir.file("sec.zax", sec_key(KEY_BOB) + user_id("Bob"));
  message_capture cap;
  // Starts at -1 so that the expected 0, an unprotected key, has to come from the lookup.
  int prot = -1;
  ASSERT_EQ(unlock(0, ring, "bob", &prot), 0);
  EXPECT_EQ(prot, 0);
  EXPECT_TRUE(units_equal_hex(d, KEY_BOB.d));
  EXPECT_NE(cap.text().find("Advisory warning: This RSA secret key is not protected"),
            std::string::npos);
  settings.quiet = true;
  // A second capture starts out empty, whereas cap already holds the warning from the first
  // unlock.
  message_capture quiet;
  ASSERT_EQ(unlock(0, ring, "bob"), 0);
  EXPECT_EQ(quiet.text(), "");
}

TEST_F(SecretKeyTest, RememberedPassPhrasesUnlock) {
  uint8_t good[16], other[16];
  passkey_of("alice secret", good);
  passkey_of("something else", other);
  std::string ring = dir.file("sec.zax", sec_key(KEY_ALICE, 5, 0, good) + user_id("Alice"));

  // A pending pass phrase that works moves to the known list.
  add_pending_passphrase(other);
  add_pending_passphrase(good);
  message_capture cap;
  int prot = 0;
  uint8_t got[16] = {};
  ASSERT_EQ(unlock(0, ring, "alice", &prot, got), 0);
  EXPECT_EQ(prot, 1);
  EXPECT_EQ(std::memcmp(got, good, 16), 0);
  EXPECT_TRUE(units_equal_hex(p, KEY_ALICE.p));
  EXPECT_NE(cap.text().find("Pass phrase is good."), std::string::npos);
  ASSERT_NE(known_passphrases, nullptr);
  EXPECT_EQ(std::memcmp(known_passphrases->key, good, 16), 0);
  ASSERT_NE(pending_passphrases, nullptr);
  EXPECT_EQ(pending_passphrases->next, nullptr);  // only the wrong one is left

  // A second lookup in the same run uses the known key without asking.
  mpi_set(d, 0);
  ASSERT_EQ(unlock(0, ring, "alice"), 0);
  EXPECT_TRUE(units_equal_hex(d, KEY_ALICE.d));

  // Locating without components needs no pass phrase at all.
  wipe_passphrase_lists();
  EXPECT_EQ(find_secret_key(0, ring.c_str(), nullptr, "alice", false, &fk), 0);
  EXPECT_FALSE(fk.key.has_secret);
}

TEST_F(SecretKeyTest, BatchModeWithoutWorkingPassPhraseFails) {
  uint8_t good[16], wrong[16];
  passkey_of("alice secret", good);
  passkey_of("wrong", wrong);
  std::string ring = dir.file("sec.zax", sec_key(KEY_ALICE, 5, 0, good) + user_id("Alice"));
  // A wrong key in the known list makes the lookup try and reject it; in batch mode it cannot ask
  // for another, so it fails.
  add_known_passphrase(wrong);
  message_capture cap;
  EXPECT_EQ(unlock(0, ring, "alice"), -1);
  EXPECT_NE(cap.text().find("\n\aError:  Bad pass phrase.\n"), std::string::npos);
  EXPECT_TRUE(mpi_test_zero(d));
  // A typed pass phrase is demanded even when a remembered one would work.
  add_known_passphrase(good);
  // The flag rules out the remembered key and batch mode rules out a prompt, which leaves no way
  // to unlock. The next call drops the flag and succeeds with the same lists.
  EXPECT_EQ(unlock(LOOKUP_TYPED_PASSPHRASE, ring, "alice"), -1);
  EXPECT_EQ(unlock(0, ring, "alice"), 0);
}

TEST_F(SecretKeyTest, PublicKeyInSecretRingIsRefused) {
  std::string ring = dir.file("sec.zax", pub_key(KEY_BOB) + user_id("Bob"));
  message_capture cap;
  // The user ID matches, but a public key packet in the ring makes the lookup fail instead of
  // returning a key without secret parts.
  EXPECT_EQ(unlock(0, ring, "bob"), -1);
  EXPECT_NE(cap.text().find("is not a secret key file."), std::string::npos);
}

// Typed pass phrases through a real terminal: two wrong attempts, then the
// right one, which is remembered.
TEST_F(SecretKeyTest, TypedPassPhraseAttempts) {
  uint8_t good[16];
  passkey_of("alice secret", good);
  std::string ring = dir.file("sec.zax", sec_key(KEY_ALICE, 5, 0, good) + user_id("Alice"));
  settings.batchmode = false;
  pty_session s;
  // The checks on d and the known list are made inside the function, and its return value arrives
  // through wait_exit: 10 means the first unlock went wrong, 11 the second.
  ASSERT_TRUE(s.start_function([&] {
    // Messages have to go to the terminal session, where the expect calls below look for them.
    run_state.message_stream = stdout;
    int r = unlock(0, ring, "alice");
    if (r != 0 || !units_equal_hex(d, KEY_ALICE.d) || !known_passphrases) {
      return 10;
    }
    // Remembered now: a second unlock asks nothing.
    return unlock(0, ring, "alice") == 0 ? 0 : 11;
  }));
  ASSERT_TRUE(s.expect("You need a pass phrase to unlock your RSA secret key."));
  ASSERT_TRUE(s.expect("Key for user ID: Alice"));
  ASSERT_TRUE(s.expect("256-bit key, key ID 2215430B, created 1970/01/01"));
  for (const char *attempt : {"wrong one", "wrong two"}) {
    ASSERT_TRUE(s.expect("Enter pass phrase: "));
    // The reply is sent only after the prompt has appeared and the terminal's echo state has been
    // waited for; the transcript check at the end depends on the pass phrase not being echoed.
    ASSERT_TRUE(s.wait_echo(true));
    s.send_line(attempt);
    ASSERT_TRUE(s.expect("Error:  Bad pass phrase."));
  }
  ASSERT_TRUE(s.expect("Enter pass phrase: "));
  ASSERT_TRUE(s.wait_echo(true));
  s.send_line("alice secret");
  ASSERT_TRUE(s.expect("Pass phrase is good."));
  EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
  EXPECT_EQ(s.transcript().find("alice secret"), std::string::npos);
}

TEST_F(SecretKeyTest, ThreeWrongOrEmptyPassPhrasesGiveUp) {
  uint8_t good[16];
  passkey_of("alice secret", good);
  std::string ring = dir.file("sec.zax", sec_key(KEY_ALICE, 5, 0, good) + user_id("Alice"));
  settings.batchmode = false;
  // Two ways to give up: three wrong pass phrases, or with 0 a single empty line at the first
  // prompt. Both have to end with the same message and result.
  for (int wrong : {3, 0}) {
    pty_session s;
    ASSERT_TRUE(s.start_function([&] {
      run_state.message_stream = stdout;
      // Lookup results are negative, while an exit status holds 0 to 255. Negated, a result of -5
      // arrives as 5; unchanged, it would arrive as 251.
      return -unlock(0, ring, "alice");
    }));
    for (int i = 0; i < wrong; i++) {
      ASSERT_TRUE(s.expect("Enter pass phrase: "));
      ASSERT_TRUE(s.wait_echo(true));
      s.send_line("bad");
    }
    if (wrong == 0) {
      ASSERT_TRUE(s.expect("Enter pass phrase: "));
      ASSERT_TRUE(s.wait_echo(true));
      s.send_line("");
    }
    ASSERT_TRUE(s.expect("No passphrase; secret key unavailable."));
    EXPECT_EQ(s.wait_exit(), 5) << s.transcript();
  }
}

TEST_F(LookupTest, UserLookupNamesSignersFromRegisteredRings) {
  std::string ring1 = dir.file("a.zax", pub_key(KEY_ALICE) + trust(0) + user_id("Alice") +
                                            trust(0) + user_id("Alice 2") + trust(0));
  std::string ring2 = dir.file(
      "b.zax", pub_key(KEY_ALICE) + user_id("Alice in b") + pub_key(KEY_BOB) + user_id("Bob"));
  const std::string alice = keyid8(KEY_ALICE), bob = keyid8(KEY_BOB), eve = keyid8(KEY_EVE);
  // Returns a pointer into the string's own bytes, so it may be used only with strings that
  // outlive the call, like the three above.
  auto id = [](const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); };
  // Runs the same checks first with only the rings registered and then with the lookup table
  // built, since both ways have to give the same names.
  for (bool table : {false, true}) {
    setkrent(ring1.c_str());
    setkrent(ring2.c_str());
    setkrent(ring1.c_str());  // registered once
    if (table) {
      build_user_lookup();
    }
    ASSERT_NE(lookup_user_name(id(alice)), nullptr);
    // Alice's key has two user IDs in the first ring and another in the second; the first user ID
    // of the first registered ring wins.
    EXPECT_STREQ(lookup_user_name(id(alice)), "Alice");  // first ring that has it
    ASSERT_NE(lookup_user_name(id(bob)), nullptr);
    EXPECT_STREQ(lookup_user_name(id(bob)), "Bob");
    EXPECT_EQ(lookup_user_name(id(eve)), nullptr);
    // Also drops the registered rings, so the second round starts from nothing.
    close_user_lookup();
  }
  EXPECT_EQ(lookup_user_name(id(alice)), nullptr);  // nothing registered any more
}

TEST_F(LookupTest, StringPoolRefusesOverlongStrings) {
  // The two lengths lie on either side of the limit: 3999 characters and the terminating null take
  // 4000 bytes, and one more character is refused.
  std::string ok(3999, 'a'), too_long(4000, 'b');
  char *copy = store_str(ok.c_str());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy), ok);
  testing::internal::CaptureStderr();
  EXPECT_EQ(store_str(too_long.c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "store_str: string too long\n");
}

TEST_F(LookupTest, ShowKeyDisplaysStateAndCertifications) {
  // Bob's key is in the same ring so that his certification can be shown by name. Eve's is not, so
  // hers appears as a key ID.
  const std::string bob_key = pub_key(KEY_BOB) + trust(OWNER_COMPLETE) + user_id("Bob") + trust(3);
  // The creation time 0x60000000, in seconds since 1970, is the 2021/01/14 in the expected text.
  // Each trust byte accounts for one line there: KEY_DISABLED | 5 for the disabled and trust
  // lines, 2 for the marginal one, 6 for the completely trusted certification, 0 for the
  // questionable one.
  const std::string alice = pub_key(KEY_ALICE, 0x60000000, 0) + trust(KEY_DISABLED | 5) +
                            user_id("Alice (ENCR)") + trust(2) + signature(0x10, keyid8(KEY_BOB)) +
                            trust(SIG_EXAMINED | 6) + signature(0x10, keyid8(KEY_EVE)) + trust(0) +
                            user_id("Alice Two") + trust(0);
  std::string path = dir.file("pub.zax", bob_key + alice);
  FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // An arbitrary offset away from both keys' starts. show_key moves around in the file and has to
  // put the position back, as it does the global working_precision.
  std::fseek(f, 5, SEEK_SET);
  const int precision = working_precision;
  {
    message_capture cap;
    EXPECT_EQ(show_key(msg_stream(), f, int64_t(bob_key.size()), SHOW_TRUST | SHOW_SIGNATURES), 0);
    EXPECT_EQ(cap.text(),
              "\nKey for user ID: Alice (ENCR)\n"
              "256-bit key, key ID 2215430B, created 2021/01/14\n"
              "Key is disabled.\n"
              "Key is an ENCRyption only key.\n"
              "This user is generally trusted to certify other keys.\n"
              "This key/userID association is marginally certified.\n"
              "  Completely trusted certification from:\n  Bob\n"
              "  Questionable certification from:\n  (KeyID: 57ED8563)\n"
              "\nAlso known as: Alice Two\n"
              "This key/userID association is not certified.\n");
  }
  EXPECT_EQ(ftell(f), 5);
  EXPECT_EQ(working_precision, precision);
  {
    message_capture cap;
    // The character after "pub" is the key's state: "-" for disabled here, "#" for a revoked key
    // and a blank otherwise. The "ENCR" in the user ID gives the note on the second line.
    EXPECT_EQ(show_key(msg_stream(), f, int64_t(bob_key.size()), SHOW_ONE_LINE), 0);
    EXPECT_EQ(cap.text(),
              "pub-  256/2215430B 2021/01/14  Alice (ENCR)\n"
              "           Expire:             ENCRyption only\n");
  }
  {
    message_capture cap;
    // Without flags the trust and signature lines are left out. Bob's size is shown as 255 bits
    // because the display counts from the highest bit set in the modulus.
    EXPECT_EQ(show_key(msg_stream(), f, 0, 0), 0);
    EXPECT_EQ(cap.text(),
              "\nKey for user ID: Bob\n255-bit key, key ID 30FD1723, created "
              "2021/01/14\n");
  }
  std::fclose(f);

  // A key without a user ID is reported with a warning and -1, so callers must not assume that
  // show_key found a name.
  std::string lonely = dir.file("lonely.zax", pub_key(KEY_CAROL) + trust(0));
  f = std::fopen(lonely.c_str(), "rb");
  message_capture cap;
  EXPECT_EQ(show_key(msg_stream(), f, 0, 0), -1);
  EXPECT_EQ(cap.text(), "\nWarning: keyid  256/25DDF723 2021/01/14  has no user id!\n");
  std::fclose(f);
}

TEST_F(LookupTest, ShowKeyOneLineIgnoresForeignRevocations) {
  // A compromise certificate that Bob really made over Alice's key, or one that claims
  // Alice's key ID, placed under Alice's key: neither revokes it.
  rsa_key bob;
  load_fixture_secret("bob", bob);
  const std::string akey = pub_key(KEY_ALICE);
  const std::string forged[] = {
      make_key_signature(0x20, bob, akey, "", 0x60000100),
      signature(0x20, keyid8(KEY_ALICE)),
  };
  for (const std::string &sig : forged) {
    std::string path = dir.file("pub.zax", akey + trust(0) + sig + user_id("Alice") + trust(0));
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    message_capture cap;
    EXPECT_EQ(show_key(msg_stream(), f, 0, SHOW_ONE_LINE), 0);
    // The place after "pub" stays blank; an accepted revocation would put "#" there.
    EXPECT_EQ(cap.text(),
              "pub   256/2215430B 2021/01/14  Alice\n           Expire:             \n");
    std::fclose(f);
  }
}

}  // namespace

namespace {

TEST_F(LookupTest, FilterModeNeverAsksForAnotherKeyring) {
  // Batch mode is turned off so that filter mode alone has to prevent the prompt.
  settings.batchmode = false;
  run_state.filter_mode = true;
  message_capture cap;
  EXPECT_EQ(by_text(0, dir.path + "/none", "x"), -1);
  EXPECT_NE(cap.text().find("does not exist. \n"), std::string::npos) << cap.text();
}

// A missing keyring: the user is asked for another file name at the terminal.
TEST_F(LookupTest, AsksForAnotherKeyringAtTheTerminal) {
  std::string ring = dir.file("other.zax", pub_key(KEY_BOB) + user_id("Bob"));
  settings.batchmode = false;
  pty_session s;
  ASSERT_TRUE(s.start_function([&] {
    run_state.message_stream = stdout;
    // LOOKUP_SECRET_PROMPT changes the wording of the question to a secret key file; the lookup
    // itself still reads a public key from the ring that is named.
    int r = by_text(LOOKUP_SECRET_PROMPT, dir.path + "/missing", "bob");
    return r == 0 && units_equal_hex(n, KEY_BOB.n) ? 0 : 1;
  }));
  ASSERT_TRUE(s.expect("Keyring file '" + dir.path + "/missing.zax' does not exist."));
  ASSERT_TRUE(s.expect("Enter secret key filename: "));
  ASSERT_TRUE(s.wait_echo(true));
  // Typed without an extension: the answer goes through the same ".zax" rule as the first name, so
  // other.zax is opened.
  s.send_line(dir.path + "/other");
  EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
}

// Every single-byte change and every truncation of a small keyring is read
// without a crash and with one of the reader's results.
TEST_F(LookupTest, DamagedRingsNeverCrashTheWalks) {
  const std::string good =
      pub_key(KEY_ALICE) + trust(0x87) + signature(0x20, keyid8(KEY_ALICE)) + user_id("Alice") +
      trust(3) + signature(0x10, keyid8(KEY_BOB)) + trust(0xC7) + pub_key(KEY_BOB) + trust(0) +
      user_id("Bob (ENCR EXPIRE:2030-01-01)") + trust(0) + sec_key(KEY_CAROL) + user_id("Carol");
  std::vector<std::string> variants;
  for (size_t i = 0; i < good.size(); i++) {
    // The sum is cut to one byte, so the three deltas add one, flip the top bit and subtract one:
    // 0x99 becomes 0x9A, 0x19 and 0x98.
    for (int delta : {1, 0x80, 0xFF}) {
      std::string v = good;
      v[i] = char(uint8_t(v[i]) + delta);
      variants.push_back(v);
    }
    // Keeps the first i bytes, which includes the empty file at i = 0.
    variants.push_back(good.substr(0, i));
  }
  FILE *devnull = std::fopen("/dev/null", "w");
  ASSERT_NE(devnull, nullptr);
  // Failures are counted and checked once at the end, so one bad variant does not stop the others
  // from being run.
  int failures = 0;
  for (const std::string &v : variants) {
    std::string path = dir.file("fuzz.zax", v);
    message_capture cap;
    FILE *f = stream_of(v);
    int count = 0;
    // The damaged ring also serves as the source of signer names, so building the table reads the
    // same bytes. It is closed after the listing so that the next variant starts without it.
    setkrent(path.c_str());
    build_user_lookup();
    int r = list_keys(f, devnull, "", path.c_str(), true, true, &count);
    close_user_lookup();
    std::rewind(f);
    // This pos is local to the loop and hides the fixture's member; it holds the start of the
    // packet about to be read.
    for (int64_t pos = 0;;) {  // the key display at every key the walk finds
      std::fseek(f, long(pos), SEEK_SET);
      keyring_record rec;
      int rr = read_keyring_packet(f, {}, &rec);
      // At the end of the file or after an unreadable header there is no next packet to go to.
      // Other results still leave the reader past the packet, so the walk goes on.
      if (rr == KR_EOF || rr == KR_BAD_CTB || rr == KR_BAD_LENGTH) {
        break;
      }
      if (is_key_ctb(rec.ctb)) {
        show_key(msg_stream(), f, pos, SHOW_TRUST | SHOW_SIGNATURES | SHOW_FINGERPRINT);
      }
      // Gives the start of the next packet only because show_key restores the file position it
      // found; otherwise the walk could skip packets or repeat them.
      pos = ftello(f);
    }
    std::fclose(f);
    if (r != 0 && r != KR_BAD_CTB && r != KR_BAD_LENGTH && r != KR_NEED_PASS) {
      failures++;
    }
    std::string ringname = path;
    for (int flags : {0, LOOKUP_CHECK_REVOKED | LOOKUP_SHOW, LOOKUP_INCLUDE_DISABLED}) {
      // "o" occurs in both "Bob" and "Carol", so many variants still give a match. A result has to
      // lie between KR_NO_TRUST and 0.
      int g = by_text(flags, ringname, "o");
      if (g > 0 || g < KR_NO_TRUST) {
        failures++;
      }
    }
    // A damaged secret key may fail in different ways, so only a positive result, which is not one
    // of the reader's codes, counts as a failure. Batch mode keeps it from waiting for a pass
    // phrase.
    int s = find_secret_key(LOOKUP_QUIET, path.c_str(), nullptr, "carol", true, &fk);
    if (s > 0) {
      failures++;
    }
  }
  std::fclose(devnull);
  EXPECT_EQ(failures, 0);
}

}  // namespace

namespace {

TEST_F(LookupTest, ShowKeyRevokedFingerprintAndUpdatedForms) {
  // Carol's fixture key with her real compromise certificate.
  rsa_key carol;
  load_fixture_secret("carol", carol);
  const std::string ckey = fixture_key_packet("carol");
  const std::string ring_bytes = ckey + trust(0) +
                                 make_key_signature(0x20, carol, ckey, "", 0x60000100) +
                                 user_id("Alice") + trust(0);
  std::string path = dir.file("pub.zax", ring_bytes);
  FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The three forms are shown from one open file, which works because show_key goes to the
  // position it is given. The revocation appears as a sentence in the full form and as "#" in the
  // one-line form; the updated-ID form prints only the key ID.
  struct {
    int flags;
    std::string text;
  } cases[] = {
      {SHOW_FINGERPRINT,
       "\nKey for user ID: Alice\n384-bit key, key ID 974DC819, created 2026/12/16\n"
       "            Key fingerprint = 01 B2 DC DB 8B F0 5E 97  DA 0B B3 99 B2 00 8A B3\n"
       "Key has been revoked.\n"},
      {SHOW_ONE_LINE, "pub#  384/974DC819 2026/12/16  Alice\n           Expire:             \n"},
      {SHOW_UPDATED_ID, "Updated keyID: 0x974DC819\n"},
  };
  for (const auto &c : cases) {
    message_capture cap;
    EXPECT_EQ(show_key(msg_stream(), f, 0, c.flags), 0);
    EXPECT_EQ(cap.text(), c.text) << c.flags;
  }
  std::fclose(f);
}

}  // namespace
