/*
 * Runs the program under test as a child process in a temporary directory of its own and collects
 * its output and exit code. The sandbox builds the environment and pipes, forks, and hands the pid
 * and the parent's pipe ends to a process object, which owns them from then on. A test may write
 * to the child, signal it or close its input before calling finish, which feeds the remaining
 * input, drains both outputs, enforces the deadline and reaps the child. Destroying an unfinished
 * process kills it, and destroying the sandbox normally deletes its directory.
 */
#include "support/e2e.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

// POSIX leaves the declaration of environ to the program.
extern char **environ;

namespace {

using clock_type = std::chrono::steady_clock;

// Variables the program reads that a test must set explicitly.
const char *const scrubbed_vars[] = {"ZAXPATH",   "HOME",  "TMP",   "ZAXPASS",
                                     "ZAXPASSFD", "PAGER", "LINES", "COLUMNS"};

// The equals sign must follow the name directly, so TMP=/x is dropped while TMPDIR=/x stays.
bool is_scrubbed(const std::string &entry) {
  for (const char *v : scrubbed_vars) {
    size_t n = std::strlen(v);
    if (entry.compare(0, n, v) == 0 && entry.size() > n && entry[n] == '=') {
      return true;
    }
  }
  return false;
}

// Removes every entry for the name before adding one, so no duplicate can shadow the new value.
// Without a value the variable ends up unset, which lets a test take away even a default such as
// HOME.
void set_var(std::vector<std::string> *env, const std::string &name,
             const std::optional<std::string> &value) {
  env->erase(std::remove_if(env->begin(), env->end(),
                            [&](const std::string &e) {
                              return e.size() > name.size() &&
                                     e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
                            }),
             env->end());
  if (value) {
    env->push_back(name + "=" + *value);
  }
}

void close_fd(int *fd) {
  if (*fd >= 0) {
    close(*fd);
    *fd = -1;
  }
}

// Goes on after short writes and interrupted calls. Any other error gives false, and part of the
// data may already have been written.
bool write_all(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) {
      continue;
    }
    if (w <= 0) {
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

// Matches names whose last dot is followed by exactly a dollar sign and two digits: a.$07 counts,
// a.$7 and a.$071 don't.
bool is_scratch(const std::string &name) {
  size_t dot = name.rfind('.');
  return dot != std::string::npos && name.size() == dot + 4 && name[dot + 1] == '$' &&
         std::isdigit(static_cast<unsigned char>(name[dot + 2])) &&
         std::isdigit(static_cast<unsigned char>(name[dot + 3]));
}

}  // namespace

// ---------------------------------------------------------------------------
// e2e_process

e2e_process::~e2e_process() {
  // A child that was never finished is killed and then reaped, so a failing test leaves neither a
  // running process nor a zombie.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
  close_fd(&in_);
  close_fd(&out_);
  close_fd(&err_);
  close_fd(&fd3_);
}

e2e_process::e2e_process(e2e_process &&o) noexcept
    : pid_(o.pid_),
      in_(o.in_),
      out_(o.out_),
      err_(o.err_),
      fd3_(o.fd3_),
      timeout_ms_(o.timeout_ms_),
      started_at_(o.started_at_),
      pending_in_(std::move(o.pending_in_)),
      pending_fd3_(std::move(o.pending_fd3_)),
      close_after_(o.close_after_),
      res_(std::move(o.res_)) {
  // The source gives up the pid and descriptors; otherwise its destructor would kill the child and
  // close the pipes that the new object now owns.
  o.pid_ = -1;
  o.in_ = o.out_ = o.err_ = o.fd3_ = -1;
}

bool e2e_process::write_stdin(const std::string &data) {
  // False once stdin is closed or if it was never piped. Before finish is called the pipe is in
  // blocking mode, so a large write waits until the child reads.
  if (in_ < 0) {
    return false;
  }
  return write_all(in_, data);
}

void e2e_process::close_stdin() {
  close_fd(&in_);
}

void e2e_process::send_signal(int sig) {
  // After finish the pid is -1 and nothing is sent, since the system may have given the old number
  // to another process.
  if (pid_ > 0) {
    kill(pid_, sig);
  }
}

// Serves all the pipes from one poll loop, because feeding all the input first could deadlock: the
// child would block on a full output pipe while the parent blocks on its input. A second call just
// returns the stored result.
e2e_result e2e_process::finish() {
  if (pid_ <= 0) {
    return res_;
  }
  // Time runs from the start of the child, so whatever the test did before calling finish counts
  // too.
  const auto deadline = started_at_ + std::chrono::milliseconds(timeout_ms_);
  size_t in_done = 0, fd3_done = 0;
  // Poll promises room for some bytes, not for the whole rest, so a blocking write could still
  // hang here.
  if (in_ >= 0) {
    fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_NONBLOCK);
  }
  if (fd3_ >= 0) {
    fcntl(fd3_, F_SETFL, fcntl(fd3_, F_GETFL) | O_NONBLOCK);
  }
  // Empty input never enters the loop below, so its pipe is closed now to let the child see the
  // end of file.
  if (close_after_ && in_ >= 0 && pending_in_.empty()) {
    close_fd(&in_);
  }
  if (fd3_ >= 0 && pending_fd3_.empty()) {
    close_fd(&fd3_);
  }
  // The loop lasts until both outputs reach end of file, which happens when every process holding
  // their write ends has closed them.
  while (out_ >= 0 || err_ >= 0) {
    auto now = clock_type::now();
    if (now >= deadline) {
      res_.timed_out = true;
      kill(pid_, SIGKILL);
      break;
    }
    int wait_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    pollfd p[4];
    int n = 0;
    // Pointers to the members are kept beside the poll entries, to tell which stream is ready and
    // to mark it closed in place.
    int *fds[4];
    for (int *fd : {&out_, &err_}) {
      if (*fd >= 0) {
        p[n] = {*fd, POLLIN, 0};
        fds[n++] = fd;
      }
    }
    // Input is polled only while data is left; an idle writable pipe would make poll return at
    // once and the loop would spin.
    if (in_ >= 0 && in_done < pending_in_.size()) {
      p[n] = {in_, POLLOUT, 0};
      fds[n++] = &in_;
    }
    if (fd3_ >= 0 && fd3_done < pending_fd3_.size()) {
      p[n] = {fd3_, POLLOUT, 0};
      fds[n++] = &fd3_;
    }
    int r = poll(p, static_cast<nfds_t>(n), std::min(wait_ms, 1000));
    if (r < 0 && errno != EINTR) {
      break;
    }
    // The revents fields are looked at only when poll reported something, not after a timeout or
    // an interruption.
    for (int i = 0; i < n && r > 0; ++i) {
      if (!p[i].revents) {
        continue;
      }
      int *fd = fds[i];
      if (fd == &out_ || fd == &err_) {
        char buf[8192];
        // A hang-up is handled by reading as well: whatever is left in the pipe arrives first,
        // then a read of 0 closes the descriptor.
        ssize_t got = read(*fd, buf, sizeof buf);
        if (got > 0) {
          (fd == &out_ ? res_.out : res_.err).append(buf, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          close_fd(fd);
        }
        continue;
      }
      std::string &data = fd == &in_ ? pending_in_ : pending_fd3_;
      size_t &done = fd == &in_ ? in_done : fd3_done;
      ssize_t w = write(*fd, data.data() + done, data.size() - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
      } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
        done = data.size();  // the child closed its end
      }
      // Descriptor 3 is closed as soon as its data is sent, stdin only when the test didn't ask to
      // keep it open.
      if (done >= data.size() && (fd == &fd3_ || close_after_)) {
        close_fd(fd);
      }
    }
  }
  int st = 0;
  waitpid(pid_, &st, 0);
  pid_ = -1;
  close_fd(&in_);
  close_fd(&out_);
  close_fd(&err_);
  close_fd(&fd3_);
  // A child killed by a signal gives 128 plus its number, as in a shell, so SIGTERM (15) reads as
  // 143. A timeout gives -1, which keeps it apart from a child that died of SIGKILL by other means
  // (137).
  if (res_.timed_out) {
    res_.exit_code = -1;
  } else if (WIFEXITED(st)) {
    res_.exit_code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    res_.exit_code = 128 + WTERMSIG(st);
  }
  return res_;
}

// ---------------------------------------------------------------------------
// e2e_sandbox

e2e_sandbox::e2e_sandbox(bool with_config) {
  char tmpl[] = "/tmp/zax-e2e-XXXXXX";  // short: the key directory may be at most 50 characters
  // mkdtemp fills in the X characters in place, hence the writable array. If it fails, dir_ stays
  // empty.
  if (mkdtemp(tmpl)) {
    dir_ = tmpl;
    mkdir(tmp_dir().c_str(), 0700);
    if (with_config) {
      write(".zaxrc", "");
    }
  }
}

e2e_sandbox::~e2e_sandbox() {
  // Setting E2E_KEEP to a value that begins with 1 keeps the directory for inspection. The error
  // code form of remove_all reports failures without throwing, which matters in a destructor.
  const char *keep = std::getenv("E2E_KEEP");
  if (!dir_.empty() && !(keep && *keep == '1')) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string e2e_sandbox::resolve(const std::string &name) const {
  return !name.empty() && name[0] == '/' ? name : path(name);
}

bool e2e_sandbox::write(const std::string &name, const std::string &bytes) const {
  return e2e_write_file(resolve(name), bytes);
}

std::string e2e_sandbox::read(const std::string &name) const {
  return e2e_read_file(resolve(name));
}

bool e2e_sandbox::exists(const std::string &name) const {
  return e2e_file_exists(resolve(name));
}

// Looks directly in each directory without descending, which is why the temporary directory inside
// the sandbox is listed separately.
std::vector<std::string> e2e_sandbox::scratch_leftovers(
    const std::vector<std::string> &extra_dirs) const {
  std::vector<std::string> found;
  std::vector<std::string> dirs = {dir_, tmp_dir()};
  dirs.insert(dirs.end(), extra_dirs.begin(), extra_dirs.end());
  for (const std::string &d : dirs) {
    for (const std::string &n : e2e_list_dir(d)) {
      if (is_scratch(n)) {
        found.push_back(d + "/" + n);
      }
    }
  }
  return found;
}

e2e_process e2e_sandbox::start(const std::vector<std::string> &args, const e2e_options &opt) const {
  e2e_process proc;
  std::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test

  // Order decides who wins: inherited variables without the scrubbed ones, then the sandbox
  // defaults, then the test's own values, which replace both.
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    if (!is_scrubbed(*e)) {
      env.push_back(*e);
    }
  }
  set_var(&env, "ZAXPATH", dir_);
  set_var(&env, "HOME", dir_);
  set_var(&env, "TMP", tmp_dir());
  for (const auto &[name, value] : opt.env) {
    set_var(&env, name, value);
  }
  std::vector<std::string> argv_s = {ZAX_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // The pointers refer into the strings, so they are taken only when both lists are complete; a
  // growing vector could move its strings.
  std::vector<char *> argv_p, env_p;
  for (std::string &s : argv_s) {
    argv_p.push_back(s.data());
  }
  argv_p.push_back(nullptr);
  for (std::string &s : env) {
    env_p.push_back(s.data());
  }
  env_p.push_back(nullptr);
  const std::string cwd = opt.cwd.empty() ? dir_ : opt.cwd;

  int out[2], err[2], in[2] = {-1, -1}, fd3[2] = {-1, -1};
  // Close-on-exec keeps the parent's pipe ends out of the program. If it inherited the write end
  // of its own stdin, it would never see the end of its input.
  if (pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0) {
    return proc;
  }
  if (opt.stdin_data && pipe2(in, O_CLOEXEC) < 0) {
    return proc;
  }
  if (opt.fd3_data && pipe2(fd3, O_CLOEXEC) < 0) {
    return proc;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // A new session has no controlling terminal, so the program can't prompt on or read from the
    // terminal that runs the tests.
    setsid();
    // Blocked and ignored signals survive exec, so both are put back to normal, including the
    // SIGPIPE ignored above.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGTERM}) {
      std::signal(s, SIG_DFL);
    }
    int in_fd = opt.stdin_data ? in[0] : open("/dev/null", O_RDONLY);
    // fd 3 may be one of the pipe descriptors; move the sources above 9 first.
    int o = fcntl(out[1], F_DUPFD_CLOEXEC, 10);
    int e = fcntl(err[1], F_DUPFD_CLOEXEC, 10);
    int i = fcntl(in_fd, F_DUPFD_CLOEXEC, 10);
    int f3 = opt.fd3_data ? fcntl(fd3[0], F_DUPFD_CLOEXEC, 10) : -1;
    // The copies made by dup2 don't have close-on-exec set, so descriptors 0 to 2 survive exec
    // while the sources above 9 vanish.
    if (o < 0 || e < 0 || i < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) {
      // _exit skips the stdio buffers copied by fork, which would otherwise be flushed twice. 126
      // marks a failed setup and 127 below a failed exec.
      _exit(126);
    }
    if (f3 >= 0 && dup2(f3, 3) < 0) {
      _exit(126);
    }
    if (chdir(cwd.c_str()) < 0) {
      _exit(126);
    }
    if (opt.fsize_limit) {
      // Ignoring SIGXFSZ carries over exec, so a write past the limit fails with an error the
      // program can handle instead of killing it.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit lim = {static_cast<rlim_t>(*opt.fsize_limit),
                          static_cast<rlim_t>(*opt.fsize_limit)};
      if (setrlimit(RLIMIT_FSIZE, &lim) < 0) {
        _exit(126);
      }
    }
    execve(argv_p[0], argv_p.data(), env_p.data());
    _exit(127);
  }
  // The parent must drop its copies of the child's ends: with a write end still open here, the
  // outputs would never reach end of file.
  close(out[1]);
  close(err[1]);
  if (in[0] >= 0) {
    close(in[0]);
  }
  if (fd3[0] >= 0) {
    close(fd3[0]);
  }
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    if (in[1] >= 0) {
      close(in[1]);
    }
    if (fd3[1] >= 0) {
      close(fd3[1]);
    }
    return proc;
  }
  proc.pid_ = pid;
  proc.out_ = out[0];
  proc.err_ = err[0];
  proc.in_ = in[1];
  proc.fd3_ = fd3[1];
  proc.timeout_ms_ = opt.timeout_ms;
  proc.started_at_ = clock_type::now();
  proc.close_after_ = !opt.keep_stdin_open;
  // With stdin kept open the data is written at once, so it precedes anything the test writes
  // later. Otherwise it waits for finish, which can feed it while draining the outputs.
  if (opt.stdin_data) {
    if (opt.keep_stdin_open) {
      write_all(proc.in_, *opt.stdin_data);  // the test goes on writing or closes later
    } else {
      proc.pending_in_ = *opt.stdin_data;
    }
  }
  if (opt.fd3_data) {
    proc.pending_fd3_ = *opt.fd3_data;
  }
  return proc;
}

e2e_result e2e_sandbox::run(const std::vector<std::string> &args, const e2e_options &opt) const {
  // The options are copied to force stdin to close after its data; nobody could close it later,
  // and a program reading to the end would wait until the timeout.
  e2e_options o = opt;
  o.keep_stdin_open = false;
  e2e_process p = start(args, o);
  return p.finish();
}

// ---------------------------------------------------------------------------
// File helpers

bool e2e_write_file(const std::string &path, const std::string &bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  bool ok = write_all(fd, bytes);
  // The result of close counts too, since some file systems report a failed write only then. It
  // runs whether or not the write succeeded.
  return close(fd) == 0 && ok;
}

std::string e2e_read_file(const std::string &path) {
  // A file that can't be opened reads as an empty string, the same as an empty file;
  // e2e_file_exists tells them apart.
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool e2e_file_exists(const std::string &path) {
  struct stat st;
  // lstat doesn't follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> e2e_list_dir(const std::string &dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code a missing directory gives an empty list instead of an exception. The
  // iterator's order is unspecified, so the names are sorted below.
  for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
