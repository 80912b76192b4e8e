// The "language.txt" reader: the input is the translation file in the user
// directory; the index is built from it for one language (chosen by the
// first byte) and a few messages are translated, then the file is read item
// by item the way the index builder reads it.
#include <cstdio>
#include <string>

#include "base/settings.h"
#include "base/translate.h"
#include "support.h"

namespace {

const char *const languages[] = {"de", "fr", "x", "de"};

const char *const messages[] = {
    "@translator@",
    "Can't find section %d.\n",
    "Badly formed section delimiter, part %d.\n",
    ", got part %d\n",
    "\nFor a usage summary, type:  zax -h\n",
    "Good signature from user \"%s\".\n",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fuzz_scope scope(false);
  if (size == 0) {
    return 0;
  }
  const std::string text = fuzz_path("language.txt");
  fuzz_write_file(text, data + 1, size - 1);
  // The index is rebuilt from every input (a new file may keep the old
  // file's size and time).
  fuzz_remove(fuzz_path("language.idx"));
  settings.language = languages[data[0] & 3];
  for (const char *m : messages) {
    translate_msg(m);
  }
  translate_reset();
  if (FILE *f = std::fopen(text.c_str(), "rb")) {
    language_reader r;
    r.f = f;
    char buf[TRANSLATION_MAX];
    const bool small = data[0] & 4;
    for (int i = 0; i < 10000; ++i) {
      if (!read_language_item(&r, buf, small ? 16 : sizeof buf, false)) {
        break;
      }
      while (read_language_item(&r, buf, small ? 16 : sizeof buf, true)) {
        if (buf[0] == '\0') {
          break;
        }
        same_printf_conversions(buf, "%s %d");
      }
    }
    std::fclose(f);
  }
  return 0;
}
