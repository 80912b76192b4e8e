// Packet framing: CTB, length fields, version byte, checksums, byte order.
#include "packet/packet.h"

#include "base/settings.h"
#include "base/translate.h"

// Reads and writes the framing in front of packet bodies and checks the bytes that identify a
// format. The low two bits of a CTB choose the width of the length field, so a reader passes the
// CTB it has just consumed to read_packet_length with the stream right behind it. The two format
// checks share one message and return 1 on a mismatch, leaving it to the caller to stop.
const char UNSUPPORTED_FORMAT_MSG[] =
    "\n\aUnsupported packet format - you need a newer version of ZAX for this file.\n";

uint8_t version_byte() {
  return settings.legal_kludge ? VERSION_BYTE_NEW : VERSION_BYTE_OLD;
}

bool is_legal_ctb(uint8_t c) {
  if (!(c & CTB_DESIGNATOR)) {
    return false;
  }
  switch (ctb_type(c)) {
    case CTB_PK_ENCRYPTED:
    case CTB_SIGNATURE:
    case CTB_SECRET_KEY:
    case CTB_PUBLIC_KEY:
    case CTB_COMPRESSED:
    case CTB_CKE:
    case CTB_LITERAL10:
    case CTB_LITERAL:
      return true;
    default:
      return false;
  }
}

int64_t read_packet_length(uint8_t ctb, FILE *f) {
  static const int widths[4] = {1, 2, 4, 0};
  int w = widths[ctb_llen(ctb)];
  if (w == 0) {
    return -1;
  }
  uint32_t len = 0;
  for (int i = 0; i < w; i++) {
    int c = std::getc(f);
    if (c == EOF) {
      return -2;
    }
    len = len << 8 | uint32_t(c);
  }
  // The 64-bit result keeps a length of 2^32-1 distinct from the negative codes.
  return int64_t{len};
}

int write_ctb_length(FILE *f, uint8_t type, uint32_t length, bool force_four) {
  uint8_t buf[5];
  size_t n;
  // Type 6 with length 300 gives 99 01 2C. The limits are 255 for one byte and 65535 for two;
  // force_four makes the header five bytes whatever the length.
  if (force_four || length >= 65536) {
    buf[0] = ctb_byte(type, CTB_LLEN_4);
    store_be32(buf + 1, length);
    n = 5;
  } else if (length < 256) {
    buf[0] = ctb_byte(type, CTB_LLEN_1);
    buf[1] = uint8_t(length);
    n = 2;
  } else {
    buf[0] = ctb_byte(type, CTB_LLEN_2);
    store_be16(buf + 1, uint16_t(length));
    n = 3;
  }
  return std::fwrite(buf, 1, n, f) == n ? 0 : -1;
}

int check_format_byte(uint8_t value, uint8_t expected) {
  if (value == expected) {
    return 0;
  }
  std::fputs(translate_msg(UNSUPPORTED_FORMAT_MSG), msg_stream());
  return 1;
}

int check_packet_version(uint8_t value) {
  if (value == VERSION_BYTE_OLD || value == VERSION_BYTE_NEW) {
    return 0;
  }
  std::fputs(translate_msg(UNSUPPORTED_FORMAT_MSG), msg_stream());
  return 1;
}

uint32_t byte_checksum(const uint8_t *p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; i++) {
    // Wrapping at 2^32 does no harm to a 16-bit checksum, since 65536 divides 2^32.
    sum += p[i];
  }
  return sum;
}
