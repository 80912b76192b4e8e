// Read-only keyring streams with a cached window and an in-memory position.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/wipe.h"
#include "keys/internal.h"

namespace {

constexpr size_t WINDOW = 64 * 1024;
constexpr size_t STDIO_BUFFER = 512;  // small: seeks discard the stdio buffer

struct ring_cookie {
  int fd;
  off64_t pos;            // the stream position as stdio sees it
  off64_t window_start;   // file offset of window[0]
  size_t window_len;      // valid bytes in window
  size_t window_size;     // bytes the window holds
  unsigned char *window;  // right after the cookie, in the same allocation
  // A small window comes with its own small stdio buffer (after the window):
  // without one, stdio reads 8 KB after every seek.
  char *stdio_buffer;
};

ssize_t ring_read(void *c, char *buf, size_t size) {
  auto *rc = static_cast<ring_cookie *>(c);
  size_t done = 0;
  while (done < size) {
    if (rc->pos < rc->window_start || rc->pos >= rc->window_start + off64_t(rc->window_len)) {
      ssize_t got;
      do {
        got = pread(rc->fd, rc->window, rc->window_size, rc->pos);
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        return done > 0 ? ssize_t(done) : -1;
      }
      rc->window_start = rc->pos;
      rc->window_len = size_t(got);
      if (got == 0) {
        break;  // end of file
      }
    }
    size_t off = size_t(rc->pos - rc->window_start);
    size_t n = rc->window_len - off;
    if (n > size - done) {
      n = size - done;
    }
    std::memcpy(buf + done, rc->window + off, n);
    done += n;
    rc->pos += off64_t(n);
  }
  return ssize_t(done);
}

int ring_seek(void *c, off64_t *offset, int whence) {
  auto *rc = static_cast<ring_cookie *>(c);
  off64_t base = 0;
  if (whence == SEEK_CUR) {
    base = rc->pos;
  } else if (whence == SEEK_END) {
    struct stat st;
    if (fstat(rc->fd, &st) != 0) {
      return -1;
    }
    base = st.st_size;
  }
  off64_t target = base + *offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  rc->pos = target;
  *offset = target;
  return 0;
}

ring_window_observer release_observer = nullptr;

// The window may hold secret keyring bytes: it is wiped before it is freed.
int ring_close(void *c) {
  auto *rc = static_cast<ring_cookie *>(c);
  int r = close(rc->fd);
  unsigned char *window = rc->window;
  const size_t size = rc->window_size;
  secure_wipe(window, size + (rc->stdio_buffer ? STDIO_BUFFER : 0));
  secure_wipe(rc, sizeof *rc);
  if (release_observer) {
    release_observer(window, size);
  }
  std::free(rc);
  return r;
}

}  // namespace

void keyring_stream_set_release_observer(ring_window_observer fn) {
  release_observer = fn;
}

file_ptr open_keyring_stream(const char *name, size_t window) {
  const bool own_buffer = window != 0;
  if (window == 0) {
    window = WINDOW;
  }
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return file_ptr();
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);  // a directory opens but reads nothing: it is no keyring
    errno = EISDIR;
    return file_ptr();
  }
  auto *rc = static_cast<ring_cookie *>(
      std::malloc(sizeof(ring_cookie) + window + (own_buffer ? STDIO_BUFFER : 0)));
  if (!rc) {
    close(fd);
    return file_ptr();
  }
  rc->window = reinterpret_cast<unsigned char *>(rc + 1);
  rc->window_size = window;
  rc->stdio_buffer = own_buffer ? reinterpret_cast<char *>(rc->window + window) : nullptr;
  rc->fd = fd;
  rc->pos = 0;
  rc->window_start = 0;
  rc->window_len = 0;
  cookie_io_functions_t io = {ring_read, nullptr, ring_seek, ring_close};
  FILE *f = fopencookie(rc, "rb", io);
  if (!f) {
    ring_close(rc);
    return file_ptr();
  }
  setvbuf(f, rc->stdio_buffer, _IOFBF, STDIO_BUFFER);
  return file_ptr(f);
}
