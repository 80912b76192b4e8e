// A key directory for runs of the program at a terminal in the key tests.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "keys/fixtures.h"
#include "support/e2e.h"
#include "support/pty.h"

// terminal_dir is a private key directory with a scratch directory "tmp" and
// an empty configuration file; options() runs the program in it with
// ZAXPATH, HOME and TMP pointing there and nothing else from the
// environment except extra_env.
struct terminal_dir {
  temp_dir dir;
  terminal_dir() {
    ::mkdir((dir.path + "/tmp").c_str(), 0700);
    dir.file(".zaxrc", "");
  }
  pty_options options(const std::vector<std::string> &extra_env = {}) const {
    pty_options o;
    o.clear_env = true;
    o.env = {"ZAXPATH=" + dir.path, "HOME=" + dir.path, "TMP=" + dir.path + "/tmp"};
    o.env.insert(o.env.end(), extra_env.begin(), extra_env.end());
    o.cwd = dir.path;
    return o;
  }
  std::string read(const std::string &name) const { return e2e_read_file(dir.path + "/" + name); }
};
