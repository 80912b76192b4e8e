// Trust maintenance through the program: -km at a terminal with the
// owner-trust questions, and its failures.
#include <gtest/gtest.h>

#include <string>

#include "keys/fixtures.h"
#include "keys/keyring.h"
#include "keys/terminal_dir.h"
#include "support/e2e.h"
#include "support/keyring_image.h"

namespace {

std::string cert_by(const test_key &k) {
  return signature(0x10, keyid8(k)) + trust(0x40);
}

// Alice (the user) certifies Bob, whose owner trust was never asked; Bob
// certifies Dave.
std::string web_ring() {
  return pub_key(KEY_ALICE) + trust(0x87) + user_id("Alice") + trust(0x03) + pub_key(KEY_BOB) +
         trust(0) + user_id("Bob") + trust(0) + cert_by(KEY_ALICE) + pub_key(KEY_DAVE) + trust(0) +
         user_id("Dave") + trust(0) + cert_by(KEY_BOB);
}

// Answers a question once the program reads the terminal.
void answer(pty_session &s, const std::string &text) {
  ASSERT_TRUE(s.wait_echo(true));
  s.send_line(text);
}

TEST(KeyMaintenanceProgram, OwnerTrustIsAskedAlongTheChain) {
  terminal_dir td;
  td.dir.file("pubring.zax", web_ring());
  td.dir.file("secring.zax", sec_key(KEY_ALICE) + user_id("Alice"));
  pty_session s;
  ASSERT_TRUE(s.start({"-km"}, td.options()));
  // (The terminal ends lines with CR LF.)
  ASSERT_TRUE(s.expect("* 2215430B  Alice"));
  ASSERT_TRUE(s.expect("* Alice\r\n  > Bob\r\n    > Dave"));
  ASSERT_TRUE(s.expect("1 \"trust parameter(s)\" need to be changed."));
  ASSERT_TRUE(s.expect("Continue with '"));
  ASSERT_TRUE(s.expect("pubring.zax' (Y/n)? "));
  answer(s, "y");
  ASSERT_TRUE(
      s.expect("Would you trust \"Bob\"\r\nto act as an introducer and certify other "
               "people's public keys to you?\r\n(1=I don't know. 2=No. 3=Usually. 4=Yes, "
               "always.) ? "));
  answer(s, "4");
  // Bob's certification now completes Dave, who is asked about in turn.
  ASSERT_TRUE(s.expect("Would you trust \"Dave\""));
  answer(s, "2");
  ASSERT_TRUE(s.expect("  30FD1723 complete  complete  Bob"));
  ASSERT_TRUE(s.expect("  0AFAE00F untrusted complete  Dave"));
  ASSERT_TRUE(s.expect("6 \"trust parameter(s)\" changed."));
  ASSERT_TRUE(s.expect("Update public keyring '"));
  answer(s, "");
  EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
  const std::string ring = td.read("pubring.zax");
  EXPECT_EQ(trust_after(ring, pub_key(KEY_BOB)), OWNER_COMPLETE);
  EXPECT_EQ(trust_after(ring, pub_key(KEY_DAVE)), OWNER_UNTRUSTED);
  EXPECT_EQ(trust_after(ring, user_id("Dave")), VALIDITY_COMPLETE);
  EXPECT_EQ(trust_after(ring, signature(0x10, keyid8(KEY_BOB))), 0xC6);
  EXPECT_EQ(td.read("pubring.bak"), web_ring());
  // Only trust bytes changed.
  EXPECT_EQ(ring.size(), web_ring().size());
}

TEST(KeyMaintenanceProgram, Failures) {
  struct {
    std::string ring;
    std::vector<std::string> args;
    int code;
    const char *says;
  } cases[] = {
      {pub_key(KEY_BOB) + user_id("Bob"), {"-km"}, 17, "is not a public keyring\n"},
      {web_ring() + pub_key(KEY_BOB) + trust(0) + user_id("Bob") + trust(0),
       {"-km"},
       17,
       "Keyring contains duplicate key: 30FD1723\n"},
      // -kc takes a ring without trust packets as nothing to maintain.
      {pub_key(KEY_BOB) + user_id("Bob"), {"-kc"}, 0, ""},
      // Batch mode defers the question: the count is the exit code.
      {web_ring(), {"-km", "-c"}, 4, "\n1 \"trust parameter(s)\" need to be changed.\n"},
  };
  for (const auto &c : cases) {
    e2e_sandbox box;
    box.write("pubring.zax", c.ring);
    box.write("secring.zax", sec_key(KEY_ALICE) + user_id("Alice"));
    std::vector<std::string> args = c.args;
    args.push_back("+batchmode");
    e2e_result r = box.run(args);
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(box.read("pubring.zax"), c.ring);
  }
}

}  // namespace
