// A user's key directory for end-to-end tests: a sandbox holding the
// fixture keyrings of one user (tests/fixtures/<user>/), with runs that
// expect success.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/keyring_image.h"

struct user_dir {
  e2e_sandbox box;
  explicit user_dir(const std::string &user) {
    box.write("pubring.zax", fixture_ring(user, "pubring.zax"));
    box.write("secring.zax", fixture_ring(user, "secring.zax"));
  }
  // Runs args (with pass as ZAXPASS unless empty) and expects exit code 0.
  e2e_result run(const std::vector<std::string> &args, const std::string &pass = "") const {
    e2e_options opt;
    if (!pass.empty()) {
      opt.env = {{"ZAXPASS", pass}};
    }
    e2e_result r = box.run(args, opt);
    EXPECT_EQ(r.exit_code, 0) << args[0] << "\n" << r.out << r.err;
    return r;
  }
  // Copies the file name of this directory into to's.
  void give(const user_dir &to, const std::string &name) const {
    ASSERT_TRUE(to.box.write(name, box.read(name)));
  }
  std::string ring() const { return box.read("pubring.zax"); }
  std::string secring() const { return box.read("secring.zax"); }
};
