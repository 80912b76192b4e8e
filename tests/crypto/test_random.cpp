// Random pool, keystroke credit, collection and the seed file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "crypto/idea.h"
#include "crypto/md5.h"
#include "crypto/random.h"
#include "support/pty.h"
#include "support/streams.h"
#include "ui/tty.h"

namespace {

// Exercises the random pool, the count of credited random bits, the keystroke collector and the
// seed file, mostly by setting and reading the globals rand_state and trueRandBits directly.
// Because those globals outlive a test, the fixture resets them first and points the seed path
// into a fresh temporary directory. Pool tests turn off the mixing of operating system bytes, so
// results can be compared byte for byte with fixed digests or a replay from a copied state.
// Collector tests run in a child, on a pseudo-terminal or with no terminal, and report back
// through the exit code and the captured output.
std::string hex(const uint8_t *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Reduces a whole buffer to one short string, so a full pool can be checked against a constant.
std::string md5_hex(const uint8_t *p, size_t n) {
  md5_context c;
  md5_init(&c);
  md5_update(&c, p, static_cast<uint32_t>(n));
  uint8_t out[16];
  md5_final(out, &c);
  return hex(out, 16);
}

// A missing file and an empty file both give an empty vector, so a caller that must tell them
// apart needs a separate check, as the stat in WriteFileCountsAndErrors provides.
std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> v;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    return v;
  }
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    v.push_back(static_cast<uint8_t>(c));
  }
  std::fclose(f);
  return v;
}

// Returns void because the ASSERT macros need it. A failed assertion leaves only this helper; the
// calling test carries on with the failure recorded.
void write_file(const std::string &path, const std::vector<uint8_t> &data) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!data.empty()) {
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  }
  std::fclose(f);
}

// Byte i is i * mul + add modulo 256: pattern(40, 9, 2) starts 2, 11, 20. An odd mul runs through
// all 256 values before repeating, so misplaced bytes show up in comparisons.
std::vector<uint8_t> pattern(size_t n, uint8_t mul, uint8_t add) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = static_cast<uint8_t>(i * mul + add);
  }
  return v;
}

// The state as the program starts, before anything resets it.
const random_state initial_state = rand_state;
const unsigned initial_bits = trueRandBits;

// Looks at the copies taken during static initialization, because the fixture's resets change the
// live globals. A get_pos equal to RANDPOOLSIZE means no bytes are left to hand out, so the first
// extraction has to stir.
TEST(RandomStart, PoolStartsEmptyAndMustBeStirredFirst) {
  EXPECT_EQ(initial_state.get_pos, RANDPOOLSIZE);
  EXPECT_EQ(initial_state.add_pos, 0u);
  EXPECT_FALSE(initial_state.seeded);
  EXPECT_FALSE(initial_state.os_mixed);
  EXPECT_EQ(initial_state.timer_resolution, 0u);
  EXPECT_EQ(initial_bits, 0u);
}

class Random : public ::testing::Test {
 protected:
  // The resets come first so that the assignments after them survive. A test that calls
  // random_reset again also clears os_mixed and must set it once more if it needs a predictable
  // pool.
  void SetUp() override {
    settings_reset();
    run_state_reset();
    random_reset();
    rand_state.os_mixed = true;  // deterministic pool unless a test wants otherwise
    dir_ = make_temp_dir("zax-random-");
    ASSERT_FALSE(dir_.empty());
    // Keeps loads and saves away from the seed file of whoever runs the tests.
    settings.randseed = dir_ + "/randseed.bin";
  }
  void TearDown() override { ASSERT_TRUE(remove_tree(dir_)); }
  std::string dir_;
};

// Expected values computed by an independent implementation of the stir
// (Python, with its own MD5 compression function checked against hashlib).
TEST_F(Random, StirMatchesIndependentImplementation) {
  for (unsigned i = 0; i < RANDPOOLSIZE; ++i) {
    rand_state.pool[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  poolStir();
  EXPECT_EQ(hex(rand_state.pool, 16), "7d04c0c834b7262247f87229d00bd596");
  EXPECT_EQ(hex(rand_state.pool + 1520, 16), "f990a914b64f5a8393700d8d574d6e95");
  EXPECT_EQ(md5_hex(rand_state.pool, RANDPOOLSIZE), "aa6c5df1e4ad361b369d46cf87b87fd6");
  // The first RANDKEYSIZE bytes of the stirred pool become the key of the next stir. That is why
  // get_pos restarts behind them and not at 0.
  EXPECT_EQ(std::memcmp(rand_state.key, rand_state.pool, RANDKEYSIZE), 0);
  EXPECT_EQ(rand_state.add_pos, 0u);
  EXPECT_EQ(rand_state.get_pos, RANDKEYSIZE);
  poolStir();  // now with a non-zero key
  EXPECT_EQ(md5_hex(rand_state.pool, RANDPOOLSIZE), "3052e472ec3560c28c6e777ec1507904");
}

// Compares three pools that start from the same reset state: one stirred without system bytes and
// two stirred with them. All must differ, while the credited bit count stays 0.
TEST_F(Random, OperatingSystemBytesMixedAtFirstStirWithoutCredit) {
  poolStir();
  std::vector<uint8_t> plain(rand_state.pool, rand_state.pool + RANDPOOLSIZE);
  random_reset();  // os_mixed false: the first stir takes in OS bytes
  poolStir();
  EXPECT_TRUE(rand_state.os_mixed);
  EXPECT_NE(std::memcmp(plain.data(), rand_state.pool, RANDPOOLSIZE), 0);
  EXPECT_EQ(trueRandBits, 0u);
  std::vector<uint8_t> first(rand_state.pool, rand_state.pool + RANDPOOLSIZE);
  random_reset();
  poolStir();
  EXPECT_NE(std::memcmp(first.data(), rand_state.pool, RANDPOOLSIZE), 0) << "same OS bytes twice";
}

TEST_F(Random, StartUpMixTakesOsBytesOnceWithoutCreditOrStir) {
  random_reset();
  poolMixOsRandom();
  EXPECT_TRUE(rand_state.os_mixed);
  EXPECT_EQ(rand_state.stir_count, 0u);
  EXPECT_EQ(trueRandBits, 0u);
  EXPECT_EQ(rand_state.get_pos, RANDPOOLSIZE);  // stirred before anything is taken out
  // The system bytes go into the last 32 bytes of the pool; everything before them must still be
  // zero.
  const std::vector<uint8_t> zeros(RANDPOOLSIZE - 32, 0);
  EXPECT_EQ(std::memcmp(rand_state.pool, zeros.data(), zeros.size()), 0);
  const std::vector<uint8_t> tail(rand_state.pool + RANDPOOLSIZE - 32,
                                  rand_state.pool + RANDPOOLSIZE);
  EXPECT_NE(tail, std::vector<uint8_t>(32, 0));
  poolMixOsRandom();  // once per run
  poolStir();         // and the first stir does not add them again
  EXPECT_EQ(rand_state.stir_count, 1u);
  std::vector<uint8_t> after(rand_state.pool, rand_state.pool + RANDPOOLSIZE);
  // Replays the run by hand: a reset pool, the same 32 tail bytes and one stir. An equal result
  // proves that neither the second mix nor the first stir added anything further.
  random_reset();
  rand_state.os_mixed = true;
  std::memcpy(rand_state.pool + RANDPOOLSIZE - 32, tail.data(), 32);
  poolStir();
  EXPECT_EQ(std::memcmp(after.data(), rand_state.pool, RANDPOOLSIZE), 0);
}

TEST_F(Random, TakingOneMoreThanAStirfulStirsOnce) {
  poolStir();
  ASSERT_EQ(rand_state.stir_count, 1u);
  // A stir yields 1536 - 64 = 1472 bytes, since the 64 key bytes at the front are held back.
  // Taking exactly that many must not stir yet; the next byte does, and leaves get_pos at 64 + 1 =
  // 65.
  std::vector<uint8_t> buf(1472);
  poolGetBytes(buf.data(), buf.size());
  EXPECT_EQ(rand_state.stir_count, 1u);
  EXPECT_EQ(0, std::memcmp(buf.data(), rand_state.pool + 64, 1472)) << "key bytes handed out";
  poolGetByte();
  EXPECT_EQ(rand_state.stir_count, 2u);
  EXPECT_EQ(rand_state.get_pos, 65u);
}

TEST_F(Random, GetBytesInAnyPiecesEqualsByteByByte) {
  poolAdd(pattern(100, 13, 1).data(), 100);
  // Copying the struct captures pool, key and positions together, so each piece size replays from
  // the same point.
  random_state start = rand_state;
  std::vector<uint8_t> one(3100);
  for (uint8_t &b : one) {
    b = poolGetByte();
  }
  // 3100 bytes span three stirs (1472 + 1472 + 156). Pieces of 1500 and 3100 make a single call
  // cross a stir, while 1472 ends exactly on one.
  for (size_t piece : {1u, 7u, 64u, 1472u, 1500u, 3100u}) {
    rand_state = start;
    std::vector<uint8_t> got(3100);
    for (size_t at = 0; at < got.size(); at += piece) {
      poolGetBytes(got.data() + at, std::min(piece, got.size() - at));
    }
    EXPECT_EQ(got, one) << "piece " << piece;
  }
}

// Stirring is lazy: filling the pool to its last byte only moves add_pos to the end, and the stir
// waits for the next byte. The pool was zero, so after the XOR it equals the data.
TEST_F(Random, AddFillsThePoolThenStirs) {
  std::vector<uint8_t> data = pattern(RANDPOOLSIZE, 5, 9);
  poolAdd(data.data(), data.size());
  EXPECT_EQ(rand_state.stir_count, 0u);
  EXPECT_EQ(rand_state.add_pos, RANDPOOLSIZE);
  EXPECT_EQ(rand_state.get_pos, RANDPOOLSIZE);
  EXPECT_EQ(std::memcmp(rand_state.pool, data.data(), RANDPOOLSIZE), 0);
  uint8_t one = 0x5a;
  poolAdd(&one, 1);
  EXPECT_EQ(rand_state.stir_count, 1u);
  EXPECT_EQ(rand_state.add_pos, 1u);
  EXPECT_EQ(rand_state.get_pos, RANDPOOLSIZE) << "next extraction must stir";
  random_state after_stir_and_add = rand_state;
  // XOR: adding the byte again at the same place restores the stirred pool.
  rand_state.add_pos = 0;
  poolAdd(&one, 1);
  EXPECT_EQ(rand_state.pool[0], static_cast<uint8_t>(after_stir_and_add.pool[0] ^ one));
}

TEST_F(Random, ScrambleStirsFourTimes) {
  poolScramble();
  EXPECT_EQ(rand_state.stir_count, 4u);
  EXPECT_EQ(rand_state.get_pos, RANDKEYSIZE);
}

// Credit is the number of significant bits in the tick count, capped at 8: 127 gives 7, 128 gives
// 8, and 256 would need 9 but still gives 8.
TEST_F(Random, CreditIsTheBitLengthOfTheTicks) {
  struct {
    uint32_t ticks;
    int credit;
  } cases[] = {{0, 0},   {1, 1},   {2, 2},   {3, 2},   {4, 3},
               {127, 7}, {128, 8}, {255, 8}, {256, 8}, {0xffffffffu, 8}};
  uint32_t key = 1;
  unsigned total = 0;
  for (auto c : cases) {
    // A new key value on each call keeps the repeated-key rule from cutting the credit.
    EXPECT_EQ(keystroke_credit_ticks(key++, c.ticks), c.credit) << "ticks " << c.ticks;
    total += static_cast<unsigned>(c.credit);
    EXPECT_EQ(trueRandBits, total);
  }
}

TEST_F(Random, RepeatedKeyEarnsOnTheFirstTwoPressesOnly) {
  struct {
    // 20 ticks are worth 5 bits. The third and later presses in a row earn nothing, and a
    // different key starts the count afresh.
    uint32_t key;
    int credit;
  } seq[] = {{'a', 5}, {'a', 5}, {'a', 0}, {'a', 0}, {'b', 5}, {'a', 5}, {'a', 5}, {'b', 5}};
  for (auto s : seq) {
    EXPECT_EQ(keystroke_credit_ticks(s.key, 20), s.credit) << char(s.key);
  }
}

TEST_F(Random, CreditNeverExceedsThePool) {
  // 1000 ticks earn the full 8 bits, which would pass the limit by 5 if the sum were not clamped.
  trueRandBits = RANDPOOLBITS - 3;
  keystroke_credit_ticks('x', 1000);
  EXPECT_EQ(trueRandBits, RANDPOOLBITS);
}

TEST_F(Random, TimerNoiseCountsTicksAndFeedsThePool) {
  timerNoise();
  EXPECT_NE(rand_state.timer_resolution, 0u);
  rand_state.timer_resolution = 1000;  // milliseconds
  poolStir();
  timerNoise();
  // Adding noise moves get_pos to the end although the pool was just stirred, so the new input is
  // stirred in before any byte is taken out.
  EXPECT_EQ(rand_state.get_pos, RANDPOOLSIZE);
  usleep(50000);
  uint32_t t = timerNoise();
  // A 50 ms sleep should count about 50 ticks. The upper bound is wide because a busy machine may
  // wake the process late.
  EXPECT_GE(t, 45u);
  EXPECT_LE(t, 500u);
}

TEST_F(Random, VerboseReportsTheMeasuredClock) {
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  run_state.message_stream = f;
  settings.verbose = true;
  timerNoise();
  std::rewind(f);
  char line[128] = {0};
  unsigned t = 0, hz = 0;
  bool reported = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  // The stream is closed by now, so the global must not keep pointing at it. This comes before the
  // early return below for the same reason.
  run_state.message_stream = nullptr;
  if (rand_state.timer_resolution == 2 && !reported) {
    return;  // no tick within 10000 readings: resolution 2, nothing reported
  }
  ASSERT_TRUE(reported);
  ASSERT_EQ(std::sscanf(line, "t = %u, clock frequency is %u Hz", &t, &hz), 2) << line;
  EXPECT_EQ(t, rand_state.timer_resolution);
  // One million divided by t, rounded to nearest: t = 6 gives 2000006 / 12 = 166667, where plain
  // division would give 166666.
  EXPECT_EQ(hz, (t + 2000000) / (2 * t));
}

// Spending the exact balance is allowed; one bit more trips the assertion, which the death test
// catches in a child process.
TEST_F(Random, ConsumeMoreThanCreditedStops) {
  trueRandBits = 10;
  trueRandConsume(10);
  EXPECT_EQ(trueRandBits, 0u);
  EXPECT_DEATH(trueRandConsume(1), "trueRandBits >= count");
}

struct seed_case {
  // The largest size_t value stands for no file at all, as opposed to an empty one.
  size_t size;
  int result;
};

class SeedLoad : public Random, public ::testing::WithParamInterface<seed_case> {};

TEST_P(SeedLoad, KeysTheGeneratorAndMixesTheRest) {
  const seed_case &c = GetParam();
  std::vector<uint8_t> data;
  if (c.size != static_cast<size_t>(-1)) {
    data = pattern(c.size, 11, 5);
    write_file(settings.randseed, data);
  }
  EXPECT_EQ(seedLoad(nullptr), c.result);
  EXPECT_EQ(rand_state.seeded, c.result == 0);
  // A refused seed must leave the pool as it was, with nothing added and nothing stirred.
  if (c.result != 0) {
    EXPECT_EQ(rand_state.stir_count, 0u);
    EXPECT_EQ(rand_state.add_pos, 0u);
    return;
  }
  // The first 16 bytes key the generator's cipher and the next 8 are its state, which makes 24 the
  // smallest usable file.
  uint16_t sub[IDEAKEYLEN];
  idea_key_schedule(data.data(), sub);
  EXPECT_EQ(std::memcmp(rand_state.generator.subkeys, sub, sizeof sub), 0);
  EXPECT_EQ(std::memcmp(rand_state.generator.state, data.data() + 16, 8), 0);
  // What follows the 24 bytes goes into the pool, which stirs only when a byte arrives and it is
  // full. Size 5000 leaves 4976 bytes: 4975 / 1536 = 3 stirs and add_pos 4975 % 1536 + 1 = 368.
  // Size 1560 fills the pool exactly without a stir; 1561 stirs once and ends at 1.
  size_t rest = c.size - 24;
  EXPECT_EQ(rand_state.stir_count, rest > RANDPOOLSIZE ? (rest - 1) / RANDPOOLSIZE : 0u);
  EXPECT_EQ(rand_state.add_pos, rest == 0 ? 0 : (rest - 1) % RANDPOOLSIZE + 1);
  // Up to one poolful the zeroed pool has not been stirred, so the XOR leaves the file's bytes
  // readable in place.
  if (rest > 0 && rest <= RANDPOOLSIZE) {
    EXPECT_EQ(std::memcmp(rand_state.pool, data.data() + 24, rest), 0);
  }
  if (rest == 0) {
    EXPECT_EQ(rand_state.get_pos, RANDPOOLSIZE);
    EXPECT_EQ(rand_state.pool[0], 0);
  }
  EXPECT_EQ(seedLoad(nullptr), 0) << "already seeded";
}

INSTANTIATE_TEST_SUITE_P(Sizes, SeedLoad,
                         ::testing::Values(seed_case{static_cast<size_t>(-1), -1},  // missing
                                           seed_case{0, -1}, seed_case{23, -1}, seed_case{24, 0},
                                           seed_case{25, 0}, seed_case{1560, 0}, seed_case{1561, 0},
                                           seed_case{5000, 0}));

TEST_F(Random, SeedLoadThroughAContextEncryptsFirst) {
  std::vector<uint8_t> data = pattern(600, 3, 1);
  write_file(settings.randseed, data);
  uint8_t key[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<uint8_t>(0xa0 + i);
  }
  // The expected bytes are the file's ciphertext, made with a second context under the same key,
  // because a CFB context advances as it is used. All 600 bytes form one stream: 24 for the
  // generator, 576 for the pool.
  std::vector<uint8_t> enc = data;
  cfb_context ref;
  cfb_init(&ref, key);
  cfb_encrypt(&ref, enc.data(), enc.data(), enc.size());
  cfb_context ctx;
  cfb_init(&ctx, key);
  ASSERT_EQ(seedLoad(&ctx), 0);
  uint16_t sub[IDEAKEYLEN];
  idea_key_schedule(enc.data(), sub);
  EXPECT_EQ(std::memcmp(rand_state.generator.subkeys, sub, sizeof sub), 0);
  EXPECT_EQ(std::memcmp(rand_state.generator.state, enc.data() + 16, 8), 0);
  EXPECT_EQ(std::memcmp(rand_state.pool, enc.data() + 24, 576), 0);
  cfb_wipe(&ctx);
  cfb_wipe(&ref);
}

TEST_F(Random, ExitSequenceRewritesTheSeedFileWith1560Bytes) {
  std::vector<uint8_t> old = pattern(40, 9, 2);
  write_file(settings.randseed, old);
  ASSERT_EQ(seedLoad(nullptr), 0);
  seedSave(nullptr);
  std::vector<uint8_t> now = read_file(settings.randseed);
  ASSERT_EQ(now.size(), RANDSEED_BYTES);
  // The 40 bytes that seeded this run must not survive, or the next run would start from the same
  // seed.
  EXPECT_NE(std::vector<uint8_t>(now.begin(), now.begin() + 40), old);
  struct stat st;
  ASSERT_EQ(stat(settings.randseed.c_str(), &st), 0);
  // write_file created this file with the ordinary umask permissions, so the save has to end with
  // group and other access removed even where a file already existed.
  EXPECT_EQ(st.st_mode & 077, 0u) << "seed file left readable by others";
}

TEST_F(Random, SaveDoesNothingUnseeded) {
  seedSave(nullptr);
  EXPECT_NE(access(settings.randseed.c_str(), F_OK), 0);
}

TEST_F(Random, SaveThroughAContextIsOneStreamAndBlocksPlainSave) {
  write_file(settings.randseed, pattern(24, 1, 0));
  ASSERT_EQ(seedLoad(nullptr), 0);
  random_state start = rand_state;
  uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  cfb_context ctx;
  cfb_init(&ctx, key);
  uint8_t skip[10] = {0};
  // Ten bytes end in the middle of an 8-byte cipher block, so the resync that follows has a real
  // effect, and the reference context must repeat both steps.
  cfb_encrypt(&ctx, skip, skip, sizeof skip);  // as session-key generation does
  cfb_resync(&ctx);
  seedSave(&ctx);
  std::vector<uint8_t> file = read_file(settings.randseed);
  ASSERT_EQ(file.size(), RANDSEED_BYTES);
  EXPECT_TRUE(rand_state.saved_with_key);

  // Rewinding to the state before the save lets the test draw the same generator bytes again. The
  // later state is kept because it holds saved_with_key, which the last seedSave needs to see.
  random_state after = rand_state;
  rand_state = start;
  std::vector<uint8_t> want(RANDSEED_BYTES);
  for (uint8_t &b : want) {
    b = seededRandByte();
  }
  cfb_context ref;
  cfb_init(&ref, key);
  uint8_t skip2[10] = {0};
  cfb_encrypt(&ref, skip2, skip2, sizeof skip2);
  cfb_resync(&ref);
  cfb_encrypt(&ref, want.data(), want.data(), want.size());
  EXPECT_EQ(file, want);
  cfb_wipe(&ctx);
  cfb_wipe(&ref);

  rand_state = after;
  seedSave(nullptr);  // the exit must not overwrite the protected file
  EXPECT_EQ(read_file(settings.randseed), file);
}

TEST_F(Random, WriteFileCountsAndErrors) {
  write_file(settings.randseed, pattern(24, 1, 7));
  ASSERT_EQ(seedLoad(nullptr), 0);
  // The counts sit on both sides of 256 bytes and include 0, which must still create a file.
  for (long n : {0L, 1L, 255L, 256L, 257L, 3000L}) {
    std::string path = dir_ + "/out" + std::to_string(n);
    ASSERT_EQ(randWriteFile(path.c_str(), nullptr, n), 0);
    EXPECT_EQ(read_file(path).size(), static_cast<size_t>(n));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "new file readable by others";
  }
  std::string nodir = dir_ + "/missing/x";
  EXPECT_EQ(randWriteFile(nodir.c_str(), nullptr, 10), -1);
  // Opening /dev/full succeeds but writing to it fails for lack of space, so this covers write
  // errors, while the missing directory above covers open errors.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(randWriteFile("/dev/full", nullptr, 5000), -1);
  }
  // Truncates an existing longer file.
  std::string path = dir_ + "/out3000";
  ASSERT_EQ(randWriteFile(path.c_str(), nullptr, 10), 0);
  EXPECT_EQ(read_file(path).size(), 10u);
}

TEST_F(Random, CollectWithEnoughBitsIsSilent) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] {
    // Set inside the function because it runs in the child process. Collecting only makes sure
    // that enough bits are there and spends none, so the count must still be 300 afterwards.
    trueRandBits = 300;
    trueRandCollect(300);
    trueRandCollect(12);
    std::fputs("done\n", stderr);
    return trueRandBits == 300 ? 0 : 1;
  }));
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.transcript(), "done\r\n");
}

// collect_child collects after a request of 'requested' bits with 'have'
// bits credited, and exits 0 when enough bits were credited.
int collect_child(unsigned have, unsigned requested, unsigned bits) {
  trueRandBits = have;
  trueRandRequest(requested);
  trueRandCollect(bits);
  std::fputs("\nafter\n", stderr);
  unsigned target = requested + bits;
  // Success also requires the outstanding request to be cleared, or the next collection would ask
  // for the same bits again.
  return trueRandBits >= target && rand_state.requested_bits == 0 ? 0 : 1;
}

TEST_F(Random, CollectorPromptsAndCountsKeystrokes) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] { return collect_child(8, 0, 48); }));
  ASSERT_TRUE(
      s.expect("\r\nWe need to generate 40 random bits.  This is done by measuring the\r\n"
               "time intervals between your keystrokes.  Please enter some random text\r\n"
               "on your keyboard until you hear the beep:\r\n"));
  // Of the 48 bits wanted 8 are already credited, so the countdown starts at 40.
  ASSERT_TRUE(s.expect("\r  40 "));
  ASSERT_TRUE(s.wait_echo(true));
  EXPECT_FALSE(s.canonical());
  s.type("qwzzzertyuiopasdfgh", 40);  // the third z earns nothing
  ASSERT_TRUE(s.expect("\r   0 *\a -Enough, thank you.\r\n"));
  ASSERT_TRUE(s.expect("after"));
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_FALSE(s.echo_off());
  std::string t = s.transcript();
  size_t dots = 0, qs = 0;
  for (char c : t.substr(0, t.find("\r   0 *"))) {
    dots += c == '.';
    qs += c == '?';
  }
  EXPECT_GE(dots, 5u);
  // The prompt holds no question mark, so this counts keystrokes without credit. Four keys earn at
  // most 32 of the 40 bits, so collection cannot end before the third z arrives.
  EXPECT_EQ(qs, 1u) << t;
  EXPECT_EQ(t.find("qw"), std::string::npos) << "keystrokes echoed";
}

// A call for 0 bits still gathers what was requested earlier: 20 requested less 4 credited leaves
// 16.
TEST_F(Random, RequestedBitsJoinACollectionOfZero) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] { return collect_child(4, 20, 0); }));
  ASSERT_TRUE(s.expect("We need to generate 16 random bits."));
  ASSERT_TRUE(s.wait_echo(true));
  s.type("abcdefgh", 40);
  ASSERT_TRUE(s.expect("after"));
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(Random, ZeroTicksShowAQuestionMarkAndInterruptRestoresEcho) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] {
    timerNoise();
    // A tick of about 71 minutes makes every interval round down to 0, so the count stays at 8 and
    // only the interrupt can end the collection.
    rand_state.timer_resolution = 0xffffffffu;  // no key ever gets a tick
    trueRandCollect(8);
    return 0;
  }));
  ASSERT_TRUE(s.expect("beep:"));
  ASSERT_TRUE(s.wait_echo(true));
  s.type("abc", 30);
  ASSERT_TRUE(s.expect("\r   8 ?\r   8 ?\r   8 ?"));
  s.signal(SIGINT);
  ASSERT_TRUE(s.expect("Stopped at user request"));
  EXPECT_EQ(s.wait_exit(), 6);
  EXPECT_FALSE(s.echo_off());
}

TEST_F(Random, CollectorEndsWhenTheTerminalGoesAway) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] {
    // Without this the hang-up signal would kill the child before the collector could notice the
    // lost terminal and exit with status 1 by itself.
    signal(SIGHUP, SIG_IGN);
    trueRandCollect(64);
    return 0;
  }));
  ASSERT_TRUE(s.expect("beep:"));
  ASSERT_TRUE(s.wait_echo(true));
  s.hang_up();
  EXPECT_EQ(s.wait_exit(5000), 1);
}

TEST_F(Random, WithoutAnyTerminalBitsComeFromTheSystemSilently) {
  std::string err;
  int rc = run_without_terminal(
      [] {
        random_reset();
        settings.randseed = "/nonexistent/randseed.bin";
        trueRandRequest(100);
        trueRandCollect(200);
        // Both amounts must be covered, 100 requested plus 200 asked for here. Separate exit codes
        // tell a shortage of bits (2) from an unkeyed generator (3).
        if (trueRandBits < 300) {
          return 2;
        }
        // The generator keys itself without a seed file as well.
        uint8_t a = seededRandByte();
        (void)a;
        return rand_state.seeded ? 0 : 3;
      },
      &err);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(err, "");
}

TEST_F(Random, TrueRandGetByteCollectsRequestedBitsFirst) {
  std::string err;
  int rc = run_without_terminal(
      [] {
        random_reset();
        trueRandRequest(64);
        // There is no explicit collect call: taking one byte must itself satisfy the 64 requested
        // bits, and taking it must not use them up.
        trueRandGetByte();
        return trueRandBits >= 64 && rand_state.requested_bits == 0 ? 0 : 1;
      },
      &err);
  EXPECT_EQ(rc, 0) << err;
}

}  // namespace
