// Wiping files that held plaintext, the text-file test, recognition of
// already compressed formats and the checked allocator.
#include "crypto/wipe.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/exit.h"
#include "base/translate.h"
#include "fileio/fileio.h"
#include "fileio/internal.h"

namespace {

constexpr size_t WIPE_WORDS = FILEIO_OUT_BUF / 4;  // 2048
constexpr size_t TEXT_HEAD = 512;

// Seeds words 54..0 of the shared buffer from the length. Words above 54
// keep whatever the buffer holds.
void wipe_seed(uint64_t len) {
  uint32_t x = ~uint32_t(len);
  // Each seed word is 32 shift steps on from the one before, and the start value is the inverted
  // low 32 bits of the length, so equal lengths give equal seeds.
  for (int i = 54; i >= 0; i--) {
    for (int k = 0; k < 32; k++) {
      x = (x & 0x80000000u) ? (x << 1) ^ 0x04C11DB7u : x << 1;
    }
    fileio.out_words[i] = x;
  }
}

// Steps the additive generator over the whole buffer for the next block.
void wipe_step() {
  uint32_t *w = fileio.out_words;
  // The downward order matters. Word 2047 is w[54] + w[23], and the indexes wrap onto the seeded
  // words until the sums reach words already renewed in this pass. After wipe_seed the first block
  // therefore depends on the 55 seeds alone, not on what the rest of the buffer held.
  for (size_t i = WIPE_WORDS; i-- > 0;) {
    w[i] = w[(i + 55) % WIPE_WORDS] + w[(i + 24) % WIPE_WORDS];
  }
}

const uint8_t *wipe_bytes() {
  return reinterpret_cast<const uint8_t *>(fileio.out_words);
}

struct compressed_row {
  const char *name;
  const char *extension;
};

// The row order is fixed by compressed_format, which returns these positions as plain numbers;
// move a row and its return value must move too.
const compressed_row COMPRESSED_ROWS[12] = {
    {"PKZIP", ".zip"}, {"Zoo", ".zoo"},   {"GIF", ".gif"}, {"Arj", ".arj"},
    {"RAR", ".rar"},   {"Hpack", ".hpk"}, {"gzip", ".gz"}, {"compressed", ".Z"},
    {"PAK", ".pak"},   {"Hyper", ".hyp"}, {"Lha", ".lha"}, {"Lharc", ".lzh"},
};

}  // namespace

int flush_and_wipe_buffer(FILE *f) {
  int r = 0;
  // Flushes only when output is pending, so a stream that was just read is left alone. The flush
  // must come before the wipe below, or unwritten data would be replaced by zeros.
  if (__fpending(f) > 0 && std::fflush(f) != 0) {
    r = EOF;
  }
#if defined(__GLIBC__)
  // The stream's buffer is freed by fclose without being cleared.
  if (f->_IO_buf_base && f->_IO_buf_end > f->_IO_buf_base) {
    const int err = errno;
    secure_wipe(f->_IO_buf_base, size_t(f->_IO_buf_end - f->_IO_buf_base));
    errno = err;
  }
#endif
  return r;
}

int close_file(FILE *f) {
  if (!f) {
    return 0;
  }
  int r = flush_and_wipe_buffer(f);
  // When the flush failed, its errno is the one the caller should see, so it is put back after
  // fclose, which may change it. If only fclose fails, its own errno stands.
  const int err = errno;
  if (std::fclose(f) != 0 && r == 0) {
    return EOF;
  }
  errno = err;
  return r;
}

// Needs a seekable stream open for writing. The length is taken from the end position, and the
// final fflush brings late write errors into the result.
int wipe_stream(FILE *f) {
  if (std::fseek(f, 0, SEEK_END) != 0) {
    return -1;
  }
  off_t end = ftello(f);
  if (end < 0) {
    return -1;
  }
  std::rewind(f);
  uint64_t remaining = uint64_t(end);
  wipe_seed(remaining);
  while (remaining > 0) {
    wipe_step();
    size_t n = remaining > FILEIO_OUT_BUF ? FILEIO_OUT_BUF : size_t(remaining);
    if (std::fwrite(wipe_bytes(), 1, n, f) != n) {
      return -1;
    }
    remaining -= n;
  }
  return std::fflush(f) == 0 ? 0 : -1;
}

int wipe_fd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    return -1;
  }
  uint64_t remaining = uint64_t(st.st_size);
  wipe_seed(remaining);
  while (remaining > 0) {
    wipe_step();
    // With the 8192-byte buffer, a file of 20000 bytes is written as 8192, 8192 and 3616 bytes,
    // with a fresh pattern for each block.
    size_t n = remaining > FILEIO_OUT_BUF ? FILEIO_OUT_BUF : size_t(remaining);
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(fd, wipe_bytes() + done, n - done);
      if (w < 0 && errno == EINTR) {
        continue;
      }
      // A write of zero bytes counts as failure; otherwise this loop could spin without progress.
      // Short writes just advance done.
      if (w <= 0) {
        return -1;
      }
      done += size_t(w);
    }
    remaining -= n;
  }
  ::fsync(fd);
  return 0;
}

int wipe_file(const char *name) {
  // Only regular files are wiped: a device or pipe named by mistake is never
  // opened for writing, overwritten or (by the callers) deleted.
  struct stat st;
  if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) {
    return -1;
  }
  // "r+b" keeps the existing contents in place to be overwritten; a truncating mode would leave a
  // length of 0 and nothing to wipe. The type is checked again on the opened file because the name
  // may have changed hands since the first check.
  file_ptr f = file_open(name, "r+b");
  if (!f || ::fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
    return -1;
  }
  int r = wipe_stream(f.get());
  if (close_file(f.release()) != 0) {
    r = -1;
  }
  return r;
}

int compressed_format(const uint8_t *head, size_t n) {
  // Zero padding lets a head shorter than 8 bytes be compared without reading past it. No
  // signature contains a zero byte, so padding cannot complete a match.
  uint8_t b[8] = {};
  std::memcpy(b, head, n < sizeof b ? n : sizeof b);
  auto starts = [&](const char *sig, size_t len, size_t at) {
    return std::memcmp(b + at, sig, len) == 0;
  };
  if (starts("\x50\x4B\x03\x04", 4, 0)) {
    return 0;
  }
  if (starts("ZOO ", 4, 0)) {
    return 1;
  }
  if (starts("GIF8", 4, 0)) {
    return 2;
  }
  if (starts("\x60\xEA", 2, 0)) {
    return 3;
  }
  if (starts("Rar!", 4, 0)) {
    return 4;
  }
  if (starts("HPAK", 4, 0)) {
    return 5;
  }
  if (starts("\x1F\x8B", 2, 0)) {
    return 6;
  }
  if (starts("\x1F\x9D", 2, 0)) {
    return 7;
  }
  if (starts("\x1A\x0B", 2, 0)) {
    return 8;
  }
  if (starts("\x1A\x48\x50\x25", 4, 0)) {
    return 9;
  }
  if (starts("-lh5-", 5, 2)) {
    return 10;
  }
  // Must follow the "-lh5-" test, which this looser pattern would also accept: b[5] is not
  // checked, so "-lh1-" gives 11 while "-lh5-" has already given 10.
  if (b[2] == '-' && b[3] == 'l' && (b[4] == 'z' || b[4] == 'h') && b[6] == '-') {
    return 11;
  }
  return -1;
}

const char *compressed_format_name(int index) {
  return index >= 0 && index < 12 ? COMPRESSED_ROWS[index].name : nullptr;
}

const char *compressed_format_extension(int index) {
  return index >= 0 && index < 12 ? COMPRESSED_ROWS[index].extension : nullptr;
}

bool is_text_file(const char *name) {
  uint8_t head[TEXT_HEAD];
  wipe_guard<uint8_t[TEXT_HEAD]> guard(head);  // the head may be plaintext
  int n = read_head(name, head, sizeof head);
  if (n <= 0) {
    return false;
  }
  // Some signatures, such as "GIF8", are printable, so the byte test below could take a compressed
  // file for text.
  if (compressed_format(head, size_t(n)) >= 0) {
    return false;
  }
  for (int i = 0; i < n; i++) {
    uint8_t c = head[i];
    // Bytes 0x07 to 0x0D, 0x1A, 0x1B and everything from 0x20 up pass, including 8-bit characters.
    // One other control byte within the head decides against text.
    if (c <= 0x06 || (c >= 0x0E && c <= 0x1F && c != 0x1A && c != 0x1B)) {
      return false;
    }
  }
  return true;
}

void *checked_alloc(size_t size) {
  // malloc(0) may return null without having failed; asking for one byte makes null mean out of
  // memory.
  void *p = std::malloc(size ? size : 1);
  if (!p) {
    std::fputs(translate_msg("\n\aOut of memory.\n"), stderr);
    exitZAX(1);
  }
  return p;
}
