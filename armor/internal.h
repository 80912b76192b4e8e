// Definitions shared by the armor writer and reader; only armor/ includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace armor_internal {

constexpr char kBegin[] = "-----BEGIN ZAX ";
constexpr char kBeginSigned[] = "-----BEGIN ZAX SIGNED MESSAGE-----";
constexpr char kBeginMessage[] = "-----BEGIN ZAX MESSAGE";
constexpr char kBeginSignature[] = "-----BEGIN ZAX SIGNATURE-----";
constexpr char kEnd[] = "-----END ZAX ";
constexpr char kEndPart[] = "-----END ZAX MESSAGE,";

constexpr size_t PART_NAME_SIZE = 1024;  // longest part file name built or followed
constexpr size_t DECODE_BUF = 60;        // bytes of the longest armor line (79 chars)

inline bool starts_with(const char *s, const char *prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}
inline bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace armor_internal
