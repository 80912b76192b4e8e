#include "base/say.h"

#include <cstdio>

#include "base/settings.h"
#include "base/translate.h"

namespace {

enum : unsigned { TRANSLATED = 1, VERBOSE_ONLY = 2 };

void print(unsigned how, const char *fmt, va_list ap) {
  if ((how & VERBOSE_ONLY) && !settings.verbose) {
    return;
  }
  std::vfprintf(msg_stream(), (how & TRANSLATED) ? translate_msg(fmt) : fmt, ap);
}

}  // namespace

void say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print(TRANSLATED, fmt, ap);
  va_end(ap);
}

void say_plain(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print(0, fmt, ap);
  va_end(ap);
}

void trace(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print(VERBOSE_ONLY, fmt, ap);
  va_end(ap);
}

void say_flush() {
  std::fflush(msg_stream());
}
