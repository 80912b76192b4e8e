// Radix-64 encoding and decoding of armor lines, and the CRC-24 of armor blocks.
#include <array>
#include <cstring>

#include "armor/armor.h"

namespace {

constexpr char kRadix64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Entry i is the register after byte i has gone through eight shift-and-reduce steps. Bits above
// 23 pile up during the shifts but never affect the test of bit 23, so one mask at the end is
// enough.
constexpr std::array<uint32_t, 256> make_crc24_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i << 16;
    for (int k = 0; k < 8; k++) {
      c = (c & 0x800000) ? (c << 1) ^ CRC24_POLY : c << 1;
    }
    t[i] = c & CRC24_MASK;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrc24Table = make_crc24_table();

// radix64_value returns the 6-bit value of an alphabet character, or -1.
int radix64_value(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

}  // namespace

// Passing an earlier result as crc continues the checksum over the next piece of data; a len of 0
// hands crc back.
uint32_t crc24_update(uint32_t crc, const uint8_t *buf, size_t len) {
  for (size_t i = 0; i < len; i++) {
    crc = ((crc << 8) ^ kCrc24Table[((crc >> 16) ^ buf[i]) & 0xFF]) & CRC24_MASK;
  }
  return crc;
}

// Each group of up to three bytes becomes four characters, so out needs room for 4 * ceil(len / 3)
// + 1 with the terminator. The single byte 0x41 gives v = 0x410000 and "QQ==".
size_t radix64_encode(char *out, const uint8_t *in, size_t len) {
  size_t o = 0;
  for (size_t i = 0; i < len; i += 3) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (i + 1 < len) {
      v |= uint32_t{in[i + 1]} << 8;
    }
    if (i + 2 < len) {
      v |= in[i + 2];
    }
    out[o++] = kRadix64[(v >> 18) & 0x3F];
    out[o++] = kRadix64[(v >> 12) & 0x3F];
    out[o++] = i + 1 < len ? kRadix64[(v >> 6) & 0x3F] : '=';
    out[o++] = i + 2 < len ? kRadix64[v & 0x3F] : '=';
  }
  out[o] = 0;
  return o;
}

// *out_len is set only on success; after a failure out may already hold bytes of earlier groups.
int radix64_decode(const char *text, uint8_t *out, size_t *out_len) {
  size_t n = 0;
  const char *p = text;
  while (*p) {
    int a = radix64_value(p[0]);
    // A character is read only once the one before it is known to be non-zero, which keeps a short
    // last group from being read past its terminator.
    int b = a < 0 ? -1 : radix64_value(p[1]);
    if (b < 0 || !p[2] || !p[3]) {
      return -1;
    }
    if (p[2] == '=') {
      // The low four bits of b belong to no output byte and must be zero. Padding must end the
      // text, either plain or with '=' in its quoted-printable form "=3D".
      if ((b & 0x0F) != 0 || (std::strcmp(p + 2, "==") != 0 && std::strcmp(p + 2, "=3D=3D") != 0)) {
        return -1;
      }
      out[n++] = uint8_t(a << 2 | b >> 4);
      break;
    }
    int c = radix64_value(p[2]);
    if (c < 0) {
      return -1;
    }
    if (p[3] == '=') {
      if ((c & 0x03) != 0 || (std::strcmp(p + 3, "=") != 0 && std::strcmp(p + 3, "=3D") != 0)) {
        return -1;
      }
      out[n++] = uint8_t(a << 2 | b >> 4);
      out[n++] = uint8_t(b << 4 | c >> 2);
      break;
    }
    int e = radix64_value(p[3]);
    if (e < 0) {
      return -1;
    }
    out[n++] = uint8_t(a << 2 | b >> 4);
    out[n++] = uint8_t(b << 4 | c >> 2);
    out[n++] = uint8_t(c << 6 | e);
    p += 4;
  }
  *out_len = n;
  return 0;
}
