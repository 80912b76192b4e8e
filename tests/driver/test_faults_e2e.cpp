// Runs on a full disk: every file a run writes is limited in size (as when
// the disk fills up), at limits spread over the sizes the run writes, so
// that the failure hits the scratch copies, the output and the seed file in
// turn. A run that fails says that it could not write, ends with a non-zero
// code and leaves no scratch file, nothing under the output's name, the
// keyrings as they were and a whole seed file; a run that got through left
// its whole output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/keyring_image.h"
#include "support/keystrokes.h"
#include "support/sandbox_pty.h"

namespace {

constexpr size_t SEED_SIZE = 1560;

// What a run prints when a write failed: the copy and stream checks, or the
// literal stage's own report.
bool says_write_failed(const std::string &said) {
  for (const char *m : {"Disk full.", "File write error.", "Write error",
                        "Unable to append to literal plaintext file"}) {
    if (has(said, m)) {
      return true;
    }
  }
  return false;
}

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char &c : s) {
    c = char(rng() & 0xFF);
  }
  return s;
}

// The limits tried for a run that writes files up to top bytes.
std::vector<long> limits_up_to(long top) {
  std::vector<long> l = {0, 1, 100, long(SEED_SIZE) - 1, long(SEED_SIZE)};
  for (int k = 1; k <= 16; k++) {
    l.push_back(top * k / 16);
  }
  return l;
}

struct fault_op {
  const char *name;
  std::vector<std::string> args;
  const char *output;  // the final output's name; "" for a keyring change
  bool pass;           // the run needs Alice's pass phrase
};

TEST(FullDisk, MessagesNoPartialOutputRingsIntact) {
  const std::string data = random_bytes(30000, 7);
  const fault_op ops[] = {
      {"encryption", {"-e", "data.bin", "Alice", "+batchmode"}, "data.bin.zax", false},
      {"conventional", {"-c", "data.bin", "-z", "pass words"}, "data.bin.zax", false},
      {"armored", {"-ea", "data.bin", "Alice", "+batchmode"}, "data.bin.asc", false},
      {"decryption", {"cipher.zax", "-o", "plain.bin"}, "plain.bin", true},
      {"key adding", {"-ka", "bob.zax", "+batchmode"}, "", false},
  };
  for (const fault_op &op : ops) {
    SCOPED_TRACE(op.name);
    e2e_sandbox box;
    const std::string pub = fixture_ring("alice", "pubring.zax");
    const std::string sec = fixture_ring("alice", "secring.zax");
    box.write("pubring.zax", pub);
    box.write("secring.zax", sec);
    box.write("bob.zax", fixture_ring("bob", "pubring.zax"));
    box.write("data.bin", data);
    ASSERT_EQ(box.run({"-e", "data.bin", "Alice", "+batchmode"}).exit_code, 0);
    ASSERT_EQ(::rename(box.path("data.bin.zax").c_str(), box.path("cipher.zax").c_str()), 0);
    const std::string seed = box.read("randseed.bin");
    ASSERT_EQ(seed.size(), SEED_SIZE);
    e2e_options opt;
    if (op.pass) {
      opt.env = {{"ZAXPASS", "alice fixture pass"}};
    }
    // An unlimited run: what it writes.
    e2e_result full = box.run(op.args, opt);
    ASSERT_EQ(full.exit_code, 0) << full.out << full.err;
    const std::string out = *op.output ? box.read(op.output) : "";
    const std::string finished = box.read("pubring.zax");
    ASSERT_TRUE(!*op.output || !out.empty());
    ::unlink(box.path(op.output).c_str());
    int failed = 0, done = 0;
    const long top = long(*op.output ? std::max(out.size(), data.size()) : finished.size()) + 600;
    for (long limit : limits_up_to(top)) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      box.write("pubring.zax", pub);
      ::unlink(box.path("pubring.bak").c_str());
      opt.fsize_limit = limit;
      e2e_result r = box.run(op.args, opt);
      const std::string said = r.out + r.err;
      EXPECT_EQ(box.scratch_leftovers(), std::vector<std::string>{});
      EXPECT_EQ(box.read("randseed.bin").size(), SEED_SIZE) << "the seed file was torn";
      EXPECT_EQ(box.read("secring.zax"), sec);
      EXPECT_EQ(box.read("data.bin"), data);
      const std::string ring = box.read("pubring.zax");
      if (r.exit_code != 0) {
        failed++;
        EXPECT_TRUE(says_write_failed(said)) << said;
        EXPECT_FALSE(*op.output && box.exists(op.output)) << said;
        EXPECT_EQ(ring, pub);
        continue;
      }
      done++;
      if (*op.output) {
        // Encryption output differs from run to run (session key, time):
        // only its length is known.
        EXPECT_EQ(box.read(op.output).size(), out.size());
        ::unlink(box.path(op.output).c_str());
        EXPECT_EQ(ring, pub);
      } else {
        EXPECT_EQ(ring, finished);
      }
    }
    EXPECT_GT(failed, 5);
    EXPECT_GT(done, 0);
  }
}

}  // namespace

namespace {

// Holds the file-size limit for the processes started in its scope (the
// test process lowers its own soft limit while it starts a child, which
// inherits it, and ignores SIGXFSZ likewise).
class child_fsize_limit {
 public:
  explicit child_fsize_limit(long limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ign, &saved_action_);
    rlimit l = saved_;
    l.rlim_cur = rlim_t(limit);
    ::setrlimit(RLIMIT_FSIZE, &l);
  }
  ~child_fsize_limit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &saved_action_, nullptr);
  }
  child_fsize_limit(const child_fsize_limit &) = delete;
  child_fsize_limit &operator=(const child_fsize_limit &) = delete;

 private:
  rlimit saved_{};
  struct sigaction saved_action_ {};
};

// Key generation at a terminal on a full disk: the new key goes into both
// keyrings or into neither, and a failure is reported.
TEST(FullDisk, KeyGeneration) {
  const std::string pub = fixture_ring("alice", "pubring.zax");
  const std::string sec = fixture_ring("alice", "secring.zax");
  int failed = 0, done = 0;
  for (long limit : {0L, long(sec.size()) + 150, 100000L}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    e2e_sandbox box;
    box.write("pubring.zax", pub);
    box.write("secring.zax", sec);
    box.write("randseed.bin", random_bytes(SEED_SIZE, 11));
    pty_session s;
    {
      child_fsize_limit hold(limit);
      ASSERT_TRUE(s.start({"-kg", "512", "-u", "Fault Test <fault@example.org>"},
                          sandbox_pty_options(box)));
    }
    for (int i = 0; i < 2; i++) {
      ASSERT_TRUE(s.expect(i == 0 ? "Enter pass phrase: " : "Enter same pass phrase again: "));
      ASSERT_TRUE(s.wait_echo(true));
      s.send_line("fault test words");
    }
    ASSERT_TRUE(type_until_enough(s));
    const int code = s.wait_exit(60000);
    const std::string &t = s.transcript();
    EXPECT_EQ(box.scratch_leftovers(), std::vector<std::string>{}) << t;
    EXPECT_EQ(box.read("randseed.bin").size(), SEED_SIZE) << t;
    const std::string new_pub = box.read("pubring.zax"), new_sec = box.read("secring.zax");
    if (code != 0) {
      failed++;
      EXPECT_TRUE(says_write_failed(t)) << t;
      EXPECT_EQ(new_pub, pub) << t;
      EXPECT_EQ(new_sec, sec) << t;
      continue;
    }
    done++;
    EXPECT_TRUE(has(new_pub, "Fault Test <fault@example.org>")) << t;
    EXPECT_TRUE(has(new_pub, pub)) << t;
    EXPECT_TRUE(has(new_sec, "Fault Test <fault@example.org>")) << t;
    EXPECT_TRUE(has(new_sec, sec)) << t;
  }
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(done, 1);
}

}  // namespace
