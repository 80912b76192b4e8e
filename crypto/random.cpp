// Random pool, clock noise, keystroke credit and collection, and the
// generator's seed file.
#include "crypto/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/settings.h"
#include "crypto/bytes.h"
#include "crypto/md5.h"
#include "crypto/wipe.h"

random_state rand_state;
unsigned trueRandBits = 0;

namespace {

constexpr unsigned STIR_BLOCK = 16;
constexpr unsigned OS_MIX_BYTES = 32;
constexpr size_t SEED_PIECE = 256;

random_collect_fn collector = nullptr;
random_clock_report_fn clock_report = nullptr;

// fill_from reads buf[done..len) with read_some(p, n) (a read(2)-like
// call), retrying after interruptions. Returns how many bytes buf then holds.
template <class Read>
size_t fill_from(uint8_t *buf, size_t done, size_t len, Read read_some) {
  while (done < len) {
    ssize_t n = read_some(buf + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

// write_all writes len bytes of buf to fd, retrying after interruptions and
// short writes. Returns false on an error.
bool write_all(int fd, const uint8_t *buf, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, buf, len);
    if (n > 0) {
      buf += n;
      len -= static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

// os_random fills buf with len bytes from the operating system's random
// source. Returns false when none could be had.
bool os_random(uint8_t *buf, size_t len) {
  size_t done = fill_from(buf, 0, len, [](uint8_t *p, size_t n) { return getrandom(p, n, 0); });
  if (done == len) {
    return true;
  }
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  done = fill_from(buf, done, len, [fd](uint8_t *p, size_t n) { return read(fd, p, n); });
  close(fd);
  return done == len;
}

// mix_os_bytes folds operating-system random bytes into the pool once per
// run, before the first stir. They are not credited as true random bits. The
// last bytes of the pool are used because they start the stir's chaining, so
// they reach every block in both passes.
void mix_os_bytes() {
  rand_state.os_mixed = true;
  uint8_t b[OS_MIX_BYTES];
  if (os_random(b, sizeof b)) {
    uint8_t *p = rand_state.pool + RANDPOOLSIZE - OS_MIX_BYTES;
    for (unsigned i = 0; i < OS_MIX_BYTES; ++i) {
      p[i] ^= b[i];
    }
  }
  secure_wipe(b, sizeof b);
}

void stir_pass(uint32_t iv[4]) {
  for (unsigned off = 0; off < RANDPOOLSIZE; off += STIR_BLOCK) {
    md5_transform(iv, rand_state.key);
    uint8_t *blk = rand_state.pool + off;
    for (int j = 0; j < 4; ++j) {
      uint32_t w = load_le32(blk + 4 * j) ^ iv[j];
      store_le32(blk + 4 * j, w);
      iv[j] = w;
    }
  }
  std::memcpy(rand_state.key, rand_state.pool, RANDKEYSIZE);
}

// measure_resolution finds the number of microseconds per tick of the
// time-of-day clock: the median of 15 intervals between readings whose
// microseconds field jumps by more than 2.
void measure_resolution() {
  uint32_t intervals[15];
  unsigned count = 0;
  unsigned quiet = 0;
  struct timeval prev;
  gettimeofday(&prev, nullptr);
  int64_t last_tick = int64_t{prev.tv_sec} * 1000000 + prev.tv_usec;
  while (count < 15) {
    struct timeval cur;
    gettimeofday(&cur, nullptr);
    if (cur.tv_usec > prev.tv_usec + 2) {
      int64_t now = int64_t{cur.tv_sec} * 1000000 + cur.tv_usec;
      intervals[count++] = static_cast<uint32_t>(now - last_tick);
      last_tick = now;
      quiet = 0;
    } else if (++quiet > 10000) {
      rand_state.timer_resolution = 2;
      return;
    }
    prev = cur;
  }
  std::sort(intervals, intervals + 15);
  uint32_t t = intervals[7] ? intervals[7] : 1;
  rand_state.timer_resolution = t;
  if (clock_report) {
    clock_report(t);
  }
}

unsigned bit_length(uint32_t v) {
  unsigned n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

void add_credit(unsigned credit) {
  unsigned b = trueRandBits + credit;
  trueRandBits = b > RANDPOOLBITS ? RANDPOOLBITS : b;
}

}  // namespace

void random_reset() {
  secure_wipe(&rand_state, sizeof rand_state);
  rand_state = random_state{};
  trueRandBits = 0;
}

void poolAdd(const uint8_t *buf, size_t len) {
  while (len > 0) {
    if (rand_state.add_pos >= RANDPOOLSIZE) {
      poolStir();  // add position back to 0
    }
    size_t n = std::min<size_t>(len, RANDPOOLSIZE - rand_state.add_pos);
    uint8_t *p = rand_state.pool + rand_state.add_pos;
    for (size_t i = 0; i < n; ++i) {
      p[i] ^= buf[i];
    }
    rand_state.add_pos += static_cast<unsigned>(n);
    buf += n;
    len -= n;
  }
  rand_state.get_pos = RANDPOOLSIZE;
}

void poolMixOsRandom() {
  if (!rand_state.os_mixed) {
    mix_os_bytes();
    rand_state.get_pos = RANDPOOLSIZE;
  }
}

void poolStir() {
  if (!rand_state.os_mixed) {
    mix_os_bytes();
  }
  uint32_t iv[4];
  for (int j = 0; j < 4; ++j) {
    iv[j] = load_le32(rand_state.pool + RANDPOOLSIZE - STIR_BLOCK + 4 * j);
  }
  stir_pass(iv);
  stir_pass(iv);
  secure_wipe(iv, sizeof iv);
  rand_state.add_pos = 0;
  rand_state.get_pos = RANDKEYSIZE;
  ++rand_state.stir_count;
}

uint8_t poolGetByte() {
  if (rand_state.get_pos >= RANDPOOLSIZE) {
    poolStir();
  }
  return rand_state.pool[rand_state.get_pos++];
}

void poolGetBytes(uint8_t *buf, size_t len) {
  while (len > 0) {
    if (rand_state.get_pos >= RANDPOOLSIZE) {
      poolStir();
    }
    size_t n = std::min<size_t>(len, RANDPOOLSIZE - rand_state.get_pos);
    std::memcpy(buf, rand_state.pool + rand_state.get_pos, n);
    rand_state.get_pos += static_cast<unsigned>(n);
    buf += n;
    len -= n;
  }
}

void poolScramble() {
  timerNoise();
  for (int i = 0; i < 4; ++i) {
    poolStir();
  }
}

uint32_t timerNoise() {
  uint32_t cpu = static_cast<uint32_t>(std::clock());
  int64_t cal = static_cast<int64_t>(std::time(nullptr));
  poolAdd(reinterpret_cast<const uint8_t *>(&cpu), sizeof cpu);
  poolAdd(reinterpret_cast<const uint8_t *>(&cal), sizeof cal);

  if (rand_state.timer_resolution == 0) {
    measure_resolution();
  }

  struct timeval tv;
  gettimeofday(&tv, nullptr);
  int64_t sec = tv.tv_sec;
  int64_t usec = tv.tv_usec;
  poolAdd(reinterpret_cast<const uint8_t *>(&sec), sizeof sec);
  poolAdd(reinterpret_cast<const uint8_t *>(&usec), sizeof usec);
  uint32_t now = static_cast<uint32_t>(sec) * 1000000u + static_cast<uint32_t>(usec);
  uint32_t ticks = (now - rand_state.prev_time) / rand_state.timer_resolution;
  rand_state.prev_time = now;

  struct tms t;
  clock_t elapsed = times(&t);
  poolAdd(reinterpret_cast<const uint8_t *>(&t), sizeof t);
  poolAdd(reinterpret_cast<const uint8_t *>(&elapsed), sizeof elapsed);
  return ticks;
}

int keystroke_credit_ticks(uint32_t key, uint32_t ticks) {
  if (key == rand_state.last_keys[0] && key == rand_state.last_keys[1]) {
    return 0;
  }
  rand_state.last_keys[1] = rand_state.last_keys[0];
  rand_state.last_keys[0] = key;
  unsigned credit = std::min(bit_length(ticks), 8u);
  add_credit(credit);
  return static_cast<int>(credit);
}

int keystrokeCredit(uint32_t key) {
  uint32_t ticks = timerNoise();
  poolAdd(reinterpret_cast<const uint8_t *>(&key), sizeof key);
  return keystroke_credit_ticks(key, ticks);
}

void trueRandRequest(unsigned bits) {
  rand_state.requested_bits += bits;
}

void random_set_collector(random_collect_fn fn) {
  collector = fn;
}

void random_set_clock_report(random_clock_report_fn fn) {
  clock_report = fn;
}

int trueRandCreditFromOs(unsigned target) {
  if (target > RANDPOOLBITS) {
    target = RANDPOOLBITS;
  }
  if (trueRandBits >= target) {
    return 0;
  }
  size_t bytes = (target - trueRandBits + 7) / 8;
  uint8_t buf[RANDPOOLSIZE];
  bool ok = os_random(buf, bytes);
  if (ok) {
    poolAdd(buf, bytes);
    trueRandBits = target;
  }
  secure_wipe(buf, bytes);
  return ok ? 0 : -1;
}

int trueRandCollect(unsigned bits) {
  unsigned long want = static_cast<unsigned long>(bits) + rand_state.requested_bits;
  unsigned target = want > RANDPOOLBITS ? RANDPOOLBITS : static_cast<unsigned>(want);
  rand_state.requested_bits = 0;
  if (trueRandBits >= target) {
    return 0;
  }
  return collector ? collector(target) : trueRandCreditFromOs(target);
}

void trueRandConsume(unsigned count) {
  if (!(trueRandBits >= count)) {
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", "random.cpp", __LINE__,
                 "trueRandConsume", "trueRandBits >= count");
    std::abort();
  }
  trueRandBits -= count;
}

uint8_t trueRandGetByte() {
  if (rand_state.requested_bits > 0) {
    trueRandCollect(0);
  }
  return poolGetByte();
}

int seedLoad(cfb_context *ctx) {
  if (rand_state.seeded) {
    return 0;
  }
  // Read with plain descriptor calls: a stdio stream would keep a copy of
  // the seed in its own buffer, which nothing wipes.
  int fd = open(settings.randseed.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  auto read_fd = [fd](uint8_t *p, size_t n) { return read(fd, p, n); };
  uint8_t buf[SEED_PIECE];
  if (fill_from(buf, 0, RANDSEED_HEADER, read_fd) < RANDSEED_HEADER) {
    secure_wipe(buf, sizeof buf);
    close(fd);
    return -1;
  }
  if (ctx) {
    cfb_encrypt(ctx, buf, buf, RANDSEED_HEADER);
  }
  prng_init(&rand_state.generator, buf, buf + IDEAKEYSIZE);
  rand_state.seeded = true;
  size_t n;
  while ((n = fill_from(buf, 0, sizeof buf, read_fd)) > 0) {
    if (ctx) {
      cfb_encrypt(ctx, buf, buf, n);
    }
    poolAdd(buf, n);
    if (n < sizeof buf) {
      break;
    }
  }
  secure_wipe(buf, sizeof buf);
  close(fd);
  return 0;
}

void seedCreate(cfb_context *ctx) {
  uint8_t buf[RANDSEED_HEADER];
  for (uint8_t &b : buf) {
    b = trueRandGetByte();
  }
  if (ctx) {
    cfb_encrypt(ctx, buf, buf, sizeof buf);
  }
  prng_init(&rand_state.generator, buf, buf + IDEAKEYSIZE);
  rand_state.seeded = true;
  secure_wipe(buf, sizeof buf);
}

uint8_t seededRandByte() {
  if (!rand_state.seeded && seedLoad(nullptr) < 0) {
    trueRandCollect(192);
    seedCreate(nullptr);
  }
  return prng_byte(&rand_state.generator);
}

namespace {

// Writes count generator bytes to fd (encrypted as one CFB stream with ctx
// when ctx is not null). Returns 0, or -1 when a write is short.
int write_generator_bytes(int fd, cfb_context *ctx, long count) {
  // Plain descriptor writes: no stdio buffer keeps a copy of the bytes.
  uint8_t buf[SEED_PIECE];
  int rc = 0;
  while (count > 0) {
    size_t n = std::min<size_t>(static_cast<size_t>(count), sizeof buf);
    for (size_t i = 0; i < n; ++i) {
      buf[i] = seededRandByte();
    }
    if (ctx) {
      cfb_encrypt(ctx, buf, buf, n);
    }
    if (!write_all(fd, buf, n)) {
      rc = -1;
      break;
    }
    count -= static_cast<long>(n);
  }
  secure_wipe(buf, sizeof buf);
  return rc;
}

}  // namespace

void seedSave(cfb_context *ctx) {
  if (!rand_state.seeded) {
    return;
  }
  if (ctx) {
    rand_state.saved_with_key = true;
  } else if (rand_state.saved_with_key) {
    return;
  }
  // The new seed is written beside the old one and takes its place in one
  // step, so a full disk, a signal or another run at the same time never
  // leaves a short seed file. Signals wait meanwhile (their handler does not
  // remove this file). Where no file can be made beside it, the seed file is
  // rewritten in place. Either way the file is private (0600).
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  std::string fresh = settings.randseed + ".XXXXXX";
  int fd = mkstemp(fresh.data());
  if (fd < 0) {
    (void)chmod(settings.randseed.c_str(), 0600);
    (void)randWriteFile(settings.randseed.c_str(), ctx, RANDSEED_BYTES);
  } else {
    (void)fchmod(fd, 0600);
    bool ok = write_generator_bytes(fd, ctx, RANDSEED_BYTES) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(fresh.c_str(), settings.randseed.c_str()) != 0) {
      unlink(fresh.c_str());
    }
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

int randWriteFile(const char *path, cfb_context *ctx, long count) {
  if (count < 0) {
    return -1;
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return -1;
  }
  int rc = write_generator_bytes(fd, ctx, count);
  if (close(fd) != 0) {
    rc = -1;
  }
  return rc;
}
