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
  // The format is the caller's literal or its translation, whose
  // conversions the translation reader has checked against the literal's.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#endif
  std::vfprintf(msg_stream(), (how & TRANSLATED) ? translate_msg(fmt) : fmt, ap);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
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
