// Hand-built keyring fixtures for the key tests: small RSA keys (two
// 128-bit primes each, computed outside this program) and byte-level
// builders for key, user ID, trust and signature packets that do not use the
// record writers under test.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "crypto/idea.h"
#include "crypto/mpi.h"
#include "support/streams.h"

struct test_key {
  const char *n, *e, *d, *p, *q, *u;  // big-endian hexadecimal
};

inline const test_key KEY_ALICE = {
    "b2a8df8649edadc2e8fffd9573d312c512c4f533307b8840606f8c1f2215430b",
    "11",
    "a8267805eb3a0cf3ae1e1bd7f48a6c03321c6b8c818e782b39b8fd3f9eab6a9",
    "c31b6c99d42171f2db204e9a71ead8cf",
    "ea6b565412b2b69f97fab07117944905",
    "69c6b437f61effc8e6377b578b130a07"};  // 256 bits, key ID 2215430B
inline const test_key KEY_BOB = {"654c06fee522b0447a0097079ee092cafff12b2059a7e1cc6ac3e2ba30fd1723",
                                 "11",
                                 "2fab4e961179bc5c75a5ecb84ac408d766a2dd5c67dcc3bfdb812bad70f3cab1",
                                 "8a3403966935e246a715ff6c75e8d457",
                                 "bba3112593bcdf8e113b667d2b0e3415",
                                 "1b3cd30eae75ecae1f13d70deae0fdd0"};  // 255 bits, key ID 30FD1723
inline const test_key KEY_CAROL = {
    "925088f8701c739a1e2dbed01c106a898ef1ad3b07907ca06a2bcc7425ddf723",
    "11",
    "89b5359e87a24eaf2b76593c56a609e97314aadf02d33d0369e3df70985829f1",
    "b0bca4b6e65ba15224622495ea2c046b",
    "d3ef12f72e346a7aa5478a7699d44629",
    "1dd1afa1cd27d044732f895bac0dd087"};  // 256 bits, key ID 25DDF723
inline const test_key KEY_DAVE = {
    "87e69f8d8b4ef1f38c191004c5808d88a5389f552a72bfb453908a750afae00f",
    "17",
    "295c735799b3da5540e63c87047509aeb5920755f634971df891bdb0ed08421f",
    "b5270efe8e7044d3d1316fe585048e4b",
    "c00d2f17979ed37e08803d9356920acd",
    "672beba3f8463625579dd8a278701729"};  // 256 bits, key ID 0AFAE00F
inline const test_key KEY_EVE = {"a95d8455d1b58c45fbc940c9472c6dbbb9462a3de10d44128a22bec857ed8563",
                                 "11",
                                 "778d4e5ab225cc6da2ac2dbb414c89b086e854b0048f8394e9010d209999a651",
                                 "b42888f60561ae0e03bfec01f5b5555d",
                                 "f0a9d3f92a8af0f191a15582ddf3d9bf",
                                 "987b0bcfe744ddb1e2fb4ff183f9a9de"};  // 256 bits, key ID 57ED8563

// Fingerprint of KEY_ALICE (MD5 of the magnitudes of n and e).
inline const char ALICE_FINGERPRINT[] = "910423A3E1D977C7E3C993CF781A944B";

inline std::string from_hex(std::string hex) {
  if (hex.size() % 2) {
    hex = "0" + hex;
  }
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    out.push_back(char(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  }
  return out;
}

inline std::string be16(uint16_t v) {
  return {char(v >> 8), char(v)};
}
inline std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// File form of an integer given in hex: bit count, then the magnitude.
inline std::string mpi_file(const char *hex) {
  std::string mag = from_hex(hex);
  while (!mag.empty() && mag[0] == 0) {
    mag.erase(0, 1);
  }
  int bits = 0;
  if (!mag.empty()) {
    int top = uint8_t(mag[0]), tb = 0;
    while (top) {
      tb++;
      top >>= 1;
    }
    bits = int(mag.size() - 1) * 8 + tb;
  }
  return be16(uint16_t(bits)) + mag;
}

inline uint16_t sum16(const std::string &s) {
  uint32_t sum = 0;
  for (char c : s) {
    sum += uint8_t(c);
  }
  return uint16_t(sum);
}

// A packet with the given CTB; the length field width follows its low bits.
inline std::string packet(uint8_t ctb, const std::string &body) {
  std::string out(1, char(ctb));
  switch (ctb & 3) {
    case 0:
      out += char(body.size());
      break;
    case 1:
      out += be16(uint16_t(body.size()));
      break;
    default:
      out += be32(uint32_t(body.size()));
  }
  return out + body;
}

inline std::string pub_body(const test_key &k, uint32_t created, uint16_t validity,
                            uint8_t version = 3) {
  return std::string(1, char(version)) + be32(created) + be16(validity) + "\x01" + mpi_file(k.n) +
         mpi_file(k.e);
}

inline std::string pub_key(const test_key &k, uint32_t created = 0x60000000, uint16_t validity = 0,
                           uint8_t version = 3) {
  return packet(0x99, pub_body(k, created, validity, version));
}

// A secret key packet; with passkey the components are encrypted (IDEA CFB,
// resynchronised before each magnitude) behind the 8-byte prefix.
inline std::string sec_key(const test_key &k, uint32_t created = 0x60000000, uint16_t validity = 0,
                           const uint8_t *passkey = nullptr, const char *prefix = "PREFIX!!",
                           uint8_t cipher_byte = 0xFF) {
  std::string body = pub_body(k, created, validity);
  cfb_context ctx;
  if (passkey) {
    cfb_init(&ctx, passkey);
  }
  body += char(cipher_byte != 0xFF ? cipher_byte : passkey ? 1 : 0);
  if (passkey) {
    uint8_t pre[8];
    std::memcpy(pre, prefix, 8);
    cfb_encrypt(&ctx, pre, pre, 8);
    body.append(reinterpret_cast<char *>(pre), 8);
  }
  uint16_t sum = 0;
  for (const char *x : {k.d, k.p, k.q, k.u}) {
    std::string m = mpi_file(x);
    sum = uint16_t(sum + sum16(m));
    if (passkey) {
      cfb_resync(&ctx);
      cfb_encrypt(&ctx, reinterpret_cast<uint8_t *>(&m[2]), reinterpret_cast<uint8_t *>(&m[2]),
                  m.size() - 2);
    }
    body += m;
  }
  body += be16(sum);
  if (passkey) {
    cfb_wipe(&ctx);
  }
  return packet(0x95, body);
}

inline std::string user_id(const std::string &text) {
  return packet(0xB4, text);
}
inline std::string trust(uint8_t t) {
  return packet(0xB0, std::string(1, char(t)));
}

// The 8-byte key ID of a test key: the last 8 bytes of n.
inline std::string keyid8(const test_key &k) {
  std::string n = from_hex(k.n);
  return n.substr(n.size() - 8);
}

// A key signature packet of class cls by the key with ID signer.
inline std::string signature(uint8_t cls, const std::string &signer, uint32_t ts = 0x60000100,
                             uint8_t version = 3) {
  std::string body = std::string(1, char(version)) + "\x05" + char(cls) + be32(ts) + signer +
                     "\x01\x01\x12\x34" + mpi_file("0123456789abcdef");
  return packet(0x89, body);
}

// Sets x (MAX_UNIT_PRECISION units, least significant first) from hex.
inline void to_units(unit *x, const char *hex) {
  std::memset(x, 0, sizeof(unit) * MAX_UNIT_PRECISION);
  std::string b = from_hex(hex);
  for (size_t i = 0; i < b.size(); i++) {
    size_t pos = b.size() - 1 - i;  // byte i from the bottom
    x[i / 2] = unit(x[i / 2] | unit(uint8_t(b[pos])) << (8 * (i % 2)));
  }
}

// True when x, read at the current working precision, holds the value of
// hex (units above the working precision are not part of x).
inline bool units_equal_hex(const unit *x, const char *hex) {
  unit y[MAX_UNIT_PRECISION];
  to_units(y, hex);
  for (int i = 0; i < MAX_UNIT_PRECISION; i++) {
    if (i < working_precision ? x[i] != y[i] : y[i] != 0) {
      return false;
    }
  }
  return true;
}

// A private temporary directory removed at the end of the test.
struct temp_dir {
  std::string path;
  temp_dir() : path(make_temp_dir("zaxkeys")) {}
  ~temp_dir() {
    if (!remove_tree(path)) {
      std::fprintf(stderr, "could not remove %s\n", path.c_str());
    }
  }
  std::string file(const std::string &name, const std::string &bytes) const {
    std::string p = path + "/" + name;
    FILE *f = std::fopen(p.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p;
  }
};

// Captures everything printed on the message stream while it lives.
struct message_capture {
  FILE *f = std::tmpfile();
  FILE *saved = run_state.message_stream;
  message_capture() { run_state.message_stream = f; }
  ~message_capture() {
    run_state.message_stream = saved;
    std::fclose(f);
  }
  std::string text() { return stream_text(f); }
};
