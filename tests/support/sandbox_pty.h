// Terminal runs of the program inside an end-to-end sandbox.
#pragma once

#include <string>

#include "support/e2e.h"
#include "support/pty.h"

// sandbox_pty_options returns pseudo-terminal options that run the program
// the way e2e_sandbox::run does: the sandbox directory as key directory,
// home and working directory, and its tmp directory for scratch files.
inline pty_options sandbox_pty_options(const e2e_sandbox &box) {
  pty_options o;
  o.env = {"ZAXPATH=" + box.dir(), "HOME=" + box.dir(), "TMP=" + box.tmp_dir()};
  o.cwd = box.dir();
  return o;
}
