// Keyring editing through the program at a terminal: -ke on one's own key
// (new user ID, primary or not, pass phrase, ultimate trust) and on someone
// else's (owner trust), -kd (disable, enable, revoke), -kds, -krs, -kr of one
// user ID, and -kx into an existing key file. Each case checks the messages,
// the exit code, the packets and trust bytes of the rings and the ".bak"
// copy of the ring that was replaced.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/idea.h"
#include "crypto/passphrase.h"
#include "crypto/rsa.h"
#include "keys/keyring.h"
#include "packet/integers.h"
#include "support/e2e.h"
#include "support/keyring_image.h"
#include "support/keysigning.h"
#include "support/mpi_values.h"
#include "support/sandbox_pty.h"
#include "support/user_dir.h"

namespace {

const char ALICE[] = "Alice Fixture <alice@example.org>";
const char BOB[] = "Bob Fixture <bob@example.org>";
const char CAROL[] = "Carol Fixture <carol@example.org>";
const char ALICE_PASS[] = "alice fixture pass";
const char BOB_PASS[] = "bob fixture pass";

std::string uid_packet(const std::string &text) {
  return std::string(1, char(0xB4)) + char(text.size()) + text;
}
std::string trust_packet(uint8_t t) {
  return std::string("\xB0\x01", 2) + char(t);
}

// The CTBs of a ring, with the class of each signature and the byte of each
// trust packet, e.g. "99 B0:87 B4 B0:03 89/10 B0:C7".
std::string layout(const std::string &ring) {
  std::string out;
  char buf[16];
  for (const auto &p : split_packets(ring)) {
    if (p.ctb == 0xB0 && !p.body.empty()) {
      std::snprintf(buf, sizeof buf, "B0:%02X ", uint8_t(p.body[0]));
    } else if (p.ctb == 0x89 && p.body.size() > 2) {
      std::snprintf(buf, sizeof buf, "89/%02X ", uint8_t(p.body[2]));
    } else {
      std::snprintf(buf, sizeof buf, "%02X ", p.ctb);
    }
    out += buf;
  }
  if (!out.empty()) {
    out.pop_back();
  }
  return out;
}

// The layout without the trust bytes, e.g. "99 B0 B4 B0 89/10 B0".
std::string shape(const std::string &ring) {
  std::string out;
  for (const auto &p : split_packets(ring)) {
    char buf[16];
    if (p.ctb == 0x89 && p.body.size() > 2) {
      std::snprintf(buf, sizeof buf, "89/%02X ", uint8_t(p.body[2]));
    } else {
      std::snprintf(buf, sizeof buf, "%02X ", p.ctb);
    }
    out += buf;
  }
  return out.empty() ? out : out.substr(0, out.size() - 1);
}

// The user ID texts of a ring, in order.
std::vector<std::string> user_ids(const std::string &ring) {
  std::vector<std::string> out;
  for (const auto &p : split_packets(ring)) {
    if (p.ctb == 0xB4) {
      out.push_back(p.body);
    }
  }
  return out;
}

// Reads the first secret key of ring with pass (nullptr: unprotected);
// 0 when it opens and its checksum holds.
int open_secret(const std::string &ring, const char *pass) {
  FILE *f = fmemopen(const_cast<char *>(ring.data()), ring.size(), "rb");
  if (!f) {
    return -100;
  }
  cfb_context ctx;
  if (pass) {
    uint8_t pk[PASSPHRASE_KEYSIZE];
    hash_passphrase(pass, std::strlen(pass), pk);
    cfb_init(&ctx, pk);
  }
  keyring_record rec;
  const int r = read_keyring_packet(f, {READ_KEY_SECRET, pass ? &ctx : nullptr}, &rec);
  std::fclose(f);
  if (pass) {
    cfb_wipe(&ctx);
  }
  return r;
}

// True when sig (a whole signature packet) is a valid signature of class
// cls by the fixture key of signer over material.
bool signature_holds(const std::string &sig, const std::string &signer, uint8_t cls,
                     const std::string &material) {
  const uint8_t *s8 = reinterpret_cast<const uint8_t *>(sig.data());
  if (sig.size() < 24 || s8[0] != 0x89 || s8[5] != cls) {
    return false;
  }
  unit n[MAX_UNIT_PRECISION], e[MAX_UNIT_PRECISION];
  key_integers(split_packets(fixture_ring(signer, "pubring.zax"))[0].body, n, e);
  uint8_t id[KEYFRAGSIZE];
  keyid_from_modulus(id, n);
  if (std::memcmp(s8 + 10, id, KEYFRAGSIZE) != 0) {
    return false;
  }
  const std::string digest = md5_of(material + sig.substr(5, 5));
  unit sv[MAX_UNIT_PRECISION] = {};
  mpi_set_precision(MAX_UNIT_PRECISION);
  if (mpi_from_external(sv, s8 + 22) < 0) {
    return false;
  }
  mpi_set_precision(mpi_units(n));
  uint8_t out[MAX_BYTE_PRECISION];
  rsa_key k;
  set_public_key(k, n, e);
  return rsa_public_decrypt(out, sv, k) == 16 && std::memcmp(out, digest.data(), 16) == 0;
}

// Gives Bob's ring Alice's and Carol's keys, with Alice's user ID certified
// by Bob and then by Carol (its certifications: Carol's, Bob's, Alice's
// own), and maintains it. Carol's secret key is lent for her certification
// only: her key is not Bob's own, so her certification carries no weight.
void certify_alice_by_bob_and_carol(const user_dir &bob) {
  bob.box.write("secring.zax",
                fixture_ring("bob", "secring.zax") + fixture_ring("carol", "secring.zax"));
  bob.box.write("keys.zax",
                fixture_ring("alice", "pubring.zax") + fixture_ring("carol", "pubring.zax"));
  bob.run({"-ka", "keys.zax", "+batchmode"});
  bob.run({"-ks", "Alice", "-u", "Bob", "+batchmode"}, BOB_PASS);
  bob.run({"-ks", "Alice", "-u", "Carol", "+batchmode"});
  bob.box.write("secring.zax", fixture_ring("bob", "secring.zax"));
  bob.run({"-km", "+batchmode"});
}

// One step of a terminal dialogue: wait for the text, then (unless the
// answer is null) type the answer; hidden answers must find echo off.
struct step {
  std::string wait;
  const char *answer = nullptr;
  bool hidden = false;
};

// Runs args at a terminal in d, plays the steps and returns the exit code;
// the transcript is left in *transcript.
int converse(const user_dir &d, const std::vector<std::string> &args,
             const std::vector<step> &steps, std::string *transcript) {
  pty_session s;
  EXPECT_TRUE(s.start(args, sandbox_pty_options(d.box)));
  for (const auto &st : steps) {
    // The terminal may turn each newline into a carriage return and a
    // newline, so the text is awaited line by line.
    size_t from = 0;
    while (from <= st.wait.size()) {
      size_t nl = st.wait.find('\n', from);
      if (nl == std::string::npos) {
        nl = st.wait.size();
      }
      const std::string piece = st.wait.substr(from, nl - from);
      from = nl + 1;
      if (piece.empty()) {
        continue;
      }
      ::testing::AssertionResult seen = s.expect(piece);
      if (!seen) {
        ADD_FAILURE() << seen.message();
        *transcript = s.transcript();
        return -2;
      }
    }
    if (st.answer) {
      // The program discards typed-ahead input when it starts reading, so
      // the answer waits until it reads (echo off while it does).
      EXPECT_TRUE(s.wait_echo(true)) << st.wait;
      s.send_line(st.answer);
    }
  }
  const int code = s.wait_exit();
  *transcript = s.transcript();
  return code;
}

const step UNLOCK_ALICE[] = {{"You need a pass phrase to unlock your RSA secret key. "},
                             {"Enter pass phrase: ", ALICE_PASS, true}};

std::vector<step> with_unlock(const std::vector<step> &before, const std::vector<step> &after) {
  std::vector<step> all = before;
  all.insert(all.end(), std::begin(UNLOCK_ALICE), std::end(UNLOCK_ALICE));
  all.insert(all.end(), after.begin(), after.end());
  return all;
}

// ---------------------------------------------------------------------------
// -ke on one's own key.

TEST(KeyEditOwn, UserIdPassPhraseAndUltimateTrust) {
  const std::string pub = fixture_ring("alice", "pubring.zax");
  const std::string sec = fixture_ring("alice", "secring.zax");
  ASSERT_EQ(layout(pub), "99 B0:87 B4 B0:03 89/10 B0:C7");
  const char NEW_UID[] = "Alice Second <a2@example.org>";
  struct {
    const char *what;
    uint8_t key_trust;     // trust byte of the key before the run
    const char *ultimate;  // answer to the introducer question (null: not asked)
    const char *new_uid;   // null: no new user ID
    const char *primary;
    const char *new_pass;  // null: keep the pass phrase
    std::string pub_after;
    std::vector<std::string> uids_after;
    const char *ending;
  } cases[] = {
      {"new user ID after the edited one",
       0x87,
       nullptr,
       NEW_UID,
       "n",
       nullptr,
       "99 B0:87 B4 B0:03 89/10 B0:C7 B4 B0:03 89/10 B0:C7",
       {ALICE, NEW_UID},
       "Public key ring updated."},
      {"new primary user ID",
       0x87,
       nullptr,
       NEW_UID,
       "y",
       nullptr,
       "99 B0:87 B4 B0:03 89/10 B0:C7 B4 B0:03 89/10 B0:C7",
       {NEW_UID, ALICE},
       "Public key ring updated."},
      {"new pass phrase",
       0x87,
       nullptr,
       nullptr,
       nullptr,
       "alice new words",
       "99 B0:87 B4 B0:03 89/10 B0:C7",
       {ALICE},
       "(No need to update public key ring)"},
      {"empty pass phrase",
       0x87,
       nullptr,
       nullptr,
       nullptr,
       "",
       "99 B0:87 B4 B0:03 89/10 B0:C7",
       {ALICE},
       "(No need to update public key ring)"},
      {"ultimate trust only",
       0x05,
       "y",
       nullptr,
       nullptr,
       nullptr,
       "99 B0:87 B4 B0:03 89/10 B0:C7",
       {ALICE},
       "(No changes will be made.)"},
      {"nothing changed",
       0x87,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       "99 B0:87 B4 B0:03 89/10 B0:C7",
       {ALICE},
       "(No changes will be made.)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    user_dir alice("alice");
    std::string start = pub;
    auto pk = split_packets(pub);
    start.replace(pk[0].whole.size() + 2, 1, 1, char(c.key_trust));
    alice.box.write("pubring.zax", start);

    std::vector<step> steps = {{"Editing userid \"Alice\" in key ring: '"}};
    std::vector<step> after;
    if (c.ultimate) {
      after.push_back({"\nUse this key as an ultimately-trusted introducer (y/N)? ", c.ultimate});
    }
    after.push_back({std::string("\nCurrent user ID: ") + ALICE});
    after.push_back({"\nDo you want to add a new user ID (y/N)? ", c.new_uid ? "y" : "n"});
    if (c.new_uid) {
      after.push_back({"\nEnter the new user ID: ", c.new_uid});
      after.push_back({"\nMake this user ID the primary user ID for this key (y/N)? ", c.primary});
    }
    after.push_back({"\nDo you want to change your pass phrase (y/N)? ", c.new_pass ? "y" : "n"});
    if (c.new_pass) {
      after.push_back({"Enter pass phrase: ", c.new_pass, true});
      after.push_back({"Enter same pass phrase again: ", c.new_pass, true});
    }
    if (c.new_uid || c.new_pass) {
      after.push_back({"\nSecret key ring updated...\n"});
    }
    after.push_back({c.ending});
    std::string t;
    EXPECT_EQ(converse(alice, {"-ke", "Alice"}, with_unlock(steps, after), &t), 0) << t;
    EXPECT_EQ(c.ultimate != nullptr, t.find("ultimately-trusted introducer") != std::string::npos)
        << t;
    EXPECT_EQ(t.find(ALICE_PASS), std::string::npos);

    const std::string ring = alice.ring();
    EXPECT_EQ(layout(ring), c.pub_after) << t;
    EXPECT_EQ(user_ids(ring), c.uids_after);
    if (c.new_uid) {
      // The new user ID is certified by the key itself.
      auto rp = split_packets(ring);
      for (size_t i = 0; i + 2 < rp.size(); i++) {
        if (rp[i].ctb == 0xB4 && rp[i].body == c.new_uid) {
          EXPECT_TRUE(signature_holds(rp[i + 2].whole, "alice", 0x10, rp[0].whole + c.new_uid));
        }
      }
      // The certification replaced the ring once more: the backup holds
      // the ring with the new user ID, not yet certified.
      EXPECT_EQ(user_ids(alice.box.read("pubring.bak")), c.uids_after);
      EXPECT_EQ(split_packets(alice.box.read("pubring.bak")).size(), 8u);
    } else if (!c.ultimate) {
      EXPECT_EQ(ring, start);
    }
    // The secret ring: the new user ID comes first; the key opens with the
    // pass phrase that is now in force.
    const std::string secring = alice.secring();
    auto sp = split_packets(secring);
    ASSERT_GE(sp.size(), 2u);
    EXPECT_EQ(sp[1].body, c.new_uid ? c.new_uid : ALICE);
    if (c.new_uid || c.new_pass) {
      EXPECT_EQ(alice.box.read("secring.bak"), sec);
    } else {
      EXPECT_EQ(secring, sec);
    }
    const char *pass = c.new_pass ? (c.new_pass[0] ? c.new_pass : nullptr) : ALICE_PASS;
    EXPECT_EQ(open_secret(secring, pass), 0);
    if (pass) {
      EXPECT_NE(open_secret(secring, nullptr), 0);
    }
    if (c.new_pass && c.new_pass[0]) {
      EXPECT_NE(open_secret(secring, ALICE_PASS), 0);
    }
    EXPECT_TRUE(alice.box.scratch_leftovers().empty());
  }
}

// ---------------------------------------------------------------------------
// -ke on someone else's key: the owner trust, written in place.

TEST(KeyEditOthers, OwnerTrustAnswers) {
  struct {
    const char *answer;
    int owner_trust;
  } cases[] = {
      {"1", OWNER_UNKNOWN}, {"2", OWNER_UNTRUSTED}, {"3", OWNER_MARGINAL}, {"4", OWNER_COMPLETE}};
  const std::string alice_key = fixture_key_packet("alice");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    user_dir bob("bob");
    bob.box.write("alice.zax", fixture_ring("alice", "pubring.zax"));
    bob.run({"-ka", "alice.zax", "+batchmode"});
    const std::string before = bob.ring();
    ASSERT_EQ(trust_after(before, alice_key) & OWNER_TRUST_MASK, OWNER_UNDEFINED);
    std::string t;
    EXPECT_EQ(converse(bob, {"-ke", "Alice"},
                       {{"No secret key available.  Editing public key trust parameter."},
                        {"Current trust for this key's owner is: undefined"},
                        {"(1=I don't know. 2=No. 3=Usually. 4=Yes, always.) ? ", c.answer},
                        {"Public key ring updated."}},
                       &t),
              0)
        << t;
    const std::string after = bob.ring();
    EXPECT_EQ(trust_after(after, alice_key) & OWNER_TRUST_MASK, c.owner_trust);
    // Only the key's trust byte changed.
    ASSERT_EQ(after.size(), before.size());
    size_t diffs = 0;
    for (size_t i = 0; i < after.size(); i++) {
      diffs += after[i] != before[i];
    }
    EXPECT_EQ(diffs, 1u);

    // The same answer again changes nothing and says nothing.
    EXPECT_EQ(converse(bob, {"-ke", "Alice"},
                       {{"(1=I don't know. 2=No. 3=Usually. 4=Yes, always.) ? ", c.answer}}, &t),
              0)
        << t;
    EXPECT_EQ(t.find("Public key ring updated."), std::string::npos) << t;
    EXPECT_EQ(bob.ring(), after);
  }
}

// ---------------------------------------------------------------------------
// -kd: disabling and enabling someone else's key or one's own, and revoking
// one's own key with a compromise certificate.

TEST(KeyDisable, DisableEnableAndDecline) {
  const std::string alice_key = fixture_key_packet("alice");
  const std::string bob_key = fixture_key_packet("bob");
  const std::string REVOKE_Q =
      "\nDo you want to permanently revoke your public key\nby issuing a "
      "secret key compromise certificate\nfor \"";
  struct {
    const char *what;
    const char *user;
    std::vector<step> steps;
    int exit_code;
    bool disabled_after;
  } cases[] = {
      {"disable another's key", "Alice", {{"\nDisable this key (y/N)? ", "y"}}, 0, true},
      {"decline to disable", "Alice", {{"\nDisable this key (y/N)? ", "n"}}, 18, false},
      {"own key: no revocation, then disable",
       "Bob",
       {{REVOKE_Q + BOB + "\" (y/N)? ", "n"}, {"\nDisable this key (y/N)? ", "y"}},
       0,
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    user_dir bob("bob");
    bob.box.write("alice.zax", fixture_ring("alice", "pubring.zax"));
    bob.run({"-ka", "alice.zax", "+batchmode"});
    const std::string &key = std::string(c.user) == "Bob" ? bob_key : alice_key;
    const int before = trust_after(bob.ring(), key);
    std::string t;
    EXPECT_EQ(converse(bob, {"-kd", c.user}, c.steps, &t), c.exit_code) << t;
    if (c.exit_code == 18) {
      EXPECT_NE(t.find("Key signature error. "), std::string::npos) << t;
    }
    EXPECT_EQ(trust_after(bob.ring(), key) & KEY_DISABLED, c.disabled_after ? KEY_DISABLED : 0);
    if (!c.disabled_after) {
      continue;
    }
    EXPECT_EQ(trust_after(bob.ring(), key) & ~KEY_DISABLED, before & ~KEY_DISABLED);
    // A disabled key is still found by -kd and enabled again.
    std::vector<step> again;
    if (std::string(c.user) == "Bob") {
      again.push_back({REVOKE_Q + BOB + "\" (y/N)? ", "n"});
    }
    again.push_back(
        {"\nKey is already disabled.\nDo you want to enable this key again (y/N)? ", "y"});
    EXPECT_EQ(converse(bob, {"-kd", c.user}, again, &t), 0) << t;
    EXPECT_EQ(trust_after(bob.ring(), key), before);
  }
}

TEST(KeyDisable, RevokeOwnKeyWithCompromiseCertificate) {
  user_dir alice("alice");
  alice.box.write("doc", "signed before the revocation\n");
  alice.run({"-s", "doc", "+batchmode"}, ALICE_PASS);  // doc.zax
  const std::string before = alice.ring();
  std::string t;
  EXPECT_EQ(converse(alice, {"-kd", "Alice"},
                     with_unlock({{std::string("\nDo you want to permanently revoke your public "
                                               "key\nby issuing a secret key compromise "
                                               "certificate\nfor \"") +
                                       ALICE + "\" (y/N)? ",
                                   "y"}},
                                 {{"\nKey compromise certificate created.\n"}}),
                     &t),
            0)
      << t;
  EXPECT_EQ(t.find(ALICE_PASS), std::string::npos);
  const std::string ring = alice.ring();
  EXPECT_EQ(shape(ring), "99 B0 89/20 B4 B0 89/10 B0");
  auto pk = split_packets(ring);
  EXPECT_TRUE(signature_holds(pk[2].whole, "alice", 0x20, pk[0].whole));
  EXPECT_EQ(alice.box.read("pubring.bak"), before);
  EXPECT_TRUE(alice.box.scratch_leftovers().empty());

  // A revoked key is not revoked twice and cannot be edited.
  EXPECT_EQ(
      converse(alice, {"-kd", "Alice"},
               with_unlock({{"(y/N)? ", "y"}}, {{"This key has already been revoked.\n"}}), &t),
      18)
      << t;
  EXPECT_EQ(alice.ring(), ring);
  EXPECT_EQ(
      converse(alice, {"-ke", "Alice"}, {{"\n\aThis key has been revoked by its owner.\n"}}, &t),
      14)
      << t;
  EXPECT_NE(t.find("Keyring edit error. "), std::string::npos) << t;
  EXPECT_EQ(alice.ring(), ring);

  // Bob takes the revoked key; a signature it made still checks, with the
  // warning, and in BATCHMODE the run ends with code 1.
  user_dir bob("bob");
  bob.box.write("alice.zax", ring);
  bob.run({"-ka", "alice.zax", "+batchmode"});
  bob.box.write("doc.zax", alice.box.read("doc.zax"));
  e2e_result r = bob.box.run({"doc.zax", "-o", "out", "+batchmode"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Good signature from user \"" + std::string(ALICE) + "\"."),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("WARNING:  This key has been revoked by its owner"), std::string::npos)
      << r.out;
  EXPECT_EQ(bob.box.read("out"), "signed before the revocation\n");
}

// ---------------------------------------------------------------------------
// -kds: Bob revokes his certification of Alice's key.

TEST(KeyDisable, RevokeCertification) {
  user_dir bob("bob");
  const std::string alice_key = fixture_key_packet("alice");
  const std::string alice_uid = uid_packet(ALICE);
  bob.box.write("alice.zax", fixture_ring("alice", "pubring.zax"));
  bob.run({"-ka", "alice.zax", "+batchmode"});
  bob.run({"-ks", "Alice", "-u", "Bob", "+batchmode"}, BOB_PASS);
  const std::string signed_ring = bob.ring();
  EXPECT_EQ(trust_after(signed_ring, alice_uid) & USER_VALIDITY_MASK, VALIDITY_COMPLETE);

  std::string t;
  EXPECT_EQ(
      converse(bob, {"-kds", "Alice", "-u", "Bob"},
               {{"\nLooking for key for user 'Alice':\n"},
                {"DOES NOT longer belong to\nthe user specified by the above user ID (y/N)? ", "y"},
                {"Enter pass phrase: ", BOB_PASS, true},
                {"\nKey signature certificate revoked.\n"}},
               &t),
      0)
      << t;
  EXPECT_EQ(t.find(BOB_PASS), std::string::npos);
  const std::string ring = bob.ring();
  EXPECT_EQ(bob.box.read("pubring.bak"), signed_ring);
  // Alice's part of Bob's ring: the revocation with trust 0 in place of the
  // certification, then her own one.
  auto pk = split_packets(ring);
  size_t at = 0;
  while (at < pk.size() && pk[at].whole != alice_key) {
    at++;
  }
  ASSERT_LE(at + 8, pk.size());
  std::string part;
  for (size_t i = at; i < pk.size(); i++) {
    part += pk[i].whole;
  }
  EXPECT_EQ(shape(part).substr(0, 29), "99 B0 B4 B0 89/30 B0 89/10 B0") << layout(part);
  EXPECT_TRUE(signature_holds(pk[at + 4].whole, "bob", 0x30, alice_key + ALICE));
  // The revoked certification no longer makes the user ID valid.
  EXPECT_NE(trust_after(ring, alice_uid) & USER_VALIDITY_MASK, VALIDITY_COMPLETE) << layout(part);

  // Revoking again finds no certification; certifying again is refused.
  EXPECT_EQ(converse(bob, {"-kds", "Alice", "-u", "Bob"},
                     {{"\n\aKey is not signed by user 'Bob'.\n"}}, &t),
            18)
      << t;
  e2e_options opt;
  opt.env = {{"ZAXPASS", BOB_PASS}};
  e2e_result r = bob.box.run({"-ks", "Alice", "-u", "Bob", "+batchmode"}, opt);
  EXPECT_EQ(r.exit_code, 18) << r.out;
  EXPECT_NE(r.out.find("\n\aKey cert is already revoked by user 'Bob'.\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(bob.ring(), ring);
}

// ---------------------------------------------------------------------------
// -krs at a terminal: three certifications on Alice's user ID (Carol's,
// Bob's, her own, in that order).

TEST(KeyRemoveSignatures, ChosenCertificationsGo) {
  struct {
    const char *what;
    std::vector<const char *> answers;
    const char *summary;
    const char *sigs_after;  // the classes left on Alice's user ID
    // The maintenance after the removal asks for the owner trust of Alice,
    // whose user ID is still valid through Bob (the batch runs deferred it).
    bool asks_trust;
  } cases[] = {
      {"the second", {"n", "y", "n"}, "\n1 key signature(s) removed.\n", "carol alice", false},
      {"none", {"n", "n", "n"}, "\nNo key signatures removed.\n", "carol bob alice", false},
      {"the first and the last", {"y", "n", "y"}, "\n2 key signature(s) removed.\n", "bob", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    user_dir bob("bob");
    certify_alice_by_bob_and_carol(bob);
    const std::string before = bob.ring();
    std::vector<step> steps = {{"\nRemoving signatures from userid 'Alice' in key ring '"},
                               {"\nKey has 3 signature(s):\n"}};
    const char *signers[] = {CAROL, BOB, ALICE};
    for (size_t i = 0; i < 3; i++) {
      steps.push_back({std::string(signers[i]) + "\n"});
      steps.push_back({"Remove this signature (y/N)? ", c.answers[i]});
    }
    if (c.asks_trust) {
      steps.push_back({std::string("Would you trust \"") + ALICE + "\""});
      steps.push_back({"(1=I don't know. 2=No. 3=Usually. 4=Yes, always.) ? ", "1\n"});
    }
    steps.push_back({c.summary});
    std::string t;
    EXPECT_EQ(converse(bob, {"-krs", "Alice"}, steps, &t), 0) << t;
    const std::string ring = bob.ring();
    // Which signers' certifications remain on Alice's user ID, with their
    // trust packets.
    std::string left;
    auto pk = split_packets(ring);
    const std::string alice_uid = uid_packet(ALICE);
    for (size_t i = 0; i < pk.size(); i++) {
      if (pk[i].whole != alice_uid) {
        continue;
      }
      for (size_t j = i + 2; j < pk.size() && (pk[j].ctb == 0x89 || pk[j].ctb == 0xB0); j++) {
        if (pk[j].ctb == 0xB0) {
          continue;
        }
        ASSERT_LT(j + 1, pk.size());
        EXPECT_EQ(pk[j + 1].ctb, 0xB0);
        for (const char *u : {"alice", "bob", "carol"}) {
          if (signature_holds(pk[j].whole, u, 0x10, fixture_key_packet("alice") + ALICE)) {
            left += std::string(left.empty() ? "" : " ") + u;
          }
        }
      }
    }
    EXPECT_EQ(left, c.sigs_after) << t;
    if (c.answers[0][0] == 'n' && c.answers[1][0] == 'n' && c.answers[2][0] == 'n') {
      EXPECT_EQ(ring, before);
    } else {
      EXPECT_EQ(bob.box.read("pubring.bak"), before);
    }
  }
}

// ---------------------------------------------------------------------------
// -kr of a key with two user IDs, on a keyring given by name.

TEST(KeyRemove, OneUserIdOfSeveral) {
  const std::string alice = fixture_ring("alice", "pubring.zax");
  const std::string second = uid_packet("Alice Two") + trust_packet(0x03);
  const std::string start = alice + second;
  const std::string key_and_trust = split_packets(alice)[0].whole + split_packets(alice)[1].whole;
  const std::string WHOLE_Q =
      "\nKey has more than one user ID.\nDo you want to remove the whole "
      "key (y/N)? ";
  const std::string Q1 = std::string("Remove \"") + ALICE + "\" (y/N)? ";
  const std::string Q2 = "Remove \"Alice Two\" (y/N)? ";
  struct {
    const char *what;
    std::vector<step> steps;
    int exit_code;
    std::string after;
    const char *layout_after;
  } cases[] = {
      {"the second",
       {{WHOLE_Q, "n"}, {Q1, "n"}, {Q2, "y"}, {"\nUser ID removed from key ring.\n"}},
       0,
       alice,
       "99 B0:06 B4 B0:00 89/10 B0:40"},
      {"the first with its certification",
       {{WHOLE_Q, "n"}, {Q1, "y"}, {"\nUser ID removed from key ring.\n"}},
       0,
       key_and_trust + second,
       "99 B0:06 B4 B0:00"},
      {"the whole key", {{WHOLE_Q, "y"}, {"\nKey removed from key ring.\n"}}, 0, "", ""},
      {"none",
       {{WHOLE_Q, "n"}, {Q1, "n"}, {Q2, "n"}, {"\nNo more user ID's\n"}},
       16,
       start,
       "99 B0:87 B4 B0:03 89/10 B0:C7 B4 B0:03"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    user_dir bob("bob");
    bob.box.write("ring.zax", start);
    const std::string bob_sec = bob.secring();
    std::string t;
    EXPECT_EQ(converse(bob, {"-kr", "Two", "ring.zax"}, c.steps, &t), c.exit_code) << t;
    // The packets left are those expected; their trust bytes are those of
    // the maintenance that follows every removal (Alice's key is not Bob's
    // own, so it loses its ultimate trust and her user ID its validity).
    const std::string ring = bob.box.read("ring.zax");
    EXPECT_EQ(without_trust(ring), without_trust(c.after)) << t;
    EXPECT_EQ(layout(ring), c.layout_after) << t;
    if (c.exit_code == 0) {
      EXPECT_EQ(bob.box.read("ring.bak"), start);
    } else {
      EXPECT_NE(t.find("Keyring remove error. "), std::string::npos) << t;
    }
    // With a keyring argument the secret keyring is never offered.
    EXPECT_EQ(t.find("also present in secret keyring"), std::string::npos) << t;
    EXPECT_EQ(bob.secring(), bob_sec);
    EXPECT_TRUE(bob.box.scratch_leftovers().empty());
  }
}

// ---------------------------------------------------------------------------
// -kx into an existing key file: appended once, then refused.

TEST(KeyExtract, AppendsToExistingKeyFileOnce) {
  user_dir alice("alice");
  // Bob's key as a key file carries no trust packets.
  std::string bob_file;
  for (const auto &p : split_packets(fixture_ring("bob", "pubring.zax"))) {
    if (p.ctb != 0xB0) {
      bob_file += p.whole;
    }
  }
  alice.box.write("keys.zax", bob_file);
  std::string alice_file;
  for (const auto &p : split_packets(alice.ring())) {
    if (p.ctb != 0xB0) {
      alice_file += p.whole;
    }
  }
  e2e_result r = alice.run({"-kx", "Alice", "keys"});
  EXPECT_NE(r.out.find("\nKey extracted to file '"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("already exists"), std::string::npos) << r.out;
  EXPECT_EQ(alice.box.read("keys.zax"), bob_file + alice_file);

  r = alice.box.run({"-kx", "Alice", "keys"});
  EXPECT_EQ(r.exit_code, 13) << r.out;
  unit n[MAX_UNIT_PRECISION], e[MAX_UNIT_PRECISION];
  key_integers(split_packets(alice_file)[0].body, n, e);
  EXPECT_NE(r.out.find(std::string("Key ID ") + modulus_keyid_string(n) +
                       " is already included in key ring '"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Keyring extract error. "), std::string::npos) << r.out;
  EXPECT_EQ(alice.box.read("keys.zax"), bob_file + alice_file);
  EXPECT_TRUE(alice.box.scratch_leftovers().empty());
}

}  // namespace

// -krs lowers validity at once: Alice's user ID is complete only through
// Bob's certification (Bob is Bob's own key; Carol's key, whose secret key
// was only lent, carries no trust), so removing it leaves her user ID
// without validity in the installed ring.
TEST(KeyRemoveSignatures, ValidityFallsWithTheCertification) {
  user_dir bob("bob");
  certify_alice_by_bob_and_carol(bob);
  const std::string alice_uid = uid_packet(ALICE);
  ASSERT_EQ(trust_after(bob.ring(), alice_uid) & 3, 3) << layout(bob.ring());
  std::vector<step> steps = {{"\nKey has 3 signature(s):\n"}};
  const char *answers[] = {"n", "y", "n"};
  for (const char *a : answers) {
    steps.push_back({"Remove this signature (y/N)? ", a});
  }
  steps.push_back({"\n1 key signature(s) removed.\n"});
  std::string t;
  ASSERT_EQ(converse(bob, {"-krs", "Alice"}, steps, &t), 0) << t;
  EXPECT_EQ(trust_after(bob.ring(), alice_uid) & 3, 0) << layout(bob.ring()) << t;
  // A later maintenance pass finds nothing left to change.
  const std::string ring = bob.ring();
  bob.run({"-km", "+batchmode"});
  EXPECT_EQ(bob.ring(), ring);
}

// -ke given the secret keyring edits the public one instead, and the
// maintenance that follows runs over the public one: Carol, who certified
// Bob, trusts him fully, so Alice's user ID that Bob certified is valid at
// once.
TEST(KeyEdit, MaintenanceFollowsTheRingEdited) {
  user_dir bob("bob"), carol("carol");
  bob.box.write("alice.zax", fixture_ring("alice", "pubring.zax"));
  bob.run({"-ka", "alice.zax", "+batchmode"});
  bob.run({"-ks", "Alice", "-u", "Bob", "+batchmode"}, BOB_PASS);
  bob.run({"-kx", "Alice", "alice2"});
  carol.box.write("bob.zax", fixture_ring("bob", "pubring.zax"));
  carol.box.write("alice2.zax", bob.box.read("alice2.zax"));
  carol.run({"-ka", "bob.zax", "+batchmode"});
  carol.run({"-ks", "Bob", "+batchmode"});
  carol.run({"-ka", "alice2.zax", "+batchmode"});
  const std::string alice_uid = uid_packet(ALICE);
  ASSERT_EQ(trust_after(carol.ring(), alice_uid) & 3, 0) << layout(carol.ring());
  const std::string secring = carol.secring();
  std::string t;
  EXPECT_EQ(converse(carol, {"-ke", "Bob", "secring.zax"},
                     {{"\nThis operation may not be performed on a secret keyring.\n"
                       "Defaulting to public keyring."},
                      {"(1=I don't know. 2=No. 3=Usually. 4=Yes, always.) ? ", "4\n"},
                      {"Public key ring updated."},
                      // The maintenance of the public ring finds Alice valid now.
                      {std::string("Would you trust \"") + ALICE + "\""},
                      {"(1=I don't know. 2=No. 3=Usually. 4=Yes, always.) ? ", "1\n"}},
                     &t),
            0)
      << t;
  EXPECT_EQ(trust_after(carol.ring(), uid_packet(BOB)) & 3, 3) << layout(carol.ring());
  EXPECT_EQ(trust_after(carol.ring(), alice_uid) & 3, 3) << layout(carol.ring()) << t;
  EXPECT_EQ(carol.secring(), secring);
}
