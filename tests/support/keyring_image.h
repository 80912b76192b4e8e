// Test helpers for keyring images held as bytes: the fixture keyrings under
// tests/fixtures/, a packet splitter, MD5 of a string, and the public
// integers n and e of a key packet.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/md5.h"
#include "crypto/mpi.h"
#include "packet/integers.h"
#include "support/e2e.h"

// The bytes of tests/fixtures/<user>/<ring> ("" when it cannot be read).
inline std::string fixture_ring(const std::string &user, const std::string &ring) {
  return e2e_read_file(std::string(ZAX_SOURCE_DIR) + "/tests/fixtures/" + user + "/" + ring);
}

// One packet of a keyring image: its CTB, the whole packet and its body.
struct raw_packet {
  uint8_t ctb;
  std::string whole, body;
};

// The packets of an image, split by their length fields; a packet that runs
// past the end (and all after it) is left out.
inline std::vector<raw_packet> split_packets(const std::string &bytes) {
  std::vector<raw_packet> out;
  size_t i = 0;
  while (i < bytes.size()) {
    uint8_t ctb = uint8_t(bytes[i]);
    size_t lenlen = (ctb & 3) == 0 ? 1 : (ctb & 3) == 1 ? 2 : 4;
    if (i + 1 + lenlen > bytes.size()) {
      break;
    }
    size_t len = 0;
    for (size_t j = 0; j < lenlen; j++) {
      len = len << 8 | uint8_t(bytes[i + 1 + j]);
    }
    size_t hdr = 1 + lenlen;
    if (i + hdr + len > bytes.size()) {
      break;
    }
    out.push_back({ctb, bytes.substr(i, hdr + len), bytes.substr(i + hdr, len)});
    i += hdr + len;
  }
  return out;
}

// The trust byte of the trust packet right after the first packet of ring
// equal to whole (-1 when there is none).
inline int trust_after(const std::string &ring, const std::string &whole) {
  const std::vector<raw_packet> pk = split_packets(ring);
  for (size_t i = 0; i + 1 < pk.size(); i++) {
    if (pk[i].whole == whole && pk[i + 1].ctb == 0xB0) {
      return uint8_t(pk[i + 1].body[0]);
    }
  }
  return -1;
}

// The ring with every trust byte set to zero.
inline std::string without_trust(const std::string &ring) {
  std::string out;
  for (const raw_packet &p : split_packets(ring)) {
    out += p.ctb == 0xB0 ? std::string("\xB0\x01\x00", 3) : p.whole;
  }
  return out;
}

// ring_reads_to_end tells whether the packets of a keyring image, each
// beginning with a CTB, cover it exactly (a truncated or torn ring does not).
inline bool ring_reads_to_end(const std::string &ring) {
  size_t total = 0;
  for (const raw_packet &p : split_packets(ring)) {
    if (!(p.ctb & 0x80)) {
      return false;
    }
    total += p.whole.size();
  }
  return total == ring.size() && !ring.empty();
}

// The 16-byte MD5 digest of data.
inline std::string md5_of(const std::string &data) {
  md5_context c;
  md5_init(&c);
  md5_update(&c, reinterpret_cast<const uint8_t *>(data.data()), uint32_t(data.size()));
  uint8_t dg[16];
  md5_final(dg, &c);
  return std::string(reinterpret_cast<char *>(dg), 16);
}

// n and e from the body of a public or secret key packet (they follow the
// version, time stamp, validity and algorithm bytes).
inline void key_integers(const std::string &body, unit *n, unit *e) {
  mpi_set_precision(MAX_UNIT_PRECISION);
  mpi_wipe(n);
  mpi_wipe(e);
  ASSERT_GE(body.size(), 8u + 2u);
  const uint8_t *b = reinterpret_cast<const uint8_t *>(body.data()) + 8;
  ASSERT_GE(mpi_from_external(n, b), 0);
  ASSERT_GE(mpi_from_external(e, b + 2 + (load_be16(b) + 7) / 8), 0);
}
