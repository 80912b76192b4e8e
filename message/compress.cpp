// Compression layer: raw deflate and inflate through zlib.
#include "message/compress.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/exit.h"
#include "base/progress.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"
#include "message/internal.h"
#include "packet/packet.h"

namespace {

// Packs a file into a compressed packet and unpacks it again, streaming 64 KB chunks through zlib.
// squish_file writes a two-byte header and leaves the body to compress_stream; decompress_file
// checks that header and leaves the rest to inflate_stream, so the two directions must agree on
// header and window bits. Both engines get their z_stream from init_stream, which routes zlib's
// heap use through the wiping allocators. Open failures and corrupt input return -1, while write
// errors inside the streaming loops end the process.
constexpr size_t IN_CHUNK = 64 * 1024;
constexpr size_t OUT_CHUNK = 64 * 1024;
// Must hold a size_t, and 16 keeps the pointer handed to zlib as aligned as malloc's own on common
// platforms.
constexpr size_t ALLOC_HEADER = 16;

// The engines' state holds plaintext (the history window); these allocators
// wipe every block before it goes back to the heap.
voidpf wiping_alloc(voidpf, uInt items, uInt size) {
  size_t n = size_t{items} * size;
  auto *p = static_cast<unsigned char *>(std::malloc(n + ALLOC_HEADER));
  if (!p) {
    return Z_NULL;
  }
  // zlib passes only the address when freeing, so the size is kept in front of the block. A
  // request for 100 bytes allocates 116 and returns p + 16; wiping_free steps back 16, reads 100
  // and wipes that many.
  std::memcpy(p, &n, sizeof n);
  return p + ALLOC_HEADER;
}

void wiping_free(voidpf, voidpf addr) {
  if (!addr) {
    return;
  }
  auto *p = static_cast<unsigned char *>(addr) - ALLOC_HEADER;
  size_t n;
  std::memcpy(&n, p, sizeof n);
  secure_wipe(addr, n);
  std::free(p);
}

// Has to run before deflateInit2 or inflateInit2, because zlib reads the allocator fields there
// and makes its first allocations through them.
void init_stream(z_stream *zs) {
  std::memset(zs, 0, sizeof *zs);
  zs->zalloc = wiping_alloc;
  zs->zfree = wiping_free;
  zs->opaque = Z_NULL;
}

}  // namespace

void compress_stream(FILE *in, FILE *out) {
  if (fseeko(in, 0, SEEK_END) != 0) {
    return;
  }
  off_t size = ftello(in);
  fseeko(in, 0, SEEK_SET);
  if (size <= 0) {
    return;
  }
  z_stream zs;
  init_stream(&zs);
  // Negative window bits are zlib's switch for raw deflate. inflate_stream must pass the same sign
  // and a window no smaller than this one.
  if (deflateInit2(&zs, ZAX_DEFLATE_LEVEL, Z_DEFLATED, -ZAX_DEFLATE_WINDOW_BITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    std::fputs(translate_msg("\n\aOut of memory.\n"), stderr);
    exitZAX(1);
  }
  secret_buf inbuf(IN_CHUNK);
  secret_buf outbuf(OUT_CHUNK);
  progress_scope progress{int64_t{size}};
  bool failed = false;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH && !failed) {
    size_t got = std::fread(inbuf.data(), 1, IN_CHUNK, in);
    progress.add(got);
    // A short read marks the last chunk. An input of exactly 65536 bytes fills the first read, so
    // a second read of 0 bytes is what sets Z_FINISH and lets deflate write its ending.
    if (got < IN_CHUNK) {
      flush = Z_FINISH;
    }
    zs.next_in = inbuf.data();
    zs.avail_in = static_cast<uInt>(got);
    do {
      zs.next_out = outbuf.data();
      zs.avail_out = static_cast<uInt>(OUT_CHUNK);
      deflate(&zs, flush);
      size_t have = OUT_CHUNK - zs.avail_out;
      if (have && std::fwrite(outbuf.data(), 1, have, out) != have) {
        failed = true;
        break;
      }
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  if (failed || std::ferror(out)) {
    // Wiped by hand before exitZAX, so the plaintext is gone even if the buffers' destructors do
    // not run.
    inbuf.wipe();
    outbuf.wipe();
    std::fputs(translate_msg("\nCompression/decompression error\n"), stderr);
    exitZAX(23);
  }
}

int squish_file(const char *infile, const char *outfile) {
  trace("squish_file: infile = '%s', outfile = '%s'\n", infile, outfile);
  file_ptr in(std::fopen(infile, "rb"));
  if (!in) {
    say("\n\aCan't open file '%s'\n", infile);
    return -1;
  }
  file_ptr out(std::fopen(outfile, "wb"));
  if (!out) {
    say("\n\aCan't create compressed file '%s'\n", outfile);
    return -1;
  }
  if (settings.verbose) {
    say("Compressing file...");
  }
  std::fputc(CTB_COMPRESSED_BYTE, out.get());
  std::fputc(COMPRESS_ALG_DEFLATE, out.get());
  compress_stream(in.get(), out.get());
  if (settings.verbose) {
    say("compressed.  ");
  }
  in.reset();
  return msg_close_output(out);
}

namespace {

void report_corrupt() {
  say("\n\aDecompression error.  Probable corrupted input.\n");
}

// inflate_stream inflates from in (at its current position) into out until
// the end of the deflate stream. Returns 0, or -1 after the error message.
int inflate_stream(FILE *in, FILE *out) {
  z_stream zs;
  init_stream(&zs);
  if (inflateInit2(&zs, -ZAX_DEFLATE_WINDOW_BITS) != Z_OK) {
    std::fputs("error:  can't allocate unzip buffers\n", stderr);
    report_corrupt();
    return -1;
  }
  secret_buf inbuf(IN_CHUNK);
  secret_buf outbuf(OUT_CHUNK);
  progress_scope progress(stream_remaining(in));
  bool first = true;
  int ret = Z_OK;
  while (ret != Z_STREAM_END) {
    size_t got = std::fread(inbuf.data(), 1, IN_CHUNK, in);
    progress.add(got);
    if (got == 0) {
      if (first) {
        std::fputs(translate_msg("\nERROR: unexpected end of compressed data input.\n"), stderr);
      }
      break;
    }
    first = false;
    zs.next_in = inbuf.data();
    zs.avail_in = static_cast<uInt>(got);
    do {
      zs.next_out = outbuf.data();
      zs.avail_out = static_cast<uInt>(OUT_CHUNK);
      ret = inflate(&zs, Z_NO_FLUSH);
      // Z_BUF_ERROR is not fatal: it appears when the previous call filled the buffer exactly as
      // the input ran out. No output results, the inner loop ends and the next chunk is read.
      if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
        break;
      }
      size_t have = OUT_CHUNK - zs.avail_out;
      if (have && std::fwrite(outbuf.data(), 1, have, out) != have) {
        inflateEnd(&zs);
        inbuf.wipe();
        outbuf.wipe();
        std::fputs("\nWrite error.\n", stderr);
        exitZAX(1);
      }
    } while (ret != Z_STREAM_END && zs.avail_out == 0);
    // The break above leaves only the inner loop, so the same test is needed to leave the outer
    // one.
    if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
      break;
    }
  }
  inflateEnd(&zs);
  // Input that runs out early leaves ret at Z_OK or Z_BUF_ERROR, so truncation is reported here as
  // corruption too.
  if (ret != Z_STREAM_END) {
    report_corrupt();
    return -1;
  }
  return 0;
}

}  // namespace

int decompress_file(const char *infile, const char *outfile) {
  if (settings.verbose) {
    say("Decompressing plaintext...");
  }
  file_ptr in(std::fopen(infile, "rb"));
  if (!in) {
    say("\n\aCan't open compressed file '%s'\n", infile);
    return -1;
  }
  int ctb = std::fgetc(in.get());
  // The mask drops the top bit and the two length bits: 0xA3 & 0x7C = 0x20.
  if (ctb == EOF || (ctb & 0x7C) != 0x20) {
    say_plain("\a\nBad or missing CTB_COMPRESSED byte.\n");
    return -1;
  }
  // Low bits of 3 mean no length field. Otherwise the field must be consumed so that the next byte
  // is the algorithm; its value is not needed because deflate marks its own end.
  if ((ctb & 3) != 3) {
    read_packet_length(static_cast<uint8_t>(ctb), in.get());
  }
  int alg = std::fgetc(in.get());
  if (alg != COMPRESS_ALG_DEFLATE) {
    say("\a\nUnrecognized compression algorithm.\nThis may require a newer version of ZAX.\n");
    return -1;
  }
  // Opened only after the header is accepted, so a file that is not a compressed packet leaves an
  // existing outfile untouched.
  file_ptr out(std::fopen(outfile, "wb"));
  if (!out) {
    say("\n\aCan't create decompressed file '%s'\n", outfile);
    return -1;
  }
  if (inflate_stream(in.get(), out.get()) < 0) {
    return -1;
  }
  if (settings.verbose) {
    say("done.  ");
  } else if (!settings.quiet) {
    std::fputc('.', msg_stream());
  }
  in.reset();
  return msg_close_output(out) < 0 ? -1 : 1;
}
