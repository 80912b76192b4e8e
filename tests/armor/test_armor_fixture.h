// Shared fixture of the armor tests: a private directory, scratch files in
// it, and the message stream captured in a temporary file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "armor/armor.h"
#include "base/settings.h"
#include "fileio/fileio.h"
#include "keys/keyblock.h"
#include "support/streams.h"

class ArmorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_reset();
    run_state_reset();
    fileio_reset();
    dir_ = make_temp_dir("zax-armor-");
    ASSERT_FALSE(dir_.empty());
    msgs_ = std::tmpfile();
    ASSERT_NE(msgs_, nullptr);
    run_state.message_stream = msgs_;
    ASSERT_EQ(set_scratch_base(path("scratch").c_str()), 0);
    settings.batchmode = true;
  }
  void TearDown() override {
    remove_all_scratch();
    run_state.message_stream = nullptr;
    std::fclose(msgs_);
    remove_tree(dir_);
  }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  static void write_file(const std::string &p, const std::string &bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
  }
  static std::string read_file(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static bool exists(const std::string &p) { return std::filesystem::exists(p); }

  // messages returns everything printed on the message stream so far.
  std::string messages() const { return stream_text(msgs_); }

  // clear_messages forgets everything printed so far.
  void clear_messages() {
    std::fflush(msgs_);
    ASSERT_EQ(ftruncate(fileno(msgs_), 0), 0);
    std::rewind(msgs_);
  }

  // pseudo_bytes returns n deterministic bytes that vary with seed.
  static std::string pseudo_bytes(size_t n, uint32_t seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; i++) {
      x = x * 1103515245u + 12345;
      s[i] = char(x >> 16);
    }
    return s;
  }

  // write_opts are the writer options of a run with the current ARMORLINES,
  // with or without the key listing in front of key blocks.
  static armor_write_options write_opts(bool listing = false) {
    armor_write_options o;
    o.lines = settings.armorlines;
    o.listing = listing ? key_block_listing : nullptr;
    return o;
  }

  std::string dir_;
  FILE *msgs_ = nullptr;
  armor_read_options read_opts_;  // the reader options of dearmor calls
};
