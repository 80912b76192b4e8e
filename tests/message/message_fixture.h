// Shared fixture for the message-stage unit tests: a private directory, file
// helpers and a captured message stream.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/settings.h"
#include "fileio/fileio.h"
#include "support/streams.h"

using bytes = std::vector<uint8_t>;

inline bytes to_bytes(const std::string &s) {
  return bytes(s.begin(), s.end());
}

class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_reset();
    run_state_reset();
    fileio_reset();
    dir_ = make_temp_dir("zax-msg-");
    ASSERT_FALSE(dir_.empty());
    messages_ = std::tmpfile();
    ASSERT_NE(messages_, nullptr);
    run_state.message_stream = messages_;
  }
  void TearDown() override {
    run_state.message_stream = nullptr;
    std::fclose(messages_);
    remove_tree(dir_);
  }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  void write_file(const std::string &name, const bytes &data) const {
    std::ofstream f(path(name), std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
  }
  bytes read_file(const std::string &name) const {
    std::ifstream f(path(name), std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  bool exists(const std::string &name) const { return access(path(name).c_str(), F_OK) == 0; }

  // messages returns everything printed on the message stream so far.
  std::string messages() const { return stream_text(messages_); }

  // clear_messages forgets everything printed so far.
  void clear_messages() {
    std::fclose(messages_);
    messages_ = std::tmpfile();
    ASSERT_NE(messages_, nullptr);
    run_state.message_stream = messages_;
  }

  std::string dir_;
  FILE *messages_ = nullptr;
};

// pseudo_random_bytes returns n bytes from a fixed-seed generator.
inline bytes pseudo_random_bytes(size_t n, uint32_t seed = 12345) {
  bytes b(n);
  for (auto &x : b) {
    seed = seed * 1103515245u + 12345u;
    x = uint8_t(seed >> 16);
  }
  return b;
}

// sample_text returns n bytes of line-structured text.
inline bytes sample_text(size_t n) {
  static const char *words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta"};
  bytes b;
  uint32_t s = 7;
  while (b.size() < n) {
    s = s * 1103515245u + 12345u;
    const char *w = words[(s >> 16) % 7];
    b.insert(b.end(), w, w + std::char_traits<char>::length(w));
    b.push_back(((s >> 8) % 9 == 0) ? '\n' : ' ');
  }
  b.resize(n);
  return b;
}
