// Public-key encryption and decryption through the program, in key
// directories made from the fixture keyrings: Alice encrypts (and signs) for
// Bob and Carol, who decrypt with their own secret keys; several, duplicate
// and unknown recipients, recipient list files, ENCRYPTTOSELF, messages for
// nobody present, unsupported session-key packets, a recipient key that is
// not certified, and Alice and Bob writing to each other both ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "message/pk_support.h"
#include "support/pty.h"
#include "support/sandbox_pty.h"

namespace {

const std::string DATA = "Meet me at the old mill at eight.\n-- A\n";

void expect_clean(const e2e_sandbox &box) {
  const std::vector<std::string> left = box.scratch_leftovers();
  EXPECT_TRUE(left.empty()) << left[0];
}

// Key IDs of the session-key packets of a binary message, in file order.
std::vector<std::string> recipient_ids(const std::string &message) {
  std::vector<std::string> ids;
  for (const pk_packet &p : top_packets(message)) {
    if (p.type() == 1 && p.body.size() > 9) {
      ids.push_back(p.body.substr(1, 8));
    }
  }
  return ids;
}

class PkEncryptE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    load_public(ALICE, &alice_key);
    load_public(BOB, &bob_key);
    load_public(CAROL, &carol_key);
    give_keys(alice, ALICE, {&BOB, &CAROL});
    give_keys(bob, BOB, {&ALICE, &CAROL});
    give_keys(carol, CAROL, {&ALICE, &BOB});
    alice.write("doc", DATA);
  }

  // encrypt runs Alice's program on doc with the options and recipients and
  // returns the named output ("" when the run failed).
  std::string encrypt(const args &a, const char *output = "doc.zax") {
    std::remove(alice.path(output).c_str());
    e2e_result r = alice.run(with_pass(a, ALICE));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    last_out = r.out;
    return alice.read(output);
  }

  // decrypt_as runs the program of who (in box) on message and checks that
  // the data comes back with exit code 0.
  void decrypt_as(const e2e_sandbox &box, const pk_user &who, const std::string &message,
                  const std::string &expected = DATA) {
    std::remove(box.path("out").c_str());
    box.write("in.zax", message);
    e2e_result r = box.run(with_pass({"in.zax", "-o", "out"}, who));
    EXPECT_EQ(r.exit_code, 0) << who.dir << ": " << r.out << r.err;
    EXPECT_TRUE(has(r.out, "File is encrypted.  Secret key is required to read it.")) << r.out;
    EXPECT_EQ(box.read("out"), expected) << who.dir;
    last_out = r.out;
  }

  pk_key alice_key, bob_key, carol_key;
  e2e_sandbox alice, bob, carol;
  std::string last_out;
};

// -e, -ea, -es, -esa: the output file, one session-key packet for Bob, and
// Bob's run giving back the data (with Alice's good signature when signed).
// In BATCHMODE the unsigned message ends with 1, the signed one with 0.
TEST_F(PkEncryptE2E, RecipientDecrypts) {
  struct row {
    const char *label;
    args options;
    const char *output;
    bool armored, signed_inside;
  } rows[] = {
      {"-e", {"-e"}, "doc.zax", false, false},
      {"-e uncompressed", {"-e", "+compress=off"}, "doc.zax", false, false},
      {"-ea", {"-ea"}, "doc.asc", true, false},
      {"-es", {"-es"}, "doc.zax", false, true},
      {"-esa", {"-esa"}, "doc.asc", true, true},
      {"-est", {"-est"}, "doc.zax", false, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    args a = r.options;
    a.insert(a.end(), {"doc", "bob"});
    const std::string msg = encrypt(a, r.output);
    ASSERT_FALSE(msg.empty());
    EXPECT_TRUE(has(last_out, "Recipients' public key(s) will be used to encrypt.")) << last_out;
    EXPECT_TRUE(
        has(last_out, r.armored ? "Transport armor file: doc.asc" : "Ciphertext file: doc.zax"))
        << last_out;
    EXPECT_EQ(alice.read("doc"), DATA) << "the input stays";
    std::string binary = msg;
    if (r.armored) {
      ASSERT_TRUE(armor_block(msg, "MESSAGE", &binary));
    }
    EXPECT_EQ(binary.substr(0, 1), "\x84");
    EXPECT_EQ(recipient_ids(binary), std::vector<std::string>{bob_key.keyid});
    EXPECT_EQ(count_of_type(binary, 9), 1);
    decrypt_as(bob, BOB, msg);
    EXPECT_EQ(has(last_out, good_from(ALICE)), r.signed_inside) << last_out;
    e2e_result b = bob.run(with_pass({"in.zax", "-o", "out2", "+batchmode"}, BOB));
    EXPECT_EQ(b.exit_code, r.signed_inside ? 0 : 1) << b.out;
    EXPECT_EQ(bob.read("out2"), DATA);
    std::remove(bob.path("out2").c_str());
    if (r.signed_inside) {
      // -d decrypts and keeps the signature: the signed message is the output.
      // Its name already has the program's extension, so the note on a
      // signature in the output asks no renaming question.
      std::remove(bob.path("kept.zax").c_str());
      b = bob.run(with_pass({"in.zax", "-d", "-o", "kept.zax"}, BOB));
      EXPECT_EQ(b.exit_code, 0) << b.out << b.err;
      EXPECT_TRUE(has(b.out, "This file has a signature, which will be left in place.")) << b.out;
      EXPECT_TRUE(has(b.out, "Output file 'kept.zax' may contain more ciphertext or signature."))
          << b.out;
      EXPECT_FALSE(has(b.out, "Should 'kept.zax' be renamed")) << b.out;
      EXPECT_FALSE(has(b.out, "Good signature")) << b.out;
      const std::vector<pk_packet> kept = top_packets(bob.read("kept.zax"));
      ASSERT_EQ(kept.size(), 2u);
      EXPECT_EQ(kept[0].ctb, 0x89);
      EXPECT_EQ(kept[1].type(), 11);
      b = bob.run({"kept.zax", "-o", "out2"});
      EXPECT_EQ(b.exit_code, 0) << b.out << b.err;
      EXPECT_TRUE(has(b.out, good_from(ALICE))) << b.out;
      EXPECT_EQ(bob.read("out2"), DATA);
      std::remove(bob.path("out2").c_str());
    }
  }
  expect_clean(alice);
  expect_clean(bob);
}

// Several recipients: one packet each, in the order given, all for one
// session key; each recipient decrypts with their own secret key (Carol's is
// unprotected), including from a -@ list file with a comment line, an empty
// line and trailing blanks.
TEST_F(PkEncryptE2E, EveryRecipientDecrypts) {
  alice.write("rcpt", "# who gets it\nbob  \n\n  \ncarol\t\n");
  struct row {
    const char *label;
    args recipients;
  } rows[] = {
      {"named", {"bob", "carol"}},
      {"list file", {"-@rcpt"}},
      {"list file, separate name", {"-@", "rcpt"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    args a = {"-e", "doc"};
    a.insert(a.end(), r.recipients.begin(), r.recipients.end());
    const std::string msg = encrypt(a);
    EXPECT_EQ(recipient_ids(msg), (std::vector<std::string>{bob_key.keyid, carol_key.keyid}));
    if (r.recipients[0][1] == '@') {
      EXPECT_TRUE(has(last_out, "Including \"rcpt\"...")) << last_out;
    }
    decrypt_as(bob, BOB, msg);
    decrypt_as(carol, CAROL, msg);
  }
  expect_clean(alice);
}

// Names that select the same key give one session-key packet for it.
TEST_F(PkEncryptE2E, DuplicateRecipientsGiveOnePacket) {
  for (const args &names : {args{"bob", "bob"}, args{"bob", "Bob Fixture"},
                            args{"BOB@example.org", "bob", "carol", "Bob"}}) {
    SCOPED_TRACE(names[0] + " " + names[1]);
    args a = {"-e", "doc"};
    a.insert(a.end(), names.begin(), names.end());
    const std::string msg = encrypt(a);
    EXPECT_EQ(count_of_type(msg, 1), names.size() == 4 ? 2 : 1);
    ASSERT_FALSE(recipient_ids(msg).empty());
    EXPECT_EQ(recipient_ids(msg)[0], bob_key.keyid);
    decrypt_as(bob, BOB, msg);
  }
}

// ENCRYPTTOSELF adds the sender's own key (the first key of her secret ring)
// after the recipients given, so she can read her own message; never twice.
TEST_F(PkEncryptE2E, EncryptToSelfAddsTheSendersKey) {
  std::string msg = encrypt({"-e", "doc", "bob", "+encrypttoself=on"});
  EXPECT_EQ(recipient_ids(msg), (std::vector<std::string>{bob_key.keyid, alice_key.keyid}));
  decrypt_as(bob, BOB, msg);
  alice.write("back.zax", msg);
  e2e_result r = alice.run(with_pass({"back.zax", "-o", "mine"}, ALICE));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(alice.read("mine"), DATA);
  msg = encrypt({"-e", "doc", "alice", "bob", "+encrypttoself=on"});
  EXPECT_EQ(recipient_ids(msg), (std::vector<std::string>{alice_key.keyid, bob_key.keyid}));
  msg = encrypt({"-e", "doc", "bob"});
  EXPECT_EQ(recipient_ids(msg), std::vector<std::string>{bob_key.keyid}) << "off by default";
}

// A recipient not in the keyring is reported and skipped; when nobody is
// left the encryption fails with code 21 and no output file.
TEST_F(PkEncryptE2E, UnknownRecipients) {
  const std::string skipped =
      "Cannot find the public key matching userid 'nobody'\nThis user will not be able to "
      "decrypt this message.";
  e2e_result r = alice.run({"-e", "doc", "nobody", "+batchmode"});
  EXPECT_EQ(r.exit_code, 21) << r.out << r.err;
  EXPECT_TRUE(has(r.out, skipped)) << r.out;
  EXPECT_TRUE(has(r.out, "Encryption error")) << r.out;
  EXPECT_FALSE(alice.exists("doc.zax"));
  r = alice.run({"-e", "doc", "nobody", "bob", "+batchmode"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, skipped)) << r.out;
  const std::string msg = alice.read("doc.zax");
  EXPECT_EQ(recipient_ids(msg), std::vector<std::string>{bob_key.keyid});
  decrypt_as(bob, BOB, msg);
  expect_clean(alice);
}

// Every recipient is looked up before the session key is drawn: without a
// seed file a mistyped name is reported without first asking for the
// keystrokes of a new seed.
TEST_F(PkEncryptE2E, UnknownRecipientBeforeTheSessionKey) {
  std::remove(alice.path("randseed.bin").c_str());
  e2e_result r = alice.run({"-e", "doc", "nobody", "+batchmode"});
  EXPECT_EQ(r.exit_code, 21) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Cannot find the public key matching userid 'nobody'")) << r.out;
  EXPECT_FALSE(has(r.out, "Preparing random session key")) << r.out;
  EXPECT_FALSE(alice.exists("randseed.bin"));
  EXPECT_FALSE(alice.exists("doc.zax"));
}

// A message for keys the reader has no secret key for: the recipients are
// listed (by user ID when the public key is known, else by key ID), then the
// no-secret-key message, code 31 and no plaintext.
TEST_F(PkEncryptE2E, MessageForSomeoneElse) {
  const std::string msg = encrypt({"-e", "doc", "carol"});
  e2e_sandbox stranger;          // Bob without Carol's public key
  give_keys(stranger, BOB, {});  // (the fixture's Bob holds it)
  struct row {
    const char *label;
    const e2e_sandbox *box;
    std::string listed;
  } rows[] = {
      {"public key known", &bob,
       "\nThis message can only be read by:\n  " + std::string(CAROL.user_id) + "\n"},
      {"public key unknown", &stranger,
       "\nThis message can only be read by:\n  keyID: " + carol_key.printed_id() + "\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    r.box->write("in.zax", msg);
    e2e_result res = r.box->run(with_pass({"in.zax", "-o", "out"}, BOB));
    EXPECT_EQ(res.exit_code, 31) << res.out << res.err;
    EXPECT_TRUE(has(res.out, r.listed)) << res.out;
    EXPECT_TRUE(has(res.out, NO_SECRET_KEY)) << res.out;
    EXPECT_FALSE(r.box->exists("out"));
    expect_clean(*r.box);
  }
}

// Session-key packets with a version or algorithm the reader does not know
// end the decryption with the unsupported-format message and code 31, even
// when Bob's own packet follows; versions 2 and 3 are read alike.
TEST_F(PkEncryptE2E, UnsupportedSessionKeyPackets) {
  pk_key bob_secret, carol_public;
  load_secret(BOB, &bob_secret);
  load_public(CAROL, &carol_public);
  const std::string key16 = pseudo_bytes(16, 70), prefix = pseudo_bytes(8, 71);
  const std::string cke = cke_packet(key16, prefix, literal_packet('b', "m", DATA));
  skp_options v2, v4, alg2;
  v2.version = 2;
  v4.version = 4;
  alg2.algorithm = 2;
  struct row {
    const char *label;
    std::string message;
    int code;
  } rows[] = {
      {"version 3", session_key_packet(bob_secret, key16) + cke, 0},
      {"version 2", session_key_packet(bob_secret, key16, v2) + cke, 0},
      {"version 4", session_key_packet(bob_secret, key16, v4) + cke, 31},
      {"algorithm 2", session_key_packet(bob_secret, key16, alg2) + cke, 31},
      {"version 4 before Bob's packet",
       session_key_packet(carol_public, key16, v4) + session_key_packet(bob_secret, key16) + cke,
       31},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    std::remove(bob.path("out").c_str());
    bob.write("in.zax", r.message);
    e2e_result res = bob.run(with_pass({"in.zax", "-o", "out"}, BOB));
    EXPECT_EQ(res.exit_code, r.code) << res.out << res.err;
    if (r.code) {
      EXPECT_TRUE(has(res.out, UNSUPPORTED)) << res.out;
      EXPECT_FALSE(bob.exists("out"));
    } else {
      EXPECT_EQ(bob.read("out"), DATA);
    }
  }
  expect_clean(bob);
}

// Alice and Bob sign and encrypt for each other, binary and armored: each
// reads the other's message with the good signature of its author.
TEST_F(PkEncryptE2E, AliceAndBobExchangeSignedMessages) {
  for (const char *opt : {"-es", "-esa"}) {
    SCOPED_TRACE(opt);
    const char *output = opt[3] ? "doc.asc" : "doc.zax";
    const std::string to_bob = encrypt({opt, "doc", "bob"}, output);
    decrypt_as(bob, BOB, to_bob);
    EXPECT_TRUE(has(last_out, good_from(ALICE))) << last_out;

    const std::string reply = "Eight is fine.\n-- B\n";
    bob.write("reply", reply);
    std::remove(bob.path(std::string("reply") + (output + 3)).c_str());
    e2e_result r = bob.run(with_pass({opt, "reply", "alice"}, BOB));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string to_alice = bob.read(std::string("reply") + (output + 3));
    std::string binary = to_alice;
    if (opt[3]) {
      ASSERT_TRUE(armor_block(to_alice, "MESSAGE", &binary));
    }
    EXPECT_EQ(recipient_ids(binary), std::vector<std::string>{alice_key.keyid});
    decrypt_as(alice, ALICE, to_alice, reply);
    EXPECT_TRUE(has(last_out, good_from(BOB))) << last_out;
    // Neither can read what they wrote for the other.
    for (const auto &[box, who, message] :
         {std::tuple{&alice, &ALICE, to_bob}, std::tuple{&bob, &BOB, to_alice}}) {
      box->write("own.zax", message);
      r = box->run(with_pass({"own.zax", "-o", "none"}, *who));
      EXPECT_EQ(r.exit_code, 31) << who->dir << ": " << r.out;
      EXPECT_TRUE(has(r.out, NO_SECRET_KEY)) << r.out;
      EXPECT_FALSE(box->exists("none"));
    }
  }
  expect_clean(alice);
  expect_clean(bob);
}

// A recipient key whose user ID is not certified: in BATCHMODE it is skipped
// (and nobody being left, the encryption fails); at a terminal the user is
// warned and asked, a yes encrypts and is remembered in the keyring, so the
// next encryption only mentions the earlier approval.
TEST_F(PkEncryptE2E, UncertifiedRecipientNeedsConsent) {
  e2e_sandbox box;
  give_keys(box, ALICE, {&BOB}, {}, 0x00);
  box.write("doc", DATA);
  const std::string warning =
      "WARNING:  Because this public key is not certified with a trusted\nsignature, it is not "
      "known with high confidence that this public key\nactually belongs to: \"" +
      std::string(BOB.user_id) + "\".";
  e2e_result r = box.run({"-e", "doc", "bob", "+batchmode"});
  EXPECT_EQ(r.exit_code, 21) << r.out << r.err;
  EXPECT_TRUE(has(r.out, warning)) << r.out;
  EXPECT_TRUE(has(r.out, "Skipping userid")) << r.out;
  EXPECT_FALSE(box.exists("doc.zax"));
  const std::string ring_before = box.read("pubring.zax");
  {
    pty_session s;
    ASSERT_TRUE(s.start({"-e", "doc", "bob"}, sandbox_pty_options(box)));
    ASSERT_TRUE(s.expect("WARNING:  Because this public key is not certified with a trusted"));
    ASSERT_TRUE(s.expect("Are you sure you want to use this public key (y/N)? "));
    ASSERT_TRUE(s.wait_echo(true)) << s.transcript();
    s.send_line("y");
    EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
  }
  ASSERT_TRUE(box.exists("doc.zax"));
  decrypt_as(bob, BOB, box.read("doc.zax"));
  // Only Bob's user-ID trust byte changed: it is now approved.
  const std::string ring_after = box.read("pubring.zax");
  ASSERT_EQ(ring_after.size(), ring_before.size());
  const std::string bob_part = public_ring_of(BOB, 0x00);
  const size_t at = ring_before.size() - bob_part.size();
  const std::vector<raw_packet> pk = split_packets(bob_part);
  size_t uid_trust_at = at;
  for (size_t i = 0; i + 1 < pk.size(); i++) {
    uid_trust_at += pk[i].whole.size();
    if (pk[i].ctb == 0xB4) {
      break;
    }
  }
  uid_trust_at += 2;  // CTB and length of the trust packet after the user ID
  std::string expected = ring_before;
  expected[uid_trust_at] = char(0x80);
  EXPECT_EQ(hex_upper(ring_after), hex_upper(expected));
  std::remove(box.path("doc.zax").c_str());
  r = box.run({"-e", "doc", "bob", "+batchmode"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "But you previously approved using this public key anyway.")) << r.out;
  expect_clean(box);
}

}  // namespace
