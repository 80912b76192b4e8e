// Timestamps, their printed forms and printed key IDs.
#include <cstdio>
#include <ctime>

#include "base/settings.h"
#include "packet/packet.h"

// Produces packet timestamps and turns them and key IDs into fixed-layout text. Addition is modulo
// 2^32, so a negative correction subtracts as expected. The date printers split the value into
// days and seconds of the day and do their own calendar arithmetic, without the C library's time
// zone.
uint32_t current_timestamp() {
  return uint32_t(std::time(nullptr)) + uint32_t(settings.tzfix);
}

namespace {

// Converts a count of days since 1970-01-01 to the proleptic Gregorian UTC
// date (valid for every 32-bit timestamp).
void civil_from_days(int64_t z, int *y, int *m, int *d) {
  // Moves day 0 to 1 March of year 0, which puts the leap day last in each year. Day 11016 becomes
  // 730484: era 4, doe 146096, yoe 399, doy 365, mp 11, hence 2000/02/29.
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = int(doy - (153 * mp + 2) / 5 + 1);
  *m = int(mp < 10 ? mp + 3 : mp - 9);
  *y = int(yoe + era * 400 + (*m <= 2 ? 1 : 0));
}

}  // namespace

std::string format_date(uint32_t t) {
  if (t == 0) {
    return std::string(10, ' ');
  }
  int y, m, d;
  civil_from_days(int64_t{t / 86400}, &y, &m, &d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%4d/%02d/%02d", y, m, d);
  return buf;
}

std::string format_date_time(uint32_t t) {
  // Adding half a minute rounds: 12:34:30 is 45270, becomes 45300 and prints 12:35. The date below
  // uses the unrounded t.
  uint32_t s = t % 86400 + 30;
  uint32_t hours = s / 3600;
  uint32_t minutes = s / 60 - hours * 60;
  char buf[16];
  std::snprintf(buf, sizeof buf, " %02u:%02u GMT", unsigned(hours), unsigned(minutes));
  return format_date(t) + buf;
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
