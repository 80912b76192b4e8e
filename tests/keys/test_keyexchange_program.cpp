// Key exchange through the program: Alice sends her key to Bob, who
// certifies it, trusts her and sends it back; Carol, who trusts Bob fully,
// takes Alice's key from Bob and finds it valid; a certification altered on
// the way counts for nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/keyring.h"
#include "support/e2e.h"
#include "support/keyring_image.h"
#include "support/keysigning.h"
#include "support/sandbox_pty.h"
#include "support/user_dir.h"

namespace {

const char ALICE[] = "Alice Fixture <alice@example.org>";
const char BOB[] = "Bob Fixture <bob@example.org>";

std::string uid_packet(const std::string &text) {
  return std::string(1, char(0xB4)) + char(text.size()) + text;
}

// Answers the introducer question of -ke for the key of user with answer.
void set_owner_trust(const user_dir &d, const std::string &user, const std::string &answer) {
  pty_session s;
  ASSERT_TRUE(s.start({"-ke", user}, sandbox_pty_options(d.box)));
  ASSERT_TRUE(s.expect("No secret key available.  Editing public key trust parameter."));
  ASSERT_TRUE(s.expect("Current trust for this key's owner is: undefined"));
  ASSERT_TRUE(s.expect("(1=I don't know. 2=No. 3=Usually. 4=Yes, always.) ? "));
  ASSERT_TRUE(s.wait_echo(true));
  s.send_line(answer);
  ASSERT_TRUE(s.expect("Public key ring updated."));
  EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
}

// Armored extraction: a single key to a file has the key listing in front of
// its block; every key ("*") and standard output (-f) give the block alone.
TEST(KeyExchange, ArmoredExtractionListing) {
  const std::string header = "Type Bits/KeyID    Date       User ID\n";
  struct {
    std::vector<std::string> args;
    std::string file;  // empty: standard output
    bool listing;
  } cases[] = {
      {{"-kxa", "Alice", "one"}, "one.asc", true},
      {{"-kxa", "*", "all"}, "all.asc", false},
      {{"-kxaf", "Alice"}, "", false},
  };
  for (const auto &c : cases) {
    user_dir alice("alice");
    e2e_result r = alice.run(c.args);
    const std::string asc = c.file.empty() ? r.out : alice.box.read(c.file);
    const size_t begin = asc.find("-----BEGIN");
    ASSERT_NE(begin, std::string::npos) << c.args[1] << "\n" << asc << r.err;
    const size_t listed = asc.find(header);
    EXPECT_EQ(listed != std::string::npos && listed < begin, c.listing) << c.args[1] << "\n" << asc;
    if (c.listing) {
      EXPECT_NE(asc.find(ALICE, listed), std::string::npos) << asc;
    }
  }
}

TEST(KeyExchange, AliceBobAndCarol) {
  user_dir alice("alice"), bob("bob"), carol("carol");
  const std::string alice_key = fixture_key_packet("alice");
  const std::string bob_key = fixture_key_packet("bob");

  // Alice exports her key, armored with its listing.
  e2e_result r = alice.run({"-kxa", "Alice", "alice"});
  EXPECT_NE(r.out.find("\nKey extracted to file '"), std::string::npos) << r.out;
  const std::string asc = alice.box.read("alice.asc");
  EXPECT_NE(asc.find(ALICE), std::string::npos);
  EXPECT_NE(asc.find("-----BEGIN"), std::string::npos);
  alice.give(bob, "alice.asc");

  // Bob adds and certifies it, trusts Alice usually, and sends it back.
  r = bob.run({"-ka", "alice.asc", "+batchmode"});
  EXPECT_NE(r.out.find("   1 new key(s)\n"), std::string::npos) << r.out;
  r = bob.run({"-ks", "Alice", "-u", "Bob", "+batchmode"}, "bob fixture pass");
  EXPECT_NE(r.out.find("\nKey signature certificate added.\n"), std::string::npos) << r.out;
  // A certification by Bob's own key counts at once.
  EXPECT_EQ(trust_after(bob.ring(), uid_packet(ALICE)) & USER_VALIDITY_MASK, VALIDITY_COMPLETE);
  const std::string before = bob.ring();
  set_owner_trust(bob, "Alice", "3");
  EXPECT_EQ(trust_after(bob.ring(), alice_key) & OWNER_TRUST_MASK, OWNER_MARGINAL);
  EXPECT_EQ(bob.ring().size(), before.size());  // a trust byte changed in place
  r = bob.run({"-kxa", "Alice", "alice2"});
  r = bob.run({"-kxa", "Bob", "bob"});
  bob.give(alice, "alice2.asc");
  bob.give(carol, "alice2.asc");
  bob.give(carol, "bob.asc");

  // Alice takes Bob's certification; without Bob's key it stays unexamined.
  r = alice.run({"-ka", "alice2.asc", "+batchmode"});
  EXPECT_NE(r.out.find("   1 new signatures(s)\n"), std::string::npos) << r.out;
  auto pk = split_packets(alice.ring());
  ASSERT_EQ(pk.size(), 8u);
  EXPECT_EQ(pk[4].ctb, 0x89);  // Bob's certification, first on the user ID
  EXPECT_EQ(uint8_t(pk[5].body[0]) & SIG_EXAMINED, 0);
  EXPECT_EQ(uint8_t(pk[7].body[0]) & SIG_EXAMINED, SIG_EXAMINED);  // her own

  // Carol certifies Bob and trusts him fully; then Alice's key from Bob is valid.
  r = carol.run({"-ka", "bob.asc", "+batchmode"});
  r = carol.run({"-ks", "Bob", "+batchmode"});
  set_owner_trust(carol, "Bob", "4");
  EXPECT_EQ(trust_after(carol.ring(), bob_key) & OWNER_TRUST_MASK, OWNER_COMPLETE);
  r = carol.run({"-ka", "alice2.asc", "+batchmode"});
  EXPECT_NE(r.out.find("\nChecking signatures...\n"), std::string::npos) << r.out;
  EXPECT_EQ(trust_after(carol.ring(), uid_packet(ALICE)) & USER_VALIDITY_MASK, VALIDITY_COMPLETE);
  r = carol.run({"-kc", "Alice"});
  EXPECT_NE(r.out.find("sig!      "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("BAD SIGNATURE"), std::string::npos) << r.out;
}

// -ks at a terminal: the identification answer 0 to 3 chooses the class of
// Bob's certification on Alice's user ID (0x10 to 0x13).
TEST(KeyExchange, CertificationLevelsAtTheTerminal) {
  for (int level = 0; level <= 3; level++) {
    SCOPED_TRACE(level);
    user_dir bob("bob");
    bob.box.write("alice.zax", fixture_ring("alice", "pubring.zax"));
    bob.run({"-ka", "alice.zax", "+batchmode"});
    pty_session s;
    ASSERT_TRUE(s.start({"-ks", "Alice", "-u", "Bob"}, sandbox_pty_options(bob.box)));
    ASSERT_TRUE(s.expect("above user ID (y/N)? "));
    ASSERT_TRUE(s.wait_echo(true));
    s.send_line("y");
    ASSERT_TRUE(s.expect("3) Heavy-duty identification efforts, photo ID, direct contact..."));
    ASSERT_TRUE(s.wait_echo(true));
    s.send_line(std::to_string(level));
    ASSERT_TRUE(s.expect("Enter pass phrase: "));
    ASSERT_TRUE(s.wait_echo(true));
    s.send_line("bob fixture pass");
    ASSERT_TRUE(s.expect("Key signature certificate added.", 10000));
    // Alice's key is now valid: the maintenance after the change asks how
    // far Bob trusts her as an introducer.
    ASSERT_TRUE(s.expect("4=Yes, always.) ? "));
    ASSERT_TRUE(s.wait_echo(true));
    s.send_line("1");
    ASSERT_EQ(s.wait_exit(), 0) << s.transcript();
    const auto pk = split_packets(bob.ring());
    bool found = false;
    for (size_t i = 0; i + 2 < pk.size(); i++) {
      if (pk[i].whole == uid_packet(ALICE)) {
        // The new certification comes first, after the user ID's trust packet.
        ASSERT_EQ(pk[i + 2].ctb, 0x89);
        EXPECT_EQ(uint8_t(pk[i + 2].body[2]), 0x10 + level);
        found = true;
      }
    }
    EXPECT_TRUE(found) << s.transcript();
  }
}

// -kc on a ring where Bob's certification of Alice was damaged: the line
// shows it bad, and the check takes it out (batch mode, or the default
// answer at a terminal; a backup is kept), or keeps it when the user says no.
TEST(KeyCheck, BadCertificationRemovedOrKept) {
  user_dir bob("bob");
  bob.box.write("alice.zax", fixture_ring("alice", "pubring.zax"));
  bob.run({"-ka", "alice.zax", "+batchmode"});
  bob.run({"-ks", "Alice", "-u", "Bob", "+batchmode"}, "bob fixture pass");
  std::string damaged;
  std::string without;  // the ring with the certification and its trust packet gone
  const auto pk = split_packets(bob.ring());
  for (size_t i = 0; i < pk.size(); i++) {
    std::string whole = pk[i].whole;
    const bool bobs = i >= 2 && pk[i - 2].whole == uid_packet(ALICE) && pk[i].ctb == 0x89;
    if (bobs) {
      whole[3 + 6] = char(whole[3 + 6] ^ 0x01);  // its time stamp, which it signs
    } else if (!(i >= 1 && pk[i - 1].ctb == 0x89 && i >= 3 &&
                 pk[i - 3].whole == uid_packet(ALICE))) {
      without += whole;
    }
    damaged += whole;
  }
  ASSERT_NE(damaged, bob.ring());
  struct {
    const char *answer;  // null: batch mode
    bool removed;
  } cases[] = {{nullptr, true}, {"", true}, {"n", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer ? c.answer : "batch");
    bob.box.write("pubring.zax", damaged);
    ::unlink(bob.box.path("pubring.bak").c_str());
    std::string shown;
    if (!c.answer) {
      shown = bob.run({"-kc", "+batchmode"}).out;
    } else {
      pty_session s;
      ASSERT_TRUE(s.start({"-kc"}, sandbox_pty_options(bob.box)));
      ASSERT_TRUE(s.expect("Remove bad signatures (Y/n)? "));
      ASSERT_TRUE(s.wait_echo(true));
      s.send_line(c.answer);
      // The maintenance that follows offers to install its new trust bytes.
      ASSERT_TRUE(s.expect("Update public keyring '"));
      ASSERT_TRUE(s.wait_echo(true));
      s.send_line("y");
      ASSERT_EQ(s.wait_exit(), 0) << s.transcript();
      shown = s.transcript();
    }
    EXPECT_TRUE(has(shown, "\a**** BAD SIGNATURE! ****")) << shown;
    EXPECT_TRUE(has(shown, "sig*      ")) << shown;
    if (c.removed) {
      EXPECT_EQ(without_trust(bob.ring()), without_trust(without));
      EXPECT_TRUE(bob.box.exists("pubring.bak"));
    } else {
      EXPECT_EQ(without_trust(bob.ring()), without_trust(damaged));
    }
  }
}

TEST(KeyExchange, AlteredCertificationCountsForNothing) {
  user_dir bob("bob"), carol("carol");
  bob.box.write("alice.zax", fixture_ring("alice", "pubring.zax"));
  bob.run({"-ka", "alice.zax", "+batchmode"});
  bob.run({"-ks", "Alice", "-u", "Bob", "+batchmode"}, "bob fixture pass");
  bob.run({"-kx", "Alice", "alice2"});
  bob.run({"-kx", "Bob", "bob"});
  // On the way to Carol, the user ID is changed under Bob's certification.
  std::string sent = bob.box.read("alice2.zax");
  const size_t at = sent.find("alice@example.org");
  ASSERT_NE(at, std::string::npos);
  sent.replace(at, 5, "mally");
  carol.box.write("alice2.zax", sent);
  bob.give(carol, "bob.zax");
  carol.run({"-ka", "bob.zax", "+batchmode"});
  carol.run({"-ks", "Bob", "+batchmode"});
  set_owner_trust(carol, "Bob", "4");
  e2e_result r = carol.run({"-ka", "alice2.zax", "+batchmode"});
  EXPECT_NE(r.out.find("\a**** BAD SIGNATURE! ****"), std::string::npos) << r.out;
  // Both certifications over the changed user ID were bad and are gone.
  const std::string ring = carol.ring();
  const std::string forged = uid_packet("Alice Fixture <mally@example.org>");
  EXPECT_EQ(trust_after(ring, forged) & USER_VALIDITY_MASK, 0);
  auto pk = split_packets(ring);
  for (size_t i = 0; i + 2 < pk.size(); i++) {
    if (pk[i].whole == forged) {
      EXPECT_NE(pk[i + 2].ctb, 0x89);
    }
  }
}

}  // namespace
