// Helpers shared by the message stages.
#include "message/internal.h"

#include <cstdarg>
#include <cstdio>

#include "driver/settings.h"
#include "ui/translate.h"

void msg_print(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(msg_stream(), translate_msg(fmt), ap);
  va_end(ap);
}

void msg_plain(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(msg_stream(), fmt, ap);
  va_end(ap);
}

int msg_close_output(file_ptr &out) {
  int r = check_write_error(out.get());
  if (std::fclose(out.release()) != 0 && r == 0) {
    msg_print("\nFile write error.\n");
    r = -1;
  }
  return r;
}

void report_packet_too_large(const char *name) {
  msg_print("\n\aFile '%s' is too large: a packet holds at most 4294967295 bytes.\n", name);
}
