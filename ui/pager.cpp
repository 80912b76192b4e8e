#include "ui/pager.h"

#include <cstdio>

#include "base/settings.h"

int show_file_paged(const char *path, bool) {
  FILE *f = std::fopen(path, "rb");
  if (!f) {
    return -1;
  }
  std::fflush(msg_stream());
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    std::fwrite(buf, 1, n, stdout);
  }
  std::fclose(f);
  std::fflush(stdout);
  return 0;
}
