// Shared fixture for the file-service tests: a fresh temporary directory,
// reset settings and scratch state, and a captured message stream.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/settings.h"
#include "fileio/fileio.h"
#include "support/streams.h"

class FileioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_reset();
    run_state_reset();
    fileio_reset();
    dir_ = make_temp_dir("zaxfileio.");
    ASSERT_FALSE(dir_.empty());
    msgs_ = std::tmpfile();
    ASSERT_NE(msgs_, nullptr);
    run_state.message_stream = msgs_;
  }
  void TearDown() override {
    remove_all_scratch();
    run_state.message_stream = nullptr;
    std::fclose(msgs_);
    EXPECT_TRUE(remove_tree(dir_));
  }
  // path returns the full name of a file in the test directory.
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  static void write_file(const std::string &name, const std::string &data) {
    FILE *f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  static std::string read_file(const std::string &name) {
    std::string s;
    FILE *f = std::fopen(name.c_str(), "rb");
    if (!f) {
      return "<missing>";
    }
    int c;
    while ((c = std::fgetc(f)) != EOF) {
      s.push_back(char(c));
    }
    std::fclose(f);
    return s;
  }
  // messages returns everything printed on the message stream so far.
  std::string messages() { return stream_text(msgs_); }
  std::string dir_;
  FILE *msgs_ = nullptr;
};
