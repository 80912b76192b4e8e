// Keyring changes interrupted at random points: whatever moment a run of
// -ka, -ks or -kr is killed, the keyring is either the old one or the
// finished new one, reads to its end, and the old one stays as ".bak" once
// the new one is in place.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/keyring_image.h"

namespace {

struct interrupted_op {
  const char *name;
  std::vector<std::string> args;
  std::string ring;  // the keyring before the run
};

// Adding Bob's key to Alice's ring, certifying it, removing it again.
std::vector<interrupted_op> keyring_changes() {
  const std::string alice = fixture_ring("alice", "pubring.zax");
  const std::string both = fixture_ring("bob", "pubring.zax") + alice;
  return {
      {"-ka", {"-ka", "bob.zax", "+batchmode"}, alice},
      {"-ks", {"-ks", "Bob", "+batchmode"}, both},
      {"-kr", {"-kr", "Bob", "+batchmode", "+force"}, both},
  };
}

// Alice's key directory with Bob's key file beside it, and her pass phrase.
void prepare(e2e_sandbox &box, e2e_options &opt) {
  box.write("bob.zax", fixture_ring("bob", "pubring.zax"));
  box.write("secring.zax", fixture_ring("alice", "secring.zax"));
  opt.env = {{"ZAXPASS", "alice fixture pass"}};
}

// Whether ring is what a finished run of op makes, as finished is. A new
// certification (-ks) carries its own time and so its own signature value,
// which may even be a byte shorter, and the maintenance that follows it
// rewrites trust bytes in place after the ring was installed (a run killed in
// between leaves them as they were, for the next maintenance): there every
// packet must match, trust bytes aside, but one signature packet.
::testing::AssertionResult is_finished_ring(const interrupted_op &op, const std::string &ring,
                                            const std::string &finished) {
  if (std::string(op.name) != "-ks") {
    return ring == finished ? ::testing::AssertionSuccess()
                            : ::testing::AssertionFailure() << "not the finished ring";
  }
  const std::vector<raw_packet> got = split_packets(without_trust(ring)),
                                want = split_packets(without_trust(finished));
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " packets, finished " << want.size();
  }
  int differing = 0;
  for (size_t i = 0; i < got.size(); i++) {
    if (got[i].whole == want[i].whole) {
      continue;
    }
    if (got[i].ctb != 0x89 || want[i].ctb != 0x89) {
      return ::testing::AssertionFailure() << "packet " << i << " differs";
    }
    differing++;
  }
  if (differing > 1) {
    return ::testing::AssertionFailure() << differing << " signatures differ";
  }
  return ::testing::AssertionSuccess();
}

TEST(InterruptedKeyringChanges, RingIsOldOrNewAndReadable) {
  std::mt19937 rng(20240613);
  for (const interrupted_op &op : keyring_changes()) {
    e2e_sandbox box;
    e2e_options opt;
    prepare(box, opt);
    // An uninterrupted run: how long it takes, and the ring it makes.
    box.write("pubring.zax", op.ring);
    const auto t0 = std::chrono::steady_clock::now();
    e2e_result full = box.run(op.args, opt);
    const auto took =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    ASSERT_EQ(full.exit_code, 0) << op.name << full.out << full.err;
    const std::string finished = box.read("pubring.zax");
    ASSERT_NE(finished, op.ring) << op.name;
    int old_seen = 0, new_seen = 0;
    for (int i = 0; i < 30; i++) {
      box.write("pubring.zax", op.ring);
      ::unlink(box.path("pubring.bak").c_str());
      for (const std::string &s : box.scratch_leftovers()) {
        ::unlink(s.c_str());
      }
      std::uniform_int_distribution<long> delay(0, took + took / 4);
      e2e_process p = box.start(op.args, opt);
      ::usleep(useconds_t(delay(rng)));
      p.send_signal(SIGKILL);
      p.finish();
      const std::string ring = box.read("pubring.zax");
      ASSERT_TRUE(ring_reads_to_end(ring)) << op.name << " run " << i;
      if (ring == op.ring) {
        old_seen++;
        continue;
      }
      new_seen++;
      EXPECT_TRUE(is_finished_ring(op, ring, finished)) << op.name << " run " << i;
      EXPECT_EQ(box.read("pubring.bak"), op.ring) << op.name << " run " << i;
    }
    // Runs were cut at many points: some before the new ring was in place.
    EXPECT_GT(old_seen, 0) << op.name;
    RecordProperty(std::string(op.name) + "_new_rings", new_seen);
  }
}

}  // namespace

namespace {

// The same changes on a full disk: every file the run writes is limited to
// a size that the limits below move across the scratch copy of the ring and
// its backup. A run that cannot write says so, ends with a non-zero code and
// leaves the old ring as it was, byte for byte, and no scratch file; a run
// that got through installed the whole new ring.
TEST(FullDiskKeyringChanges, RingIsOldOrNewAndNoScratchLeft) {
  for (const interrupted_op &op : keyring_changes()) {
    e2e_sandbox box;
    e2e_options opt;
    prepare(box, opt);
    box.write("pubring.zax", op.ring);
    e2e_result full = box.run(op.args, opt);
    ASSERT_EQ(full.exit_code, 0) << op.name << full.out << full.err;
    const std::string finished = box.read("pubring.zax");
    int failed = 0, done = 0;
    const long top = long(std::max(finished.size(), op.ring.size())) + 64;
    for (long limit = 0; limit <= top; limit += limit < 64 ? 7 : 29) {
      SCOPED_TRACE(std::string(op.name) + " limit " + std::to_string(limit));
      box.write("pubring.zax", op.ring);
      ::unlink(box.path("pubring.bak").c_str());
      opt.fsize_limit = limit;
      e2e_result r = box.run(op.args, opt);
      const std::string said = r.out + r.err;
      const std::string ring = box.read("pubring.zax");
      EXPECT_EQ(box.scratch_leftovers(), std::vector<std::string>{});
      if (ring == op.ring) {
        failed++;
        EXPECT_NE(r.exit_code, 0) << said;
        EXPECT_TRUE(has(said, "Disk full.") || has(said, "File write error.")) << said;
        continue;
      }
      done++;
      EXPECT_TRUE(ring_reads_to_end(ring));
      EXPECT_TRUE(is_finished_ring(op, ring, finished));
      EXPECT_EQ(box.read("pubring.bak"), op.ring);
    }
    EXPECT_GT(failed, 5) << op.name;
    EXPECT_GT(done, 0) << op.name;
  }
}

}  // namespace
