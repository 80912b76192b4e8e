// Packet framing shared by every binary format: the cipher type byte (CTB),
// the length field after it, the packet version byte, timestamps and their
// printed form, key IDs and their printed form, big-endian helpers and the
// 16-bit additive byte checksum.
//
// Every multi-byte integer in a packet is big-endian. Values are held in
// memory as native unsigned integers and converted only at the file edge,
// through fetch_be16/32 and store_be16/32 here or load_be16/32 and
// store_be16/32(p, v) of crypto/bytes.h.
//
// Integers in packets (MPI file form, mpi_checksum, keyid_from_modulus) live
// in packet/integers.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "crypto/bytes.h"

// ---------------------------------------------------------------------------
// CTB layout: bit 7 always 1, bits 6-2 the packet type, bits 1-0 the
// length-of-length code (0: 1 byte, 1: 2 bytes, 2: 4 bytes, 3: no length).

constexpr uint8_t CTB_DESIGNATOR = 0x80;       // bit 7 of every CTB
constexpr uint8_t CTB_TYPE_MASK = 0x7C;        // masks the type field (any length code)
constexpr uint8_t CTB_TYPE_MASK_DESIG = 0xFC;  // type field plus bit 7
constexpr uint8_t CTB_LLEN_MASK = 0x03;        // the length-of-length code

constexpr uint8_t CTB_LLEN_1 = 0;     // one length byte follows
constexpr uint8_t CTB_LLEN_2 = 1;     // two length bytes follow
constexpr uint8_t CTB_LLEN_4 = 2;     // four length bytes follow
constexpr uint8_t CTB_LLEN_NONE = 3;  // no length field: body runs to end of file

// Packet types (the value of bits 6-2). Compare them with ctb_type(ctb).
constexpr uint8_t CTB_PK_ENCRYPTED = 1;  // public-key-encrypted session key
constexpr uint8_t CTB_SIGNATURE = 2;     // signature, certification, revocation
constexpr uint8_t CTB_SECRET_KEY = 5;
constexpr uint8_t CTB_PUBLIC_KEY = 6;
constexpr uint8_t CTB_COMPRESSED = 8;  // followed by an algorithm byte
constexpr uint8_t CTB_CKE = 9;         // conventional-key-encrypted data
constexpr uint8_t CTB_LITERAL10 = 10;  // read only; length counts data bytes only
constexpr uint8_t CTB_LITERAL = 11;    // literal data
constexpr uint8_t CTB_TRUST = 12;      // keyrings only
constexpr uint8_t CTB_USER_ID = 13;
constexpr uint8_t CTB_COMMENT = 14;  // never written; skipped by key scans

// ctb_byte returns the CTB for a packet type and length-of-length code.
constexpr uint8_t ctb_byte(uint8_t type, uint8_t llen_code) {
  return uint8_t(CTB_DESIGNATOR | (type & 0x1F) << 2 | (llen_code & CTB_LLEN_MASK));
}
// ctb_type returns the packet type field (bits 6-2) of a CTB.
constexpr uint8_t ctb_type(uint8_t ctb) {
  return uint8_t((ctb >> 2) & 0x1F);
}
// ctb_llen returns the length-of-length code (bits 1-0) of a CTB.
constexpr uint8_t ctb_llen(uint8_t ctb) {
  return uint8_t(ctb & CTB_LLEN_MASK);
}
// ctb_is_type is true when ctb has bit 7 set and the given packet type, with
// any length-of-length code.
constexpr bool ctb_is_type(uint8_t ctb, uint8_t type) {
  return (ctb & CTB_TYPE_MASK_DESIG) == ctb_byte(type, 0);
}

// The exact CTB values the system writes (and, for keys and user IDs, the
// only values their readers accept).
constexpr uint8_t CTB_SIGNATURE_BYTE = 0x89;  // always a two-byte length
constexpr uint8_t CTB_SECRET_KEY_BYTE = 0x95;
constexpr uint8_t CTB_PUBLIC_KEY_BYTE = 0x99;
constexpr uint8_t CTB_COMPRESSED_BYTE = 0xA3;  // no length field
constexpr uint8_t CTB_CKE_BYTE = 0xA6;         // four-byte length
constexpr uint8_t CTB_TRUST_BYTE = 0xB0;       // one-byte length, always 1
constexpr uint8_t CTB_USER_ID_BYTE = 0xB4;     // one-byte length, at most 255

// Size of a key ID: the low-order 8 bytes of the modulus in file order.
constexpr size_t KEYFRAGSIZE = 8;

// Packet version byte values; readers accept both and treat them alike.
constexpr uint8_t VERSION_BYTE_OLD = 2;
constexpr uint8_t VERSION_BYTE_NEW = 3;

// The unsupported-format message printed by check_format_byte and
// check_packet_version.
extern const char UNSUPPORTED_FORMAT_MSG[];

// version_byte returns the version byte to write into signature, session
// key and key packets: 3, or 2 when LEGAL_KLUDGE is OFF (settings.legal_kludge
// false).
uint8_t version_byte();

// is_legal_ctb is true when bit 7 of c is set and its packet type is one of
// 1, 2, 5, 6, 8, 9, 10, 11 (the types that may begin a message, signature or
// key file). Trust (12), user ID (13) and comment (14) packets are not legal
// starts.
bool is_legal_ctb(uint8_t c);

// read_packet_length reads from f the length field selected by the low two
// bits of ctb and returns its value (0 to 2^32-1). Returns -1 for code 3 (no
// length field; nothing is read) and -2 when f ends inside the length field.
int64_t read_packet_length(uint8_t ctb, FILE *f);

// write_ctb_length writes the CTB 0x80 + type*4 + code and then the length,
// big-endian. With force_four or a length >= 65536 the code is 2 (four bytes);
// else a length < 256 takes code 0 (one byte) and any other code 1 (two
// bytes). Returns 0, or -1 when the stream reports a write error.
int write_ctb_length(FILE *f, uint8_t type, uint32_t length, bool force_four);

// check_format_byte returns 0 when value == expected; otherwise prints the
// unsupported-format message on the message stream and returns 1. Used for
// algorithm bytes and other one-value fields.
int check_format_byte(uint8_t value, uint8_t expected);

// check_packet_version returns 0 for version 2 or 3; otherwise prints the
// unsupported-format message on the message stream and returns 1.
int check_packet_version(uint8_t value);

// byte_checksum returns the sum of n bytes at p as unsigned 8-bit values (0
// for n == 0). Callers that need the 16-bit checksum take it modulo 65536.
uint32_t byte_checksum(const uint8_t *p, size_t n);

// current_timestamp returns the system clock in seconds since 1970-01-01 UTC
// plus the TZFIX correction (settings.tzfix, already in seconds), as the
// 32-bit unsigned value stored in packets.
uint32_t current_timestamp();

// format_date returns the UTC date of timestamp t as "yyyy/mm/dd" ("%4d/%02d/
// %02d"), or ten spaces for t == 0.
std::string format_date(uint32_t t);

// format_date_time returns format_date(t), a blank, then "hh:mm GMT" with the
// time rounded to the nearest minute without carrying into the date (so
// 23:59:30 and later print as 24:00 on the same date). For t == 0 the result
// is ten spaces followed by " 00:00 GMT".
std::string format_date_time(uint32_t t);

// keyid_string returns the printed form of an 8-byte key ID (file order): its
// last four bytes as upper-case hex, 8 characters.
std::string keyid_string(const uint8_t keyid[KEYFRAGSIZE]);

// fetch_be16 and fetch_be32 read a big-endian value at p.
inline uint16_t fetch_be16(const uint8_t *p) {
  return load_be16(p);
}
inline uint32_t fetch_be32(const uint8_t *p) {
  return load_be32(p);
}

// store_be16 and store_be32 (value first) write v big-endian at p and return
// the position just after the written bytes. (crypto/bytes.h has the
// pointer-first forms returning nothing.)
inline uint8_t *store_be16(uint16_t v, uint8_t *p) {
  store_be16(p, v);
  return p + 2;
}
inline uint8_t *store_be32(uint32_t v, uint8_t *p) {
  store_be32(p, v);
  return p + 4;
}
