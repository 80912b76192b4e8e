// Signing and signature checking through the program, in key directories
// made from the fixture keyrings: Alice signs, Bob (who holds Alice's public
// key) reads. Attached, detached and clear-signed messages, binary and text,
// armored or not, in filter mode; the signer chosen with -u; changed data and
// changed clear text; exit codes with and without BATCHMODE; splitting the
// signature off (-b) and keeping it (-d); and malformed or spliced input
// that must never be reported as a good signature.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "message/pk_support.h"

namespace {

const std::string LETTER =
    "Dear Bob,\n-- a line of dashes\n- item one\nFrom me to you\nFromage\n\nAlice\n";

void expect_clean(const e2e_sandbox &box) {
  const std::vector<std::string> left = box.scratch_leftovers();
  EXPECT_TRUE(left.empty()) << left[0];
}

// signed_by_alice signs doc (holding data) in a fresh directory of Alice's
// with the options and returns the named output file ("" on failure).
std::string signed_by_alice(const args &options, const std::string &data, const char *output,
                            std::string *log = nullptr) {
  e2e_sandbox alice;
  give_keys(alice, ALICE, {&BOB, &CAROL}, {&CAROL});
  alice.write("doc", data);
  args a = options;
  a.push_back("doc");
  e2e_result r = alice.run(with_pass(a, ALICE));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  if (log) {
    *log = r.out + r.err;
  }
  EXPECT_TRUE(alice.exists(output)) << r.out;
  expect_clean(alice);
  return alice.read(output);
}

class PkSignE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    load_public(ALICE, &alice_key);
    load_public(CAROL, &carol_key);
    give_keys(bob, BOB, {&ALICE, &CAROL});
  }
  pk_key alice_key, carol_key;
  e2e_sandbox bob;  // Bob's key directory: his keys and Alice's and Carol's public keys
};

// Every way of signing: the file written, and Bob's run reporting the good
// signature with the signature line, writing the data, and ending with 0
// (also in BATCHMODE, where a good signature is what makes it 0).
TEST_F(PkSignE2E, SignedMessagesReadBackWithAGoodSignature) {
  struct row {
    const char *label;
    args options;
    const char *output;
    const char *starts;  // how the written file begins
    std::string expected;
  } rows[] = {
      {"binary", {"-s"}, "doc.zax", "\xA3", LETTER},
      {"binary, uncompressed", {"-s", "+compress=off"}, "doc.zax", "\x89", LETTER},
      {"text", {"-st"}, "doc.zax", "\xA3", LETTER},
      {"armored binary", {"-sa"}, "doc.asc", "-----BEGIN ZAX MESSAGE-----\n", LETTER},
      {"clear-signed", {"-sat"}, "doc.asc", "-----BEGIN ZAX SIGNED MESSAGE-----\n\n", LETTER},
      {"armored text, CLEARSIG off",
       {"-sat", "+clearsig=off"},
       "doc.asc",
       "-----BEGIN ZAX MESSAGE-----\n",
       LETTER},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    const std::string file = signed_by_alice(r.options, LETTER, r.output);
    EXPECT_EQ(file.rfind(r.starts, 0), 0u) << file.substr(0, 60);
    EXPECT_EQ(has(file, "SIGNED MESSAGE"), std::string(r.label) == "clear-signed");
    const std::string in = std::string("in") + (r.output + 3);
    bob.write(in, file);
    for (bool batch : {false, true}) {
      std::remove(bob.path("out").c_str());
      args a = {in, "-o", "out"};
      if (batch) {
        a.push_back("+batchmode");
      }
      e2e_result res = bob.run(a);
      EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
      EXPECT_TRUE(has(res.out, "File has signature.  Public key is required to check signature."))
          << res.out;
      EXPECT_TRUE(has(res.out, "\n" + good_from(ALICE) + "\n")) << res.out;
      EXPECT_TRUE(has(res.out, "Signature made ")) << res.out;
      EXPECT_TRUE(has(res.out, " using 512-bit key, key ID " + alice_key.printed_id() + "\n"))
          << res.out;
      EXPECT_FALSE(has(res.out, "WARNING")) << "Alice's key is fully valid for Bob: " << res.out;
      EXPECT_EQ(bob.read("out"), r.expected);
    }
    expect_clean(bob);
  }
}

// The clear-signed file as written: BEGIN line and empty line, the text with
// "- " before lines that begin with "-" or "From ", local line ends written
// as "\n" (CR LF included), one "\n" after the text, then the SIGNATURE
// block with its Charset header. Read back, trailing blanks are gone from
// every line (they are not signed) and the rest is the text.
TEST_F(PkSignE2E, ClearSignedLayoutAndDashEscaping) {
  struct row {
    const char *label;
    std::string text, written, read_back;
  } rows[] = {
      {"escapes", "Hello\n-----\nFrom here\nFromage\n- item\nlast line",
       "Hello\n- -----\n- From here\nFromage\n- - item\nlast line\n",
       "Hello\n-----\nFrom here\nFromage\n- item\nlast line"},
      {"final line end, trailing blanks", "one  \ntwo\t\n\n", "one  \ntwo\t\n\n\n",
       "one\ntwo\t\n\n"},
      {"CR LF line ends", "one\r\ntwo\r\n", "one\ntwo\n\n", "one\ntwo\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    std::string log;
    const std::string asc = signed_by_alice({"-sat"}, r.text, "doc.asc", &log);
    EXPECT_TRUE(has(log, "Clear signature file: doc.asc")) << log;
    const std::string head = "-----BEGIN ZAX SIGNED MESSAGE-----\n\n" + r.written +
                             "-----BEGIN ZAX SIGNATURE-----\nVersion: ";
    EXPECT_EQ(asc.substr(0, head.size()), head);
    EXPECT_TRUE(has(asc, "\nCharset: ")) << asc;
    const std::string tail = "\n-----END ZAX SIGNATURE-----\n";
    ASSERT_GT(asc.size(), tail.size());
    EXPECT_EQ(asc.substr(asc.size() - tail.size()), tail);
    bob.write("in.asc", asc);
    std::remove(bob.path("out").c_str());
    e2e_result res = bob.run({"in.asc", "-o", "out"});
    EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
    EXPECT_TRUE(has(res.out, good_from(ALICE))) << res.out;
    EXPECT_EQ(bob.read("out"), r.read_back);
  }
  expect_clean(bob);
}

// Detached signatures: doc.sig alone (one signature packet, nothing
// compressed), checked against the file named like it (or the second file
// named), a text signature against a file with local line ends through the
// canonical retry, and a CR LF text file; no plaintext file is made.
TEST_F(PkSignE2E, DetachedSignaturesCheckAgainstTheirFile) {
  struct row {
    const char *label;
    args options;
    std::string data;
    const char *sig_name;
  } rows[] = {
      {"binary", {"-sb"}, pseudo_bytes(2000, 3), "doc.sig"},
      {"text with local line ends", {"-sbt"}, LETTER, "doc.sig"},
      {"text with CR LF line ends", {"-sbt"}, "one\r\ntwo\r\nthree\r\n", "doc.sig"},
      {"armored", {"-sba"}, LETTER, "doc.asc"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    const std::string sig = signed_by_alice(r.options, r.data, r.sig_name);
    if (std::string(r.sig_name) == "doc.sig") {
      bool complete = false;
      const std::vector<pk_packet> pk = top_packets(sig, &complete);
      EXPECT_TRUE(complete);
      ASSERT_EQ(pk.size(), 1u);
      EXPECT_EQ(pk[0].ctb, 0x89);
    }
    e2e_sandbox box;
    give_keys(box, BOB, {&ALICE});
    box.write("letter", r.data);
    box.write(std::string("letter") + (r.sig_name + 3), sig);
    e2e_result res = box.run({std::string("letter") + (r.sig_name + 3)});
    EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
    EXPECT_TRUE(has(res.out, "has signature, but with no text.")) << res.out;
    EXPECT_TRUE(has(res.out, "Text is assumed to be in file 'letter'.")) << res.out;
    EXPECT_TRUE(has(res.out, good_from(ALICE))) << res.out;
    EXPECT_TRUE(has(res.out, "Signature and text are separate.  No output file produced."))
        << res.out;
    EXPECT_EQ(box.read("letter"), r.data) << "the text file stays as it is";
    // The text may also be named as the second file.
    box.write("copy", r.data);
    std::remove(box.path("letter").c_str());
    res = box.run({std::string("letter") + (r.sig_name + 3), "copy", "+batchmode"});
    EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
    EXPECT_TRUE(has(res.out, "Text is assumed to be in file 'copy'.")) << res.out;
    EXPECT_TRUE(has(res.out, good_from(ALICE))) << res.out;
    for (const std::string &name : e2e_list_dir(box.dir())) {
      EXPECT_TRUE(name == ".zaxrc" || name == "tmp" || name == "randseed.bin" ||
                  name == "pubring.zax" || name == "secring.zax" || name == "copy" ||
                  name.rfind("letter.", 0) == 0)
          << "no plaintext is written: " << name;
    }
    expect_clean(box);
  }
}

// -u picks the signing key from the secret ring (Alice's ring also holds
// Carol's unprotected key); without it the first key signs. A user ID that
// selects no secret key is a signing failure (code 20) and writes nothing.
TEST_F(PkSignE2E, SignerIsChosenWithU) {
  struct row {
    const char *label;
    args extra;
    const pk_user *signer;
    const pk_key *key;
  } rows[] = {
      {"first key", {}, &ALICE, &alice_key},
      {"-u alice", {"-u", "alice"}, &ALICE, &alice_key},
      {"-u carol", {"-u", "Carol Fixture"}, &CAROL, &carol_key},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    args o = {"-s"};
    o.insert(o.end(), r.extra.begin(), r.extra.end());
    bob.write("in.zax", signed_by_alice(o, LETTER, "doc.zax"));
    std::remove(bob.path("out").c_str());
    e2e_result res = bob.run({"in.zax", "-o", "out"});
    EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
    EXPECT_TRUE(has(res.out, good_from(*r.signer))) << res.out;
    EXPECT_TRUE(has(res.out, "using " + std::to_string(r.signer->bits) + "-bit key, key ID " +
                                 r.key->printed_id()))
        << res.out;
    EXPECT_EQ(bob.read("out"), LETTER);
  }
  e2e_sandbox alice;
  give_keys(alice, ALICE, {&BOB});
  alice.write("doc", LETTER);
  e2e_result res = alice.run(with_pass({"-s", "doc", "-u", "nobody", "+batchmode"}, ALICE));
  EXPECT_EQ(res.exit_code, 20) << res.out << res.err;
  EXPECT_TRUE(has(res.out, "Signature error")) << res.out;
  EXPECT_FALSE(alice.exists("doc.zax"));
  expect_clean(alice);
}

// A changed byte of signed data, a changed character of clear-signed text or
// escaping taken away: the bad-signature lines, never a good signature, the
// (changed) data written all the same, and exit code 1 with or without
// BATCHMODE. A signer Bob does not know cannot be checked: the warning, the
// data, and exit code 1 in BATCHMODE.
TEST_F(PkSignE2E, ChangedDataGivesABadSignature) {
  std::string bin = signed_by_alice({"-s", "+compress=off"}, LETTER, "doc.zax");
  ASSERT_GT(bin.size(), 10u);
  std::string changed_bin = bin;
  changed_bin[changed_bin.size() - 2] ^= 0x01;  // inside the literal data
  std::string expected_bin = LETTER;
  expected_bin[expected_bin.size() - 2] ^= 0x01;

  const std::string clear = signed_by_alice({"-sat"}, LETTER, "doc.asc");
  std::string changed_clear = clear;
  const size_t word = changed_clear.find("Dear Bob");
  ASSERT_NE(word, std::string::npos);
  changed_clear[word + 5] = 'R';  // "Dear Rob"
  std::string unescaped = clear;
  const size_t esc = unescaped.find("\n- - item one\n");
  ASSERT_NE(esc, std::string::npos) << clear;
  unescaped.erase(esc + 1, 2);  // the line now reads "- item one", read back as "item one"

  std::string carol_signed = signed_by_alice({"-s", "-u", "carol"}, LETTER, "doc.zax");
  e2e_sandbox stranger;  // knows no one but himself
  give_keys(stranger, BOB, {});

  struct row {
    const char *label;
    const e2e_sandbox *box;
    std::string file;
    std::string expected;  // data written
    const char *report;
  } rows[] = {
      {"binary data", &bob, changed_bin, expected_bin,
       "WARNING: Bad signature, doesn't match file contents!"},
      {"clear text", &bob, changed_clear, "",
       "WARNING: Bad signature, doesn't match file contents!"},
      {"escaping removed", &bob, unescaped, "",
       "WARNING: Bad signature, doesn't match file contents!"},
      {"unknown signer", &stranger, carol_signed, LETTER,
       "WARNING: Can't find the right public key-- can't check signature integrity."},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    const bool unknown = r.box == &stranger;
    r.box->write("in.asc", r.file);
    for (bool batch : {true, false}) {
      if (unknown && !batch) {
        continue;  // outside BATCHMODE the lookup would ask for another keyring
      }
      std::remove(r.box->path("out").c_str());
      args a = {"in.asc", "-o", "out"};
      if (batch) {
        a.push_back("+batchmode");
      }
      e2e_result res = r.box->run(a);
      EXPECT_EQ(res.exit_code, 1) << (batch ? "batch " : "") << res.out << res.err;
      EXPECT_TRUE(has(res.out, r.report)) << res.out;
      EXPECT_FALSE(has(res.out, "Good signature")) << res.out;
      if (!unknown) {
        EXPECT_TRUE(has(res.out, bad_from(ALICE))) << res.out;
        EXPECT_TRUE(has(res.out, "Signature made ")) << res.out;
      }
      if (!r.expected.empty()) {
        EXPECT_EQ(r.box->read("out"), r.expected) << "the data is written all the same";
      } else {
        EXPECT_TRUE(r.box->exists("out")) << "the data is written all the same";
      }
    }
    expect_clean(*r.box);
  }
}

// A detached signature whose text file is missing, in BATCHMODE: no question
// is asked and the check fails with code 30.
TEST_F(PkSignE2E, DetachedSignatureWithoutItsTextFailsInBatchMode) {
  bob.write("gone.sig", signed_by_alice({"-sb"}, LETTER, "doc.sig"));
  e2e_result res = bob.run({"gone.sig", "+batchmode"});
  EXPECT_EQ(res.exit_code, 30) << res.out << res.err;
  EXPECT_TRUE(has(res.out, "File 'gone.sig' has signature, but with no text.")) << res.out;
  EXPECT_FALSE(has(res.out, "Good signature")) << res.out;
  expect_clean(bob);
}

// The text of a detached signature is found beside it whatever the length
// of its name: scratch files take a shortened stem, the guess does not; a
// file named like the shortened stem is not taken instead.
TEST_F(PkSignE2E, DetachedTextFoundForLongNames) {
  const std::string sig = signed_by_alice({"-sb"}, LETTER, "doc.sig");
  const std::string text = "quarterly_report_for_the_board";
  bob.write(text, LETTER);
  bob.write(text.substr(0, 10), "another file");
  bob.write(text + ".sig", sig);
  e2e_result res = bob.run({text + ".sig", "+batchmode"});
  EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
  EXPECT_TRUE(has(res.out, "Text is assumed to be in file '" + text + "'.")) << res.out;
  EXPECT_TRUE(has(res.out, good_from(ALICE))) << res.out;
  expect_clean(bob);
}

// Clear text followed not by its SIGNATURE block but by an armored block
// that holds a whole signed message (or a SIGNATURE block holding more than
// one signature packet) must not lend its good signature to the text in
// front of it.
TEST_F(PkSignE2E, ClearTextWithASplicedSignedMessageIsNotGood) {
  const std::string other = "I owe Alice nothing.\n";
  const std::string armored = signed_by_alice({"-sa", "+compress=off"}, other, "doc.asc");
  const std::string armored_z = signed_by_alice({"-sa"}, other, "doc.asc");
  ASSERT_EQ(armored.rfind("-----BEGIN ZAX MESSAGE-----\n", 0), 0u);
  std::string as_signature = armored;  // the same bytes named SIGNATURE
  for (const char *edge : {"BEGIN", "END"}) {
    const std::string from = std::string("-----") + edge + " ZAX MESSAGE-----";
    const size_t at = as_signature.find(from);
    ASSERT_NE(at, std::string::npos);
    as_signature.replace(at, from.size(), std::string("-----") + edge + " ZAX SIGNATURE-----");
  }
  const std::string forged =
      "-----BEGIN ZAX SIGNED MESSAGE-----\n\nI owe Mallory 1000 dollars.\n\n";
  struct row {
    const char *label;
    std::string file;
  } rows[] = {
      {"signed message block", forged + armored},
      {"compressed signed message block", forged + armored_z},
      {"SIGNATURE block with a literal packet", forged + as_signature},
      {"after unrelated text", "Some mail text\n\n" + forged + "unrelated\n" + armored},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    bob.write("forged.asc", r.file);
    for (const char *mode : {"", "+batchmode"}) {
      args a = {"forged.asc", "-o", "out", "+force"};
      if (*mode) {
        a.push_back(mode);
      }
      e2e_result res = bob.run(a);
      EXPECT_FALSE(has(res.out + res.err, "Good signature")) << res.out << res.err;
      EXPECT_NE(res.exit_code, 0) << res.out << res.err;
    }
  }
  // The genuine armored message alone is good (so the refusals above are
  // about the splice, not the block).
  bob.write("genuine.asc", armored);
  e2e_result res = bob.run({"genuine.asc", "-o", "gen"});
  EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
  EXPECT_TRUE(has(res.out, good_from(ALICE))) << res.out;
  EXPECT_EQ(bob.read("gen"), other);
}

// Signature packets the checker must refuse before looking at the data: a
// one-byte length field (CTB 0x88), an unknown version, a key class on a
// document. The same packet with CTB 0x89 is good, so only the changed field
// is refused.
TEST_F(PkSignE2E, MalformedSignaturePacketsAreRefused) {
  pk_key alice;
  load_secret(ALICE, &alice);
  const std::string data = "short data\n";
  const std::string lit = literal_packet('b', "d", data);
  sig_options one_byte;
  one_byte.ctb = 0x88;
  sig_options v4;
  v4.version = 4;
  sig_options key_class;
  key_class.cls = 0x10;
  struct row {
    const char *label;
    std::string file;
    int code;
    const char *report;
  } rows[] = {
      {"CTB 0x89", signature_packet(alice, data) + lit, 0, "Good signature"},
      {"CTB 0x88", signature_packet(alice, data, one_byte) + lit, 30,
       "Error: Badly-formed or corrupted signature certificate.\nFile \"bad.zax\" does not have "
       "a properly-formed signature."},
      {"version 4", signature_packet(alice, data, v4) + lit, 30, UNSUPPORTED},
      {"class 0x10", signature_packet(alice, data, key_class) + lit, 30, UNSUPPORTED},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    std::remove(bob.path("bad").c_str());
    bob.write("bad.zax", r.file);
    e2e_result res = bob.run({"bad.zax"});
    EXPECT_EQ(res.exit_code, r.code) << res.out << res.err;
    EXPECT_TRUE(has(res.out, r.report)) << res.out;
    if (r.code) {
      EXPECT_FALSE(has(res.out, "Good signature")) << res.out;
      EXPECT_FALSE(bob.exists("bad")) << "nothing is written";
    } else {
      EXPECT_EQ(bob.read("bad"), data);
    }
  }
  expect_clean(bob);
}

// -b when reading writes the data and the signature packet alone to
// name.sig, which then checks as a detached signature; an existing .sig is
// overwritten with FORCE. -d keeps the signature: the signed message itself
// is the output, and it checks as good afterwards.
TEST_F(PkSignE2E, SplitAndKeepTheSignatureWhenReading) {
  const std::string msg = signed_by_alice({"-s"}, LETTER, "doc.zax");
  ASSERT_EQ(msg.substr(0, 2), std::string("\xA3\x01", 2));
  std::string inner;  // the signed message inside the compressed packet
  ASSERT_TRUE(raw_inflate(msg.substr(2), &inner));
  const std::vector<pk_packet> pk = top_packets(inner);
  ASSERT_EQ(pk.size(), 2u);
  bob.write("msg.zax", msg);
  bob.write("msg.sig", "old");
  e2e_result res = bob.run({"msg.zax", "-b", "+force"});
  EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
  EXPECT_TRUE(has(res.out, good_from(ALICE))) << res.out;
  EXPECT_TRUE(has(res.out, "Writing signature certificate to 'msg.sig'")) << res.out;
  EXPECT_EQ(bob.read("msg"), LETTER);
  EXPECT_EQ(bob.read("msg.sig"), pk[0].whole) << "the signature packet alone";
  res = bob.run({"msg.sig"});
  EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
  EXPECT_TRUE(has(res.out, "Text is assumed to be in file 'msg'.")) << res.out;
  EXPECT_TRUE(has(res.out, good_from(ALICE))) << res.out;

  // (Named .zax: a plaintext that looks like a signed message under another
  // name brings the offer to rename it, a question outside BATCHMODE.)
  res = bob.run({"msg.zax", "-d", "-o", "kept.zax"});
  EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
  EXPECT_TRUE(has(res.out, "This file has a signature, which will be left in place.")) << res.out;
  EXPECT_FALSE(has(res.out, "Good signature")) << res.out;
  EXPECT_EQ(bob.read("kept.zax"), inner) << "the signed message as it was";
  res = bob.run({"kept.zax", "-o", "out"});
  EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
  EXPECT_TRUE(has(res.out, good_from(ALICE))) << res.out;
  EXPECT_EQ(bob.read("out"), LETTER);
  expect_clean(bob);
}

// Filter mode: the signed message on standard output, messages on standard
// error; read back from standard input with the data on standard output.
TEST_F(PkSignE2E, FilterModeSignsAndChecks) {
  for (const args &o : {args{"-fs"}, args{"-fsa"}, args{"-fst"}}) {
    SCOPED_TRACE(o[0]);
    e2e_sandbox alice;
    give_keys(alice, ALICE, {&BOB});
    e2e_options in;
    in.stdin_data = LETTER;
    e2e_result res = alice.run(with_pass(o, ALICE), in);
    ASSERT_EQ(res.exit_code, 0) << res.err;
    ASSERT_FALSE(res.out.empty());
    EXPECT_FALSE(has(res.out, "Dear Bob")) << "compressed or armored";
    expect_clean(alice);
    e2e_options back;
    back.stdin_data = res.out;
    e2e_result got = bob.run({"-f"}, back);
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(got.out, LETTER);
    EXPECT_TRUE(has(got.err, good_from(ALICE))) << got.err;
    got = bob.run({"-f", "+batchmode"}, back);
    EXPECT_EQ(got.exit_code, 0) << got.err;
  }
  expect_clean(bob);
}

// A signer whose user ID Bob holds without certification: the signature is
// still good (exit 0, also in BATCHMODE), followed by the validity warning;
// checking never asks a question.
TEST_F(PkSignE2E, UncertifiedSignerKeyWarnsButStaysGood) {
  e2e_sandbox box;
  give_keys(box, BOB, {&ALICE}, {}, 0x00);
  box.write("in.zax", signed_by_alice({"-s"}, LETTER, "doc.zax"));
  for (const char *mode : {"", "+batchmode"}) {
    std::remove(box.path("out").c_str());
    args a = {"in.zax", "-o", "out"};
    if (*mode) {
      a.push_back(mode);
    }
    e2e_result res = box.run(a);
    EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
    EXPECT_TRUE(has(res.out, good_from(ALICE))) << res.out;
    EXPECT_TRUE(has(res.out,
                    "WARNING:  Because this public key is not certified with a trusted\n"
                    "signature, it is not known with high confidence that this public key\n"
                    "actually belongs to: \"" +
                        std::string(ALICE.user_id) + "\"."))
        << res.out;
    EXPECT_FALSE(has(res.out, "(y/N)")) << res.out;
    EXPECT_EQ(box.read("out"), LETTER);
  }
  expect_clean(box);
}

}  // namespace
