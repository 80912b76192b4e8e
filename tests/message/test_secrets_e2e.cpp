// Secret hygiene seen from outside: scratch files that held plaintext are
// overwritten before they are deleted, and no pass phrase, pass-phrase key or
// secret key component of the fixture users ever shows in what the program
// prints or leaves on disk, verbose runs included.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fileio/fileio.h"
#include "message/pk_support.h"

namespace {

// ---------------------------------------------------------------------------
// Scratch files at removal.

// Where the observer copies each wiped scratch file (set in the child).
std::string capture_dir;
int captured = 0;

void capture_scratch(const char *name) {
  const std::string bytes = e2e_read_file(name);
  e2e_write_file(capture_dir + "/" + std::to_string(captured++), bytes);
}

// run_observed runs the program inside a child of this process (so that the
// removal observer is installed) in box's directory with args, and returns
// the exit code. Every scratch file created for wiping is copied into
// capture as it was just before its deletion.
int run_observed(const e2e_sandbox &box, const std::string &capture, const args &a) {
  ::mkdir(capture.c_str(), 0700);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("ZAXPATH", box.dir().c_str(), 1);
    ::setenv("HOME", box.dir().c_str(), 1);
    ::setenv("TMP", box.tmp_dir().c_str(), 1);
    for (const char *v : {"ZAXPASS", "ZAXPASSFD", "PAGER"}) {
      ::unsetenv(v);
    }
    if (::chdir(box.dir().c_str()) != 0) {
      ::_exit(120);
    }
    const int null_in = ::open("/dev/null", O_RDONLY);
    const int log = ::open((capture + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null_in, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::setsid();
    capture_dir = capture;
    fileio_set_removal_observer(capture_scratch);
    std::vector<std::string> storage = {"zax"};
    storage.insert(storage.end(), a.begin(), a.end());
    std::vector<char *> argv;
    for (std::string &s : storage) {
      argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    ::_exit(zax_main(int(storage.size()), argv.data()));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Plaintext that deflate shrinks well, so the compressed stage is a scratch
// file of its own.
std::string letter_text() {
  std::string s;
  for (int i = 0; i < 2000; i++) {
    s += "PLAINTEXT-MARK line " + std::to_string(i) + " of the secret letter\n";
  }
  return s;
}

TEST(PkSecretScratch, PlaintextScratchFilesAreOverwrittenBeforeRemoval) {
  e2e_sandbox box;
  give_keys(box, ALICE, {&BOB}, {&BOB});
  const std::string text = letter_text();
  ASSERT_TRUE(box.write("letter.txt", text));
  // Each run passes plaintext (literal packets, compressed data, decrypted
  // data, canonical text) through scratch files on its way.
  const struct {
    const char *name;
    args a;
  } runs[] = {
      {"conventional", {"-ct", "letter.txt", "-z", "k", "-o", "c.zax"}},
      {"conventional back", {"c.zax", "-z", "k", "-o", "c.out"}},
      {"sign and encrypt",
       with_pass({"-esta", "letter.txt", "Bob", "-u", "Alice", "-o", "e.asc"}, ALICE)},
      {"decrypt and check", with_pass({"e.asc", "-o", "e.out"}, BOB)},
      {"clear-sign", with_pass({"-sta", "letter.txt", "-u", "Alice", "-o", "s.asc"}, ALICE)},
      {"check", {"s.asc", "-o", "s.out"}},
  };
  int i = 0;
  for (const auto &r : runs) {
    const std::string capture = box.path("capture" + std::to_string(i++));
    const int code = run_observed(box, capture, r.a);
    ASSERT_EQ(code, 0) << r.name << "\n" << e2e_read_file(capture + ".log");
    const std::vector<std::string> files = e2e_list_dir(capture);
    EXPECT_FALSE(files.empty()) << r.name << ": no scratch file was wiped";
    size_t wiped_bytes = 0;
    for (const std::string &f : files) {
      const std::string bytes = e2e_read_file(capture + "/" + f);
      wiped_bytes += bytes.size();
      EXPECT_EQ(bytes.find("PLAINTEXT-MARK"), std::string::npos)
          << r.name << ": scratch file " << f << " still held plaintext at removal";
      // Overwritten, not emptied: the old blocks must not stay behind.
      size_t zeros = 0;
      for (char c : bytes) {
        zeros += c == 0;
      }
      EXPECT_LT(zeros, bytes.size() / 8 + 1) << r.name << ": scratch file " << f;
    }
    EXPECT_GT(wiped_bytes, 0u) << r.name << ": the scratch files were emptied, not overwritten";
  }
  EXPECT_TRUE(box.read("c.out") == text);
  EXPECT_TRUE(box.read("e.out") == text);
  EXPECT_TRUE(box.read("s.out") == text);
}

// ---------------------------------------------------------------------------
// No secret in any output.

struct needle {
  std::string what;
  std::string bytes;
};

std::string hex_lower(const std::string &s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string upper(std::string s) {
  for (char &c : s) {
    c = char(std::toupper(static_cast<unsigned char>(c)));
  }
  return s;
}

// The secrets of one fixture user: the pass phrase, its key (MD5 digest) and
// d, p, q, u as read by the program's own keyring reader, raw and in hex.
void add_needles(const pk_user &who, std::vector<needle> *out) {
  pk_key k;
  load_secret(who, &k);
  ASSERT_TRUE(k.has_secret);
  out->push_back({std::string(who.dir) + " pass phrase", who.pass});
  uint8_t passkey[PASSPHRASE_KEYSIZE];
  hash_passphrase(who.pass, std::strlen(who.pass), passkey);
  const std::string key(reinterpret_cast<const char *>(passkey), sizeof passkey);
  std::memset(passkey, 0, sizeof passkey);
  const struct {
    const char *name;
    std::string raw;
  } parts[] = {
      {"pass-phrase key", key},          {"d", int_to_bytes(k.d, k.k)},
      {"p", int_to_bytes(k.p, k.k / 2)}, {"q", int_to_bytes(k.q, k.k / 2)},
      {"u", int_to_bytes(k.u, k.k / 2)},
  };
  for (const auto &p : parts) {
    // Leading zero bytes are dropped: a needle of the magnitude only.
    std::string raw = p.raw;
    raw.erase(0, raw.find_first_not_of('\0'));
    ASSERT_GE(raw.size(), 12u) << who.dir << " " << p.name;
    const std::string name = std::string(who.dir) + " " + p.name;
    out->push_back({name + " (raw)", raw});
    out->push_back({name + " (hex)", hex_lower(raw)});
    out->push_back({name + " (HEX)", upper(hex_lower(raw))});
    std::string reversed(raw.rbegin(), raw.rend());  // as little-endian words hold it
    out->push_back({name + " (raw, reversed)", reversed});
  }
}

// files_under lists every regular file below dir.
void files_under(const std::string &dir, std::vector<std::string> *out) {
  for (const std::string &n : e2e_list_dir(dir)) {
    const std::string path = dir + "/" + n;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      files_under(path, out);
    } else if (S_ISREG(st.st_mode)) {
      out->push_back(path);
    }
  }
}

TEST(PkSecretLeaks, NoPassPhraseOrSecretComponentInAnyOutput) {
  std::vector<needle> needles;
  add_needles(ALICE, &needles);
  add_needles(BOB, &needles);
  ASSERT_FALSE(HasFatalFailure());

  e2e_sandbox box;
  give_keys(box, ALICE, {&BOB}, {&BOB});
  ASSERT_TRUE(box.write("letter.txt", letter_text()));
  ASSERT_TRUE(box.write("bin.dat", pseudo_bytes(3000, 99)));
  ASSERT_TRUE(box.write("bob.zax", fixture_ring("bob", "pubring.zax")));
  e2e_options zaxpass;
  zaxpass.env = {{"ZAXPASS", ALICE.pass}};
  e2e_options bobpass;
  bobpass.env = {{"ZAXPASS", BOB.pass}};
  e2e_options passfd;
  passfd.env = {{"ZAXPASSFD", "0"}};
  passfd.stdin_data = std::string(BOB.pass) + "\n";

  struct command {
    args a;
    const e2e_options *opt;
    int code = 0;  // ANY: depends on what the earlier commands changed
  };
  constexpr int ANY = -1;
  std::vector<command> commands;
  for (const char *verbose : {"+verbose=1", "+verbose=2"}) {
    const std::vector<command> one = {
        {{"-c", "letter.txt", "-z", ALICE.pass, "-o", "conv.zax"}, nullptr},
        {{"conv.zax", "-z", ALICE.pass, "-o", "conv.out", "+force"}, nullptr},
        {{"conv.zax", "-z", "wrong words", "-o", "conv.bad", "+batchmode"}, nullptr, 32},
        {with_pass({"-es", "letter.txt", "Bob", "-u", "Alice", "-o", "es.zax"}, ALICE), nullptr},
        {{"es.zax", "-o", "es.out", "+force"}, &passfd},
        {with_pass({"-esa", "bin.dat", "Bob", "Alice", "-u", "Alice", "-o", "esa.asc"}, ALICE),
         nullptr},
        {{"esa.asc", "-o", "esa.out", "+force"}, &bobpass},
        {with_pass({"-sta", "letter.txt", "-u", "Alice", "-o", "clear.asc"}, ALICE), nullptr},
        {{"clear.asc", "-o", "clear.out", "+force"}, nullptr},
        {with_pass({"-sb", "bin.dat", "-u", "Alice", "-o", "det.sig"}, ALICE), nullptr},
        {{"det.sig", "bin.dat"}, nullptr},
        {{"-kv"}, nullptr},
        {{"-kvv", "Alice", "secring.zax"}, nullptr},
        {{"-kvc"}, nullptr},
        {{"-kc"}, nullptr, ANY},
        {{"-kxa", "Alice", "alice"}, nullptr, ANY},
        {{"-ks", "Bob", "-u", "Alice", "+batchmode", "+force"}, &zaxpass, ANY},
        {{"-ka", "bob.zax", "+batchmode"}, nullptr, ANY},

    };
    for (command c : one) {
      c.a.push_back(verbose);
      c.a.push_back("+force");
      commands.push_back(c);
    }
  }

  std::string outputs;
  for (const command &c : commands) {
    const e2e_result r = box.run(c.a, c.opt ? *c.opt : e2e_options());
    ASSERT_FALSE(r.timed_out) << c.a[0];
    std::string line;
    for (const std::string &s : c.a) {
      line += s + " ";
    }
    EXPECT_TRUE(c.code == ANY || r.exit_code == c.code) << r.exit_code << ": " << line << "\n"
                                                        << r.out << r.err;
    // The output streams of this command.
    for (const needle &n : needles) {
      EXPECT_EQ(r.out.find(n.bytes), std::string::npos) << n.what << " on stdout of: " << line;
      EXPECT_EQ(r.err.find(n.bytes), std::string::npos) << n.what << " on stderr of: " << line;
    }
    outputs += r.out + r.err;
  }
  EXPECT_NE(outputs.find("Good signature"), std::string::npos) << "the commands did their work";
  EXPECT_TRUE(box.read("conv.out") == letter_text());
  EXPECT_TRUE(box.read("es.out") == letter_text());

  // Every file left in the key directory and its scratch directory.
  std::vector<std::string> files;
  files_under(box.dir(), &files);
  ASSERT_GT(files.size(), 10u);
  for (const std::string &f : files) {
    const std::string bytes = e2e_read_file(f);
    for (const needle &n : needles) {
      EXPECT_EQ(bytes.find(n.bytes), std::string::npos) << n.what << " in file " << f;
    }
  }
}

}  // namespace
