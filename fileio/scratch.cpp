// The scratch-file table, the scratch directory and base, moving finished
// files into place and the overwrite question.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/exit.h"
#include "base/say.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"
#include "fileio/internal.h"

fileio_state fileio = {{}, "", "", "zaxtemp", {}, {}};

namespace {

const char DEFAULT_STEM[] = "zaxtemp";
const char EXISTS_MSG[] = "\n\aOutput file '%s' already exists.\n";

fileio_ask_fn ask_hook = nullptr;            // the overwrite question (ui/tty.h ask_yes_no)
fileio_line_fn line_hook = nullptr;          // a new name typed (ui/tty.h read_typed_line)
fileio_terminal_fn terminal_hook = nullptr;  // anyone to type (ui/tty.h tty_available)

// Copies src into dst of dst_size bytes; false (dst unchanged) when it does
// not fit.
bool copy_string(char *dst, size_t dst_size, const char *src, size_t len) {
  if (len >= dst_size) {
    return false;
  }
  std::memmove(dst, src, len);
  dst[len] = '\0';
  return true;
}

int find_live(const char *name) {
  for (int i = 0; i < MAX_SCRATCH; i++) {
    if (fileio.slots[i].flags && std::strcmp(fileio.slots[i].name, name) == 0) {
      return i;
    }
  }
  return -1;
}

bool number_in_use(int num) {
  for (const scratch_slot &s : fileio.slots) {
    if (s.flags && s.number == num) {
      return true;
    }
  }
  return false;
}

// A name of scratch form: more than 3 characters, '$' third from the end.
bool scratch_style(const char *name) {
  size_t n = std::strlen(name);
  return n > 3 && name[n - 3] == '$';
}

// signal_hold blocks the signals that end the run for its lifetime, so the
// handler (signal_remove_scratch) never sees the table halfway through a
// change, nor a created scratch file that is not yet in it.
class signal_hold {
 public:
  signal_hold() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGTERM}) {
      sigaddset(&set, sig);
    }
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~signal_hold() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  signal_hold(const signal_hold &) = delete;
  signal_hold &operator=(const signal_hold &) = delete;

 private:
  sigset_t old_;
};

void free_slot(scratch_slot &s) {
  signal_hold hold;
  s.flags = 0;
  s.number = 0;
  std::memset(s.name, 0, sizeof s.name);
}

// Creates name exclusively (mode 0600) and records it in s as live with num
// and flags. The signals are held from creation to registration, so a file
// that exists is always in the table. Returns false when creation fails.
bool create_registered(scratch_slot &s, const char *name, int num, int flags) {
  signal_hold hold;
  int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return false;
  }
  ::close(fd);
  std::memcpy(s.name, name, SCRATCH_NAME_SIZE);
  s.number = num;
  s.flags = flags | TMP_INUSE;
  return true;
}

// Zeros for signal_remove_scratch: constant, so no code ever changes them.
const char ZERO_BLOCK[FILEIO_OUT_BUF] = {};

// Overwrites the open regular file fd with zeros over its whole length, with
// descriptor calls only.
void zero_fd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    return;
  }
  uint64_t remaining = uint64_t(st.st_size);
  while (remaining > 0) {
    size_t n = remaining > sizeof ZERO_BLOCK ? sizeof ZERO_BLOCK : size_t(remaining);
    ssize_t w = ::write(fd, ZERO_BLOCK, n);
    if (w < 0 && errno == EINTR) {
      continue;
    }
    if (w <= 0) {
      return;
    }
    remaining -= uint64_t(w);
  }
  ::fsync(fd);
}

scratch_removal_observer removal_observer = nullptr;  // tests only

// Wipes (when asked) and deletes the file of live slot s with descriptor
// calls only. Returns 0, or -1 with errno set when it could not be deleted.
int remove_slot_file(const scratch_slot &s) {
  if (s.flags & TMP_WIPE) {
    int fd = ::open(s.name, O_WRONLY | O_NOFOLLOW);
    if (fd >= 0) {
      wipe_fd(fd);
      ::close(fd);
    }
    if (removal_observer) {
      removal_observer(s.name);
    }
  }
  return ::unlink(s.name);
}

void remove_slot(scratch_slot &s) {
  if (!scratch_style(s.name)) {
    trace("rmtemp: not removing '%s'\n", s.name);
    return;
  }
  trace("rmtemp: removing '%s'\n", s.name);
  if (remove_slot_file(s) == 0) {
    free_slot(s);
    return;
  }
  if (settings.verbose) {
    int err = errno;
    std::fprintf(stderr, "\nrmtemp: Failed to remove %s", s.name);
    std::fprintf(stderr, "\nError: %s\n", std::strerror(err));
  }
}

}  // namespace

void fileio_set_questions(fileio_ask_fn ask, fileio_line_fn read_line,
                          fileio_terminal_fn have_terminal) {
  ask_hook = ask;
  line_hook = read_line;
  terminal_hook = have_terminal;
}

void fd_owner::reset(int fd) {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}

file_ptr file_open(const char *name, const char *mode) {
  return file_ptr(std::fopen(name, mode));
}

namespace {
std::string user_input_name;    // the user's input file; empty: standard input
std::string scratch_base_name;  // the name set_scratch_base took the stem from
}  // namespace

void set_user_input_name(const char *name) {
  user_input_name = name ? name : "";
}

const char *shown_file_name(const char *name) {
  if (!is_scratch_name(name)) {
    return name;
  }
  return user_input_name.empty() ? translate_msg("standard input") : user_input_name.c_str();
}

void fileio_reset() {
  user_input_name.clear();
  scratch_base_name.clear();
  secure_wipe(&fileio, sizeof fileio);
  std::memcpy(fileio.stem, DEFAULT_STEM, sizeof DEFAULT_STEM);
}

int set_tmp_dir(const char *dir) {
  if (!dir || !*dir) {
    fileio.tmp_dir[0] = '\0';
    return 0;
  }
  size_t n = std::strlen(dir);
  char last = dir[n - 1];
  bool needs_sep = last != '/' && last != ':' && last != '\\' && last != ']';
  if (n + (needs_sep ? 1 : 0) >= TMP_DIR_SIZE) {
    return -1;
  }
  std::memcpy(fileio.tmp_dir, dir, n);
  if (needs_sep) {
    char sep = '/';
    if (!std::strchr(dir, '/') && std::strchr(dir, '\\')) {
      sep = '\\';
    }
    fileio.tmp_dir[n++] = sep;
  }
  fileio.tmp_dir[n] = '\0';
  return 0;
}

int set_scratch_base(const char *name) {
  if (!name) {
    copy_string(fileio.base_dir, BASE_DIR_SIZE, fileio.tmp_dir, std::strlen(fileio.tmp_dir));
    scratch_base_name.clear();
    return 0;
  }
  const char *tail = file_tail(name);
  size_t dir_len = size_t(tail - name);
  char stem[SCRATCH_NAME_SIZE];
  size_t tail_len = std::strlen(tail);
  if (tail_len >= sizeof stem) {
    tail_len = sizeof stem - 1;
  }
  std::memcpy(stem, tail, tail_len);
  stem[tail_len] = '\0';
  drop_extension(stem);
  stem[STEM_MAX] = '\0';
  if (!copy_string(fileio.base_dir, BASE_DIR_SIZE, name, dir_len)) {
    return -1;
  }
  copy_string(fileio.stem, sizeof fileio.stem, stem, std::strlen(stem));
  scratch_base_name = name;
  return 0;
}

const char *scratch_origin(const char *name) {
  return is_scratch_name(name) && !scratch_base_name.empty() ? scratch_base_name.c_str() : name;
}

const char *tempfile(int flags) {
  int slot = -1;
  for (int i = 0; i < MAX_SCRATCH; i++) {
    if (!fileio.slots[i].flags) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    std::fputs("\n\aOut of temporary files\n", stderr);
    return nullptr;
  }
  char name[SCRATCH_NAME_SIZE];
  for (;;) {
    const char *dir = (flags & TMP_TMPDIR) && fileio.tmp_dir[0] ? fileio.tmp_dir : fileio.base_dir;
    int num = -1;
    bool too_long = false;
    for (int i = 0; i < 100; i++) {
      if (number_in_use(i)) {
        continue;
      }
      int len = std::snprintf(name, sizeof name, "%s%s.%c%02d", dir, fileio.stem, '$', i);
      if (len < 0 || size_t(len) >= sizeof name) {
        too_long = true;  // cannot be created here; treated as a creation failure
        break;
      }
      if (!file_exists(name)) {
        num = i;
        break;
      }
    }
    if (num < 0 && !too_long) {
      std::fputs("\n\atempfile: cannot find unique name\n", msg_stream());
      return nullptr;
    }
    if (!too_long && create_registered(fileio.slots[slot], name, num, flags)) {
      trace("tempfile: created '%s'\n", fileio.slots[slot].name);
      return fileio.slots[slot].name;
    }
    if (!(flags & TMP_TMPDIR)) {
      flags |= TMP_TMPDIR;
    } else if (fileio.tmp_dir[0]) {
      std::fprintf(msg_stream(), translate_msg("\n\aCannot create temporary file '%s'\n"),
                   too_long ? fileio.tmp_dir : name);
      usage_exit();
    } else {
      set_tmp_dir("/tmp/");
    }
  }
}

void fileio_set_removal_observer(scratch_removal_observer fn) {
  removal_observer = fn;
}

void rmtemp(const char *name) {
  int i = find_live(name);
  if (i >= 0) {
    remove_slot(fileio.slots[i]);
  }
}

void remove_all_scratch() {
  // The shared buffers may hold plaintext of an interrupted copy; clear them
  // so that the wipe pattern does not carry it into the files.
  clear_buffers();
  for (scratch_slot &s : fileio.slots) {
    if (s.flags) {
      remove_slot(s);
    }
  }
}

namespace {
// The outputs being written under their final names; changed only with the
// handled signals held.
char partial_outputs[PARTIAL_OUTPUTS][PARTIAL_NAME_SIZE];
int partial_count = 0;
}  // namespace

void add_partial_output(const char *name) {
  signal_hold hold;
  const size_t n = std::strlen(name);
  if (partial_count < PARTIAL_OUTPUTS && n < PARTIAL_NAME_SIZE) {
    std::memcpy(partial_outputs[partial_count], name, n + 1);
    partial_count++;
  }
}

file_ptr open_partial_output(const char *name, const char *mode) {
  signal_hold hold;
  file_ptr f = file_open(name, mode);
  if (f) {
    add_partial_output(name);
  }
  return f;
}

void clear_partial_outputs() {
  signal_hold hold;
  partial_count = 0;
}

void signal_remove_scratch() {
  for (int i = 0; i < partial_count; i++) {
    struct stat st;
    if (::lstat(partial_outputs[i], &st) == 0 && S_ISREG(st.st_mode)) {
      ::unlink(partial_outputs[i]);
    }
  }
  for (const scratch_slot &s : fileio.slots) {
    if (!s.flags || !scratch_style(s.name)) {
      continue;
    }
    if (s.flags & TMP_WIPE) {
      int fd = ::open(s.name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        zero_fd(fd);
        ::close(fd);
      }
    }
    ::unlink(s.name);
  }
}

const char *savetemp(const char *scratch, const char *wanted) {
  if (std::strcmp(scratch, wanted) == 0) {
    return scratch;
  }
  int i = find_live(scratch);
  if (i >= 0 && !scratch_style(fileio.slots[i].name)) {
    trace("savetemp: not renaming '%s' to '%s'\n", scratch, wanted);
    return scratch;
  }
  const char *settled = confirm_overwrite(wanted, false, true);
  if (!settled) {
    return nullptr;
  }
  trace("savetemp: renaming '%s' to '%s'\n", scratch, settled);
  if (move_file(scratch, settled) != 0) {
    std::fprintf(msg_stream(), translate_msg("Can't create output file '%s'\n"), settled);
    return nullptr;
  }
  if (i >= 0) {
    free_slot(fileio.slots[i]);
  }
  return settled;
}

int replace_with_backup(const char *scratch, const char *target) {
  if (is_scratch_name(target)) {
    ::unlink(target);
    return savetemp(scratch, target) ? 0 : -1;
  }
  bool have_mode = false;
  mode_t mode = 0;
  char bak[SCRATCH_NAME_SIZE * 2];
  bak[0] = '\0';
  if (file_exists(target)) {
    struct stat st;
    if (::stat(target, &st) == 0) {
      have_mode = true;
      mode = st.st_mode;
    }
    size_t n = std::strlen(target);
    if (n >= sizeof bak ||
        (std::memcpy(bak, target, n + 1), force_extension(bak, sizeof bak, BAK_EXTENSION) != 0)) {
      return -1;
    }
    // The backup is a second name for the old file (a copy where links are
    // not possible), so the target never goes missing.
    ::unlink(bak);
    if (::link(target, bak) != 0 && copy_file(target, bak) != 0) {
      return -1;
    }
  }
  if (have_mode) {
    ::chmod(scratch, mode & 07777);
  }
  {
    // On one file system the new file takes the target's place in one step:
    // an interruption leaves either the old file or the new one.
    signal_hold hold;
    if (::rename(scratch, target) == 0) {
      int i = find_live(scratch);
      if (i >= 0) {
        free_slot(fileio.slots[i]);
      }
      return 0;
    }
  }
  // Another file system: the old file stays as the backup while the new one is copied.
  if (bak[0]) {
    ::unlink(target);
  }
  if (!savetemp(scratch, target)) {
    // Put the old file back rather than leave the target missing.
    if (bak[0] && !file_exists(target)) {
      ::rename(bak, target);
    }
    return -1;
  }
  if (have_mode) {
    ::chmod(target, mode & 07777);
  }
  return 0;
}

const char *confirm_overwrite(const char *name, bool ask_once, bool remove_old) {
  static char typed[SCRATCH_NAME_SIZE];
  const char *cur = name;
  FILE *out = msg_stream();
  for (;;) {
    if (!file_exists(cur)) {
      return cur;
    }
    if (settings.batchmode && !settings.force) {
      std::fprintf(out, translate_msg(EXISTS_MSG), cur);
      return nullptr;
    }
    struct stat st;
    bool regular = ::stat(cur, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular) {
      std::fprintf(out, translate_msg(EXISTS_MSG), cur);
      if (settings.force) {
        return nullptr;
      }
    } else if (settings.force) {
      if (remove_old) {
        ::unlink(cur);
      }
      return cur;
    } else {
      std::fprintf(out, translate_msg("\n\aOutput file '%s' already exists.  Overwrite (y/N)? "),
                   cur);
      std::fflush(out);
      if (ask_hook ? ask_hook('n') : false) {
        if (remove_old) {
          ::unlink(cur);
          if (!ask_once) {
            continue;
          }
        }
        return cur;
      }
    }
    if (!line_hook || !terminal_hook || !terminal_hook()) {
      return nullptr;  // nobody to type another name
    }
    std::fprintf(out, "\n%s ", translate_msg("Enter new file name:"));
    std::fflush(out);
    if (line_hook(typed, int(sizeof typed - 1), true) <= 0) {
      return nullptr;
    }
    cur = typed;
    if (ask_once) {
      return cur;
    }
  }
}
