// Key generation: the size answers, the key-file writer byte by byte, the
// keyring splice, and whole generations on a real terminal (menu, user ID,
// pass phrase twice, keystroke collection, progress, both keyrings, seed
// file, self-certification checked by RSA), plus the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/settings.h"
#include "crypto/bytes.h"
#include "crypto/md5.h"
#include "crypto/passphrase.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "driver/exit.h"
#include "fileio/fileio.h"
#include "keys/fixtures.h"
#include "keys/keygen.h"
#include "keys/keys.h"
#include "keys/terminal_dir.h"
#include "message/certify.h"
#include "packet/integers.h"
#include "support/e2e.h"
#include "support/keyring_image.h"
#include "support/keystrokes.h"
#include "support/mpi_values.h"
#include "support/pty.h"

namespace {

std::string ctbs(const std::vector<raw_packet> &pk) {
  std::string s;
  char b[4];
  for (const raw_packet &p : pk) {
    std::snprintf(b, sizeof b, "%02X ", p.ctb);
    s += b;
  }
  return s;
}

// Reads an integer in file form at body[off]; advances off.
void take_mpi(const std::string &body, size_t &off, unit *x) {
  mpi_set_precision(MAX_UNIT_PRECISION);
  std::memset(x, 0, sizeof(unit) * MAX_UNIT_PRECISION);
  ASSERT_LE(off + 2, body.size());
  size_t bytes = (load_be16(reinterpret_cast<const uint8_t *>(body.data()) + off) + 7) / 8;
  ASSERT_LE(off + 2 + bytes, body.size());
  ASSERT_GE(mpi_from_external(x, reinterpret_cast<const uint8_t *>(body.data()) + off), 0);
  off += 2 + bytes;
}

// What a generation is checked against.
struct expected_key {
  std::string user_id;
  const char *passphrase;  // null: unprotected
  int bits;
  uint16_t validity;
  uint32_t not_before, not_after;  // window for the creation time
  bool certified;                  // self-certification after the user ID
};

// Checks the new key at the front of both keyring images: public packet,
// trust 0x87, user ID, trust 3, then (when certified) the certification with
// trust 0xC7 verified by RSA over key packet + user ID + class + time; the
// secret packet matching it and unlocking with the pass phrase. Returns the
// number of packets the new key takes in the public ring.
size_t check_new_key(const std::string &pub, const std::string &sec, const expected_key &x) {
  std::vector<raw_packet> pp = split_packets(pub), sp = split_packets(sec);
  const size_t used = x.certified ? 6 : 4;
  EXPECT_GE(pp.size(), used) << ctbs(pp);
  EXPECT_GE(sp.size(), 2u) << ctbs(sp);
  if (pp.size() < used || sp.size() < 2) {
    return 0;
  }
  // Public key packet.
  const raw_packet &key = pp[0];
  EXPECT_EQ(key.ctb, 0x99);
  EXPECT_EQ(load_be16(reinterpret_cast<const uint8_t *>(key.whole.data()) + 1), key.body.size());
  const uint8_t *b = reinterpret_cast<const uint8_t *>(key.body.data());
  EXPECT_EQ(b[0], 3);
  const uint32_t created = load_be32(b + 1);
  EXPECT_GE(created, x.not_before);
  EXPECT_LE(created, x.not_after);
  EXPECT_EQ(load_be16(b + 5), x.validity);
  EXPECT_EQ(b[7], 1);
  unit n[MAX_UNIT_PRECISION], e[MAX_UNIT_PRECISION];
  size_t off = 8;
  take_mpi(key.body, off, n);
  take_mpi(key.body, off, e);
  EXPECT_EQ(off, key.body.size());
  EXPECT_EQ(key.body.size(), 12 + (mpi_bits(n) + 7) / 8 + (mpi_bits(e) + 7) / 8);
  EXPECT_EQ(mpi_bits(n), x.bits);
  // Trust, user ID, trust.
  EXPECT_EQ(pp[1].whole, std::string("\xB0\x01\x87", 3));
  EXPECT_EQ(pp[2].whole, "\xB4" + std::string(1, char(x.user_id.size())) + x.user_id);
  EXPECT_EQ(pp[3].whole, std::string("\xB0\x01\x03", 3));
  uint8_t keyid[8];
  keyid_from_modulus(keyid, n);
  if (x.certified) {
    const raw_packet &sig = pp[4];
    EXPECT_EQ(sig.ctb, 0x89);
    const uint8_t *s = reinterpret_cast<const uint8_t *>(sig.body.data());
    EXPECT_EQ(s[0], 3);
    EXPECT_EQ(s[1], 5);
    EXPECT_EQ(s[2], 0x10);
    const uint32_t t = load_be32(s + 3);
    EXPECT_GE(t, created);
    EXPECT_EQ(std::memcmp(s + 7, keyid, 8), 0);
    EXPECT_EQ(s[15], 1);
    EXPECT_EQ(s[16], 1);
    const std::string digest = md5_of(key.whole + x.user_id + char(0x10) + be32(t));
    EXPECT_EQ(s[17], uint8_t(digest[0]));
    EXPECT_EQ(s[18], uint8_t(digest[1]));
    unit sv[MAX_UNIT_PRECISION] = {};
    mpi_set_precision(MAX_UNIT_PRECISION);
    EXPECT_GE(mpi_from_external(sv, s + 19), 0);
    EXPECT_EQ(size_t(19 + 2 + (mpi_bits(sv) + 7) / 8), sig.body.size());
    uint8_t out[MAX_BYTE_PRECISION];
    mpi_set_precision(mpi_units(n));
    rsa_key pub;
    set_public_key(pub, n, e);
    int got = rsa_public_decrypt(out, sv, pub);
    EXPECT_EQ(got, 16);
    if (got == 16) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 16), digest);
    }
    EXPECT_EQ(pp[5].whole, std::string("\xB0\x01\xC7", 3));
  }
  // Secret key packet: the same public part, then the secret part.
  const raw_packet &skey = sp[0];
  EXPECT_EQ(skey.ctb, 0x95);
  EXPECT_EQ(skey.body.substr(0, key.body.size()), key.body);
  const uint8_t cipher = uint8_t(skey.body[key.body.size()]);
  EXPECT_EQ(cipher, x.passphrase ? 1 : 0);
  EXPECT_EQ(sp[1].whole, "\xB4" + std::string(1, char(x.user_id.size())) + x.user_id);
  // The secret ring's first key unlocks (p * q = n and the checksum hold).
  FILE *f = stream_of(skey.whole);
  cfb_context ctx;
  uint8_t pk[16];
  if (x.passphrase) {
    hash_passphrase(x.passphrase, std::strlen(x.passphrase), pk);
    cfb_init(&ctx, pk);
  }
  keyring_record rec;
  unit *n2 = rec.key.n, *d = rec.key.d, *p = rec.key.p, *q = rec.key.q, *u = rec.key.u;
  EXPECT_EQ(read_keyring_packet(f, {READ_KEY_SECRET, x.passphrase ? &ctx : nullptr}, &rec), 0);
  EXPECT_TRUE(rec.key.has_secret);
  std::fclose(f);
  EXPECT_EQ(mpi_compare(n, n2), 0);
  mpi_set_precision(MAX_UNIT_PRECISION);
  // Secret body: the public part, cipher byte, prefix when encrypted, the
  // four integers and the checksum.
  size_t secret_len = key.body.size() + 1 + (x.passphrase ? 8 : 0) + 2;
  for (const unit *z : {d, p, q, u}) {
    secret_len += 2 + size_t(mpi_bits(z) + 7) / 8;
  }
  EXPECT_EQ(skey.body.size(), secret_len);
  for (unit *z : {d, p, q, u}) {
    mpi_wipe(z);
  }
  return used;
}

std::string date_in_days(int days) {
  time_t t = std::time(nullptr) + time_t(days) * 86400;
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

class KeygenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_reset();
    run_state_reset();
    fileio_reset();
    random_reset();
    wipe_passphrase_lists();
    settings.pubring = dir.path + "/pubring.zax";
    settings.secring = dir.path + "/secring.zax";
    settings.randseed = dir.path + "/randseed.bin";
    tmp = dir.path + "/tmp";
    ::mkdir(tmp.c_str(), 0700);
    set_tmp_dir(tmp.c_str());
    set_scratch_base(nullptr);
    mpi_set_precision(MAX_UNIT_PRECISION);
  }
  void TearDown() override { wipe_passphrase_lists(); }

  std::string read(const std::string &name) const { return e2e_read_file(dir.path + "/" + name); }
  // Scratch files left in the key directory or the scratch directory.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const std::string &d : {dir.path, tmp}) {
      for (const std::string &f : e2e_list_dir(d)) {
        if (is_scratch_name(f.c_str())) {
          out.push_back(d + "/" + f);
        }
      }
    }
    return out;
  }

  temp_dir dir;
  std::string tmp;
};

}  // namespace

TEST(KeygenSize, AnswersAndArguments) {
  struct row {
    const char *text;
    int bits;
  };
  for (row r : {row{"1", 1024},
                {"2", 1535},
                {"3", 2048},
                {"1535", 1535},
                {"100", 384},
                {"383", 384},
                {"384", 384},
                {"512", 512},
                {"8192", 8192},
                {"8193", 8192},
                {"99999", 8192},
                {"9999999999999", 8192},
                {"768bits", 768},
                {"0", -1},
                {"", -1},
                {"abc", -1},
                {" 512", -1},
                {"-512", -1},
                {nullptr, -1}}) {
    SCOPED_TRACE(r.text ? r.text : "(null)");
    EXPECT_EQ(keygen_size_bits(r.text), r.bits);
  }
}

// The key file layouts: public key with its two trust packets, secret key in
// clear and encrypted (read back with the pass phrase), the verbose line.
TEST_F(KeygenTest, MakeKeyFileLayouts) {
  rsa_key key;
  unit *n = key.n, *e = key.e, *d = key.d, *p = key.p, *q = key.q, *u = key.u;
  for (auto [x, hex] : {std::pair{n, KEY_ALICE.n},
                        {e, KEY_ALICE.e},
                        {d, KEY_ALICE.d},
                        {p, KEY_ALICE.p},
                        {q, KEY_ALICE.q},
                        {u, KEY_ALICE.u}}) {
    to_units(x, hex);
  }
  const uint32_t created = 0x61234567;
  const uint16_t validity = 42;
  char uid[USER_ID_BUF_SIZE] = "Alice <alice@example.org>";
  to_counted_string(uid);
  const std::string path = dir.path + "/key.zax";
  settings.verbose = true;

  {
    message_capture cap;
    ASSERT_EQ(make_key_file(path.c_str(), nullptr, created, validity, uid, key, false), 0);
    EXPECT_EQ(read("key.zax"), pub_key(KEY_ALICE, created, validity) + trust(0x87) +
                                   user_id("Alice <alice@example.org>") + trust(3));
    EXPECT_EQ(cap.text(), "256-bit public key written to file '" + path + "'.\n");
  }
  {
    message_capture cap;
    ASSERT_EQ(make_key_file(path.c_str(), nullptr, created, validity, uid, key, true), 0);
    EXPECT_EQ(read("key.zax"),
              sec_key(KEY_ALICE, created, validity) + user_id("Alice <alice@example.org>"));
    EXPECT_EQ(cap.text(), "256-bit public key written to file '" + path + "'.\n");
  }
  {
    settings.verbose = false;
    uint8_t pk[16];
    hash_passphrase("alice words", 11, pk);
    cfb_context ctx;
    cfb_init(&ctx, pk);
    trueRandBits = RANDPOOLBITS;
    message_capture cap;
    ASSERT_EQ(make_key_file(path.c_str(), &ctx, created, validity, uid, key, true), 0);
    EXPECT_EQ(cap.text(), "");
    std::vector<raw_packet> pk_list = split_packets(read("key.zax"));
    ASSERT_EQ(pk_list.size(), 2u);
    const std::string clear = split_packets(sec_key(KEY_ALICE, created, validity))[0].body;
    const raw_packet &k = pk_list[0];
    EXPECT_EQ(k.ctb, 0x95);
    EXPECT_EQ(k.body.size(), clear.size() + 8);
    const size_t pub_len = pub_body(KEY_ALICE, created, validity).size();
    EXPECT_EQ(k.body.substr(0, pub_len), clear.substr(0, pub_len));
    EXPECT_EQ(uint8_t(k.body[pub_len]), 1);
    EXPECT_EQ(k.body.substr(k.body.size() - 2), clear.substr(clear.size() - 2));  // checksum
    FILE *f = stream_of(k.whole);
    cfb_init(&ctx, pk);
    keyring_record rec;
    EXPECT_EQ(read_keyring_packet(f, {READ_KEY_SECRET, &ctx}, &rec), 0);
    std::fclose(f);
    EXPECT_TRUE(units_equal_hex(rec.key.d, KEY_ALICE.d));
    EXPECT_TRUE(units_equal_hex(rec.key.u, KEY_ALICE.u));
    EXPECT_EQ(pk_list[1].whole, user_id("Alice <alice@example.org>"));
  }
  {
    message_capture cap;
    const std::string bad = dir.path + "/no/such/dir/key.zax";
    EXPECT_EQ(make_key_file(bad.c_str(), nullptr, created, validity, uid, key, false), -1);
    EXPECT_EQ(cap.text(), "\n\aUnable to create key file '" + bad + "'.\n");
  }
}

// Splicing a key file into a keyring: positions, dropped lengths, partial
// inserts; the old ring kept as .bak; refusals leave the ring alone and no
// scratch file behind.
TEST_F(KeygenTest, InsertKeyFile) {
  const std::string ring_bytes = "AAAABBBBCCCC";
  const std::string key = dir.file("key.zax", "kkkk");
  struct row {
    int64_t pos, drop, insert;
    const char *result;  // null: refused
  };
  for (row r : {row{0, 0, -1, "kkkkAAAABBBBCCCC"},
                {4, 4, -1, "AAAAkkkkCCCC"},
                {12, 0, 2, "AAAABBBBCCCCkk"},
                {4, 8, 0, "AAAA"},
                {0, 12, -1, "kkkk"},
                {13, 0, -1, nullptr},
                {8, 5, -1, nullptr},
                {-1, 0, -1, nullptr}}) {
    SCOPED_TRACE(r.pos * 100 + r.drop);
    const std::string ring = dir.file("ring.zax", ring_bytes);
    ::unlink((dir.path + "/ring.bak").c_str());
    int got = insert_key_file(key.c_str(), ring.c_str(), r.pos, r.drop, r.insert);
    if (r.result) {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(read("ring.zax"), r.result);
      EXPECT_EQ(read("ring.bak"), ring_bytes);
    } else {
      EXPECT_EQ(got, -1);
      EXPECT_EQ(read("ring.zax"), ring_bytes);
      EXPECT_FALSE(e2e_file_exists(dir.path + "/ring.bak"));
    }
    EXPECT_TRUE(leftovers().empty());
  }
  const std::string ring = dir.file("ring.zax", ring_bytes);
  EXPECT_EQ(insert_key_file((dir.path + "/missing.zax").c_str(), ring.c_str(), 0, 0, -1), -1);
  EXPECT_EQ(insert_key_file(key.c_str(), (dir.path + "/missing.zax").c_str(), 0, 0, -1), -1);
  EXPECT_EQ(read("ring.zax"), ring_bytes);
  EXPECT_TRUE(leftovers().empty());
}

// The whole interactive generation at a terminal: size menu, typed user ID,
// pass phrase with confirmation, keystrokes, progress, both keyrings made,
// seed file written at exit, self-certification, pass phrase never shown.
TEST_F(KeygenTest, InteractiveGenerationAtTerminal) {
  pty_session s;
  const uint32_t before = uint32_t(std::time(nullptr));
  ASSERT_TRUE(s.start_function([&]() -> int {
    run_state.message_stream = stdout;
    exitZAX(dokeygen(nullptr, nullptr, nullptr, add_certification) == 0 ? 0 : 10);
  }));
  ASSERT_TRUE(s.expect("Pick your RSA key size:"));
  ASSERT_TRUE(s.expect("Choose 1, 2, or 3, or enter desired number of bits (384...8192): "));
  ASSERT_TRUE(s.wait_echo(true));
  s.send_line("512");
  ASSERT_TRUE(s.expect("Generating an RSA key with a 512-bit modulus."));
  ASSERT_TRUE(s.expect("Enter a user ID for your public key: "));
  ASSERT_TRUE(s.wait_echo(true));
  s.send_line("Alice Test <alice@example.org>");
  ASSERT_TRUE(s.expect("You need a pass phrase to protect your RSA secret key."));
  ASSERT_TRUE(s.expect("Enter pass phrase: "));
  ASSERT_TRUE(s.wait_echo(true));
  s.send_line("alice pass words");
  ASSERT_TRUE(s.expect("Enter same pass phrase again: "));
  ASSERT_TRUE(s.wait_echo(true));
  s.send_line("alice pass words");
  ASSERT_TRUE(s.expect("Note that key generation is a lengthy process."));
  ASSERT_TRUE(type_until_enough(s));
  ASSERT_TRUE(s.expect("*", 20000));  // prime search progress
  ASSERT_TRUE(s.expect("Key signature certificate added.", 20000));
  ASSERT_TRUE(s.expect("\aKey generation completed.", 20000));
  ASSERT_EQ(s.wait_exit(20000), 0) << s.transcript();
  const uint32_t after = uint32_t(std::time(nullptr));
  EXPECT_EQ(s.transcript().find("alice pass words"), std::string::npos);
  EXPECT_NE(s.transcript().find('.'), std::string::npos);

  expected_key x{"Alice Test <alice@example.org>", "alice pass words", 512, 0, before, after, true};
  const std::string pub = read("pubring.zax"), sec = read("secring.zax");
  EXPECT_EQ(check_new_key(pub, sec, x), 6u);
  EXPECT_EQ(split_packets(pub).size(), 6u);
  EXPECT_EQ(split_packets(sec).size(), 2u);
  EXPECT_EQ(read("randseed.bin").size(), RANDSEED_BYTES);
  EXPECT_TRUE(leftovers().empty());
}

// Generations with the user ID given: an EXPIRE date ten days ahead sets the
// validity in both packets; an empty pass phrase leaves the secret key in
// clear; existing keyrings get the new key in front; AUTOSIGN off, or an
// ENCR user ID whose SIGN twin does not exist, leaves the key uncertified
// while generation still succeeds.
TEST_F(KeygenTest, GivenUserIdTable) {
  struct row {
    std::string user_id;
    const char *passphrase;
    bool autosign, existing_rings, certified;
    uint16_t validity;
  };
  const std::string expire = "Bob (EXPIRE:" + date_in_days(10) + ")";
  for (const row &r : {row{expire, nullptr, true, true, true, 10},
                       row{"Carol (ENCR)", "carol pass", true, false, false, 0},
                       row{"Dave <dave@example.org>", "dave pass", false, true, false, 0}}) {
    SCOPED_TRACE(r.user_id);
    const std::string old_pub = pub_key(KEY_EVE) + trust(0) + user_id("Eve") + trust(0);
    const std::string old_sec = sec_key(KEY_EVE) + user_id("Eve");
    for (const char *f : {"pubring.zax", "secring.zax", "pubring.bak", "secring.bak"}) {
      ::unlink((dir.path + "/" + f).c_str());
    }
    if (r.existing_rings) {
      dir.file("pubring.zax", old_pub);
      dir.file("secring.zax", old_sec);
    }
    settings.autosign = r.autosign;
    pty_session s;
    const uint32_t before = uint32_t(std::time(nullptr));
    ASSERT_TRUE(s.start_function([&]() -> int {
      run_state.message_stream = stdout;
      trueRandBits = RANDPOOLBITS;  // no keystrokes needed
      exitZAX(dokeygen("384", "", r.user_id.c_str(), add_certification) == 0 ? 0 : 10);
    }));
    ASSERT_TRUE(s.expect("Generating RSA key-pair with UserID \"" + r.user_id + "\"."));
    ASSERT_TRUE(s.expect("Enter pass phrase: "));
    ASSERT_TRUE(s.wait_echo(true));
    s.send_line(r.passphrase ? r.passphrase : "");
    ASSERT_TRUE(s.expect("Enter same pass phrase again: "));
    ASSERT_TRUE(s.wait_echo(true));
    s.send_line(r.passphrase ? r.passphrase : "");
    if (r.user_id.find("ENCR") != std::string::npos && r.autosign) {
      // The signing twin is looked for and missing: the lookup offers
      // another file, which the user declines.
      ASSERT_TRUE(s.expect("Key matching userid 'Carol (SIGN)' not found", 20000));
      ASSERT_TRUE(s.expect("Enter secret key filename: "));
      ASSERT_TRUE(s.wait_echo(true));  // the line is being read: typed keys are not lost
      s.send_line("");
    }
    ASSERT_EQ(s.wait_exit(20000), 0) << s.transcript();
    const uint32_t after = uint32_t(std::time(nullptr));
    EXPECT_EQ(s.transcript().find("We need to generate"), std::string::npos);
    EXPECT_EQ(s.transcript().find("Enter a user ID"), std::string::npos);
    EXPECT_EQ(s.transcript().find("Key signature certificate added.") != std::string::npos,
              r.certified);

    expected_key x{r.user_id, r.passphrase, 384, r.validity, before, after, r.certified};
    const std::string pub = read("pubring.zax"), sec = read("secring.zax");
    size_t used = check_new_key(pub, sec, x);
    std::vector<raw_packet> pp = split_packets(pub), sp = split_packets(sec);
    std::string rest_pub, rest_sec;
    for (size_t i = used; i < pp.size(); i++) {
      rest_pub += pp[i].whole;
    }
    for (size_t i = 2; i < sp.size(); i++) {
      rest_sec += sp[i].whole;
    }
    EXPECT_EQ(rest_pub, r.existing_rings ? old_pub : "");
    EXPECT_EQ(rest_sec, r.existing_rings ? old_sec : "");
    if (r.existing_rings) {
      // The backup is the ring before the last change (the certification,
      // when one was added).
      const std::string bak = read("pubring.bak");
      ASSERT_GE(bak.size(), old_pub.size());
      EXPECT_EQ(bak.substr(bak.size() - old_pub.size()), old_pub);
      EXPECT_EQ(bak.size() == old_pub.size(), !r.certified);
      EXPECT_EQ(read("secring.bak"), old_sec);
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

// Refusals: size answers that are no number, an empty user ID, an EXPIRE
// date today or in the past. Nothing is generated and no keyring appears.
TEST_F(KeygenTest, RefusalsTable) {
  struct row {
    const char *size;     // null: the menu is shown
    const char *user_id;  // null: typed
    std::vector<std::string> typed;
    const char *message;  // expected, or empty
  };
  const std::string today = "Zed (EXPIRE:" + date_in_days(0) + ")";
  const std::string past = "Zed (EXPIRE:" + date_in_days(-30) + ")";
  for (const row &r : {row{nullptr, nullptr, {"abc"}, ""}, row{nullptr, nullptr, {""}, ""},
                       row{"0", nullptr, {}, ""}, row{"512", nullptr, {""}, ""},
                       row{"512", today.c_str(), {}, "The user ID typed in has garbled options!"},
                       row{"512", nullptr, {past}, "The user ID typed in has garbled options!"}}) {
    SCOPED_TRACE(std::string(r.size ? r.size : "menu") + " " + (r.user_id ? r.user_id : "typed"));
    pty_session s;
    ASSERT_TRUE(s.start_function([&]() -> int {
      run_state.message_stream = stdout;
      return dokeygen(r.size, nullptr, r.user_id, add_certification) == -1 ? 7 : 1;
    }));
    for (const std::string &line : r.typed) {
      ASSERT_TRUE(s.expect(": "));
      ASSERT_TRUE(s.wait_echo(true));
      s.send_line(line);
    }
    ASSERT_EQ(s.wait_exit(), 7) << s.transcript();
    if (*r.message) {
      EXPECT_NE(s.transcript().find(r.message), std::string::npos) << s.transcript();
    }
    EXPECT_EQ(s.transcript().find("pass phrase"), std::string::npos);
    EXPECT_FALSE(e2e_file_exists(settings.pubring));
    EXPECT_FALSE(e2e_file_exists(settings.secring));
  }
}

// The program refuses key generation in filter mode and in BATCHMODE.
TEST(KeygenProgram, RefusedInFilterAndBatchMode) {
  e2e_sandbox box;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-kg", "-f"}, {"-kg", "+batchmode=on"}}) {
    e2e_result r = box.run(args);
    EXPECT_EQ(r.exit_code, 5) << r.out << r.err;
    EXPECT_FALSE(box.exists("pubring.zax"));
    EXPECT_FALSE(box.exists("secring.zax"));
  }
}

namespace {

// Answers the pass-phrase prompts (twice) and, unless the pool is full
// enough already, the keystroke collection.
::testing::AssertionResult answer_passphrase(pty_session &s, const std::string &pass) {
  for (const char *prompt : {"Enter pass phrase: ", "Enter same pass phrase again: "}) {
    ::testing::AssertionResult r = s.expect(prompt);
    if (!r) {
      return r;
    }
    if (!s.wait_echo(true)) {
      return ::testing::AssertionFailure() << "echo stayed on at " << prompt;
    }
    s.send_line(pass);
  }
  return ::testing::AssertionSuccess();
}

struct fixture_user {
  const char *dir_name, *user_id, *passphrase, *size;
  int bits;
};

// The fixture keyrings under tests/fixtures (see the README there).
const fixture_user FIXTURE_USERS[] = {
    {"alice", "Alice Fixture <alice@example.org>", "alice fixture pass", "512", 512},
    {"bob", "Bob Fixture <bob@example.org>", "bob fixture pass", "512", 512},
    {"carol", "Carol Fixture <carol@example.org>", "", "384", 384},
};

// Runs zax -kg <size> -u <user ID> at a terminal in pd.
int generate_with_program(const terminal_dir &pd, const fixture_user &u, std::string *transcript) {
  pty_session s;
  if (!s.start({"-kg", u.size, "-u", u.user_id}, pd.options())) {
    return -2;
  }
  bool ok = s.expect("Generating RSA key-pair with UserID \"" + std::string(u.user_id) + "\".") &&
            answer_passphrase(s, u.passphrase) && type_until_enough(s) &&
            s.expect("Key generation completed.", 30000);
  int code = s.wait_exit(30000);
  *transcript = s.transcript();
  return ok ? code : -3;
}

}  // namespace

// zax -kg at a terminal: the size menu, the typed user ID, the pass phrase,
// the keystrokes, progress; both keyrings and the seed file are written and
// the key is self-certified. A second run with the size argument and -u puts
// its key in front of both keyrings and certifies it with itself.
TEST(KeygenProgram, GenerateTwiceAtTerminal) {
  terminal_dir pd;
  pty_session s;
  const uint32_t before = uint32_t(std::time(nullptr));
  ASSERT_TRUE(s.start({"-kg"}, pd.options()));
  ASSERT_TRUE(s.expect("Choose 1, 2, or 3, or enter desired number of bits (384...8192): "));
  ASSERT_TRUE(s.wait_echo(true));
  s.send_line("384");
  ASSERT_TRUE(s.expect("Generating an RSA key with a 384-bit modulus."));
  ASSERT_TRUE(s.expect("Enter a user ID for your public key: "));
  ASSERT_TRUE(s.wait_echo(true));
  s.send_line("First Key <first@example.org>");
  ASSERT_TRUE(answer_passphrase(s, "first words"));
  ASSERT_TRUE(s.expect("Note that key generation is a lengthy process."));
  ASSERT_TRUE(type_until_enough(s));
  ASSERT_TRUE(s.expect("*", 20000));
  ASSERT_TRUE(s.expect("Key signature certificate added.", 20000));
  ASSERT_TRUE(s.expect("Key generation completed.", 20000));
  ASSERT_EQ(s.wait_exit(20000), 0) << s.transcript();
  EXPECT_EQ(s.transcript().find("first words"), std::string::npos);
  const std::string pub1 = pd.read("pubring.zax"), sec1 = pd.read("secring.zax");
  expected_key first{"First Key <first@example.org>", "first words", 384, 0, before,
                     uint32_t(std::time(nullptr)),    true};
  EXPECT_EQ(check_new_key(pub1, sec1, first), 6u);
  EXPECT_EQ(pd.read("randseed.bin").size(), RANDSEED_BYTES);

  // Second key: size argument and -u, seed file present (no extra bits).
  fixture_user second{"", "Second Key <second@example.org>", "second words", "400", 400};
  std::string transcript;
  const uint32_t before2 = uint32_t(std::time(nullptr));
  ASSERT_EQ(generate_with_program(pd, second, &transcript), 0) << transcript;
  EXPECT_EQ(transcript.find("Pick your RSA key size"), std::string::npos);
  const std::string pub2 = pd.read("pubring.zax"), sec2 = pd.read("secring.zax");
  expected_key x2{
      second.user_id, second.passphrase, 400, 0, before2, uint32_t(std::time(nullptr)), true};
  EXPECT_EQ(check_new_key(pub2, sec2, x2), 6u);
  ASSERT_GT(pub2.size(), pub1.size());
  EXPECT_EQ(pub2.substr(pub2.size() - pub1.size()), pub1);
  ASSERT_GT(sec2.size(), sec1.size());
  EXPECT_EQ(sec2.substr(sec2.size() - sec1.size()), sec1);
  EXPECT_TRUE(e2e_list_dir(pd.dir.path + "/tmp").empty());
}

// A size answer that is no number ends with the key-generation error.
TEST(KeygenProgram, BadSizeEndsWithKeygenError) {
  terminal_dir pd;
  pty_session s;
  ASSERT_TRUE(s.start({"-kg", "abc"}, pd.options()));
  ASSERT_TRUE(s.expect("\aKeygen error. "));
  EXPECT_EQ(s.wait_exit(), 10) << s.transcript();
  EXPECT_FALSE(e2e_file_exists(pd.dir.path + "/pubring.zax"));
}

// The committed fixture keyrings: each holds one key made by zax -kg, its
// self-certification verifies and the secret key opens with the documented
// pass phrase.
TEST(KeygenFixtures, FixtureKeyringsAreSound) {
  for (const fixture_user &u : FIXTURE_USERS) {
    SCOPED_TRACE(u.dir_name);
    const std::string base = std::string(ZAX_SOURCE_DIR) + "/tests/fixtures/" + u.dir_name;
    const std::string pub = e2e_read_file(base + "/pubring.zax");
    const std::string sec = e2e_read_file(base + "/secring.zax");
    expected_key x{u.user_id, *u.passphrase ? u.passphrase : nullptr, u.bits, 0, 0, UINT32_MAX,
                   true};
    EXPECT_EQ(check_new_key(pub, sec, x), 6u);
    EXPECT_EQ(split_packets(pub).size(), 6u);
    EXPECT_EQ(split_packets(sec).size(), 2u);
  }
}

// Remakes the fixture keyrings with the program (run explicitly with
// --gtest_also_run_disabled_tests --gtest_filter=*MakeFixtures*).
TEST(KeygenFixtures, DISABLED_MakeFixtures) {
  for (const fixture_user &u : FIXTURE_USERS) {
    terminal_dir pd;
    std::string transcript;
    ASSERT_EQ(generate_with_program(pd, u, &transcript), 0) << transcript;
    const std::string base = std::string(ZAX_SOURCE_DIR) + "/tests/fixtures/" + u.dir_name;
    ::mkdir((std::string(ZAX_SOURCE_DIR) + "/tests/fixtures").c_str(), 0755);
    ::mkdir(base.c_str(), 0755);
    for (const char *ring : {"pubring.zax", "secring.zax"}) {
      ASSERT_TRUE(e2e_write_file(base + "/" + ring, pd.read(ring)));
    }
  }
}
