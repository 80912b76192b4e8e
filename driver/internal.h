// Shared by the files of driver/ only.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "driver/settings.h"
#include "ui/translate.h"

// NAME_BUF is the size of the buffers that hold a file name.
constexpr size_t NAME_BUF = 256;

// say prints a translated message on the message stream.
inline void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline void say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(msg_stream(), translate_msg(fmt), ap);
  va_end(ap);
}
