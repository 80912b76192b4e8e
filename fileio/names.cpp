// File names, the program's extensions and existence tests.
#include <sys/stat.h>

#include <cstring>

#include "base/settings.h"
#include "fileio/fileio.h"
#include "fileio/internal.h"

namespace {

// Longest last path component, extension included.
constexpr size_t MAX_COMPONENT = 255;

}  // namespace

bool file_exists(const char *name) {
  struct stat st;
  // lstat: a dangling symbolic link still occupies the name.
  return ::lstat(name, &st) == 0;
}

const char *file_tail(const char *name) {
  const char *slash = std::strrchr(name, '/');
  return slash ? slash + 1 : name;
}

// The suffix must be shorter than the name: a name that is nothing but the suffix gives false and
// so counts as having no extension.
bool has_suffix(const char *name, const char *suffix) {
  size_t n = std::strlen(name);
  size_t s = std::strlen(suffix);
  return s < n && std::memcmp(name + n - s, suffix, s) == 0;
}

// Only the last dot counts, and it must be followed by '$', two digits and the end: "zaxtemp.$07"
// passes, "zaxtemp.$7" does not. The tests stop at the first mismatch, so a short name is not read
// past its terminator.
bool is_scratch_name(const char *name) {
  const char *dot = std::strrchr(name, '.');
  if (!dot) {
    return false;
  }
  return dot[1] == '$' && dot[2] >= '0' && dot[2] <= '9' && dot[3] >= '0' && dot[3] <= '9' &&
         dot[4] == '\0';
}

bool no_zax_extension(const char *name) {
  return !has_suffix(name, ASC_EXTENSION) && !has_suffix(name, ZAX_EXTENSION) &&
         !has_suffix(name, SIG_EXTENSION) && !is_scratch_name(name);
}

void drop_extension(char *name) {
  if (!no_zax_extension(name)) {
    char *dot = std::strrchr(name, '.');
    if (dot) {
      *dot = '\0';
    }
  }
}

int default_extension(char *name, size_t name_size, const char *extension) {
  if (!no_zax_extension(name)) {
    return 0;
  }
  size_t n = std::strlen(name);
  size_t e = std::strlen(extension);
  // Equality fails too, because the terminator needs a byte. The name is still unchanged here.
  if (n + e >= name_size) {
    return -1;
  }
  std::memcpy(name + n, extension, e + 1);
  return 0;
}

int force_extension(char *name, size_t name_size, const char *extension) {
  size_t e = std::strlen(extension);
  size_t n = std::strlen(name);
  // Where the name would be cut by drop_extension.
  size_t base = n;
  if (!no_zax_extension(name)) {
    base = size_t(std::strrchr(name, '.') - name);
  }
  size_t tail_start = size_t(file_tail(name) - name);
  size_t tail_len = base >= tail_start ? base - tail_start : 0;
  size_t keep = base;
  bool shortened = false;
  if (e > MAX_COMPONENT) {
    return -1;
  }
  // A 254-character tail with a 4-character extension makes 258, over 255, so the tail keeps its
  // first 251 characters. The check on e above stops this subtraction from wrapping.
  if (tail_len + e > MAX_COMPONENT) {
    keep = tail_start + (MAX_COMPONENT - e);
    shortened = true;
  }
  // This is the last failure exit and name has not been written yet, so a caller that gets -1
  // still has the old name.
  if (keep + e >= name_size) {
    return -1;
  }
  name[base] = '\0';
  if (shortened) {
    trace("Truncating filename '%s' ", name);
  }
  std::memcpy(name + keep, extension, e + 1);
  if (shortened) {
    trace("to '%s'\n", name);
  }
  return 0;
}
