// Keyrings through the program: malformed trust packets are reported, not
// read across; every truncation and many byte changes of a keyring made by
// zax -kg end in a listing or the damaged-keyring report, never a crash; and
// the secret key that certifies a new key at key generation is unlocked by a
// -z pass phrase, by ZAXPASS, by a pass phrase typed after a wrong one, or
// not at all after three wrong ones.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/md5.h"
#include "crypto/rsa.h"
#include "keys/fixtures.h"
#include "keys/keys.h"
#include "keys/terminal_dir.h"
#include "packet/integers.h"
#include "support/e2e.h"
#include "support/keyring_image.h"
#include "support/keystrokes.h"
#include "support/mpi_values.h"
#include "support/pty.h"

namespace {

// The first packet of a keyring image, whole ("" when there is none).
std::string first_packet(const std::string &ring) {
  std::vector<raw_packet> pk = split_packets(ring);
  return pk.empty() ? std::string() : pk[0].whole;
}

// ---------------------------------------------------------------------------
// Malformed trust packets.

// Each ring holds a trust packet of length 2 whose second body byte, read as
// a CTB, would make the rest look like a sound trust packet: a walk that
// skipped three bytes and went on would list the keys after it.
TEST(KeyringDamage, MalformedTrustPacketsAreReportedNotReadAcross) {
  const std::string bad_trust =
      packet(0xB0, std::string("\x20\xB0", 2)) + std::string("\x01\x00", 2);
  struct {
    const char *where;
    std::string ring;
    bool after_key;
  } cases[] = {
      {"after a key",
       pub_key(KEY_ALICE) + trust(0) + user_id("Alice") + trust(0) + pub_key(KEY_BOB) + bad_trust +
           user_id("Bob") + trust(0),
       true},
      {"after a user ID",
       pub_key(KEY_ALICE) + trust(0) + user_id("Alice") + trust(0) + pub_key(KEY_BOB) + trust(0) +
           user_id("Bob") + bad_trust + user_id("Bob Later") + trust(0),
       false},
      {"after a signature",
       pub_key(KEY_ALICE) + trust(0) + user_id("Alice") + trust(0) + pub_key(KEY_BOB) + trust(0) +
           user_id("Bob") + trust(0) + signature(0x10, keyid8(KEY_ALICE)) + bad_trust +
           user_id("Bob Later") + trust(0),
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.where);
    e2e_sandbox box;
    box.write("pubring.zax", c.ring);
    for (const char *op : {"-kv", "-kvv", "-kvc"}) {
      e2e_result r = box.run({op});
      EXPECT_EQ(r.exit_code, 15) << op << r.out << r.err;
      EXPECT_NE(r.out.find("\n\aCould not read key from file '" + box.path("pubring.zax") + "'.\n"),
                std::string::npos)
          << op << r.out;
      EXPECT_EQ(r.out.find("Bob Later"), std::string::npos) << op << r.out;
      if (c.after_key) {
        EXPECT_EQ(r.out.find("Bob"), std::string::npos) << op << r.out;
      }
    }
    // Looking the key up by its user ID reports the damage as well.
    std::string ring = box.path("pubring.zax");
    found_key found;
    message_capture cap;
    EXPECT_EQ(getpublickey(LOOKUP_QUIET, ring, nullptr, "Bob Later", &found), KR_BAD_LENGTH);
    EXPECT_NE(cap.text().find("Could not read key from file"), std::string::npos);
    if (c.after_key) {
      // The key display stops at the damage instead of showing the user ID.
      FILE *f = std::fopen(ring.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      const int64_t bob_pos = int64_t(pub_key(KEY_ALICE).size() + 3 + user_id("Alice").size() + 3);
      EXPECT_EQ(show_key(msg_stream(), f, bob_pos, 0), KR_BAD_LENGTH);
      EXPECT_EQ(cap.text().find("Key for user ID: Bob"), std::string::npos) << cap.text();
      std::fclose(f);
    }
  }
}

// ---------------------------------------------------------------------------
// Damaged keyrings made by the program itself.

// True when a key view run ended as a sound listing or with the documented
// damaged-keyring report.
::testing::AssertionResult view_ended_soundly(const e2e_result &r, const std::string &ring) {
  if (r.exit_code >= 128 || r.timed_out) {
    return ::testing::AssertionFailure() << "crashed or hung: " << r.exit_code << "\n" << r.err;
  }
  if (r.err.find("Sanitizer") != std::string::npos ||
      r.err.find("runtime error") != std::string::npos) {
    return ::testing::AssertionFailure() << r.err;
  }
  const bool counted = r.out.find("matching key") != std::string::npos;
  if ((r.exit_code == 0 || r.exit_code == 1 || r.exit_code == 67) && counted) {
    return ::testing::AssertionSuccess();
  }
  if (r.exit_code == 15 && counted &&
      r.out.find("Could not read key from file '" + ring + "'.") != std::string::npos &&
      r.out.find("Keyring view error. ") != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "exit " << r.exit_code << "\n" << r.out << r.err;
}

TEST(KeyringDamage, TruncatedAndAlteredFixtureRingsThroughTheProgram) {
  const std::string pub =
      fixture_ring("alice", "pubring.zax") + fixture_ring("carol", "pubring.zax");
  const std::string sec = fixture_ring("alice", "secring.zax");
  ASSERT_FALSE(pub.empty());
  ASSERT_FALSE(sec.empty());
  struct variant {
    std::string bytes;
    std::string what;
  };
  std::vector<variant> variants;
  const uint8_t changes[] = {0x01, 0x80, 0xFF, 0x10, 0x40};
  // Every fourth cut and every third byte keep the run short while still
  // meeting every field of every packet.
  for (size_t i = 0; i < pub.size(); i++) {
    if (i % 4 == 1) {
      variants.push_back({pub.substr(0, i), "public ring cut at " + std::to_string(i)});
    }
    if (i % 3 == 0) {
      std::string v = pub;
      v[i] = char(uint8_t(v[i]) ^ changes[i % sizeof changes]);
      variants.push_back({v, "public ring byte " + std::to_string(i) + " changed"});
    }
  }
  for (size_t i = 0; i < sec.size(); i += 7) {
    std::string v = sec;
    v[i] = char(uint8_t(v[i]) ^ changes[i % sizeof changes]);
    variants.push_back({i % 2 ? v : sec.substr(0, i), "secret ring variant " + std::to_string(i)});
  }
  e2e_sandbox box;
  const std::string ring = box.path("ring.zax");
  int failures = 0;
  for (size_t k = 0; k < variants.size(); k++) {
    ASSERT_TRUE(box.write("ring.zax", variants[k].bytes));
    // Alternate the views so that each path meets many kinds of damage.
    const char *op = k % 3 == 0 ? "-kvvc" : k % 3 == 1 ? "-kvv" : "-kv";
    e2e_result r = box.run({op, "*", ring});
    ::testing::AssertionResult ok = view_ended_soundly(r, ring);
    if (!ok && failures++ < 5) {
      ADD_FAILURE() << variants[k].what << " " << op << ": " << ok.message();
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(box.scratch_leftovers().empty());
}

// ---------------------------------------------------------------------------
// Unlocking the certifying key at key generation.

// Answers a hidden pass-phrase prompt.
::testing::AssertionResult answer_hidden(pty_session &s, const std::string &prompt,
                                         const std::string &text) {
  ::testing::AssertionResult r = s.expect(prompt, 20000);
  if (!r) {
    return r;
  }
  if (!s.wait_echo(true)) {
    return ::testing::AssertionFailure() << "echo on at " << prompt;
  }
  s.send_line(text);
  return ::testing::AssertionSuccess();
}

// The new key "Dual (ENCR)" is certified by the key whose user ID reads
// "Dual (SIGN)": the fixture key of alice, whose pass phrase is not the new
// key's, or carol's, which has none. How that pass phrase is found decides
// whether the certification is made; key generation succeeds either way.
TEST(KeygenUnlock, CertifyingKeyIsUnlockedByRememberedOrTypedPassPhrases) {
  const std::string alice_pass = "alice fixture pass";
  const std::string alice_secret = first_packet(fixture_ring("alice", "secring.zax"));
  const std::string alice_public = first_packet(fixture_ring("alice", "pubring.zax"));
  ASSERT_EQ(uint8_t(alice_secret[0]), 0x95);
  ASSERT_EQ(uint8_t(alice_public[0]), 0x99);
  const std::string carol_secret = first_packet(fixture_ring("carol", "secring.zax"));
  const std::string carol_public = first_packet(fixture_ring("carol", "pubring.zax"));
  struct {
    const char *how;
    bool carol;  // the certifying key is carol's unprotected one
    std::vector<std::string> extra_args, env;
    std::vector<std::string> typed;  // answers to the unlock prompt
    bool certified;
  } cases[] = {
      {"-z", false, {"-z", alice_pass}, {}, {}, true},
      {"ZAXPASS", false, {}, {"ZAXPASS=" + alice_pass}, {}, true},
      {"-z that does not fit, then typed",
       false,
       {"-z", "wrong"},
       {},
       {"not it", alice_pass},
       true},
      {"three wrong", false, {}, {}, {"one", "two", "three"}, false},
      {"empty answer", false, {}, {}, {""}, false},
      {"no pass phrase needed", true, {}, {}, {}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.how);
    terminal_dir td;
    td.dir.file("secring.zax", (c.carol ? carol_secret : alice_secret) + user_id("Dual (SIGN)"));
    std::vector<std::string> args = {"-kg", "384", "-u", "Dual (ENCR)"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    pty_session s;
    ASSERT_TRUE(s.start(args, td.options(c.env)));
    ASSERT_TRUE(answer_hidden(s, "Enter pass phrase: ", "new words"));
    ASSERT_TRUE(answer_hidden(s, "Enter same pass phrase again: ", "new words"));
    ASSERT_TRUE(type_until_enough(s));
    if (!c.typed.empty()) {
      ASSERT_TRUE(s.expect("You need a pass phrase to unlock your RSA secret key. ", 30000));
      ASSERT_TRUE(s.expect("Key for user ID: Dual (SIGN)"));
      ASSERT_TRUE(s.expect("512-bit key, key ID BB986525, created "));
      for (size_t i = 0; i < c.typed.size(); i++) {
        ASSERT_TRUE(answer_hidden(s, "Enter pass phrase: ", c.typed[i]));
        if (c.typed[i] != alice_pass && !c.typed[i].empty()) {
          ASSERT_TRUE(s.expect("\aError:  Bad pass phrase."));
        }
      }
    }
    if (c.carol) {
      ASSERT_TRUE(s.expect(
          "Advisory warning: This RSA secret key is not protected by a passphrase.", 30000));
    } else if (c.certified) {
      ASSERT_TRUE(s.expect("Pass phrase is good.  ", 30000));
      ASSERT_TRUE(s.expect("Key signature certificate added.", 30000));
    } else {
      ASSERT_TRUE(s.expect("No passphrase; secret key unavailable.", 30000));
    }
    ASSERT_TRUE(s.expect("Key generation completed.", 30000));
    ASSERT_EQ(s.wait_exit(30000), 0) << s.transcript();
    if (c.typed.empty()) {
      EXPECT_EQ(s.transcript().find("You need a pass phrase to unlock"), std::string::npos);
    }
    EXPECT_EQ(s.transcript().find(alice_pass), std::string::npos);
    EXPECT_EQ(s.transcript().find("Pass phrase is good.") != std::string::npos,
              c.certified && !c.carol);
    EXPECT_EQ(
        s.transcript().find("Key signature certificate added."),
        c.certified ? s.transcript().rfind("Key signature certificate added.") : std::string::npos);

    // The public ring: the new key, its user ID and, when certified, alice's
    // certification verified with alice's public key.
    std::vector<raw_packet> pk = split_packets(td.read("pubring.zax"));
    ASSERT_EQ(pk.size(), c.certified ? 6u : 4u);
    EXPECT_EQ(pk[2].whole, user_id("Dual (ENCR)"));
    if (!c.certified) {
      continue;
    }
    const std::string &sig = pk[4].whole;
    const uint8_t *s8 = reinterpret_cast<const uint8_t *>(sig.data());
    ASSERT_EQ(s8[0], 0x89);
    EXPECT_EQ(s8[5], 0x10);
    unit an[MAX_UNIT_PRECISION], ae[MAX_UNIT_PRECISION];
    key_integers(split_packets(c.carol ? carol_public : alice_public)[0].body, an, ae);
    uint8_t alice_id[KEYFRAGSIZE];
    keyid_from_modulus(alice_id, an);
    EXPECT_EQ(std::memcmp(s8 + 10, alice_id, KEYFRAGSIZE), 0);
    const std::string digest = md5_of(pk[0].whole + "Dual (ENCR)" + sig.substr(5, 5));
    unit sv[MAX_UNIT_PRECISION] = {};
    mpi_set_precision(MAX_UNIT_PRECISION);
    ASSERT_GE(mpi_from_external(sv, s8 + 22), 0);
    mpi_set_precision(mpi_units(an));
    uint8_t out[MAX_BYTE_PRECISION];
    rsa_key alice;
    set_public_key(alice, an, ae);
    ASSERT_EQ(rsa_public_decrypt(out, sv, alice), 16);
    EXPECT_EQ(std::memcmp(out, digest.data(), 16), 0);
    EXPECT_EQ(pk[5].whole, trust(0xC7));
  }
}

}  // namespace
