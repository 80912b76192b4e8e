// Shared helpers for the public-key message tests (signing, signature
// checking, public-key encryption and decryption): the fixture users and
// their keys, key directories holding each other's public keys, and
// byte-level builders and parsers for signature, session-key, conventionally
// encrypted, compressed and literal packets and for ASCII armor. The builders
// and parsers work from the published packet layouts with the low-level
// primitives only (integers and modular powers, MD5, IDEA CFB, raw deflate),
// so that they check the program's message code rather than repeat it.
//
// Every test suite that uses this header starts with "Pk", so all of them can
// be run on their own with: ctest -R '^Pk'
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "crypto/idea.h"
#include "crypto/md5.h"
#include "crypto/mpi.h"
#include "crypto/passphrase.h"
#include "crypto/rsa_key.h"
#include "keys/keyring.h"
#include "support/e2e.h"
#include "support/keyring_image.h"
#include "support/streams.h"

using args = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Fixture users (tests/fixtures/<dir>): test data, not secrets.

struct pk_user {
  const char *dir;
  const char *user_id;
  const char *pass;  // "" when the secret key is stored unprotected
  int bits;
};

inline const pk_user ALICE{"alice", "Alice Fixture <alice@example.org>", "alice fixture pass", 512};
inline const pk_user BOB{"bob", "Bob Fixture <bob@example.org>", "bob fixture pass", 512};
inline const pk_user CAROL{"carol", "Carol Fixture <carol@example.org>", "", 384};

// with_pass returns a with "-z <pass phrase of u>" appended (nothing for an
// unprotected key).
inline args with_pass(args a, const pk_user &u) {
  if (*u.pass) {
    a.push_back("-z");
    a.push_back(u.pass);
  }
  return a;
}

// ---------------------------------------------------------------------------
// Byte strings.

inline std::string be16(uint32_t v) {
  return {char(v >> 8 & 0xFF), char(v & 0xFF)};
}
inline std::string be32(uint32_t v) {
  return {char(v >> 24 & 0xFF), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
}
inline uint32_t get_be16(const std::string &s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 8 | uint8_t(s[at + 1]);
}
inline uint32_t get_be32(const std::string &s, size_t at) {
  return get_be16(s, at) << 16 | get_be16(s, at + 2);
}

inline std::string hex_upper(const std::string &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (char c : bytes) {
    s += digits[uint8_t(c) >> 4];
    s += digits[uint8_t(c) & 15];
  }
  return s;
}

// pseudo_bytes returns n bytes from a fixed-seed generator, never 0 when
// nonzero is set (usable as type-2 padding).
inline std::string pseudo_bytes(size_t n, uint32_t seed, bool nonzero = false) {
  std::string s;
  while (s.size() < n) {
    seed = seed * 1664525u + 1013904223u;
    char c = char(seed >> 24);
    if (!nonzero || c != 0) {
      s += c;
    }
  }
  return s;
}

// canonical_text turns local text into the signed form: every LF that is not
// already preceded by CR gets one (an existing CR LF stays one line end);
// with strip_blanks, spaces before each line end and at the very end go.
inline std::string canonical_text(const std::string &text, bool strip_blanks) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (strip_blanks) {
        while (!out.empty() && out.back() == ' ') {
          out.pop_back();
        }
      }
      out += "\r\n";
      if (c == '\r') {
        i++;
      }
      continue;
    }
    out += c;
  }
  if (strip_blanks) {
    while (!out.empty() && out.back() == ' ') {
      out.pop_back();
    }
  }
  return out;
}

// without_cr drops every CR (how text-mode data leaves a message).
inline std::string without_cr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// ---------------------------------------------------------------------------
// Integers, converted by hand between big-endian bytes and the unit arrays of
// the integer module (least significant 16-bit unit first).

inline void int_from_bytes(unit *r, const std::string &be) {
  std::memset(r, 0, sizeof(unit) * MAX_UNIT_PRECISION);
  const size_t n = be.size();
  for (size_t i = 0; i < n && i / 2 < size_t(MAX_UNIT_PRECISION); i++) {
    r[i / 2] = unit(r[i / 2] | unit(uint8_t(be[n - 1 - i])) << (8 * (i % 2)));
  }
}

// int_to_bytes returns the low k bytes of r, most significant first.
inline std::string int_to_bytes(const unit *r, size_t k) {
  std::string s(k, '\0');
  for (size_t i = 0; i < k; i++) {
    s[k - 1 - i] = char(r[i / 2] >> (8 * (i % 2)) & 0xFF);
  }
  return s;
}

inline int int_bit_count(const unit *r) {
  for (int i = MAX_UNIT_PRECISION - 1; i >= 0; i--) {
    if (r[i]) {
      int b = 16;
      while (!(r[i] >> (b - 1) & 1)) {
        b--;
      }
      return i * 16 + b;
    }
  }
  return 0;
}

// mpi_file_form returns the packet form of r: bit count, then the magnitude.
inline std::string mpi_file_form(const unit *r) {
  const int bits = int_bit_count(r);
  return be16(uint32_t(bits)) + int_to_bytes(r, size_t(bits + 7) / 8);
}

// take_mpi reads the packet form at *at into its magnitude bytes (with no
// leading zero byte) and advances *at; false when it runs past the end or
// the bit count does not match the top byte.
inline bool take_mpi(const std::string &s, size_t *at, std::string *magnitude, int *bits_out) {
  if (*at + 2 > s.size()) {
    return false;
  }
  const int bits = int(get_be16(s, *at));
  const size_t len = size_t(bits + 7) / 8;
  if (*at + 2 + len > s.size()) {
    return false;
  }
  *magnitude = s.substr(*at + 2, len);
  *at += 2 + len;
  if (bits_out) {
    *bits_out = bits;
  }
  if (len == 0) {
    return bits == 0;
  }
  const uint8_t top = uint8_t((*magnitude)[0]);
  const int top_bits = bits - int(len - 1) * 8;
  return top >> (top_bits - 1) == 1;
}

// modpow_bytes returns base^exp mod n as exactly k bytes (base given as
// big-endian bytes).
inline std::string modpow_bytes(const std::string &base, const unit *exp, const unit *n, size_t k) {
  mpi_set_precision(MAX_UNIT_PRECISION);
  std::vector<unit> b(MAX_UNIT_PRECISION), r(MAX_UNIT_PRECISION);
  int_from_bytes(b.data(), base);
  EXPECT_EQ(mpi_mod_power(r.data(), b.data(), exp, n), 0);
  std::string out = int_to_bytes(r.data(), k);
  std::fill(b.begin(), b.end(), unit(0));
  std::fill(r.begin(), r.end(), unit(0));
  return out;
}

// ---------------------------------------------------------------------------
// Keys of the fixture users.

struct pk_key {
  std::string user_id;
  std::string modulus;  // magnitude bytes of n
  std::string keyid;    // 8 bytes: the low 64 bits of n, most significant first
  int bits = 0;
  uint32_t created = 0;  // creation timestamp of the key
  size_t k = 0;          // modulus length in bytes
  bool has_secret = false;
  unit n[MAX_UNIT_PRECISION] = {}, e[MAX_UNIT_PRECISION] = {}, d[MAX_UNIT_PRECISION] = {},
       p[MAX_UNIT_PRECISION] = {}, q[MAX_UNIT_PRECISION] = {}, u[MAX_UNIT_PRECISION] = {};
  pk_key() = default;
  pk_key(const pk_key &) = delete;
  pk_key &operator=(const pk_key &) = delete;
  ~pk_key() {
    for (unit *x : {d, p, q, u}) {
      std::memset(x, 0, sizeof(unit) * MAX_UNIT_PRECISION);
    }
  }
  // printed_id is the 8-digit key ID shown in messages.
  std::string printed_id() const { return hex_upper(keyid.substr(4)); }
};

// load_public fills k from the first key packet of the user's public ring,
// parsed by hand.
inline void load_public(const pk_user &who, pk_key *k) {
  const std::vector<raw_packet> pk = split_packets(fixture_ring(who.dir, "pubring.zax"));
  ASSERT_GE(pk.size(), 3u) << who.dir;
  ASSERT_EQ(pk[0].ctb, 0x99);
  ASSERT_EQ(pk[2].ctb, 0xB4);
  k->user_id = pk[2].body;
  ASSERT_EQ(k->user_id, who.user_id);
  const std::string &b = pk[0].body;
  ASSERT_EQ(uint8_t(b[7]), 1) << "RSA";
  k->created = get_be32(b, 1);
  size_t at = 8;
  std::string n, e;
  ASSERT_TRUE(take_mpi(b, &at, &n, &k->bits));
  ASSERT_TRUE(take_mpi(b, &at, &e, nullptr));
  ASSERT_EQ(at, b.size());
  ASSERT_EQ(k->bits, who.bits);
  k->modulus = n;
  k->k = n.size();
  k->keyid = n.substr(n.size() - 8);
  int_from_bytes(k->n, n);
  int_from_bytes(k->e, e);
}

// load_secret fills k with the public and the secret integers; the secret
// key packet is opened with the keyring reader (it is stored encrypted under
// the pass phrase).
inline void load_secret(const pk_user &who, pk_key *k) {
  load_public(who, k);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  const std::vector<raw_packet> sk = split_packets(fixture_ring(who.dir, "secring.zax"));
  ASSERT_FALSE(sk.empty());
  FILE *f = stream_of(sk[0].whole);
  ASSERT_NE(f, nullptr);
  cfb_context ctx;
  uint8_t passkey[PASSPHRASE_KEYSIZE];
  if (*who.pass) {
    hash_passphrase(who.pass, std::strlen(who.pass), passkey);
    cfb_init(&ctx, passkey);
  }
  keyring_read_options opts;
  opts.what = READ_KEY_SECRET;
  opts.cfb = *who.pass ? &ctx : nullptr;
  keyring_record rec;
  const int r = read_keyring_packet(f, opts, &rec);
  std::fclose(f);
  cfb_wipe(&ctx);
  std::memset(passkey, 0, sizeof passkey);
  mpi_set_precision(MAX_UNIT_PRECISION);
  ASSERT_EQ(r, 0);
  ASSERT_EQ(rec.ctb, 0x95);
  ASSERT_EQ(int_to_bytes(rec.key.n, k->k), k->modulus) << "same key in both rings";
  std::memcpy(k->d, rec.key.d, sizeof k->d);
  std::memcpy(k->p, rec.key.p, sizeof k->p);
  std::memcpy(k->q, rec.key.q, sizeof k->q);
  std::memcpy(k->u, rec.key.u, sizeof k->u);
  k->has_secret = true;
}

// rsa_key_of copies k into the key record of the RSA operations (with the
// secret part, prepared, when k has one).
inline void rsa_key_of(const pk_key &k, rsa_key *out) {
  mpi_set_precision(MAX_UNIT_PRECISION);
  std::memcpy(out->n, k.n, sizeof k.n);
  std::memcpy(out->e, k.e, sizeof k.e);
  if (k.has_secret) {
    std::memcpy(out->d, k.d, sizeof k.d);
    std::memcpy(out->p, k.p, sizeof k.p);
    std::memcpy(out->q, k.q, sizeof k.q);
    std::memcpy(out->u, k.u, sizeof k.u);
    rsa_key_prepare(*out);
  }
}

// ---------------------------------------------------------------------------
// Key directories.

// public_ring_of returns the user's public ring as it would stand in another
// user's keyring: the key's trust byte 0 (not an own key) and the user ID's
// trust byte uid_trust (3: completely valid, so no warning and no question).
inline std::string public_ring_of(const pk_user &who, uint8_t uid_trust = 0x03) {
  std::string out;
  uint8_t prev = 0;
  for (const raw_packet &p : split_packets(fixture_ring(who.dir, "pubring.zax"))) {
    if (p.ctb == 0xB0 && prev == 0x99) {
      out += std::string("\xB0\x01\x00", 3);
    } else if (p.ctb == 0xB0 && prev == 0xB4) {
      out += std::string("\xB0\x01", 2) + char(uid_trust);
    } else {
      out += p.whole;
    }
    prev = p.ctb;
  }
  return out;
}

// give_keys makes box the key directory of own: own secret and public rings
// first, then the public keys of the others (user-ID trust uid_trust) and the
// secret keys of more_secret, and a random seed file, so that no keystrokes
// are needed for session keys.
inline void give_keys(const e2e_sandbox &box, const pk_user &own,
                      const std::vector<const pk_user *> &others,
                      const std::vector<const pk_user *> &more_secret = {},
                      uint8_t uid_trust = 0x03) {
  std::string pub = fixture_ring(own.dir, "pubring.zax");
  std::string sec = fixture_ring(own.dir, "secring.zax");
  ASSERT_FALSE(pub.empty());
  ASSERT_FALSE(sec.empty());
  for (const pk_user *o : others) {
    pub += public_ring_of(*o, uid_trust);
  }
  for (const pk_user *o : more_secret) {
    sec += fixture_ring(o->dir, "secring.zax");
  }
  ASSERT_TRUE(box.write("pubring.zax", pub));
  ASSERT_TRUE(box.write("secring.zax", sec));
  ASSERT_TRUE(box.write("randseed.bin", pseudo_bytes(1560, 4711)));
}

// Report lines of the signature check.
inline std::string good_from(const pk_user &u) {
  return "Good signature from user \"" + std::string(u.user_id) + "\".";
}
inline std::string bad_from(const pk_user &u) {
  return "Bad signature from user \"" + std::string(u.user_id) + "\".";
}
inline const char NO_SECRET_KEY[] = "You do not have the secret key needed to decrypt this file.";
inline const char UNSUPPORTED[] =
    "Unsupported packet format - you need a newer version of ZAX for this file.";

// ---------------------------------------------------------------------------
// Packets as a sequence.

struct pk_packet {
  uint8_t ctb = 0;
  std::string whole, body;
  int type() const { return ctb >> 2 & 0x1F; }
};

// top_packets splits bytes into packets by their length fields; a packet
// without length field (code 3) runs to the end. Stops at a byte that is not
// a CTB or at a packet running past the end (*complete is then false).
inline std::vector<pk_packet> top_packets(const std::string &bytes, bool *complete = nullptr) {
  std::vector<pk_packet> out;
  size_t i = 0;
  bool ok = true;
  while (i < bytes.size()) {
    const uint8_t ctb = uint8_t(bytes[i]);
    if (!(ctb & 0x80)) {
      ok = false;
      break;
    }
    const int code = ctb & 3;
    size_t hdr = 1, len = bytes.size() - i - 1;
    if (code != 3) {
      const size_t ll = code == 0 ? 1 : code == 1 ? 2 : 4;
      if (i + 1 + ll > bytes.size()) {
        ok = false;
        break;
      }
      len = 0;
      for (size_t j = 0; j < ll; j++) {
        len = len << 8 | uint8_t(bytes[i + 1 + j]);
      }
      hdr += ll;
    }
    if (i + hdr + len > bytes.size()) {
      ok = false;
      break;
    }
    out.push_back({ctb, bytes.substr(i, hdr + len), bytes.substr(i + hdr, len)});
    i += hdr + len;
  }
  if (complete) {
    *complete = ok;
  }
  return out;
}

inline int count_of_type(const std::string &bytes, int type) {
  int n = 0;
  for (const pk_packet &p : top_packets(bytes)) {
    n += p.type() == type;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Builders.

// literal_packet: mode, name length, name, four zero bytes, data; the
// shortest length field.
inline std::string literal_packet(char mode, const std::string &name, const std::string &data) {
  const std::string body = std::string(1, mode) + char(name.size()) + name + be32(0) + data;
  if (body.size() < 256) {
    return "\xAC" + std::string(1, char(body.size())) + body;
  }
  if (body.size() < 65536) {
    return "\xAD" + be16(uint32_t(body.size())) + body;
  }
  return "\xAE" + be32(uint32_t(body.size())) + body;
}

inline const uint8_t MD5_DIGEST_INFO[18] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                            0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};

// signature_block: 00 01, FF padding, 00, the MD5 DigestInfo prefix, digest.
inline std::string signature_block(const std::string &digest, size_t k) {
  const std::string tail = std::string(1, '\0') +
                           std::string(reinterpret_cast<const char *>(MD5_DIGEST_INFO), 18) +
                           digest;
  return std::string("\x00\x01", 2) + std::string(k - 2 - tail.size(), '\xFF') + tail;
}

// document_digest: MD5 over the data, the class byte and the timestamp.
inline std::string document_digest(const std::string &data, uint8_t cls, uint32_t ts) {
  return md5_of(data + char(cls) + be32(ts));
}

struct sig_options {
  uint8_t cls = 0x00;
  uint32_t timestamp = 0;  // 0: now
  uint8_t version = 3;
  uint8_t ctb = 0x89;  // 0x88 writes a one-byte length field
};

// signature_packet signs data with the secret key of signer by raising the
// type-1 block to d modulo n, and assembles the packet byte by byte.
inline std::string signature_packet(const pk_key &signer, const std::string &data,
                                    sig_options o = {}) {
  EXPECT_TRUE(signer.has_secret);
  const uint32_t ts = o.timestamp ? o.timestamp : uint32_t(std::time(nullptr));
  const std::string digest = document_digest(data, o.cls, ts);
  const std::string sig =
      modpow_bytes(signature_block(digest, signer.k), signer.d, signer.n, signer.k);
  std::vector<unit> s(MAX_UNIT_PRECISION);
  int_from_bytes(s.data(), sig);
  const std::string body = std::string(1, char(o.version)) + '\x05' + char(o.cls) + be32(ts) +
                           signer.keyid + '\x01' + '\x01' + digest.substr(0, 2) +
                           mpi_file_form(s.data());
  if (o.ctb == 0x88) {
    return "\x88" + std::string(1, char(body.size())) + body;
  }
  return std::string(1, char(o.ctb)) + be16(uint32_t(body.size())) + body;
}

// session_key_data: algorithm 1 (IDEA), the key, its byte sum big-endian.
inline std::string session_key_data(const std::string &key16) {
  uint32_t sum = 0;
  for (char c : key16) {
    sum += uint8_t(c);
  }
  return "\x01" + key16 + be16(sum & 0xFFFF);
}

struct skp_options {
  uint8_t version = 3;
  uint8_t algorithm = 1;
};

// session_key_packet encrypts the session key block for the recipient (type-2
// block, nonzero padding, raised to e modulo n) and assembles the packet.
inline std::string session_key_packet(const pk_key &to, const std::string &key16,
                                      skp_options o = {}) {
  const std::string data = session_key_data(key16);
  const std::string block =
      std::string("\x00\x02", 2) + pseudo_bytes(to.k - 3 - data.size(), 99, true) + '\0' + data;
  const std::string c = modpow_bytes(block, to.e, to.n, to.k);
  std::vector<unit> ci(MAX_UNIT_PRECISION);
  int_from_bytes(ci.data(), c);
  const std::string body =
      std::string(1, char(o.version)) + to.keyid + char(o.algorithm) + mpi_file_form(ci.data());
  if (body.size() < 256) {
    return "\x84" + std::string(1, char(body.size())) + body;
  }
  return "\x85" + be16(uint32_t(body.size())) + body;
}

// cke_packet enciphers the check block (prefix, then its bytes 6 and 7) and,
// after a resynchronisation, the inner data with IDEA CFB under key16.
inline std::string cke_packet(const std::string &key16, const std::string &prefix8,
                              const std::string &inner) {
  cfb_context ctx;
  cfb_init(&ctx, reinterpret_cast<const uint8_t *>(key16.data()));
  std::string check = prefix8 + prefix8.substr(6, 2);
  std::string data = inner;
  cfb_encrypt(&ctx, reinterpret_cast<uint8_t *>(check.data()),
              reinterpret_cast<uint8_t *>(check.data()), check.size());
  cfb_resync(&ctx);
  cfb_encrypt(&ctx, reinterpret_cast<uint8_t *>(data.data()),
              reinterpret_cast<uint8_t *>(data.data()), data.size());
  cfb_wipe(&ctx);
  return "\xA6" + be32(uint32_t(check.size() + data.size())) + check + data;
}

// raw_deflate / raw_inflate: deflate without zlib wrapper, 8 KB window.
inline std::string raw_deflate(const std::string &in) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 5, Z_DEFLATED, -13, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, uLong(in.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
  zs.avail_in = uInt(in.size());
  zs.next_out = reinterpret_cast<Bytef *>(out.data());
  zs.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

inline bool raw_inflate(const std::string &in, std::string *out) {
  z_stream zs{};
  if (inflateInit2(&zs, -13) != Z_OK) {
    return false;
  }
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
  zs.avail_in = uInt(in.size());
  int r = Z_OK;
  char buf[4096];
  out->clear();
  while (r == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef *>(buf);
    zs.avail_out = sizeof buf;
    r = inflate(&zs, Z_NO_FLUSH);
    out->append(buf, sizeof buf - zs.avail_out);
    if (r == Z_BUF_ERROR && zs.avail_in == 0) {
      break;
    }
  }
  inflateEnd(&zs);
  return r == Z_STREAM_END;
}

// compressed_packet: CTB 0xA3 (no length field), algorithm 1, raw deflate.
inline std::string compressed_packet(const std::string &inner) {
  return std::string("\xA3\x01", 2) + raw_deflate(inner);
}

// ---------------------------------------------------------------------------
// Parsers and checks.

struct sig_fields {
  uint8_t version = 0, material = 0, cls = 0, pk_alg = 0, md_alg = 0;
  uint32_t timestamp = 0;
  std::string keyid, check, sig;  // sig: magnitude bytes of the signature integer
  int sig_bits = 0;
};

// parse_signature checks the framing of a signature packet as written (CTB
// 0x89, two-byte length 21 + m, hashed material of 5 bytes, integer ending
// the packet) and returns its fields.
inline ::testing::AssertionResult parse_signature(const std::string &whole, sig_fields *f) {
  if (whole.size() < 3 || uint8_t(whole[0]) != 0x89) {
    return ::testing::AssertionFailure() << "CTB " << (whole.empty() ? -1 : uint8_t(whole[0]));
  }
  const size_t len = get_be16(whole, 1);
  if (len + 3 != whole.size()) {
    return ::testing::AssertionFailure() << "length field " << len << " for " << whole.size() - 3;
  }
  const std::string b = whole.substr(3);
  if (b.size() < 21) {
    return ::testing::AssertionFailure() << "short body";
  }
  f->version = uint8_t(b[0]);
  f->material = uint8_t(b[1]);
  f->cls = uint8_t(b[2]);
  f->timestamp = get_be32(b, 3);
  f->keyid = b.substr(7, 8);
  f->pk_alg = uint8_t(b[15]);
  f->md_alg = uint8_t(b[16]);
  f->check = b.substr(17, 2);
  size_t at = 19;
  if (!take_mpi(b, &at, &f->sig, &f->sig_bits)) {
    return ::testing::AssertionFailure() << "bad signature integer";
  }
  if (at != b.size()) {
    return ::testing::AssertionFailure() << "integer does not end the packet";
  }
  if (len != 21 + f->sig.size()) {
    return ::testing::AssertionFailure() << "length " << len << " is not 21 + " << f->sig.size();
  }
  return ::testing::AssertionSuccess();
}

// check_signature parses the packet and checks every field and the RSA
// signature over data: version 3, material 5, the class, a timestamp within
// [not_before, not_after], the signer's key ID, algorithms 1 and 1, the check
// bytes, and sig^e mod n equal to the type-1 block of the digest.
inline ::testing::AssertionResult check_signature(const std::string &whole, const pk_key &signer,
                                                  const std::string &data, uint8_t cls,
                                                  uint32_t not_before, uint32_t not_after) {
  sig_fields f;
  ::testing::AssertionResult r = parse_signature(whole, &f);
  if (!r) {
    return r;
  }
  if (f.version != 3 || f.material != 5 || f.cls != cls || f.pk_alg != 1 || f.md_alg != 1) {
    return ::testing::AssertionFailure()
           << "version " << int(f.version) << " material " << int(f.material) << " class "
           << int(f.cls) << " algorithms " << int(f.pk_alg) << "," << int(f.md_alg);
  }
  if (f.timestamp < not_before || f.timestamp > not_after) {
    return ::testing::AssertionFailure()
           << "timestamp " << f.timestamp << " not in [" << not_before << ", " << not_after << "]";
  }
  if (f.keyid != signer.keyid) {
    return ::testing::AssertionFailure()
           << "key ID " << hex_upper(f.keyid) << " instead of " << hex_upper(signer.keyid);
  }
  const std::string digest = document_digest(data, cls, f.timestamp);
  if (f.check != digest.substr(0, 2)) {
    return ::testing::AssertionFailure() << "check bytes " << hex_upper(f.check) << " instead of "
                                         << hex_upper(digest.substr(0, 2));
  }
  if (f.sig.size() > signer.k) {
    return ::testing::AssertionFailure() << "signature longer than the modulus";
  }
  const std::string block = modpow_bytes(f.sig, signer.e, signer.n, signer.k);
  if (block != signature_block(digest, signer.k)) {
    return ::testing::AssertionFailure() << "sig^e mod n is " << hex_upper(block);
  }
  return ::testing::AssertionSuccess();
}

// open_session_key decrypts a session-key packet with the recipient's secret
// key by hand (c^d mod n), checks the type-2 block, the algorithm byte and
// the checksum, and returns the 16-byte key.
inline ::testing::AssertionResult open_session_key(const pk_packet &p, const pk_key &me,
                                                   std::string *key16) {
  const std::string &b = p.body;
  if (p.type() != 1 || b.size() < 12) {
    return ::testing::AssertionFailure() << "not a session-key packet";
  }
  if (uint8_t(b[0]) != 3 || b.substr(1, 8) != me.keyid || uint8_t(b[9]) != 1) {
    return ::testing::AssertionFailure()
           << "version " << int(uint8_t(b[0])) << " key ID " << hex_upper(b.substr(1, 8))
           << " algorithm " << int(uint8_t(b[9]));
  }
  size_t at = 10;
  std::string c;
  if (!take_mpi(b, &at, &c, nullptr) || at != b.size()) {
    return ::testing::AssertionFailure() << "bad encrypted integer";
  }
  if (p.body.size() != 12 + c.size()) {
    return ::testing::AssertionFailure() << "length " << p.body.size() << " is not 12 + m";
  }
  const std::string block = modpow_bytes(c, me.d, me.n, me.k);
  if (block[0] != 0 || block[1] != 2) {
    return ::testing::AssertionFailure() << "not a type-2 block";
  }
  const size_t sep = block.find('\0', 2);
  if (sep == std::string::npos || sep < 3) {
    return ::testing::AssertionFailure() << "no padding or separator";
  }
  const std::string data = block.substr(sep + 1);
  if (data.size() != 19 || data[0] != 1) {
    return ::testing::AssertionFailure() << "session key data of " << data.size() << " bytes";
  }
  if (session_key_data(data.substr(1, 16)) != data) {
    return ::testing::AssertionFailure() << "checksum";
  }
  *key16 = data.substr(1, 16);
  return ::testing::AssertionSuccess();
}

// decipher_cke checks the CTB and length of a conventionally encrypted data
// packet, deciphers it with key16, checks the repeated check bytes and
// returns the inner data.
inline ::testing::AssertionResult decipher_cke(const pk_packet &p, const std::string &key16,
                                               std::string *inner) {
  if (p.ctb != 0xA6 || p.whole.size() != p.body.size() + 5 || p.body.size() < 10) {
    return ::testing::AssertionFailure() << "CTB " << int(p.ctb) << " or length";
  }
  cfb_context ctx;
  cfb_init(&ctx, reinterpret_cast<const uint8_t *>(key16.data()));
  std::string check = p.body.substr(0, 10), data = p.body.substr(10);
  cfb_decrypt(&ctx, reinterpret_cast<uint8_t *>(check.data()),
              reinterpret_cast<uint8_t *>(check.data()), 10);
  cfb_resync(&ctx);
  cfb_decrypt(&ctx, reinterpret_cast<uint8_t *>(data.data()),
              reinterpret_cast<uint8_t *>(data.data()), data.size());
  cfb_wipe(&ctx);
  if (check[8] != check[6] || check[9] != check[7]) {
    return ::testing::AssertionFailure() << "check bytes do not repeat";
  }
  *inner = data;
  return ::testing::AssertionSuccess();
}

struct literal_fields {
  char mode = 0;
  std::string name, data;
};

// parse_literal checks a type-11 packet (timestamp zero) and returns its
// fields.
inline ::testing::AssertionResult parse_literal(const pk_packet &p, literal_fields *l) {
  if (p.type() != 11 || p.body.size() < 6) {
    return ::testing::AssertionFailure() << "not a literal packet: CTB " << int(p.ctb);
  }
  l->mode = p.body[0];
  const size_t nl = uint8_t(p.body[1]);
  if (p.body.size() < 6 + nl || get_be32(p.body, 2 + nl) != 0) {
    return ::testing::AssertionFailure() << "name or timestamp";
  }
  l->name = p.body.substr(2, nl);
  l->data = p.body.substr(6 + nl);
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// ASCII armor, read by hand.

inline int radix64_value(char c) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t i = alphabet.find(c);
  return i == std::string::npos ? -1 : int(i);
}

inline bool radix64_decode_line(const std::string &line, std::string *out) {
  if (line.size() % 4) {
    return false;
  }
  for (size_t i = 0; i < line.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; j++) {
      if (line[i + j] == '=' && j >= 2) {
        v[j] = 0;
        pad++;
      } else if ((v[j] = radix64_value(line[i + j])) < 0 || pad) {
        return false;
      }
    }
    const uint32_t w = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | v[3];
    *out += char(w >> 16);
    if (pad < 2) {
      *out += char(w >> 8 & 0xFF);
    }
    if (pad < 1) {
      *out += char(w & 0xFF);
    }
  }
  return true;
}

inline uint32_t crc24_of(const std::string &data) {
  uint32_t crc = 0xB704CE;
  for (char c : data) {
    crc ^= uint32_t(uint8_t(c)) << 16;
    for (int i = 0; i < 8; i++) {
      crc <<= 1;
      if (crc & 0x1000000) {
        crc ^= 0x1864CFB;
      }
    }
  }
  return crc & 0xFFFFFF;
}

// armor_block returns the decoded bytes of the first block named name in
// text ("-----BEGIN ZAX <name>-----"), after checking its END line and its
// CRC-24; *headers receives the header lines.
inline ::testing::AssertionResult armor_block(const std::string &text, const std::string &name,
                                              std::string *data,
                                              std::vector<std::string> *headers = nullptr) {
  const std::string begin = "-----BEGIN ZAX " + name + "-----\n";
  size_t at = text.find(begin);
  if (at == std::string::npos) {
    return ::testing::AssertionFailure() << "no " << begin;
  }
  at += begin.size();
  std::vector<std::string> lines;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) {
      nl = text.size();
    }
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
    if (lines.back().rfind("-----END ZAX ", 0) == 0) {
      break;
    }
  }
  size_t i = 0;
  for (; i < lines.size() && !lines[i].empty(); i++) {
    if (headers) {
      headers->push_back(lines[i]);
    }
  }
  data->clear();
  std::string sum;
  for (i++; i < lines.size(); i++) {
    if (lines[i].rfind("=", 0) == 0) {
      if (!radix64_decode_line(lines[i].substr(1), &sum) || sum.size() != 3) {
        return ::testing::AssertionFailure() << "checksum line " << lines[i];
      }
      continue;
    }
    if (lines[i].rfind("-----END ZAX ", 0) == 0) {
      if (lines[i] != "-----END ZAX " + name + "-----") {
        return ::testing::AssertionFailure() << "END line " << lines[i];
      }
      const uint32_t want = sum.size() == 3 ? (get_be16(sum, 0) << 8 | uint8_t(sum[2])) : ~0u;
      if (want != crc24_of(*data)) {
        return ::testing::AssertionFailure() << "CRC-24 differs";
      }
      return ::testing::AssertionSuccess();
    }
    if (!radix64_decode_line(lines[i], data)) {
      return ::testing::AssertionFailure() << "bad data line " << lines[i];
    }
  }
  return ::testing::AssertionFailure() << "no END line";
}

// armor_message wraps bytes in a single-part MESSAGE block: BEGIN line, an
// empty line, radix-64 lines of 48 bytes, the CRC-24 line and the END line.
inline std::string armor_message(const std::string &bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto encode = [](const std::string &in) {
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
      const size_t n = std::min<size_t>(3, in.size() - i);
      uint32_t w = 0;
      for (size_t j = 0; j < 3; j++) {
        w = w << 8 | (j < n ? uint8_t(in[i + j]) : 0);
      }
      for (size_t j = 0; j < 4; j++) {
        out += j <= n ? alphabet[w >> (18 - 6 * j) & 63] : '=';
      }
    }
    return out;
  };
  std::string text = "-----BEGIN ZAX MESSAGE-----\n\n";
  for (size_t i = 0; i < bytes.size(); i += 48) {
    text += encode(bytes.substr(i, 48)) + "\n";
  }
  const uint32_t crc = crc24_of(bytes);
  text += "=" + encode(std::string{char(crc >> 16), char(crc >> 8 & 0xFF), char(crc & 0xFF)}) +
          "\n-----END ZAX MESSAGE-----\n";
  return text;
}
