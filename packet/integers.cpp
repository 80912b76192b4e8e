// Integers in packets: file form conversion, stream reading and writing with
// optional CFB encryption of the magnitude, the running checksum and key IDs.
#include "packet/integers.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/idea.h"
#include "crypto/wipe.h"
#include "packet/packet.h"

// Converts between 16-bit units, least significant first, and the big-endian file form, for
// streams and key IDs. Reading decrypts the magnitude before summing it, and writing sums before
// encrypting, so both sides add the same plaintext bytes to mpi_checksum. Nothing here resets that
// sum, so a caller must clear it before the first integer it wants covered.
uint16_t mpi_checksum = 0;

namespace {
constexpr size_t EXT_MAX = 2 + 2 * size_t(MPI_MAX_WORK_UNITS);
}

int mpi_to_external(uint8_t *buf, const unit *r) {
  const int bits = mpi_bits(r);
  const int bytes = (bits + 7) / 8;
  store_be16(buf, uint16_t(bits));
  for (int i = 0; i < bytes; i++) {
    // For 0x012345 the bit count is 17 and there are 3 bytes: the output is 00 11 01 23 45, the 01
    // coming from the low half of r[1]. Zero gives the two count bytes alone.
    int pos = bytes - 1 - i;  // byte significance
    buf[2 + i] = uint8_t(r[pos / 2] >> (8 * (pos % 2)));
  }
  return bytes;
}

int mpi_from_external(unit *r, const uint8_t *buf) {
  const int bits = load_be16(buf);
  const int bytes = (bits + 7) / 8;
  const int units = (bytes + 1) / 2;
  if (units > working_precision) {
    return -1;
  }
  // Must come first, because the loop ORs each byte into its unit.
  mpi_set(r, 0);
  for (int i = 0; i < bytes; i++) {
    int pos = bytes - 1 - i;
    r[pos / 2] = unit(r[pos / 2] | unit(buf[2 + i]) << (8 * (pos % 2)));
  }
  return units;
}

int read_mpi(unit *r, FILE *f, bool adjust_precision, cfb_context *cfb) {
  uint8_t buf[EXT_MAX];
  wipe_guard<uint8_t[EXT_MAX]> guard(buf);
  mpi_set(r, 0);
  if (std::fread(buf, 1, 2, f) != 2) {
    return -1;
  }
  const int bits = load_be16(buf);
  const int units = (bits + 15) / 16;
  // Tested against the precision before any adjustment, so a caller that adjusts must start with
  // one large enough for the integer.
  if (units > working_precision) {
    return -1;
  }
  const size_t bytes = size_t(bits + 7) / 8;
  if (bytes > EXT_MAX - 2 || std::fread(buf + 2, 1, bytes, f) != bytes) {
    return -1;
  }
  if (cfb) {
    cfb_resync(cfb);
    cfb_decrypt(cfb, buf + 2, buf + 2, bytes);
  }
  // The count bytes are included: the value 5 is stored as 00 03 05 and adds 8.
  mpi_checksum = uint16_t(mpi_checksum + byte_checksum(buf, bytes + 2));
  if (adjust_precision && bits != 0) {
    if (bits > MAX_BIT_PRECISION) {
      return -1;
    }
    mpi_set_precision(units);
  }
  if (mpi_from_external(r, buf) < 0) {
    return -1;
  }
  return bits;
}

int write_mpi(const unit *r, FILE *f, cfb_context *cfb) {
  uint8_t buf[EXT_MAX];
  wipe_guard<uint8_t[EXT_MAX]> guard(buf);
  const size_t bytes = size_t(mpi_to_external(buf, r));
  mpi_checksum = uint16_t(mpi_checksum + byte_checksum(buf, bytes + 2));
  if (cfb) {
    cfb_resync(cfb);
    cfb_encrypt(cfb, buf + 2, buf + 2, bytes);
  }
  if (std::fwrite(buf, 1, bytes + 2, f) != bytes + 2) {
    return -1;
  }
  return 0;
}

void keyid_from_modulus(uint8_t out_keyid[8], const unit *n) {
  uint8_t buf[EXT_MAX];
  const int bytes = mpi_to_external(buf, n);
  for (int i = 0; i < 8; i++) {
    // A 32-byte modulus yields bytes 24 to 31. With 5 bytes src starts at -3, so three zeros come
    // first.
    int src = bytes - 8 + i;  // magnitude index
    out_keyid[i] = src >= 0 ? buf[2 + src] : 0;
  }
}
