// Small test helpers for temporary streams and directories: what a stream
// holds, a stream made from bytes, and a private directory under /tmp.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

// stream_text returns everything written to f so far (it flushes f and
// leaves it positioned at its end).
inline std::string stream_text(FILE *f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    s.push_back(char(c));
  }
  return s;
}

// stream_of returns a temporary stream holding bytes, positioned at the
// start; the caller closes it.
inline FILE *stream_of(const std::string &bytes) {
  FILE *f = std::tmpfile();
  if (f && !bytes.empty()) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
  }
  if (f) {
    std::rewind(f);
  }
  return f;
}

// make_temp_dir creates a new private directory /tmp/<prefix>XXXXXX and
// returns its name ("" on failure).
inline std::string make_temp_dir(const std::string &prefix) {
  std::string tmpl = "/tmp/" + prefix + "XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// remove_tree deletes dir and everything in it; false when that failed.
inline bool remove_tree(const std::string &dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return !ec;
}
