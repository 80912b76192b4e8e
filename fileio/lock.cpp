// Keyring locks: an exclusive lock on "<ring>.lock" beside a keyring, held
// from the first change of the ring until the process ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "base/say.h"
#include "base/translate.h"
#include "fileio/fileio.h"

namespace {

struct held_lock {
  dev_t dev;
  ino_t ino;
  int fd;
};

// The locks this process holds (their descriptors stay open until it ends,
// which releases them).
std::vector<held_lock> held;

bool already_held(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return false;
  }
  for (const held_lock &h : held) {
    if (h.dev == st.st_dev && h.ino == st.st_ino) {
      return true;
    }
  }
  return false;
}

// take_lock locks the file called name (created when missing) for this
// process. Returns 0 (also when no lock file can be made or locks are not
// supported), or -1 after the message naming ring when another run held it
// for KEYRING_LOCK_WAIT_SECONDS.
int take_lock(const std::string &name, const char *ring) {
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A directory where no lock file can be made (read-only): nothing else
    // can change the ring there either.
    return 0;
  }
  if (already_held(fd)) {
    ::close(fd);
    return 0;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(KEYRING_LOCK_WAIT_SECONDS);
  bool told = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      break;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(fd);
      return 0;  // locks not supported here
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      say("\n\aKeyring '%s' is being changed by another run; try again later.\n", ring);
      return -1;
    }
    if (!told) {
      trace("lock_keyring: waiting for '%s'\n", name.c_str());
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    held.push_back({st.st_dev, st.st_ino, fd});
  }
  return 0;
}

}  // namespace

int lock_keyring(const char *ring) {
  if (!ring || !*ring || is_scratch_name(ring)) {
    return 0;
  }
  // Every run of one key directory first takes the directory's own lock, so
  // that two runs never hold one ring each while waiting for the other's
  // (the public and the secret ring are taken in either order).
  if (take_lock(build_user_path(KEYDIR_LOCK_NAME), ring) != 0) {
    return -1;
  }
  return take_lock(std::string(ring) + ".lock", ring);
}
