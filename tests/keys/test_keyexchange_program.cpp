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

namespace {

const char ALICE[] = "Alice Fixture <alice@example.org>";
const char BOB[] = "Bob Fixture <bob@example.org>";

// A user's key directory with the fixture keyrings.
struct user_dir {
  e2e_sandbox box;
  explicit user_dir(const std::string &user) {
    box.write("pubring.zax", fixture_ring(user, "pubring.zax"));
    box.write("secring.zax", fixture_ring(user, "secring.zax"));
  }
  e2e_result run(const std::vector<std::string> &args, const std::string &pass = "") const {
    e2e_options opt;
    if (!pass.empty()) {
      opt.env = {{"ZAXPASS", pass}};
    }
    e2e_result r = box.run(args, opt);
    EXPECT_EQ(r.exit_code, 0) << args[0] << "\n" << r.out << r.err;
    return r;
  }
  void give(const user_dir &to, const std::string &name) const {
    ASSERT_TRUE(to.box.write(name, box.read(name)));
  }
  std::string ring() const { return box.read("pubring.zax"); }
};

// The trust byte after the first packet of ring equal to whole (-1: none).
int trust_after(const std::string &ring, const std::string &whole) {
  auto pk = split_packets(ring);
  for (size_t i = 0; i + 1 < pk.size(); i++) {
    if (pk[i].whole == whole && pk[i + 1].ctb == 0xB0) {
      return uint8_t(pk[i + 1].body[0]);
    }
  }
  return -1;
}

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
