/*
 * Splits the command line into option letters and expands include files in recipient lists.
 * next_option keeps its place in the caller's option_scanner, so grouped letters come out one per
 * call. expand_include_args works apart from it, and the entries it adds point into the caller's
 * storage.
 */
#include "driver/options.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "base/translate.h"
#include "fileio/fileio.h"

namespace {

void next_argument(option_scanner *sc) {
  ++sc->index;
  sc->pos = 1;
}

}  // namespace

int next_option(option_scanner *sc, int argc, char **argv, const char *opts) {
  sc->optarg = nullptr;
  // Only the start of an argument is tested for a prefix; inside a group, '-' or '+' is looked up
  // like any other letter.
  if (sc->pos == 1) {
    if (sc->index >= argc) {
      return -1;
    }
    char *a = argv[sc->index];
    if ((a[0] != '-' && a[0] != '+') || a[1] == '\0') {
      return -1;
    }
    if (a[0] == '+') {
      sc->optarg = a + 1;
      next_argument(sc);
      return '+';
    }
    if (std::strcmp(a, "--") == 0) {
      next_argument(sc);
      return -1;
    }
  }
  char *a = argv[sc->index];
  const char c = a[sc->pos];
  // A ':' in opts is a marker, which strchr would otherwise accept as an option.
  const char *hit = c == ':' ? nullptr : std::strchr(opts, c);
  if (!hit) {
    std::fprintf(stderr, "%s%s%c\n", argv[0], ": illegal option -- ", c);
    if (a[++sc->pos] == '\0') {
      next_argument(sc);
    }
    return 0;
  }
  // With "o:" in opts, "-ofile" yields "file" and moves on one argument, while "-o file" yields
  // the next argument and moves on two.
  if (hit[1] == ':') {
    if (a[sc->pos + 1] != '\0') {
      sc->optarg = a + sc->pos + 1;
      next_argument(sc);
    } else if (sc->index + 1 < argc) {
      sc->optarg = argv[sc->index + 1];
      next_argument(sc);
      next_argument(sc);
    } else {
      std::fprintf(stderr, "%s%s%c\n", argv[0], ": option requires an argument -- ", c);
      next_argument(sc);
      return 0;
    }
    return c;
  }
  // For "-sa", 's' leaves pos at 2; 'a' then reaches the terminator, so the next call starts a new
  // argument.
  if (a[++sc->pos] == '\0') {
    next_argument(sc);
  }
  return c;
}

int expand_include_args(const std::vector<char *> &list, std::deque<std::string> *storage,
                        std::vector<char *> *out) {
  out->clear();
  for (size_t i = 0; i < list.size(); ++i) {
    char *e = list[i];
    if (std::strncmp(e, "-@", 2) != 0) {
      out->push_back(e);
      continue;
    }
    const char *name = e + 2;
    if (*name == '\0') {
      if (i + 1 >= list.size()) {
        break;  // "-@" at the end names no file
      }
      name = list[++i];
    }
    std::fprintf(msg_stream(), translate_msg("\nIncluding \"%s\"...\n"), name);
    file_ptr f = file_open(name, "r");
    if (!f) {
      std::perror("ZAX");
      return -1;
    }
    char buf[255];
    while (std::fgets(buf, sizeof buf, f.get())) {
      size_t n = std::strlen(buf);
      while (n > 0 && std::isspace(static_cast<unsigned char>(buf[n - 1]))) {
        buf[--n] = '\0';
      }
      if (n == 0 || buf[0] == '#') {
        continue;
      }
      storage->emplace_back(buf, n);
      out->push_back(storage->back().data());
    }
    if (std::ferror(f.get())) {
      std::perror("ZAX");
      return -1;
    }
  }
  // The closing null lets callers pass the vector's data as a null-terminated array.
  out->push_back(nullptr);
  return 0;
}
