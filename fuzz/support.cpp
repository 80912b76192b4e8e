/*
 * Gives the harnesses a private directory and a fresh program state for each input. The first call
 * of fuzz_dir runs setup, which makes the directory, stores the fixture keyrings, redirects
 * standard input and output and installs exit_hook. The fuzz_scope constructor then resets the run
 * and writes the keyrings, and its destructor releases what the input left. While fuzz_guarded
 * runs a function, exit_target is set and exit_hook jumps back there, so a program exit does not
 * end the process.
 */
#include "support.h"

#include <fcntl.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/exit.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/passphrase.h"
#include "fileio/fileio.h"
#include "keys/keymaint.h"
#include "message/conventional.h"

namespace {

// Empty until setup has made the directory, which is how fuzz_dir knows that setup must run.
std::string dir;
std::string start_dir;
FILE *null_stream = nullptr;
// Points into the frame of fuzz_guarded, so it must be null again before that function returns.
sigjmp_buf *exit_target = nullptr;
volatile int exit_code_seen = 0;

void remove_dir() {
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

void exit_hook(int code) {
  if (exit_target) {
    // The jump skips the code left in the interrupted frames, so the scratch files are removed
    // first.
    remove_all_scratch();
    exit_code_seen = code;
    siglongjmp(*exit_target, 1);
  }
}

std::string read_all(const std::string &path) {
  std::string s;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      s.append(buf, n);
    }
    std::fclose(f);
  }
  return s;
}

void write_text(const std::string &path, const std::string &s) {
  fuzz_write_file(path, reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

void setup() {
  // Memory-backed when possible: wiping scratch files syncs them to disk.
  char shm[] = "/dev/shm/zax-fuzz-XXXXXX";
  char tmp[] = "/tmp/zax-fuzz-XXXXXX";
  char *tmpl = mkdtemp(shm) ? shm : tmp;
  if (tmpl == tmp && !mkdtemp(tmp)) {
    std::perror("mkdtemp");
    std::abort();
  }
  dir = tmpl;
  // Registered after dir was constructed, so at exit it runs before that string is destroyed.
  std::atexit(remove_dir);
  std::filesystem::create_directory(dir + "/tmp");
  const std::string fx = std::string(ZAX_SOURCE_DIR) + "/tests/fixtures/";
  // A keyring is a plain sequence of packets, so two rings joined end to end form one ring with
  // both keys.
  write_text(dir + "/keys-pub.zax",
             read_all(fx + "alice/pubring.zax") + read_all(fx + "bob/pubring.zax"));
  write_text(dir + "/keys-sec.zax", read_all(fx + "alice/secring.zax"));
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) {
    std::abort();
  }
  start_dir = cwd;
  // No run may talk to a terminal or print the listing it makes.
  int fd = open("/dev/null", O_RDWR);
  if (fd < 0) {
    std::abort();
  }
  dup2(fd, STDIN_FILENO);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  // ZAX_FUZZ_MESSAGES=1 shows the program's messages (to study a finding).
  null_stream = std::getenv("ZAX_FUZZ_MESSAGES") ? stderr : std::fopen("/dev/null", "w");
  setenv("ZAXPATH", (dir + "/").c_str(), 1);
  unsetenv("ZAXPASS");
  unsetenv("ZAXPASSFD");
  set_exit_cleanup(exit_hook);
  // A write to a closed pipe must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

const std::string &fuzz_dir() {
  if (dir.empty()) {
    setup();
  }
  return dir;
}

std::string fuzz_path(const char *name) {
  return fuzz_dir() + "/" + name;
}

void fuzz_write_file(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  // The result of fclose counts too, because buffered bytes may only be written, and fail, at that
  // point.
  if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

void fuzz_remove(const std::string &path) {
  unlink(path.c_str());
}

fuzz_scope::fuzz_scope(bool keys) {
  fuzz_dir();
  if (chdir(dir.c_str()) != 0) {
    std::abort();
  }
  remove_all_scratch();
  fileio_reset();
  settings_reset();
  run_state_reset();
  translate_reset();
  close_user_lookup();
  wipe_passphrase_lists();
  message_digest_reset();
  // These assignments must follow settings_reset and run_state_reset, which would undo them.
  settings.batchmode = true;
  settings.force = true;
  settings.quiet = true;
  settings.verbose_level = 0;
  run_state.message_stream = null_stream;
  set_tmp_dir((dir + "/tmp").c_str());
  settings.tmp = dir + "/tmp";
  settings.randseed = dir + "/randseed.bin";
  if (keys) {
    // Fresh copies each time: a run may rewrite a keyring.
    static const std::string pub = read_all(dir + "/keys-pub.zax");
    // Read once per process and kept in memory, so each input starts from the same bytes.
    static const std::string sec = read_all(dir + "/keys-sec.zax");
    write_text(dir + "/pubring.zax", pub);
    write_text(dir + "/secring.zax", sec);
    uint8_t key[PASSPHRASE_KEYSIZE];
    hash_passphrase(FUZZ_ALICE_PASS, std::strlen(FUZZ_ALICE_PASS), key);
    add_known_passphrase(key);
    std::memset(key, 0, sizeof key);
  } else {
    write_text(dir + "/pubring.zax", "");
    write_text(dir + "/secring.zax", "");
  }
  settings.pubring = dir + "/pubring.zax";
  settings.secring = dir + "/secring.zax";
}

fuzz_scope::~fuzz_scope() {
  // What the input left is released now, so that a run frees all it
  // allocated (libFuzzer looks for leaks in runs that do not).
  remove_all_scratch();
  fileio_reset();
  translate_reset();
  close_user_lookup();
  wipe_passphrase_lists();
  if (chdir(start_dir.c_str()) != 0) {
    std::abort();
  }
}

int fuzz_guarded(void (*fn)(void *), void *arg, bool ignore_leaks) {
  sigjmp_buf target;
  exit_code_seen = 0;
  if (ignore_leaks) {
    __lsan_disable();
  }
  int result = -1000;
  // The exit code travels in exit_code_seen because siglongjmp turns a value of 0 into 1. For exit
  // code 7, exit_hook stores 7 and jumps with 1, the else branch runs and the result is 7.
  if (sigsetjmp(target, 1) == 0) {
    exit_target = &target;
    fn(arg);
  } else {
    result = exit_code_seen;
  }
  // Reached after a normal return and after a jump, so the target is cleared and leak checking
  // resumes either way.
  exit_target = nullptr;
  if (ignore_leaks) {
    __lsan_enable();
  }
  return result;
}
