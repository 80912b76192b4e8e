// The key view commands through the real program: exact listing layout,
// marks, validity lines, certifications, fingerprints, search texts, keyring
// arguments and exit codes; and the ends of the other key commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "keys/fixtures.h"
#include "support/e2e.h"
#include "support/keyring_image.h"
#include "support/keysigning.h"
#include "support/sandbox_pty.h"

namespace {

// Uses UTC, so the dates expected in a listing do not depend on the time zone of the machine.
std::string utc_date(uint32_t t) {
  time_t tt = t;
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y/%m/%d", std::gmtime(&tt));
  return buf;
}

// Type, size, key ID and date with their separators take 30 columns: "pub   256/2215430B
// 2021/01/14 " is exactly that long. Further user IDs of a key are therefore set in by 30 blanks.
const std::string SPACES30(30, ' ');

// The fixture key of carol with its trust packet and her compromise certificate.
std::string revoked_carol() {
  // The certificate has to verify, so it is made with the real secret key of the fixture; this is
  // a different key from KEY_CAROL and has its own key ID. The result ends before the user ID,
  // which the caller appends.
  rsa_key carol;
  load_fixture_secret("carol", carol);
  const std::string ckey = fixture_key_packet("carol");
  return ckey + trust(0) + make_key_signature(0x20, carol, ckey, "", 0x60000100);
}

// A keyring that exercises every mark of the key line.
struct marks_ring {
  // Taken once, when the object is built, and used both for the packets and for the expected text,
  // so the two agree even if the clock passes midnight during the test. It must stay declared
  // before bytes, whose initialiser reads it.
  uint32_t ten_days_ago = uint32_t(time(nullptr)) - 10 * 86400;
  // Bob and Dave have the same age and the same five days of validity; the disable bit 0x20 in
  // Bob's trust byte is the only reason why his line is marked "-" and not ">".
  std::string bytes = pub_key(KEY_ALICE) + trust(0x87) + user_id("Alice <alice@example.org>") +
                      trust(3) + user_id("Alice Work") + trust(0) +
                      // disabled and expired: disabled wins
                      pub_key(KEY_BOB, ten_days_ago, 5) + trust(0x20) + user_id("Bob") + trust(0) +
                      // revoked (the fixture key of carol, by its own certificate)
                      revoked_carol() + user_id("Carol") + trust(0) +
                      // expired five days after creation
                      pub_key(KEY_DAVE, ten_days_ago, 5) + trust(0) + user_id("Dave") + trust(0) +
                      // encryption only, no end date
                      pub_key(KEY_EVE) + trust(0) + user_id("Eve (ENCR)") + trust(0) +
                      // unsupported version: listed with "?"
                      pub_key(KEY_EVE, 1, 0, 9) + trust(0) + user_id("Unsupported") + trust(0);

  std::string listing(const std::string &ring) const {
    // Validity is counted from creation, so the end date of both expired keys is five days after
    // ten_days_ago.
    const std::string d10 = utc_date(ten_days_ago), d5 = utc_date(ten_days_ago + 5 * 86400);
    // The creation time of the fixture key is read from its packet: three header bytes and the
    // version come first, so it starts at offset 4. A revoked key shows the notice in place of its
    // user ID, which moves to a line of its own. Revoked, disabled and unsupported keys all count
    // among the six.
    return "\nKey ring: '" + ring + "'\n" +
           "Type Bits/KeyID    Date       User ID\n"
           "pub   256/2215430B 2021/01/14 Alice <alice@example.org>\n" +
           SPACES30 + "Alice Work\n" + "pub-  255/30FD1723 " + d10 + " Bob\n" +
           "           Expire: " + d5 + " \n" + "pub   384/974DC819 " +
           utc_date(fetch_be32(
               reinterpret_cast<const uint8_t *>(fixture_key_packet("carol").data() + 4))) +
           " *** KEY REVOKED ***\n" + SPACES30 + "Carol\n" + "pub>  256/0AFAE00F " + d10 +
           " Dave\n" + "           Expire: " + d5 + " \n" +
           "pub   256/57ED8563 2021/01/14 Eve (ENCR)\n"
           "                    no expire ENCRyption only\n"
           "\n\aUnsupported packet format - you need a newer version of ZAX for this file.\n"
           "pub?    0/00000000            Unsupported\n"
           "6 matching keys found.\n";
  }
};

TEST(KeyView, ListingLayoutAndMarks) {
  e2e_sandbox box;
  marks_ring m;
  box.write("pubring.zax", m.bytes);
  e2e_result r = box.run({"-kv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The whole output is compared, not searched, so an extra blank or line anywhere in the listing
  // fails the test.
  EXPECT_EQ(r.out, m.listing(box.path("pubring.zax")));
}

TEST(KeyView, DirectoryIsAViewErrorNotAnEmptyRing) {
  e2e_sandbox box;
  // On Linux a directory can be opened for reading with fopen and only the reads fail, so a reader
  // that takes a failed read for the end would show it as a ring without keys.
  ASSERT_EQ(mkdir(box.path("adir.zax").c_str(), 0700), 0);
  e2e_result r = box.run({"-kv", "adir.zax"});
  EXPECT_EQ(r.exit_code, 15) << r.out << r.err;
  EXPECT_NE(r.out.find("\n\aCan't open key ring file 'adir.zax'\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Keyring view error."), std::string::npos) << r.out;
  // An error must not be followed by a count, since "0 matching keys found" would look like a
  // sound but empty ring.
  EXPECT_EQ(r.out.find("matching keys found"), std::string::npos) << r.out;
}

TEST(KeyView, EndDateBeyondThe32BitRange) {
  // Valid 30,000 days from 2026/01/01: the key ends in 2108.
  const uint32_t created = 1767225600;
  e2e_sandbox box;
  // 30000 days are 2,592,000,000 seconds; added to 1,767,225,600 they make 4,359,225,600, beyond
  // the 32-bit limit of 4,294,967,295. A sum kept in 32 bits would wrap to 64,258,304, a date in
  // January 1972, and the key would be shown as expired.
  box.write("pubring.zax",
            pub_key(KEY_ALICE, created, 30000) + trust(0x87) + user_id("Alice") + trust(3));
  e2e_result r = box.run({"-kv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("pub   256/2215430B 2026/01/01 Alice\n"
                       "           Expire: 2108/02/21 \n"),
            std::string::npos)
      << r.out;
}

TEST(KeyView, SearchTextsAndExitCodes) {
  e2e_sandbox box;
  marks_ring m;
  box.write("pubring.zax", m.bytes);
  // One match gives exit code 0, none gives 67 and several give 1, but "*" selects everything and
  // so ends with 0 for six keys. Text is matched without regard to case, and the key line shows
  // the user ID that matched. A hexadecimal text may match inside the key ID: 5430 lies in the
  // middle of 2215430B.
  struct {
    std::vector<std::string> args;
    int code;
    std::string line;  // a line the output must hold
  } cases[] = {
      {{"-kv", "WORK"}, 0, "pub   256/2215430B 2021/01/14 Alice Work\n"},
      {{"-kv", "nobody"}, 67, "0 matching keys found.\n"},
      {{"-kv", "a"}, 1, "3 matching keys found.\n"},  // Alice, Carol, Dave
      {{"-kv", "*"}, 0, "6 matching keys found.\n"},
      {{"-kv", "0x5430"}, 0, "Alice <alice@example.org>\n" + SPACES30 + "Alice Work\n"},
      {{"-kv", "0xE00F"}, 0, "pub>  256/0AFAE00F"},
      {{"-kv", "0x0000"}, 0, "pub?    0/00000000"},
  };
  for (const auto &c : cases) {
    e2e_result r = box.run(c.args);
    // Each row has a search text as its second argument, so args[1] exists for all of them.
    EXPECT_EQ(r.exit_code, c.code) << c.args[1] << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.args[1] << "\n" << r.out;
  }
  // A key is counted once even when several user IDs match.
  e2e_result r = box.run({"-kv", "alice"});
  // Both user IDs of the first key contain the text, yet the count below is 1 and the exit code is
  // that of a single match.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find(", looking for user ID \"alice\".\n"), std::string::npos);
  EXPECT_NE(r.out.find("1 matching key found.\n"), std::string::npos);
}

TEST(KeyView, KeyringArguments) {
  e2e_sandbox box;
  box.write("pubring.zax", pub_key(KEY_ALICE) + trust(0) + user_id("Alice") + trust(0));
  box.write("other.zax", pub_key(KEY_BOB) + trust(0) + user_id("Bob") + trust(0) +
                             pub_key(KEY_CAROL) + trust(0) + user_id("Carol") + trust(0));
  // A lone argument that ends in .zax is taken as the keyring, while any other lone argument is a
  // search text for the default ring. That is why "bob" finds nothing: his key is only in the
  // other ring. A second argument names the ring and gets the .zax extension when it has none.
  struct {
    std::vector<std::string> args;
    int code;
    std::string ring;
    std::string count;
  } cases[] = {
      {{"-kv"}, 0, "pubring.zax", "1 matching key found."},
      {{"-kv", "other.zax"}, 0, "other.zax", "2 matching keys found."},
      {{"-kv", "*", "other"}, 0, "other.zax", "2 matching keys found."},
      {{"-kv", "carol", "other"}, 0, "other.zax", "1 matching key found."},
      {{"-kv", "bob"}, 67, "pubring.zax", "0 matching keys found."},
  };
  for (const auto &c : cases) {
    e2e_result r = box.run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    // Only the end of the name and the closing quote are compared, because the default ring is
    // shown with its full path and a ring from the command line as it was given.
    EXPECT_NE(r.out.find(c.ring + "'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.count), std::string::npos) << r.out;
  }
  // The message must name the file with the added extension, so that the user sees which file was
  // tried.
  e2e_result r = box.run({"-kv", "*", "missing"});
  EXPECT_EQ(r.exit_code, 15);
  EXPECT_NE(r.out.find("Can't open key ring file 'missing.zax'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Keyring view error. "), std::string::npos) << r.out;
}

TEST(KeyView, DamagedKeyringIsReportedNotCrashed) {
  const std::string good = pub_key(KEY_ALICE) + trust(0) + user_id("Alice") + trust(0);
  struct {
    std::string tail;
  } cases[] = {
      {std::string("\x42\x00\x01", 3)},          // not a packet
      {packet(0xB9, std::string(6200, 'x'))},    // packet too long
      {packet(0xB0, "\x01\x01")},                // trust body of two bytes
      {std::string("\x99\x00\x40\x03\x00", 5)},  // key packet cut short
      {std::string("\xB4\x30", 2) + "short"},    // user ID cut short
      {std::string(1, '\x99')},                  // CTB at the very end
  };
  for (const auto &c : cases) {
    e2e_sandbox box;
    // A good key with the user ID Bob follows the damage, so a packet cut short takes its missing
    // bytes from there. The key packet of length 0x40 has two body bytes of its own and would draw
    // the other 62 from Bob's packet; the lone 0x99 takes its length from Bob's first two bytes.
    box.write("pubring.zax", good + c.tail + pub_key(KEY_BOB) + user_id("Bob"));
    e2e_result r = box.run({"-kv"});
    // Codes from 128 up are how a shell reports death by a signal.
    EXPECT_LT(r.exit_code, 128) << "crashed";
    // A damaged length can still describe a packet that reads well, so exit 0 is accepted too. Any
    // other end has to be code 15 with both the file message and the view error.
    if (r.exit_code != 0) {
      EXPECT_EQ(r.exit_code, 15) << r.out << r.err;
      EXPECT_NE(r.out.find("Could not read key from file '" + box.path("pubring.zax") + "'."),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("Keyring view error. "), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("Alice\n"), std::string::npos) << r.out;  // listed before the damage
  }
}

TEST(KeyView, VerboseViewShowsCertifications) {
  e2e_sandbox box;
  // Bob and Carol come after the key they signed, so their names cannot be picked up in a single
  // forward walk and have to be looked up. Eve signs but has no key in the ring, which makes her
  // the unknown signer.
  box.write("pubring.zax",
            pub_key(KEY_ALICE) + trust(0) + user_id("Alice") + trust(0) +
                signature(0x10, keyid8(KEY_BOB)) + trust(0) + signature(0x11, keyid8(KEY_CAROL)) +
                trust(0) + signature(0x12, keyid8(KEY_CAROL)) + trust(0) +
                signature(0x13, keyid8(KEY_EVE)) + trust(0) + signature(0x30, keyid8(KEY_BOB)) +
                trust(0) + user_id("Alice Hidden") + trust(0) + signature(0x10, keyid8(KEY_BOB)) +
                trust(0) + pub_key(KEY_BOB) + trust(0) + user_id("Bob") + trust(0) +
                pub_key(KEY_CAROL) + trust(0) + user_id("Carol") + trust(0));
  const std::string pad(13, ' ');
  // Holds the lines before the unknown signer, so it can be joined to the rest with or without
  // that line. The mark follows the signature class: none for 0x10, "-" for 0x11, "+" for 0x12 and
  // "*" for 0x13, while 0x30 is listed as "rev".
  const std::string alice_part =
      "pub   256/2215430B 2021/01/14 Alice\n"
      "sig       30FD1723" +
      pad + "Bob\nsig-      25DDF723" + pad + "Carol\nsig+      25DDF723" + pad + "Carol\n";
  const std::string unknown = "sig*      57ED8563" + pad + "(Unknown signator, can't be checked)\n";
  const std::string revocation = "rev       30FD1723" + pad + "Bob\n";

  e2e_result r = box.run({"-kvv", "alice", "pubring.zax"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The revocation follows directly on alice_part, which shows that the certification by the
  // unknown signer was left out without a trace.
  EXPECT_NE(r.out.find(alice_part + revocation + SPACES30 + "Alice Hidden\nsig       30FD1723" +
                       pad + "Bob\n1 matching key found.\n"),
            std::string::npos)
      << r.out;
  // Unknown signers only with UNKNOWN_CERTS.
  r = box.run({"-kvv", "Alice Hidden", "+unknown_certs=on"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Only the second user ID matches, so only the certification behind it is shown. The one by the
  // unknown signer belongs to the first user ID and stays out even though the option is on.
  EXPECT_NE(r.out.find("pub   256/2215430B 2021/01/14 Alice Hidden\nsig       30FD1723" + pad +
                       "Bob\n1 matching key found."),
            std::string::npos)
      << r.out;
  r = box.run({"-kvv", "+unknown_certs=on"});
  EXPECT_NE(r.out.find(alice_part + unknown + revocation + SPACES30 + "Alice Hidden\n"),
            std::string::npos)
      << r.out;
  // The plain view shows no certifications.
  r = box.run({"-kv"});
  EXPECT_EQ(r.out.find("sig "), std::string::npos) << r.out;
}

TEST(KeyView, FingerprintViews) {
  e2e_sandbox box;
  box.write("pubring.zax", pub_key(KEY_ALICE) + trust(0) + user_id("Alice") + trust(0) +
                               user_id("Alice 2") + trust(0) + signature(0x10, keyid8(KEY_ALICE)) +
                               trust(0));
  const std::string fp =
      "            Key fingerprint = 91 04 23 A3 E1 D9 77 C7  E3 C9 93 CF 78 1A 94 4B\n";
  e2e_result r = box.run({"-kvc"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The fingerprint belongs to the key and not to a user ID, so it stands once, under the key line
  // and before the second user ID.
  EXPECT_NE(r.out.find("2021/01/14 Alice\n" + fp + SPACES30 + "Alice 2\n1 matching"),
            std::string::npos)
      << r.out;
  // The search matches the second user ID, which then takes the key line. The signer column still
  // says "Alice", because a signer is named by the first user ID of its key, whatever was searched
  // for.
  r = box.run({"-kvvc", "2"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("2021/01/14 Alice 2\n" + fp + "sig       2215430B" + std::string(13, ' ') +
                       "Alice\n"),
            std::string::npos)
      << r.out;
}

TEST(KeyView, SecretKeyringLists) {
  e2e_sandbox box;
  // A secret ring has no trust packets between key and user ID, and the view must cope without
  // them; the key line starts with "sec" in place of "pub".
  box.write("secring.zax", sec_key(KEY_BOB) + user_id("Bob"));
  e2e_result r = box.run({"-kv", "secring.zax"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("sec   255/30FD1723 2021/01/14 Bob\n"), std::string::npos) << r.out;
}

TEST(KeyCommands, FailureEndsAndArgumentErrors) {
  e2e_sandbox box;
  box.write("pubring.zax", pub_key(KEY_ALICE) + trust(0) + user_id("Alice") + trust(0));
  // A key that is not found or has nothing to remove is reported but still ends with 0, whereas a
  // failed command has its own code, wrong arguments give 5 and a missing user ID in batch mode
  // gives 127.
  struct {
    std::vector<std::string> args;
    int code;
    std::string text;
  } cases[] = {
      {{"-kc", "alice", "missing.zax"}, 17, "\aKeyring check error.\n"},
      {{"-ks", "alice", "+batchmode"}, 18, "\aKey signature error. "},
      {{"-kd", "nobody", "+batchmode"}, 18, "\aKey signature error. "},
      {{"-kds", "alice", "+batchmode"}, 18, "\aKey signature error. "},
      {{"-krs", "alice"}, 0, "\nKey has no signatures to remove.\n"},
      {{"-kr", "nobody"}, 0, "\n\aKey not found in key ring '"},
      {{"-kx", "nobody", "out"}, 0, "\n\aKey not found in key ring '"},
      {{"-kx", "alice", "out", "missing"}, 13, "\aKeyring extract error. "},
      {{"-ka", "nofile"}, 11, "Key file 'nofile.zax' does not exist."},
      {{"-ka"}, 5, "Invalid arguments."},
      {{"-ke", "alice", "+batchmode"}, 5, "Invalid arguments."},
      {{"-kg", "-f"}, 5, "Invalid arguments."},
      {{"-kr", "+batchmode"}, 127, "A user ID is required to select the key you want to remove."},
      {{"-krs", "+batchmode"},
       127,
       "A user ID is required to select the public key you want to\nremove certifying signatures "
       "from."},
      {{"-kx", "+batchmode"}, 127, "A user ID is required to select the key you want to extract."},
      {{"-kd", "+batchmode"},
       127,
       "A user ID is required to select the key you want to revoke or disable."},
  };
  for (const auto &c : cases) {
    // Each case is expected to fail or to find nothing to do, so all of them can share one sandbox
    // and still find Alice's key in the ring.
    e2e_result r = box.run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0] << "\n" << r.out << r.err;
    // Both output streams are searched together, so the test fixes the text of a message but not
    // the stream it is written to.
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << c.args[0] << r.out << r.err;
  }
}

}  // namespace

namespace {

TEST(KeyView, PagedViewShowsTheListingAndCleansUp) {
  e2e_sandbox box;
  box.write("pubring.zax", pub_key(KEY_ALICE) + trust(0) + user_id("Alice") + trust(0));
  e2e_options opt;
  // cat passes its input through unchanged and waits for no key, so the paged listing arrives in
  // the captured output.
  opt.env = {{"PAGER", "cat"}};
  e2e_result r = box.run({"-kvm"}, opt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("pub   256/2215430B 2021/01/14 Alice\n1 matching key found.\n"),
            std::string::npos)
      << r.out;
  // Nothing temporary may stay behind once the pager has ended.
  EXPECT_TRUE(box.scratch_leftovers().empty());
}

}  // namespace

namespace {

// -kc and -km with -m at a terminal: what they list goes through the pager
// (here one that marks every line it shows), the key lines included.
TEST(KeyView, CheckAndMaintenanceListingsArePaged) {
  const struct {
    std::vector<std::string> args;
    const char *listed;  // a line of the listing
  } cases[] = {
      {{"-kcm"}, "pub   512/BB986525 "},
      {{"-kmm"}, "* BB986525 ultimate  complete  Alice Fixture <alice@example.org>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0]);
    e2e_sandbox box;
    box.write("pubring.zax", fixture_ring("alice", "pubring.zax"));
    box.write("secring.zax", fixture_ring("alice", "secring.zax"));
    // The prefix is what tells lines shown by the pager from lines written straight to the
    // terminal, which would otherwise look the same in the transcript.
    box.write("pager.sh", "#!/bin/sh\nsed 's/^/paged: /'\n");
    ::chmod(box.path("pager.sh").c_str(), 0700);
    pty_session s;
    pty_options opt = sandbox_pty_options(box);
    // The pager is given by its full path and was made executable above, so it can be started from
    // any directory.
    opt.env.push_back("PAGER=" + box.path("pager.sh"));
    ASSERT_TRUE(s.start(c.args, opt));
    EXPECT_TRUE(s.expect(std::string("paged: ") + c.listed));
    // The program has to end before the transcript is searched, or lines still on their way would
    // go unchecked.
    EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
    // Every line that names the key came through the pager.
    const std::string &t = s.transcript();
    for (size_t at = t.find("BB986525"); at != std::string::npos; at = t.find("BB986525", at + 1)) {
      // For a match on the very first line rfind returns npos, and npos + 1 wraps to 0, so the
      // comparison below then starts at the beginning of the transcript. The 7 there is the length
      // of "paged: ".
      const size_t line = t.rfind('\n', at);
      EXPECT_EQ(t.compare(line + 1, 7, "paged: "), 0) << t;
    }
    EXPECT_TRUE(box.scratch_leftovers().empty());
  }
}

TEST(KeyView, VerboseViewNamesSignersFromThePublicKeyring) {
  e2e_sandbox box;
  box.write("pubring.zax", pub_key(KEY_BOB) + trust(0) + user_id("Bob") + trust(0));
  // The ring being viewed holds Bob's signature but not his key, so his name can only come from
  // pubring.zax. Without that second lookup he would be an unknown signer and his line would be
  // left out.
  box.write("other.zax", pub_key(KEY_ALICE) + trust(0) + user_id("Alice") + trust(0) +
                             signature(0x10, keyid8(KEY_BOB)) + trust(0));
  e2e_result r = box.run({"-kvv", "alice", "other.zax"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Alice\nsig       30FD1723" + std::string(13, ' ') + "Bob\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
