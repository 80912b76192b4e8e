// Stream copies: plain, with character-set conversion, to and from
// canonical text; moving files; standard-stream copies; small stream helpers.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/progress.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"
#include "fileio/internal.h"

namespace {

constexpr size_t STD_PIECE = 512;

uint8_t *out_bytes() {
  return reinterpret_cast<uint8_t *>(fileio.out_words);
}

// Number of bytes to ask for next: count when it is below a block, else a
// full block (a negative count always reads full blocks).
size_t next_block(int64_t count) {
  return uint64_t(count) < FILEIO_READ_BUF ? size_t(count) : FILEIO_READ_BUF;
}

// Clears the shared buffers when it goes out of scope.
struct buffer_clearer {
  ~buffer_clearer() { clear_buffers(); }
};

// Writes n bytes of the output buffer; false on a short write.
bool put_out(FILE *out, size_t n) {
  return n == 0 || std::fwrite(out_bytes(), 1, n, out) == n;
}

// Reads in block by block into the read buffer (count bytes, or to the end
// when count is negative) and hands each block to emit(buf, n), which returns
// false on a write failure. Clears the shared buffers afterwards. 0, or -1 on
// a read or write error.
template <class Emit>
int copy_blocks(FILE *in, int64_t count, Emit emit) {
  buffer_clearer clear;
  progress_scope progress(count >= 0 ? count : stream_remaining(in));
  uint8_t *buf = fileio.read_buf;
  size_t n;
  do {
    size_t want = next_block(count);
    n = std::fread(buf, 1, want, in);
    if (!emit(buf, n)) {
      return -1;
    }
    progress.add(n);
    if (count >= 0) {
      count -= int64_t(n);
    }
  } while (n == FILEIO_READ_BUF && count != 0);
  return std::ferror(in) ? -1 : 0;
}

// Copies in to out to the end in small pieces on the stack; -1 on a read or
// write error.
int copy_pieces(FILE *in, FILE *out) {
  uint8_t piece[STD_PIECE];
  wipe_guard<uint8_t[STD_PIECE]> guard(piece);
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, in)) > 0) {
    if (std::fwrite(piece, 1, n, out) != n) {
      return -1;
    }
  }
  return std::ferror(in) ? -1 : 0;
}

// convert applies the copy's character conversion to one byte.
uint8_t convert(const copy_options &opt, uint8_t c) {
  return opt.convert ? opt.convert(c) : c;
}

}  // namespace

void clear_buffers() {
  secure_wipe(fileio.read_buf, sizeof fileio.read_buf);
  secure_wipe(fileio.out_words, sizeof fileio.out_words);
}

int copy_bytes(FILE *in, FILE *out, int64_t count, const copy_options &opt) {
  return copy_blocks(in, count, [out, &opt](uint8_t *buf, size_t n) {
    if (opt.convert) {
      for (size_t i = 0; i < n; i++) {
        buf[i] = opt.convert(buf[i]);
      }
    }
    return n == 0 || std::fwrite(buf, 1, n, out) == n;
  });
}

int copy_bytes_at(FILE *in, FILE *out, int64_t count, int64_t offset, const copy_options &opt) {
  if (fseeko(in, off_t(offset), SEEK_SET) != 0) {
    return -1;
  }
  return copy_bytes(in, out, count, opt);
}

int copy_to_canonical(FILE *in, FILE *out, int64_t count, const copy_options &opt) {
  uint8_t *obuf = out_bytes();
  size_t held = 0;       // spaces held back, waiting to see what ends them
  bool held_cr = false;  // a CR held back: with the LF after it, one line end
  auto emit = [out, obuf](size_t &o, uint8_t c) {
    if (o == FILEIO_OUT_BUF) {
      if (!put_out(out, o)) {
        return false;
      }
      o = 0;
    }
    obuf[o++] = c;
    return true;
  };
  auto release_spaces = [&](size_t &o) {
    for (; held > 0; held--) {
      if (!emit(o, ' ')) {
        return false;
      }
    }
    return true;
  };
  int r = copy_blocks(in, count, [&](const uint8_t *buf, size_t n) {
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
      uint8_t c = convert(opt, buf[i]);
      if (held_cr) {
        held_cr = false;
        if (c == '\n') {
          held = 0;  // blanks before a line end go
          if (!emit(o, '\r') || !emit(o, '\n')) {
            return false;
          }
          continue;
        }
        // A lone CR is an ordinary byte.
        if (!release_spaces(o) || !emit(o, '\r')) {
          return false;
        }
      }
      if (c == '\r') {
        held_cr = true;
        continue;
      }
      if (c == ' ' && opt.strip_blanks) {
        held++;
        continue;
      }
      if (c == '\n') {
        held = 0;
        if (!emit(o, '\r') || !emit(o, '\n')) {
          return false;
        }
        continue;
      }
      if (!release_spaces(o) || !emit(o, c)) {
        return false;
      }
    }
    return put_out(out, o);
  });
  // A CR at the very end stands alone; blanks held at the end go.
  if (r == 0 && held_cr) {
    if (held > 0 && std::fprintf(out, "%*s", int(held), "") < 0) {
      r = -1;
    }
    if (std::fputc('\r', out) == EOF) {
      r = -1;
    }
  }
  return r;
}

int copy_from_canonical(FILE *in, FILE *out, int64_t count, const copy_options &opt) {
  uint8_t *obuf = out_bytes();
  return copy_blocks(in, count, [out, obuf, &opt](const uint8_t *buf, size_t n) {
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
      uint8_t c = convert(opt, buf[i]);
      if (c != '\r') {
        obuf[o++] = c;
      }
    }
    return put_out(out, o);
  });
}

int check_write_error(FILE *f) {
  std::fflush(f);
  if (!std::ferror(f)) {
    return 0;
  }
  const char *msg = errno == ENOSPC ? "\nDisk full.\n" : "\nFile write error.\n";
  std::fputs(translate_msg(msg), msg_stream());
  return -1;
}

namespace {

// Ends writing a new file: reports a write error and closes it. r when all
// went well, else -1.
int finish_output(file_ptr &out, int r) {
  if (check_write_error(out.get()) != 0) {
    r = -1;
  }
  if (close_file(out.release()) != 0) {
    r = -1;
  }
  return r;
}

// Opens file src for reading and file dst for writing; false when either
// cannot be opened.
bool open_both(const char *src, const char *dst, file_ptr &in, file_ptr &out) {
  in = file_open(src, "rb");
  if (!in) {
    return false;
  }
  out = file_open(dst, "wb");
  return bool(out);
}

// Copies all of file src into a new file dst with copy.
int copy_file_with(const char *src, const char *dst, const copy_options &opt,
                   int (*copy)(FILE *, FILE *, int64_t, const copy_options &)) {
  file_ptr in, out;
  if (!open_both(src, dst, in, out)) {
    return -1;
  }
  return finish_output(out, copy(in.get(), out.get(), -1, opt));
}

}  // namespace

int copy_file(const char *src, const char *dst, const copy_options &opt) {
  return copy_file_with(src, dst, opt, copy_bytes);
}

int copy_file_to_canonical(const char *src, const char *dst, const copy_options &opt) {
  return copy_file_with(src, dst, opt, copy_to_canonical);
}

int64_t stream_remaining(FILE *f) {
  off_t pos = ftello(f);
  if (pos < 0 || fseeko(f, 0, SEEK_END) != 0) {
    return -1;
  }
  off_t end = ftello(f);
  if (fseeko(f, pos, SEEK_SET) != 0 || end < 0) {
    return -1;
  }
  return int64_t(end - pos);
}

int move_file(const char *src, const char *dst) {
  if (std::rename(src, dst) == 0) {
    return 0;
  }
  file_ptr in, out;
  if (!open_both(src, dst, in, out)) {
    return -1;
  }
  int64_t len = stream_remaining(in.get());
  int r = len < 0 ? -1 : copy_bytes(in.get(), out.get(), len);  // a move never converts
  if (check_write_error(out.get()) != 0) {
    r = -1;
  }
  if (r == 0 && close_file(out.release()) != 0) {
    r = -1;
  }
  if (r == 0) {
    in.reset();
    wipe_file(src);
    std::remove(src);
    return 0;
  }
  if (out) {
    struct stat st;
    if (::fstat(fileno(out.get()), &st) == 0 && S_ISREG(st.st_mode)) {
      wipe_stream(out.get());
      out.reset();
      std::remove(dst);
    }
  } else {
    // The close itself failed: the destination is incomplete.
    wipe_file(dst);
    std::remove(dst);
  }
  return -1;
}

int read_head(const char *name, uint8_t *buf, size_t n) {
  std::memset(buf, 0, n);
  file_ptr f = file_open(name, "rb");
  if (!f) {
    return -1;
  }
  return int(std::fread(buf, 1, n, f.get()));
}

int stdin_to_file(const char *name) {
  trace("writing stdin to file %s\n", name);
  file_ptr out = file_open(name, "wb");
  if (!out) {
    return -1;
  }
  return finish_output(out, copy_pieces(stdin, out.get()));
}

int file_to_stdout(const char *name) {
  trace("writing file %s to stdout\n", name);
  file_ptr in = file_open(name, "rb");
  if (!in) {
    return -1;
  }
  int r = copy_pieces(in.get(), stdout);
  std::fflush(stdout);
  if (std::ferror(stdout)) {
    std::fputs(translate_msg("\aWrite error on stdout.\n"), msg_stream());
    r = -1;
  }
  return r;
}
