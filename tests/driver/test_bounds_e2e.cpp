// Pathological inputs: keyrings, armor and compressed packets made to be
// huge, deep or lying about their lengths. Each is either processed or
// refused with its message, in memory that does not grow with the input
// (the program runs with its address space limited to 256 MB and its peak
// resident size is checked) and in time that grows with the input's size.
// The inputs are made here, not stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/keyring_image.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

constexpr rlim_t ADDRESS_LIMIT = rlim_t(256) << 20;
// Peak resident size of a run that streams its input (the program's own
// buffers and code; the sanitizers' shadow memory is not counted on).
constexpr long STREAMING_PEAK_KB = 32 * 1024;

struct limited_result {
  int exit_code = -1;
  std::string out, err;
  long peak_kb = 0;  // maximum resident set size of the run
  double seconds = 0;
};

// resident_kb is the resident set size of this process.
long resident_kb() {
  const std::string status = e2e_read_file("/proc/self/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// A child's peak resident size counts what it inherited at the fork (Linux
// keeps it across exec), so the test process gives back its free memory
// and makes sure it is small itself before each run.
void shrink_self() {
  if (SANITIZED) {
    return;  // its allocator keeps freed memory; peaks are not checked then
  }
  ::malloc_trim(0);
  ASSERT_LT(resident_kb(), STREAMING_PEAK_KB / 2) << "the test itself holds too much to measure";
}

// run_limited runs the program in box's directory like e2e_sandbox::run, with
// the address space limited to 256 MB (not under the address sanitizer, whose
// shadow memory needs far more) and, when file_limit is not 0, the size of
// every file it writes limited to file_limit bytes. Standard input is
// /dev/null.
limited_result run_limited(const e2e_sandbox &box, const std::vector<std::string> &args,
                           rlim_t file_limit = 0) {
  const std::string out_name = box.path("run.stdout"), err_name = box.path("run.stderr");
  shrink_self();
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    if (!SANITIZED) {
      const rlimit as{ADDRESS_LIMIT, ADDRESS_LIMIT};
      ::setrlimit(RLIMIT_AS, &as);
    }
    if (file_limit) {
      const rlimit fs{file_limit, file_limit};
      ::setrlimit(RLIMIT_FSIZE, &fs);
      ::signal(SIGXFSZ, SIG_IGN);
    }
    ::setenv("ZAXPATH", box.dir().c_str(), 1);
    ::setenv("HOME", box.dir().c_str(), 1);
    ::setenv("TMP", box.tmp_dir().c_str(), 1);
    for (const char *v : {"ZAXPASS", "ZAXPASSFD", "PAGER", "LINES", "COLUMNS"}) {
      ::unsetenv(v);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::chdir(box.dir().c_str()) != 0) {
      ::_exit(120);
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<std::string> storage = {ZAX_BINARY};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : storage) {
      argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    ::execv(ZAX_BINARY, argv.data());
    ::_exit(121);
  }
  limited_result r;
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.peak_kb = use.ru_maxrss;
  r.out = e2e_read_file(out_name);
  r.err = e2e_read_file(err_name);
  ::unlink(out_name.c_str());
  ::unlink(err_name.c_str());
  return r;
}

std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The first packet (the key packet) of alice's public ring.
std::string alice_key_packet() {
  const std::string ring = fixture_ring("alice", "pubring.zax");
  const size_t len = size_t(uint8_t(ring[1])) << 8 | uint8_t(ring[2]);
  return ring.substr(0, 3 + len);
}

// alice's key with count user IDs of its own (no certifications).
std::string key_with_user_ids(int count) {
  std::string ring = alice_key_packet();
  ring.reserve(ring.size() + size_t(count) * 40);
  for (int i = 0; i < count; i++) {
    const std::string uid =
        "User " + std::to_string(i) + " <u" + std::to_string(i) + "@example.org>";
    ring += char(0xB4);
    ring += char(uid.size());
    ring += uid;
  }
  return ring;
}

// ---------------------------------------------------------------------------
// Keyrings.

TEST(Bounds, KeyWithAMillionUserIdsIsListedInBoundedMemory) {
  e2e_sandbox box;
  ASSERT_TRUE(box.write("many.zax", key_with_user_ids(1000000)));
  limited_result r = run_limited(box, {"-kv", "", "many.zax"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "User 999999 <u999999@example.org>")) << r.out.size();
  EXPECT_TRUE(has(r.out, "1 matching key found."));
  r.out.clear();
  r.out.shrink_to_fit();
  if (!SANITIZED) {
    EXPECT_LT(r.peak_kb, STREAMING_PEAK_KB);
  }
}

TEST(Bounds, KeyWithTooManyUserIdsIsRefusedByAddingAndTheRingStays) {
  e2e_sandbox box;
  const std::string ring = fixture_ring("alice", "pubring.zax");
  ASSERT_TRUE(box.write("pubring.zax", ring));
  ASSERT_TRUE(box.write("many.zax", key_with_user_ids(1000000)));
  limited_result r = run_limited(box, {"-ka", "many.zax", "+batchmode"});
  EXPECT_EQ(r.exit_code, 12) << r.out << r.err;
  EXPECT_TRUE(
      has(r.out, "Keys in 'many.zax' are too large to be added at once (more than 64 MB).\n"))
      << r.out;
  EXPECT_EQ(box.read("pubring.zax"), ring);
  EXPECT_TRUE(box.scratch_leftovers().empty());
  // A ring that already holds such a key (made by concatenation) is refused
  // the same way when a key file brings more for that key.
  ASSERT_TRUE(box.write("pubring.zax", key_with_user_ids(1000000)));
  ASSERT_TRUE(box.write("alice.zax", ring));
  r = run_limited(box, {"-ka", "alice.zax", "+batchmode"});
  EXPECT_EQ(r.exit_code, 12) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "are too large to be added at once")) << r.out;
}

TEST(Bounds, ManyUserIdsAreAddedAndMergedInLinearTime) {
  e2e_sandbox box;
  ASSERT_TRUE(box.write("pubring.zax", fixture_ring("alice", "pubring.zax")));
  ASSERT_TRUE(box.write("many.zax", key_with_user_ids(20000)));
  limited_result r = run_limited(box, {"-ka", "many.zax", "+batchmode"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "20000 new user ID(s)")) << r.out.substr(r.out.size() - 300);
  // Again: every user ID is already there (each looked up, not compared
  // with every other one).
  r = run_limited(box, {"-ka", "many.zax", "+batchmode"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "No new keys or signatures in keyfile.")) << r.out;
  limited_result check = run_limited(box, {"-kc"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(Bounds, PacketLengthsBeyondTheFileAreRefused) {
  const std::string key = alice_key_packet();
  const struct {
    const char *name;
    std::string ring;
  } cases[] = {
      {"key packet of 2 GB", std::string(1, char(0x9A)) + be32(0x7FFFFFFF) + key.substr(3)},
      {"user ID of 4 GB", key + char(0xB6) + be32(0xFFFFFFF0) + std::string(100, 'x')},
      {"signature of 64 KB", key + char(0x89) + std::string("\xFF\xFF", 2) + std::string(40, 's')},
  };
  for (const auto &c : cases) {
    e2e_sandbox box;
    ASSERT_TRUE(box.write("ring.zax", c.ring));
    limited_result view = run_limited(box, {"-kv", "", "ring.zax"});
    EXPECT_NE(view.exit_code, 0) << c.name;
    EXPECT_LT(view.seconds, 5) << c.name;
    limited_result add = run_limited(box, {"-ka", "ring.zax", "+batchmode"});
    EXPECT_EQ(add.exit_code, 12) << c.name << add.out << add.err;
    if (!SANITIZED) {
      EXPECT_LT(view.peak_kb, STREAMING_PEAK_KB) << c.name;
      EXPECT_LT(add.peak_kb, STREAMING_PEAK_KB) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------
// Armor.

// A conventionally encrypted armored message of "hello\n" under "k", split
// into its lines.
std::vector<std::string> armored_hello(const e2e_sandbox &box) {
  box.write("hello.txt", "hello\n");
  e2e_result r = box.run({"-ca", "hello.txt", "-z", "k", "-o", "hello.asc"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::string> lines;
  const std::string text = box.read("hello.asc");
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return lines;
}

std::string join(const std::vector<std::string> &lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < lines.size(); i++) {
    out += lines[i] + "\n";
  }
  return out;
}

TEST(Bounds, PathologicalArmorIsReadInBoundedMemory) {
  e2e_sandbox box;
  const std::vector<std::string> m = armored_hello(box);
  ASSERT_GE(m.size(), 5u);
  ASSERT_EQ(m[0], "-----BEGIN ZAX MESSAGE-----");
  size_t body = 1;
  while (body < m.size() && !m[body].empty()) {
    body++;
  }
  body++;  // first line after the empty one
  const std::string tail = join(m, body, m.size());
  // Each input is made just before its run and dropped after writing it.
  const struct {
    const char *name;
    std::function<std::string()> make;
    int code;
    const char *says;  // on standard output (when refused)
  } cases[] = {
      {"one line of 20 MB", [] { return std::string(20000000, 'A'); }, 3,
       "is not a ciphertext, signature, or key file."},
      {"a header line of 20 MB",
       [&] { return m[0] + "\nVersion: " + std::string(20000000, 'x') + "\n\n" + tail; }, 0, ""},
      {"a body line of 20 MB",
       [&] { return join(m, 0, body) + std::string(20000000, 'Q') + "\n" + tail; }, 3,
       "is not a ciphertext, signature, or key file."},
      {"200000 header lines",
       [&] {
         std::string t = m[0] + "\n";
         for (int i = 0; i < 200000; i++) {
           t += "Version: 1.0\n";
         }
         return t + "\n" + tail;
       },
       0, ""},
      {"a part count of 999999",
       [&] { return "-----BEGIN ZAX MESSAGE, PART 01/999999-----\n" + join(m, 1, m.size()); }, 0,
       ""},
      {"500000 BEGIN lines",
       [&] {
         std::string t;
         for (int i = 0; i < 500000; i++) {
           t += m[0] + "\n";
         }
         return t;
       },
       3, "ASCII armor corrupted."},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(box.write("in.asc", c.make()));
    ::unlink(box.path("in.out").c_str());
    limited_result r = run_limited(box, {"in.asc", "-z", "k", "-o", "in.out"});
    EXPECT_EQ(r.exit_code, c.code) << c.name << "\n" << r.out << r.err;
    if (c.code == 0) {
      EXPECT_EQ(box.read("in.out"), "hello\n") << c.name;
    } else {
      EXPECT_TRUE(has(r.out, c.says)) << c.name << "\n" << r.out;
    }
    if (!SANITIZED) {
      EXPECT_LT(r.peak_kb, STREAMING_PEAK_KB) << c.name;
    }
    EXPECT_TRUE(box.scratch_leftovers().empty()) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Compressed packets.

std::string raw_deflate(const std::string &data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -13, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A literal packet without length field (to the end of the file).
std::string literal_to_end(const std::string &data) {
  return std::string(
             "\xAF"
             "b\0\0\0\0\0",
             7) +
         data;
}

std::string compressed(const std::string &inner) {
  return std::string("\xA3\x01", 2) + raw_deflate(inner);
}

// A compressed packet whose literal packet holds mb megabytes of zeros,
// deflated a megabyte at a time (some thousand times smaller).
std::string bomb(int mb) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -13, 9, Z_DEFAULT_STRATEGY);
  std::string out("\xA3\x01", 2);
  const std::string head = literal_to_end("");
  const std::string zeros(1 << 20, '\0');
  std::string buf(1 << 16, '\0');
  auto feed = [&](const std::string &in, int flush) {
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = uInt(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef *>(buf.data());
      z.avail_out = uInt(buf.size());
      deflate(&z, flush);
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(head, Z_NO_FLUSH);
  for (int i = 0; i < mb; i++) {
    feed(zeros, i + 1 == mb ? Z_FINISH : Z_NO_FLUSH);
  }
  deflateEnd(&z);
  return out;
}

TEST(Bounds, DecompressionBombIsStreamedAndStopsAtAFullDisk) {
  e2e_sandbox box;
  const std::string b = bomb(64);
  ASSERT_LT(b.size(), 100000u);
  ASSERT_TRUE(box.write("bomb.zax", b));
  limited_result r = run_limited(box, {"bomb.zax", "-o", "bomb.out"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(box.path("bomb.out").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t(64) << 20);
  if (!SANITIZED) {
    EXPECT_LT(r.peak_kb, STREAMING_PEAK_KB);
  }
  ::unlink(box.path("bomb.out").c_str());
  // Where the output cannot grow (a full disk, here a file size limit), the
  // inflater stops with its write error: nothing is left behind.
  r = run_limited(box, {"bomb.zax", "-o", "bomb.out"}, rlim_t(8) << 20);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "\nWrite error.\n")) << r.err;
  EXPECT_FALSE(box.exists("bomb.out"));
  EXPECT_TRUE(box.scratch_leftovers().empty());
}

TEST(Bounds, NestedCompressionIsRefusedBeyondItsDepth) {
  const struct {
    int depth;
    int code;
  } cases[] = {{20, 0}, {40, 3}, {2000, 3}};
  for (const auto &c : cases) {
    e2e_sandbox box;
    std::string x = literal_to_end("nested hello\n");
    for (int i = 0; i < c.depth; i++) {
      x = compressed(x);
    }
    ASSERT_TRUE(box.write("nested.zax", x));
    limited_result r = run_limited(box, {"nested.zax", "-o", "nested.out"});
    EXPECT_EQ(r.exit_code, c.code) << c.depth << r.out << r.err;
    if (c.code == 0) {
      EXPECT_EQ(box.read("nested.out"), "nested hello\n");
    } else {
      EXPECT_TRUE(has(r.out, "\a\nERROR: Nested data has more than 32 layers.\n")) << r.out;
      EXPECT_FALSE(box.exists("nested.out"));
      EXPECT_LT(r.seconds, 10) << "refused early, not after unpacking every layer";
    }
    EXPECT_TRUE(box.scratch_leftovers().empty()) << c.depth;
  }
}

// with_length gives packet (its first packet and what follows) a four-byte
// length field of len.
std::string with_length(const std::string &packet, uint32_t len) {
  const uint8_t ctb = uint8_t(packet[0]);
  const size_t old = (ctb & 3) == 0 ? 1 : (ctb & 3) == 1 ? 2 : 4;
  return std::string(1, char((ctb & ~3) | 2)) + be32(len) + packet.substr(1 + old);
}

TEST(Bounds, MessagePacketLengthsBeyondTheFileAreRefused) {
  e2e_sandbox maker;
  maker.write("hello.txt", "hello\n");
  ASSERT_EQ(maker.run({"-c", "hello.txt", "-z", "k", "-o", "c.zax"}).exit_code, 0);
  const std::string cke = maker.read("c.zax");
  ASSERT_FALSE(cke.empty());
  const struct {
    const char *name;
    std::string bytes;
    int code;          // in batch mode, where no good signature means 1
    const char *says;  // on standard output; "" when the plaintext is saved
  } cases[] = {
      {"literal packet of 2 GB",
       std::string(1, char(0xAE)) + be32(0x7FFFFF00) + std::string("b\0\0\0\0\0hello", 11), 3,
       "is damaged or truncated."},
      {"conventionally encrypted packet of 2 GB", with_length(cke, 0x7FFFFFFF), 32,
       "The encrypted data in 'm.zax' are damaged or truncated."},
      {"compressed packet with a length field of 4 GB (ignored)",
       std::string(1, char(0xA2)) + be32(0xFFFFFFFF) + "\x01" + raw_deflate(literal_to_end("hi\n")),
       1, ""},
  };
  for (const auto &c : cases) {
    e2e_sandbox box;
    ASSERT_TRUE(box.write("m.zax", c.bytes));
    limited_result r = run_limited(box, {"m.zax", "-z", "k", "-o", "m.out", "+batchmode"});
    EXPECT_EQ(r.exit_code, c.code) << c.name << "\n" << r.out << r.err;
    if (!*c.says) {
      EXPECT_EQ(box.read("m.out"), "hi\n") << c.name;
    } else {
      EXPECT_TRUE(has(r.out, c.says)) << c.name << "\n" << r.out;
      EXPECT_FALSE(box.exists("m.out")) << c.name;
    }
    EXPECT_TRUE(box.scratch_leftovers().empty()) << c.name;
    if (!SANITIZED) {
      EXPECT_LT(r.peak_kb, STREAMING_PEAK_KB) << c.name;
    }
  }
}

}  // namespace
