// Test helpers that make real key signatures with the fixture keys under
// tests/fixtures/: the secret key of a fixture user, and certifications,
// revocations and compromise certificates made with it over given bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/idea.h"
#include "crypto/passphrase.h"
#include "crypto/rsa.h"
#include "keys/keyring.h"
#include "packet/integers.h"
#include "support/keyring_image.h"

// The fixture users' pass phrases (test data; carol's key is unprotected).
inline const char *fixture_passphrase(const std::string &user) {
  return user == "alice" ? "alice fixture pass" : user == "bob" ? "bob fixture pass" : nullptr;
}

// Loads the secret key of a fixture user into key (secret part prepared).
inline void load_fixture_secret(const std::string &user, rsa_key &key) {
  const std::string sec = fixture_ring(user, "secring.zax");
  FILE *f = fmemopen(const_cast<char *>(sec.data()), sec.size(), "rb");
  ASSERT_NE(f, nullptr);
  cfb_context ctx;
  const char *pass = fixture_passphrase(user);
  if (pass) {
    uint8_t pk[PASSPHRASE_KEYSIZE];
    hash_passphrase(pass, std::strlen(pass), pk);
    cfb_init(&ctx, pk);
  }
  keyring_record rec;
  int r = read_keyring_packet(f, {READ_KEY_SECRET, pass ? &ctx : nullptr}, &rec);
  std::fclose(f);
  if (pass) {
    cfb_wipe(&ctx);
  }
  ASSERT_EQ(r, 0);
  rsa_key_copy(key, rec.key);
}

// The first packet of a fixture public ring: the user's key packet.
inline std::string fixture_key_packet(const std::string &user) {
  return split_packets(fixture_ring(user, "pubring.zax")).at(0).whole;
}

// A signature packet of class cls made with signer over key_packet followed
// by uid_text (left out for class 0x20), dated ts.
inline std::string make_key_signature(uint8_t cls, const rsa_key &signer,
                                      const std::string &key_packet, const std::string &uid_text,
                                      uint32_t ts) {
  std::string material = key_packet + (cls == 0x20 ? std::string() : uid_text);
  material += char(cls);
  material += std::string{char(ts >> 24), char(ts >> 16), char(ts >> 8), char(ts)};
  const std::string digest = md5_of(material);
  const int saved = mpi_set_precision(MAX_UNIT_PRECISION);
  mpi_set_precision((mpi_bits(signer.n) + 15) / 16);
  unit s[MAX_UNIT_PRECISION];
  int r = rsa_private_encrypt(s, reinterpret_cast<const uint8_t *>(digest.data()), 16, signer);
  uint8_t ext[2 + MAX_BYTE_PRECISION];
  const int mag = mpi_to_external(ext, s);
  uint8_t id[8];
  keyid_from_modulus(id, signer.n);
  mpi_set_precision(saved);
  EXPECT_EQ(r, 0);
  std::string body = std::string("\x03\x05", 2) + char(cls) + material.substr(material.size() - 4);
  body += std::string(reinterpret_cast<char *>(id), 8) + "\x01\x01" + digest.substr(0, 2);
  body += std::string(reinterpret_cast<char *>(ext), size_t(2 + mag));
  return std::string(1, char(0x89)) + char(body.size() >> 8) + char(body.size()) + body;
}
