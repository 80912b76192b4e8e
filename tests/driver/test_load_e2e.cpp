// Many runs at once in one key directory: encryptions and decryptions side
// by side all succeed and leave the seed file whole and the keyrings as they
// were; key additions to one keyring at the same time take turns, so no key
// is lost and the ring stays whole.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "keys/fixtures.h"
#include "support/e2e.h"
#include "support/keyring_image.h"

namespace {

constexpr int RUNS = 200;
constexpr size_t SEED_SIZE = 1560;

// Files in the key directory that a run left behind besides those expected
// (a seed file written halfway, a scratch file).
std::vector<std::string> strays(const e2e_sandbox &box) {
  std::vector<std::string> out;
  for (const std::string &n : e2e_list_dir(box.dir())) {
    if (n.rfind("randseed.bin.", 0) == 0 || n.find(".$") != std::string::npos) {
      out.push_back(n);
    }
  }
  return out;
}

// Starts every run of args_of(i) at once, then collects them all.
template <typename F>
std::vector<e2e_result> run_together(const e2e_sandbox &box, int n, F args_of,
                                     const e2e_options &opt) {
  std::vector<e2e_process> procs;
  procs.reserve(size_t(n));
  for (int i = 0; i < n; i++) {
    procs.push_back(box.start(args_of(i), opt));
  }
  std::vector<e2e_result> results;
  for (e2e_process &p : procs) {
    results.push_back(p.finish());
  }
  return results;
}

TEST(Load, TwoHundredEncryptionsThenDecryptionsAtOnce) {
  e2e_sandbox box;
  const std::string pub = fixture_ring("alice", "pubring.zax");
  const std::string sec = fixture_ring("alice", "secring.zax");
  box.write("pubring.zax", pub);
  box.write("secring.zax", sec);
  for (int i = 0; i < RUNS; i++) {
    box.write("m" + std::to_string(i) + ".txt",
              "Message number " + std::to_string(i) + " for Alice.\n");
  }
  e2e_options opt;
  opt.timeout_ms = 120000;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<e2e_result> enc = run_together(
      box, RUNS,
      [](int i) {
        return std::vector<std::string>{"-e", "m" + std::to_string(i) + ".txt", "Alice",
                                        "+batchmode"};
      },
      opt);
  opt.env = {{"ZAXPASS", "alice fixture pass"}};
  std::vector<e2e_result> dec = run_together(
      box, RUNS,
      [](int i) {
        return std::vector<std::string>{"m" + std::to_string(i) + ".txt.zax", "-o",
                                        "p" + std::to_string(i) + ".txt"};
      },
      opt);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  RecordProperty("processes", 2 * RUNS);
  RecordProperty("milliseconds", int(ms));
  int enc_ok = 0, dec_ok = 0;
  for (int i = 0; i < RUNS; i++) {
    const std::string n = std::to_string(i);
    enc_ok += enc[size_t(i)].exit_code == 0;
    EXPECT_EQ(enc[size_t(i)].exit_code, 0) << i << enc[size_t(i)].err;
    dec_ok += dec[size_t(i)].exit_code == 0;
    EXPECT_EQ(dec[size_t(i)].exit_code, 0) << i << dec[size_t(i)].err;
    EXPECT_EQ(box.read("p" + n + ".txt"), "Message number " + n + " for Alice.\n");
  }
  EXPECT_EQ(enc_ok, RUNS);
  EXPECT_EQ(dec_ok, RUNS);
  EXPECT_EQ(box.read("randseed.bin").size(), SEED_SIZE);
  EXPECT_EQ(box.read("pubring.zax"), pub);
  EXPECT_EQ(box.read("secring.zax"), sec);
  EXPECT_EQ(strays(box), std::vector<std::string>{});
  EXPECT_EQ(box.scratch_leftovers(), std::vector<std::string>{});
}

// Alice's ring, and key files of other keys to add to it.
const std::string alice_ring = pub_key(KEY_ALICE) + trust(0x87) + user_id("Alice") + trust(0x03);
const test_key *const others[] = {&KEY_BOB, &KEY_CAROL, &KEY_DAVE, &KEY_EVE};
const char *const other_names[] = {"Bob", "Carol", "Dave", "Eve"};

TEST(Load, ConcurrentKeyAdditionsLoseNoKey) {
  e2e_sandbox box;
  box.write("secring.zax", sec_key(KEY_ALICE) + user_id("Alice"));
  for (int k = 0; k < 4; k++) {
    box.write(std::string(other_names[k]) + ".zax", pub_key(*others[k]) + user_id(other_names[k]));
  }
  // Rounds of two and of four additions started together.
  for (int round = 0; round < 10; round++) {
    const int n = round % 2 == 0 ? 2 : 4;
    SCOPED_TRACE("round " + std::to_string(round));
    box.write("pubring.zax", alice_ring);
    std::vector<e2e_result> rs =
        run_together(box, n,
                     [](int k) {
                       return std::vector<std::string>{"-ka", std::string(other_names[k]) + ".zax",
                                                       "+batchmode"};
                     },
                     {});
    for (const e2e_result &r : rs) {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    const std::string ring = box.read("pubring.zax");
    EXPECT_TRUE(ring_reads_to_end(ring));
    EXPECT_NE(ring.find(pub_key(KEY_ALICE)), std::string::npos);
    for (int k = 0; k < n; k++) {
      EXPECT_NE(ring.find(pub_key(*others[k])), std::string::npos) << other_names[k] << " lost";
    }
    EXPECT_EQ(box.scratch_leftovers(), std::vector<std::string>{});
  }
}

// A run that finds the keyring (or the key directory's lock, taken first so
// that runs never wait on each other in a circle) locked waits for the lock
// and then goes on.
TEST(Load, KeyAdditionWaitsForTheLock) {
  for (const char *lock_name : {"pubring.zax.lock", "keyrings.lock"}) {
    SCOPED_TRACE(lock_name);
    e2e_sandbox box;
    box.write("pubring.zax", alice_ring);
    box.write("secring.zax", sec_key(KEY_ALICE) + user_id("Alice"));
    box.write("bob.zax", pub_key(KEY_BOB) + user_id("Bob"));
    FILE *lock = std::fopen(box.path(lock_name).c_str(), "we");
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(::flock(fileno(lock), LOCK_EX), 0);
    e2e_process p = box.start({"-ka", "bob.zax", "+batchmode"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(box.read("pubring.zax"), alice_ring) << "the ring changed under the lock";
    std::fclose(lock);  // releases the lock
    e2e_result r = p.finish();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(box.read("pubring.zax").find(pub_key(KEY_BOB)), std::string::npos);
  }
}

}  // namespace
