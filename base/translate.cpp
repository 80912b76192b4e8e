#include "base/translate.h"

const char *translate_msg(const char *msg) {
  return msg;
}
