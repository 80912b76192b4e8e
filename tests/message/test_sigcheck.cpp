// Signing and checking at the routine level, with Carol's fixture keyrings
// (her secret key needs no pass phrase): what signfile writes, the checker's
// results and flags for good, bad and refused signatures, the hashed-material
// length, damaged literal packets, the character-set retry request, and the
// split-off signature file.
#include <cstring>
#include <string>

#include "crypto/mpi.h"
#include "crypto/random.h"
#include "message/conventional.h"
#include "message/literal.h"
#include "message/sigcheck.h"
#include "message/signature.h"
#include "support/keyring_image.h"
#include "tests/message/message_fixture.h"

namespace {

class SigCheckTest : public MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    random_reset();
    trueRandBits = RANDPOOLBITS;
    message_digest_reset();
    write_file("pubring.zax", to_bytes(fixture_ring("carol", "pubring.zax")));
    write_file("secring.zax", to_bytes(fixture_ring("carol", "secring.zax")));
    settings.pubring = path("pubring.zax");
    settings.secring = path("secring.zax");
    settings.batchmode = true;
  }

  // sign_file signs `data` (written to "doc") into "doc.sig" and returns the
  // bytes written.
  std::string sign_file(const std::string &data, bool sig_only, char mode = 'b',
                        const char *name = "doc") {
    write_file("doc", to_bytes(data));
    EXPECT_EQ(
        signfile(false, sig_only, "", path("doc").c_str(), path("doc.sig").c_str(), mode, name), 0)
        << messages();
    const bytes b = read_file("doc.sig");
    return std::string(b.begin(), b.end());
  }

  // check runs check_signaturefile on `file` (written to "in.zax") with the
  // output "out.$01" and returns its result.
  int check(const std::string &file, sigcheck_options *opt = nullptr) {
    write_file("in.zax", to_bytes(file));
    run_state.good_signature_seen = false;
    run_state.bad_signature_seen = false;
    clear_messages();
    name_[0] = '\0';
    return check_signaturefile(path("in.zax").c_str(), path("out.$01").c_str(), name_, opt);
  }
  std::string output() const {
    const bytes b = read_file("out.$01");
    return std::string(b.begin(), b.end());
  }

  char name_[LITERAL_NAME_SIZE] = {};
};

const char BADLY_FORMED[] = "Error: Badly-formed or corrupted signature certificate.";

TEST_F(SigCheckTest, SignedFileIsSignatureThenLiteral) {
  const std::string data = "abc";
  const std::string file = sign_file(data, false, 'b', "n");
  ASSERT_GT(file.size(), 24u);
  ASSERT_EQ(uint8_t(file[0]), 0x89);
  const size_t siglen = 3 + (uint8_t(file[1]) << 8 | uint8_t(file[2]));
  EXPECT_EQ(uint8_t(file[3]), 3);  // version
  EXPECT_EQ(uint8_t(file[4]), 5);  // hashed material
  EXPECT_EQ(uint8_t(file[5]), SIG_BINARY_DOCUMENT);
  const int bits = uint8_t(file[22]) << 8 | uint8_t(file[23]);  // the signature integer
  EXPECT_LE(bits, 384);
  EXPECT_EQ(siglen, 24 + size_t(bits + 7) / 8) << "it ends the packet";
  EXPECT_EQ(file.substr(siglen), std::string("\xAC\x0A"
                                             "b\x01n\0\0\0\0abc",
                                             12));
  // The check bytes are the digest's first two bytes.
  EXPECT_EQ(std::memcmp(file.data() + 20, last_message_digest, 2), 0);

  EXPECT_EQ(check(file), 0) << messages();
  EXPECT_TRUE(run_state.good_signature_seen);
  EXPECT_FALSE(run_state.bad_signature_seen);
  EXPECT_NE(messages().find("Good signature from user \"Carol Fixture <carol@example.org>\"."),
            std::string::npos)
      << messages();
  EXPECT_EQ(output(), data);
  EXPECT_STREQ(name_, "n");

  // Detached: the signature alone; a text signature has class 1.
  const std::string sig = sign_file("line\r\n", true, 't');
  EXPECT_EQ(sig.size(), siglen);
  EXPECT_EQ(uint8_t(sig[5]), SIG_TEXT_DOCUMENT);
}

TEST_F(SigCheckTest, PacketsFlagSignsTheFileAsItIs) {
  write_file("doc", to_bytes("\xA3\x01packets"));
  ASSERT_EQ(signfile(true, false, "", path("doc").c_str(), path("doc.sig").c_str(), 'b', "doc"), 0);
  const bytes b = read_file("doc.sig");
  const std::string file(b.begin(), b.end());
  EXPECT_EQ(file.substr(file.size() - 9), "\xA3\x01packets");
  // Not a literal packet after the signature: the rest is handed on (1).
  EXPECT_EQ(check(file), 1) << messages();
  EXPECT_TRUE(run_state.good_signature_seen);
  EXPECT_EQ(output(), "\xA3\x01packets");
}

TEST_F(SigCheckTest, UnknownSignerIsRefusedWithoutAKey) {
  EXPECT_EQ(signfile(false, false, "nobody", path("doc").c_str(), path("o").c_str(), 'b', ""), -1);
  EXPECT_FALSE(exists("o"));
}

// A changed data byte: the bad-signature lines, the data still written, and
// the bad flag set. With the character-set retry pending the check asks for
// another round instead, silently.
TEST_F(SigCheckTest, BadSignatureWritesDataAndSetsTheFlag) {
  std::string file = sign_file("some data", false);
  file.back() ^= 1;
  EXPECT_EQ(check(file), 0);
  EXPECT_FALSE(run_state.good_signature_seen);
  EXPECT_TRUE(run_state.bad_signature_seen);
  EXPECT_NE(messages().find("WARNING: Bad signature, doesn't match file contents!"),
            std::string::npos);
  EXPECT_NE(messages().find("Bad signature from user \"Carol Fixture"), std::string::npos);
  EXPECT_EQ(output(), "some dat`");

  sigcheck_options opt;
  opt.charset_retry = 1;
  EXPECT_EQ(check(file, &opt), -1);
  EXPECT_EQ(opt.charset_retry, 2);
  EXPECT_EQ(messages().find("Bad signature"), std::string::npos) << messages();
  EXPECT_FALSE(run_state.bad_signature_seen);
}

// Fields a checker must refuse: the framing, the hashed-material length
// (only 5: other lengths would hash bytes that are not the class and time,
// so data could be moved between text and packet), a signature integer that
// does not end the packet, a literal packet shorter than its own header.
TEST_F(SigCheckTest, MalformedPacketsAreRefused) {
  const std::string good = sign_file("0123456789", false);
  const size_t siglen = 3 + (uint8_t(good[1]) << 8 | uint8_t(good[2]));
  const std::string sig = good.substr(0, siglen), lit = good.substr(siglen);
  auto with_byte = [&](size_t at, char v) {
    std::string s = sig;
    s[at] = v;
    return s + lit;
  };
  auto longer = [&](const std::string &s) {  // one byte more in the body, length field too
    std::string t = s + '\0';
    t[2] = char(uint8_t(t[2]) + 1);
    return t + lit;
  };
  struct row {
    const char *label;
    std::string file;
    const char *report;
  } rows[] = {
      {"material length 1", with_byte(4, 1), BADLY_FORMED},
      {"material length 7", with_byte(4, 7), BADLY_FORMED},
      {"material length 0", with_byte(4, 0), BADLY_FORMED},
      {"integer does not end the packet", longer(sig), BADLY_FORMED},
      {"body cut short", sig.substr(0, 10), BADLY_FORMED},
      {"one-byte length form", "\x88" + sig.substr(2) + lit, BADLY_FORMED},
      {"length above 1051", "\x89\x04\x1C" + sig.substr(3) + lit, BADLY_FORMED},
      {"literal length below its header",
       sig + std::string("\xAC\x03"
                         "b\0",
                         4),
       BADLY_FORMED},
      {"class 2", with_byte(5, 2), "Unsupported packet format"},
      {"digest algorithm 2", with_byte(19, 2), "Unsupported packet format"},
      {"mode byte x", sig + "\xAC\x07x\0\0\0\0\0ab", "Illegal mode byte 78 in literal packet"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    std::remove(path("out.$01").c_str());
    EXPECT_EQ(check(r.file), -1);
    EXPECT_NE(messages().find(r.report), std::string::npos) << messages();
    EXPECT_EQ(messages().find("Good signature"), std::string::npos);
    EXPECT_FALSE(exists("out.$01"));
  }
}

// A detached signature: "/dev/null" as the name, the text found through the
// second file or the output name without its extension; none in BATCHMODE
// fails. A text signature also checks against local line ends.
TEST_F(SigCheckTest, DetachedSignatureFindsItsText) {
  const std::string sig = sign_file("one\r\ntwo\r\n", true, 't');
  write_file("out", to_bytes("one\ntwo\n"));
  EXPECT_EQ(check(sig), 0) << messages();
  EXPECT_STREQ(name_, "/dev/null");
  EXPECT_TRUE(run_state.good_signature_seen) << messages();
  EXPECT_NE(messages().find("Text is assumed to be in file '" + path("out") + "'."),
            std::string::npos);

  sigcheck_options opt;
  const std::string other = path("other");
  write_file("other", to_bytes("one\r\ntwo\r\n"));
  opt.text_file = other.c_str();
  EXPECT_EQ(check(sig, &opt), 0);
  EXPECT_TRUE(run_state.good_signature_seen);
  EXPECT_NE(messages().find("Text is assumed to be in file '" + other + "'."), std::string::npos);

  std::remove(path("out").c_str());
  std::remove(other.c_str());
  EXPECT_EQ(check(sig, &opt), -1);
  EXPECT_NE(messages().find("has signature, but with no text."), std::string::npos);
}

// -b when reading: the signature packet alone beside the output; an
// existing file stays unless FORCE (BATCHMODE answers no).
TEST_F(SigCheckTest, SplitWritesTheSignaturePacket) {
  const std::string file = sign_file("split me", false);
  const size_t siglen = 3 + (uint8_t(file[1]) << 8 | uint8_t(file[2]));
  sigcheck_options opt;
  opt.split = true;
  EXPECT_EQ(check(file, &opt), 0) << messages();
  const bytes b = read_file("out.sig");
  EXPECT_EQ(std::string(b.begin(), b.end()), file.substr(0, siglen));
  EXPECT_EQ(check(file, &opt), -1) << "out.sig exists, no FORCE";
  EXPECT_NE(messages().find("already exists.  Overwrite (y/N)?"), std::string::npos);
  settings.force = true;
  EXPECT_EQ(check(file, &opt), 0) << messages();
}

}  // namespace
