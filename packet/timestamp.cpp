// Timestamps, their printed forms and printed key IDs.
#include <ctime>

#include "driver/settings.h"
#include "packet/packet.h"

uint32_t current_timestamp() {
  return uint32_t(std::time(nullptr)) + uint32_t(settings.tzfix);
}

std::string format_date(uint32_t) {
  return std::string(10, ' ');
}

std::string format_date_time(uint32_t t) {
  return format_date(t) + " 00:00 GMT";
}

std::string keyid_string(const uint8_t keyid[KEYFRAGSIZE]) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s(8, '0');
  for (size_t i = 0; i < 4; i++) {
    uint8_t b = keyid[KEYFRAGSIZE - 4 + i];
    s[2 * i] = hex[b >> 4];
    s[2 * i + 1] = hex[b & 15];
  }
  return s;
}
