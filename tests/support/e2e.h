// End-to-end test harness: runs the built program (ZAX_BINARY) in a fresh,
// private key directory, detached from any terminal, and collects its exit
// code and output.
//
// Every e2e_sandbox makes a new temporary directory that serves as the key
// directory (ZAXPATH and HOME point to it) with a scratch directory "tmp"
// inside it (TMP). ZAXPASS, ZAXPASSFD, PAGER, LINES and COLUMNS are removed
// from the child's environment; everything else is inherited (so sanitizer
// options pass through). By default an empty configuration file ".zaxrc" is
// written, so runs do not print "No configuration file found."; pass
// e2e_sandbox(false) to start without one. The directory is removed when the
// sandbox is destroyed (set E2E_KEEP=1 in the environment to keep it).
//
// The child runs in its own session (setsid), so it has no controlling
// terminal; its standard input is /dev/null unless stdin data are given (then
// a pipe that is closed after the data, or kept open with keep_stdin_open).
// Runs are killed after a timeout.
//
// Example:
//
//   e2e_sandbox box;
//   box.write("letter.txt", "Dear Bob\n");
//   e2e_result r = box.run({"-w", "letter.txt"});
//   EXPECT_EQ(r.exit_code, 0) << r.err;
//   EXPECT_FALSE(box.exists("letter.txt"));
//
//   e2e_options opt;                       // (assign fields one by one: partial
//   opt.stdin_data = "data";               //  designated initializers warn)
//   opt.env = {{"ZAXPASSFD", "0"}, {"LANG", std::nullopt}};
//   e2e_result r2 = box.run({"-f"}, opt);
//
//   // Long-running child: start, act, then finish.
//   opt.keep_stdin_open = true;
//   e2e_process p = box.start({"-f"}, opt);
//   ... p.send_signal(SIGTERM); e2e_result r3 = p.finish();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// e2e_result is what one run produced.
struct e2e_result {
  int exit_code = -1;      // exit status; 128 + signal when killed by a signal; -1 on timeout
  bool timed_out = false;  // the run was killed after the timeout
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
};

// e2e_options adjusts one run.
struct e2e_options {
  std::optional<std::string> stdin_data;  // standard input bytes (a pipe); none: /dev/null
  bool keep_stdin_open = false;           // keep the stdin pipe open after the data (start only)
  // Extra environment: {name, value} sets, {name, nullopt} removes.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::optional<std::string> fd3_data;  // when set, descriptor 3 is a pipe carrying these bytes
  std::string cwd;                      // working directory; empty: the sandbox directory
  int timeout_ms = 30000;               // the child is killed after this long
  // When set, the child runs with this file-size limit (RLIMIT_FSIZE, in
  // bytes) and SIGXFSZ at its default action; the program ignores it, so a
  // write past the limit fails with EFBIG as on a full disk.
  std::optional<long> fsize_limit;
};

// e2e_process is a started run; finish() collects it. The destructor kills
// and reaps a child that is still running.
class e2e_process {
 public:
  e2e_process() = default;
  ~e2e_process();
  e2e_process(e2e_process &&o) noexcept;
  e2e_process &operator=(e2e_process &&) = delete;
  e2e_process(const e2e_process &) = delete;
  e2e_process &operator=(const e2e_process &) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // write_stdin writes more bytes into the stdin pipe (kept open). Returns false on error.
  bool write_stdin(const std::string &data);
  // close_stdin closes the stdin pipe (end of input for the child).
  void close_stdin();
  // send_signal sends sig to the child.
  void send_signal(int sig);
  // finish waits for the child (up to the run's timeout, then kills it) while
  // collecting its output, and returns the result.
  e2e_result finish();

 private:
  friend class e2e_sandbox;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1, fd3_ = -1;
  int timeout_ms_ = 30000;
  std::chrono::steady_clock::time_point started_at_;
  std::string pending_in_;   // stdin bytes not yet written
  std::string pending_fd3_;  // descriptor 3 bytes not yet written
  bool close_after_ = true;  // close stdin once pending_in_ is written
  e2e_result res_;
};

class e2e_sandbox {
 public:
  explicit e2e_sandbox(bool with_config = true);
  ~e2e_sandbox();
  e2e_sandbox(const e2e_sandbox &) = delete;
  e2e_sandbox &operator=(const e2e_sandbox &) = delete;

  // dir is the key directory (no trailing '/'); path(name) is dir + "/" + name;
  // tmp_dir is the scratch directory given as TMP.
  const std::string &dir() const { return dir_; }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  std::string tmp_dir() const { return dir_ + "/tmp"; }

  // run runs the program with args (argv[0] is added) and waits for it.
  e2e_result run(const std::vector<std::string> &args, const e2e_options &opt = {}) const;
  // start runs the program without waiting; see e2e_process.
  e2e_process start(const std::vector<std::string> &args, const e2e_options &opt = {}) const;

  // File helpers relative to the sandbox directory (absolute names are used as given).
  bool write(const std::string &name, const std::string &bytes) const;
  std::string read(const std::string &name) const;
  bool exists(const std::string &name) const;

  // scratch_leftovers lists the scratch files (names ending in ".$" and two
  // digits) left in the sandbox directory, its tmp directory and the extra
  // directories given. A clean run leaves none.
  std::vector<std::string> scratch_leftovers(const std::vector<std::string> &extra_dirs = {}) const;

 private:
  std::string resolve(const std::string &name) const;
  std::string dir_;
};

// has tells whether needle occurs in hay.
inline bool has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

// Plain file helpers on absolute or relative paths.
// e2e_write_file creates or truncates path with bytes (mode 0600).
bool e2e_write_file(const std::string &path, const std::string &bytes);
// e2e_read_file returns the contents, or an empty string when it cannot be read.
std::string e2e_read_file(const std::string &path);
bool e2e_file_exists(const std::string &path);
// e2e_list_dir returns the names in dir (without "." and ".."), sorted.
std::vector<std::string> e2e_list_dir(const std::string &dir);
