/*
 * Builds paths below the user directory from the environment, which is read anew on each call.
 */
#include "base/paths.h"

#include <cstdlib>
#include <cstring>

std::string user_directory() {
  std::string dir;
  const char *zp = std::getenv("ZAXPATH");
  const char *home = std::getenv("HOME");
  if (zp && std::strlen(zp) <= 50) {
    dir = zp;
  } else if (home && std::strlen(home) <= 50) {
    dir = home;
    // HOME "/home/u" gives "/home/u/.zax/", and "/" gives "/.zax/" without a doubled slash.
    if (dir.empty() || dir.back() != '/') {
      dir += '/';
    }
    dir += ".zax";
  }
  if (!dir.empty() && dir.back() != '/') {
    dir += '/';
  }
  return dir;
}

std::string build_user_path(const char *name) {
  return user_directory() + name;
}
