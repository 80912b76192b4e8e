// The user directory (keyrings, configuration, seed file, the user's own help
// and translation files) and the library directory (system-wide files).
#pragma once

#include <string>

// ZAX_LIB_DIR is the library directory for system-wide files: the install
// prefix + "/lib/zaxin/" ("/usr/local/lib/zaxin/" for the default prefix).
#ifndef ZAX_LIB_DIR_PATH
#define ZAX_LIB_DIR_PATH "/usr/local/lib/zaxin/"
#endif
constexpr const char ZAX_LIB_DIR[] = ZAX_LIB_DIR_PATH;

// user_directory returns the key directory: ZAXPATH when set and at most 50
// characters, else HOME + "/.zax" when HOME is set and at most 50 characters,
// else empty (the current directory); a non-empty result ends in '/'.
std::string user_directory();

// build_user_path returns user_directory() + name.
std::string build_user_path(const char *name);
