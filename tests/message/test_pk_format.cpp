// Signed and public-key-encrypted messages at the byte level, both ways: what
// the program writes is taken apart field by field and its signatures and
// session keys are checked with the fixture keys by hand (modular powers,
// MD5, IDEA CFB, raw inflate); and messages assembled here byte by byte are
// handed to the program, which must report the good signature or decrypt
// them.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "crypto/rsa.h"
#include "message/pk_support.h"
#include "packet/integers.h"

namespace {

class PkFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    load_secret(ALICE, &alice);
    load_secret(BOB, &bob);
    load_secret(CAROL, &carol);
  }
  pk_key alice, bob, carol;
};

const std::string TEXT = "Dear Bob,\n-- see below\nFrom the office  \n\nregards\n";

std::string binary_data() {
  return pseudo_bytes(300, 17) + std::string("\0\r\n\x1a", 4);
}

uint32_t now() {
  return uint32_t(std::time(nullptr));
}

// ---------------------------------------------------------------------------
// The helpers of this file against the keys and the existing primitives.

// The fixture keys open, fit together (p q = n, m^(d e) = m), and their key
// IDs are the low 64 bits of n; a signature made here opens with the
// program's public RSA operation to the bare digest, and a session-key block
// encrypted here opens with its secret RSA operation to the 19 bytes.
TEST_F(PkFormat, HandMadeBlocksAgreeWithTheKeysAndPrimitives) {
  for (const pk_key *k : {&alice, &bob, &carol}) {
    SCOPED_TRACE(k->user_id);
    mpi_set_precision(MAX_UNIT_PRECISION);
    std::vector<unit> pq(MAX_UNIT_PRECISION);
    ASSERT_EQ(mpi_multiply(pq.data(), k->p, k->q), 0);
    EXPECT_EQ(int_to_bytes(pq.data(), k->k + 2), std::string(2, '\0') + k->modulus);
    uint8_t id[8];
    keyid_from_modulus(id, k->n);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(id), 8), k->keyid);
    const std::string m = std::string("\x00\x12", 2) + pseudo_bytes(k->k - 2, 5);
    std::vector<unit> c(MAX_UNIT_PRECISION);
    int_from_bytes(c.data(), modpow_bytes(m, k->d, k->n, k->k));
    EXPECT_EQ(modpow_bytes(int_to_bytes(c.data(), k->k), k->e, k->n, k->k), m);

    // Signature packet made here.
    const std::string data = "abc";
    const uint32_t t = now();
    sig_options so;
    so.timestamp = t;
    const std::string pkt = signature_packet(*k, data, so);
    EXPECT_TRUE(check_signature(pkt, *k, data, 0x00, t, t));
    sig_fields f;
    ASSERT_TRUE(parse_signature(pkt, &f));
    std::vector<unit> s(MAX_UNIT_PRECISION);
    int_from_bytes(s.data(), f.sig);
    uint8_t out[MAX_BYTE_PRECISION];
    rsa_key rk;
    rsa_key_of(*k, &rk);
    mpi_set_precision(int(k->k + 1) / 2);
    ASSERT_EQ(rsa_public_decrypt(out, s.data(), rk), 16);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 16), document_digest(data, 0, t));

    // Session-key packet made here.
    const std::string key16 = pseudo_bytes(16, 8);
    std::vector<pk_packet> pk = top_packets(session_key_packet(*k, key16));
    ASSERT_EQ(pk.size(), 1u);
    EXPECT_EQ(pk[0].ctb, 0x84);
    std::string opened;
    EXPECT_TRUE(open_session_key(pk[0], *k, &opened));
    EXPECT_EQ(opened, key16);
    size_t at = 10;
    std::string cm;
    ASSERT_TRUE(take_mpi(pk[0].body, &at, &cm, nullptr));
    int_from_bytes(c.data(), cm);
    mpi_set_precision(int(k->k + 1) / 2);
    ASSERT_EQ(rsa_private_decrypt(out, c.data(), rk), 19);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 19), session_key_data(key16));
    mpi_set_precision(MAX_UNIT_PRECISION);
  }
  // The data packet made here deciphers back; a wrong key fails the check bytes.
  const std::string key16 = pseudo_bytes(16, 3), inner = literal_packet('b', "x", "payload");
  const std::vector<pk_packet> pk = top_packets(cke_packet(key16, pseudo_bytes(8, 4), inner));
  ASSERT_EQ(pk.size(), 1u);
  std::string got;
  EXPECT_TRUE(decipher_cke(pk[0], key16, &got));
  EXPECT_EQ(got, inner);
  EXPECT_FALSE(decipher_cke(pk[0], pseudo_bytes(16, 6), &got));
  // Compression and armor made here read back.
  std::string back;
  ASSERT_TRUE(raw_inflate(compressed_packet(inner).substr(2), &back));
  EXPECT_EQ(back, inner);
  ASSERT_TRUE(armor_block(armor_message(binary_data()), "MESSAGE", &back));
  EXPECT_EQ(back, binary_data());
  EXPECT_TRUE(has(armor_message(""), "\n=twTO\n"));
}

// The hand readers of this file take apart what the program already writes
// without keys: an armored, compressed literal packet (-a) and a
// conventionally encrypted one, whose IDEA key is the MD5 of the pass phrase.
TEST_F(PkFormat, HandReadersAgreeWithArmorAndConventionalEncryption) {
  e2e_sandbox box;
  const std::string data = TEXT + binary_data();
  box.write("doc", data);
  ASSERT_EQ(box.run({"-a", "doc"}).exit_code, 0);
  std::string bytes, inner;
  ASSERT_TRUE(armor_block(box.read("doc.asc"), "MESSAGE", &bytes));
  ASSERT_EQ(bytes.substr(0, 2), std::string("\xA3\x01", 2));
  ASSERT_TRUE(raw_inflate(bytes.substr(2), &inner));
  EXPECT_EQ(inner, literal_packet('b', "doc", data));

  ASSERT_EQ(box.run({"-c", "doc", "-z", "k", "+compress=off"}).exit_code, 0);
  bool complete = false;
  const std::vector<pk_packet> pk = top_packets(box.read("doc.zax"), &complete);
  ASSERT_TRUE(complete);
  ASSERT_EQ(pk.size(), 1u);
  ASSERT_TRUE(decipher_cke(pk[0], md5_of("k"), &inner));
  EXPECT_EQ(inner, literal_packet('b', "doc", data));
}

// ---------------------------------------------------------------------------
// What the program writes.

// Signed files: the signature packet field by field, the RSA signature
// checked by hand over exactly the signed bytes (the file, or its canonical
// text form), and the literal packet that follows it written with the
// shortest length field, the mode, the file name and a zero timestamp.
TEST_F(PkFormat, SignedFilesWrittenByTheProgram) {
  struct row {
    const char *label;
    args options;
    std::string data;
    const char *output;
    bool detached, compressed;
    uint8_t cls;
  } rows[] = {
      {"binary", {"-s", "+compress=off"}, binary_data(), "doc.zax", false, false, 0x00},
      {"binary, compressed", {"-s"}, binary_data(), "doc.zax", false, true, 0x00},
      {"text", {"-st", "+compress=off"}, TEXT, "doc.zax", false, false, 0x01},
      {"detached binary", {"-sb"}, binary_data(), "doc.sig", true, false, 0x00},
      {"detached text", {"-sbt"}, TEXT, "doc.sig", true, false, 0x01},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    e2e_sandbox box;
    give_keys(box, ALICE, {});
    box.write("doc", r.data);
    args a = r.options;
    a.push_back("doc");
    const uint32_t before = now();
    e2e_result res = box.run(with_pass(a, ALICE));
    const uint32_t after = now();
    ASSERT_EQ(res.exit_code, 0) << res.out << res.err;
    std::string file = box.read(r.output);
    ASSERT_FALSE(file.empty());
    if (r.compressed) {
      ASSERT_EQ(file.substr(0, 2), std::string("\xA3\x01", 2));
      ASSERT_TRUE(raw_inflate(file.substr(2), &file));
    }
    bool complete = false;
    const std::vector<pk_packet> pk = top_packets(file, &complete);
    ASSERT_TRUE(complete);
    ASSERT_EQ(pk.size(), r.detached ? 1u : 2u);
    const bool text = r.cls == 0x01;
    // Detached and attached text signatures cover the canonical form; only
    // clear signing drops trailing blanks.
    const std::string signed_data = text ? canonical_text(r.data, false) : r.data;
    EXPECT_TRUE(check_signature(pk[0].whole, alice, signed_data, r.cls, before, after));
    if (!r.detached) {
      EXPECT_EQ(pk[1].whole, literal_packet(text ? 't' : 'b', "doc", signed_data));
    }
  }
}

// A clear-signed file: the text part exactly (dash escaping, "\n" line ends,
// the added empty line), then a SIGNATURE block with Version and Charset
// header lines holding exactly one signature packet of class 0x01 over the
// canonical text without trailing blanks.
TEST_F(PkFormat, ClearSignedFileWrittenByTheProgram) {
  e2e_sandbox box;
  give_keys(box, ALICE, {});
  const std::string text = "Hello  \r\n-----\nFrom here\nFromage\n- item\nlast line";
  box.write("note", text);
  const uint32_t before = now();
  e2e_result res = box.run(with_pass({"-sat", "note"}, ALICE));
  const uint32_t after = now();
  ASSERT_EQ(res.exit_code, 0) << res.out << res.err;
  EXPECT_TRUE(has(res.out, "Clear signature file: note.asc")) << res.out;
  const std::string asc = box.read("note.asc");
  const std::string head =
      "-----BEGIN ZAX SIGNED MESSAGE-----\n\nHello  \n- -----\n- From here\nFromage\n- - item\n"
      "last line\n-----BEGIN ZAX SIGNATURE-----\n";
  EXPECT_EQ(asc.substr(0, head.size()), head);
  std::string sig;
  std::vector<std::string> headers;
  ASSERT_TRUE(armor_block(asc, "SIGNATURE", &sig, &headers));
  ASSERT_GE(headers.size(), 2u);
  EXPECT_EQ(headers[0].rfind("Version: ", 0), 0u) << headers[0];
  EXPECT_EQ(headers[1].rfind("Charset: ", 0), 0u) << headers[1];
  bool complete = false;
  const std::vector<pk_packet> pk = top_packets(sig, &complete);
  ASSERT_TRUE(complete);
  ASSERT_EQ(pk.size(), 1u);
  EXPECT_TRUE(check_signature(pk[0].whole, alice,
                              "Hello\r\n-----\r\nFrom here\r\nFromage\r\n- item\r\nlast line", 0x01,
                              before, after));
  EXPECT_EQ(canonical_text(text, true),
            "Hello\r\n-----\r\nFrom here\r\nFromage\r\n- item\r\nlast line");
}

// Encrypted files: one session-key packet per recipient in the order given
// (CTB 0x84, length 12 + m, version 3, the recipient's key ID, algorithm 1),
// each opening by hand with that recipient's secret key to the same IDEA key
// with a correct checksum; then the data packet (CTB 0xA6, four-byte length
// to the end of the file), whose check bytes repeat and whose content is the
// literal packet, compressed or not, or the signed message.
TEST_F(PkFormat, EncryptedFilesWrittenByTheProgram) {
  struct row {
    const char *label;
    args options;
    std::vector<const pk_key *> to;
    bool compressed, signed_inside;
  } rows[] = {
      {"uncompressed", {"-e", "+compress=off", "doc", "bob"}, {&bob}, false, false},
      {"compressed", {"-e", "doc", "bob"}, {&bob}, true, false},
      {"signed", {"-es", "doc", "bob"}, {&bob}, true, true},
      {"two recipients",
       {"-e", "+compress=off", "doc", "bob", "carol"},
       {&bob, &carol},
       false,
       false},
  };
  const std::string data = TEXT + binary_data();
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    e2e_sandbox box;
    give_keys(box, ALICE, {&BOB, &CAROL});
    box.write("doc", data);
    const uint32_t before = now();
    e2e_result res = box.run(with_pass(r.options, ALICE));
    const uint32_t after = now();
    ASSERT_EQ(res.exit_code, 0) << res.out << res.err;
    EXPECT_TRUE(has(res.out, "Ciphertext file: doc.zax")) << res.out;
    bool complete = false;
    const std::vector<pk_packet> pk = top_packets(box.read("doc.zax"), &complete);
    ASSERT_TRUE(complete);
    ASSERT_EQ(pk.size(), r.to.size() + 1);
    std::string key16;
    for (size_t i = 0; i < r.to.size(); i++) {
      EXPECT_EQ(pk[i].ctb, 0x84);
      std::string k;
      ASSERT_TRUE(open_session_key(pk[i], *r.to[i], &k));
      if (i == 0) {
        key16 = k;
      }
      EXPECT_EQ(k, key16) << "one session key for all recipients";
    }
    std::string inner;
    ASSERT_TRUE(decipher_cke(pk.back(), key16, &inner));
    if (r.compressed) {
      ASSERT_EQ(inner.substr(0, 2), std::string("\xA3\x01", 2));
      ASSERT_TRUE(raw_inflate(inner.substr(2), &inner));
    }
    const std::vector<pk_packet> in = top_packets(inner, &complete);
    ASSERT_TRUE(complete);
    ASSERT_EQ(in.size(), r.signed_inside ? 2u : 1u);
    if (r.signed_inside) {
      EXPECT_TRUE(check_signature(in[0].whole, alice, data, 0x00, before, after));
    }
    EXPECT_EQ(in.back().whole, literal_packet('b', "doc", data));
  }
}

// ---------------------------------------------------------------------------
// What the program reads.

// Signed messages assembled here: the good signature is reported and the
// data written; a signature dated before its key was made is refused as
// badly formed.
TEST_F(PkFormat, ProgramChecksSignedMessagesMadeByHand) {
  const std::string data = binary_data();
  const std::string canon = canonical_text(TEXT, false);
  sig_options text;
  text.cls = 0x01;
  sig_options v2;
  v2.version = 2;
  sig_options early;
  early.timestamp = alice.created - 1;
  struct row {
    const char *label;
    std::string message;
    std::string expected;  // the plaintext written
    int code;
    const char *report;
  } rows[] = {
      {"binary", signature_packet(alice, data) + literal_packet('b', "hand", data), data, 0,
       "Good signature"},
      {"text", signature_packet(alice, canon, text) + literal_packet('t', "", canon), TEXT, 0,
       "Good signature"},
      {"version 2", signature_packet(alice, data, v2) + literal_packet('b', "", data), data, 0,
       "Good signature"},
      {"compressed",
       compressed_packet(signature_packet(alice, data) + literal_packet('b', "", data)), data, 0,
       "Good signature"},
      {"armored", armor_message(signature_packet(alice, data) + literal_packet('b', "", data)),
       data, 0, "Good signature"},
      {"made before the key", signature_packet(alice, data, early) + literal_packet('b', "", data),
       "", 30, "Badly-formed or corrupted signature certificate"},
  };
  e2e_sandbox box;
  give_keys(box, BOB, {&ALICE});
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    std::remove(box.path("out").c_str());
    box.write("msg.zax", r.message);
    e2e_result res = box.run({"msg.zax", "-o", "out"});
    EXPECT_EQ(res.exit_code, r.code) << res.out << res.err;
    EXPECT_TRUE(has(res.out, r.report)) << res.out;
    if (r.code == 0) {
      EXPECT_TRUE(has(res.out, good_from(ALICE))) << res.out;
      EXPECT_TRUE(has(res.out, "using 512-bit key, key ID " + alice.printed_id())) << res.out;
      EXPECT_EQ(box.read("out"), r.expected);
    } else {
      EXPECT_FALSE(has(res.out, "Good signature")) << res.out;
      EXPECT_TRUE(has(res.out,
                      "Signature was made before the key ID " + alice.printed_id() + " was valid."))
          << res.out;
      EXPECT_FALSE(box.exists("out"));
    }
  }
  // A detached signature made here, against its file.
  box.write("hand", data);
  box.write("hand.sig", signature_packet(alice, data));
  e2e_result res = box.run({"hand.sig"});
  EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
  EXPECT_TRUE(has(res.out, good_from(ALICE))) << res.out;
  EXPECT_TRUE(has(res.out, "Text is assumed to be in file 'hand'.")) << res.out;
}

// Encrypted messages assembled here: Bob's program finds his session-key
// packet wherever it stands, decrypts, decompresses, checks an inner
// signature and writes the data.
TEST_F(PkFormat, ProgramDecryptsMessagesMadeByHand) {
  const std::string data = TEXT + binary_data();
  const std::string key16 = pseudo_bytes(16, 21), prefix = pseudo_bytes(8, 22);
  const std::string lit = literal_packet('b', "hand", data);
  const std::string signed_msg = signature_packet(alice, data) + lit;
  struct row {
    const char *label;
    std::string message;
    bool signed_inside;
  } rows[] = {
      {"literal", session_key_packet(bob, key16) + cke_packet(key16, prefix, lit), false},
      {"compressed",
       session_key_packet(bob, key16) + cke_packet(key16, prefix, compressed_packet(lit)), false},
      {"Bob second of two",
       session_key_packet(carol, key16) + session_key_packet(bob, key16) +
           cke_packet(key16, prefix, lit),
       false},
      {"signed inside",
       session_key_packet(bob, key16) + cke_packet(key16, prefix, compressed_packet(signed_msg)),
       true},
      {"armored", armor_message(session_key_packet(bob, key16) + cke_packet(key16, prefix, lit)),
       false},
  };
  e2e_sandbox box;
  give_keys(box, BOB, {&ALICE});
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    std::remove(box.path("out").c_str());
    box.write("msg.zax", r.message);
    e2e_result res = box.run(with_pass({"msg.zax", "-o", "out"}, BOB));
    EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
    EXPECT_EQ(box.read("out"), data);
    EXPECT_EQ(has(res.out, good_from(ALICE)), r.signed_inside) << res.out;
    EXPECT_TRUE(box.scratch_leftovers().empty());
  }
}

}  // namespace
