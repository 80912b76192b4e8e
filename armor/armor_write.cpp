// Writes ASCII armor: single and multi-part blocks and clear-signed messages.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "armor/armor.h"
#include "armor/internal.h"
#include "base/exit.h"
#include "base/say.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"
#include "packet/packet.h"

using armor_internal::PART_NAME_SIZE;

namespace {

const char *or_null(const char *s) {
  return s ? s : "(null)";
}

// write_checksum writes the checksum line for crc.
void write_checksum(FILE *out, uint32_t crc) {
  uint8_t b[3] = {uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  char text[8];
  radix64_encode(text, b, 3);
  std::fprintf(out, "=%s\n", text);
}

// write_headers writes the header lines and the empty line that ends them.
void write_headers(FILE *out, bool with_charset) {
  std::fprintf(out, "Version: %s\n", translate_msg(ZAX_VERSION));
  if (with_charset) {
    // An unset CHARSET means no conversion; the line must never be empty.
    std::fprintf(out, "Charset: %s\n",
                 settings.charset.empty() ? "noconv" : settings.charset.c_str());
  }
  if (!settings.comment.empty()) {
    std::fprintf(out, "Comment: %s\n", settings.comment.c_str());
  }
  std::fputc('\n', out);
}

// settle_output_names settles the names of the files the armor goes to:
// the output itself, or every part file. Each that exists is settled with
// confirm_overwrite (which refuses in BATCHMODE without FORCE); a typed name
// becomes the new base (for parts with ".asc" forced and the part numbers
// applied) and every name is settled again. No name ends the run.
int settle_output_names(char *base, int nparts) {
  for (;;) {
    bool renamed = false;
    for (int i = 1; i <= nparts && !renamed; i++) {
      char name[PART_NAME_SIZE];
      if (nparts == 1) {
        std::strcpy(name, base);
      } else if (armor_part_name(name, sizeof name, base, i, nparts) < 0) {
        return -1;
      }
      struct stat st;
      if (!file_exists(name) || (::stat(name, &st) == 0 && S_ISCHR(st.st_mode))) {
        continue;  // nothing there, or a device, which is written to as it is
      }
      const char *answer = confirm_overwrite(name, true, true);
      if (!answer) {
        usage_exit();
      }
      if (std::strcmp(answer, name) == 0) {
        continue;
      }
      if (std::strlen(answer) >= PART_NAME_SIZE) {
        return -1;
      }
      std::strcpy(base, answer);
      renamed = true;
    }
    if (!renamed) {
      return 0;
    }
  }
}

// close_checked flushes and closes f; -1 when a write error shows.
int close_checked(FILE *f) {
  int r = check_write_error(f);
  if (close_file(f) != 0) {
    r = -1;
  }
  return r;
}

}  // namespace

int armor_count_parts(uint64_t size, int32_t *part_lines) {
  if (*part_lines <= 0 || size == 0) {
    return 1;
  }
  uint64_t per_part = uint64_t(*part_lines) * ARMOR_LINE_BYTES;
  uint64_t n = (size + per_part - 1) / per_part;
  if (n > uint64_t(ARMOR_MAX_PARTS)) {
    uint64_t lines = (size + ARMOR_LINE_BYTES - 1) / ARMOR_LINE_BYTES;
    uint64_t raised = (lines + ARMOR_MAX_PARTS - 1) / ARMOR_MAX_PARTS;
    if (raised > uint64_t(INT32_MAX)) {
      raised = INT32_MAX;
    }
    *part_lines = int32_t(raised);
    std::fprintf(msg_stream(), "value for \"armorlines\" is too low, using %d\n", *part_lines);
    per_part = uint64_t(*part_lines) * ARMOR_LINE_BYTES;
    n = (size + per_part - 1) / per_part;
  }
  return int(n);
}

int armor_part_name(char *out, size_t out_size, const char *outname, int part, int nparts) {
  if (part < 1 || part > ARMOR_MAX_PARTS || nparts < 1 || nparts > ARMOR_MAX_PARTS) {
    return -1;
  }
  size_t len = std::strlen(outname);
  if (len >= out_size) {
    return -1;
  }
  std::memcpy(out, outname, len + 1);
  if (force_extension(out, out_size, ASC_EXTENSION) < 0) {
    return -1;
  }
  len = std::strlen(out);  // ends in ".asc", so at least 4 characters
  if (nparts <= 9) {
    out[len - 1] = char('0' + part);
  } else {
    out[len - 2] = char('0' + part / 10);
    out[len - 1] = char('0' + part % 10);
  }
  return 0;
}

int armor_clear_text(FILE *out, FILE *clear) {
  static const char kFrom[] = "From ";
  char head[5];  // start of the current line, held back until escaping is decided
  size_t nhead = 0;
  bool at_start = true;
  int c;
  while ((c = std::getc(clear)) != EOF) {
    if (c == '\n' || c == '\r') {
      if (c == '\r') {
        int d = std::getc(clear);
        if (d != '\n' && d != EOF) {
          std::ungetc(d, clear);
        }
      }
      std::fwrite(head, 1, nhead, out);  // a short line that was a prefix of "From "
      nhead = 0;
      at_start = true;
      std::fputc('\n', out);
      continue;
    }
    if (!at_start) {
      std::fputc(c, out);
      continue;
    }
    head[nhead++] = char(c);
    bool from_prefix = std::memcmp(head, kFrom, nhead) == 0;
    if (head[0] == '-' || (from_prefix && nhead == 5)) {
      std::fputs("- ", out);
    } else if (from_prefix) {
      continue;  // still undecided
    }
    std::fwrite(head, 1, nhead, out);
    nhead = 0;
    at_start = false;
  }
  std::fwrite(head, 1, nhead, out);
  secure_wipe(head, sizeof head);
  std::fputc('\n', out);
  if (std::ferror(clear) || std::ferror(out)) {
    return -1;
  }
  return 0;
}

namespace {

// armor_output is where armor_file writes: standard output, one file, or the
// numbered part files; for a clear-signed message a scratch file that is
// moved into place at the end.
struct armor_output {
  int nparts = 1;
  int32_t part_lines = 0;               // data lines of one part
  char base[PART_NAME_SIZE] = {};       // the name the part names are formed from
  char part_name[PART_NAME_SIZE] = {};  // the current part file's name
  const char *scratch = nullptr;        // the clear-signed message being written
  file_ptr owner;                       // the open output file (empty: stdout)
  FILE *f = stdout;
  int parts_opened = 0;  // named part files (or the one named file) created so far
};

// remove_regular_file removes name when it is a plain file (an output named
// after a device, such as /dev/full, stays).
void remove_regular_file(const char *name) {
  struct stat st;
  if (::lstat(name, &st) == 0 && S_ISREG(st.st_mode)) {
    std::remove(name);
  }
}

// remove_partial removes what a failed armor_file wrote: the scratch file of
// a clear-signed message, or every output file opened so far, so that no
// partial output is left under its final name.
void remove_partial(armor_output &o) {
  if (o.owner) {
    close_file(o.owner.release());
    o.f = stdout;
  }
  if (o.scratch) {
    rmtemp(o.scratch);
    o.scratch = nullptr;
    return;
  }
  for (int i = 1; i <= o.parts_opened; i++) {
    if (o.nparts == 1) {
      remove_regular_file(o.base);
    } else if (armor_part_name(o.part_name, sizeof o.part_name, o.base, i, o.nparts) == 0) {
      remove_regular_file(o.part_name);
    }
  }
  o.parts_opened = 0;
  // Forgotten only once removed: a signal in between still finds them.
  clear_partial_outputs();
}

// open_output settles the name of a named output (every output or part file
// that exists is asked about; *outfile is pointed at the settled name) and
// opens the first file to write. Returns 0, or 1 when a name cannot be
// settled or the file cannot be created.
int open_output(armor_output &o, const char **outfile, bool clear_signed) {
  const char *write_name = *outfile;
  if (*outfile && std::strlen(*outfile) >= PART_NAME_SIZE) {
    return 1;
  }
  if (*outfile && !clear_signed) {
    std::strcpy(o.base, *outfile);
    if (settle_output_names(o.base, o.nparts) < 0) {
      return 1;
    }
    *outfile = o.base;
    write_name = o.base;
  }
  if (o.nparts > 1) {
    if (armor_part_name(o.part_name, sizeof o.part_name, o.base, 1, o.nparts) < 0) {
      return 1;
    }
    write_name = o.part_name;
  } else if (clear_signed && *outfile) {
    o.scratch = tempfile(TMP_WIPE);
    if (!o.scratch) {
      return 1;
    }
    write_name = o.scratch;
  }
  if (write_name) {
    o.owner = o.scratch ? file_open(write_name, "w") : open_partial_output(write_name, "w");
    if (!o.owner) {
      return 1;
    }
    o.f = o.owner.get();
    if (!o.scratch) {
      o.parts_opened = 1;
    }
  }
  return 0;
}

// write_clear_text writes the opening line and the dash-escaped text of a
// clear-signed message. Returns 0; 1 when the text cannot be opened; -1 on a
// write error.
int write_clear_text(FILE *out, const char *clearname) {
  file_ptr clear = file_open(clearname, "rb");
  if (!clear) {
    return 1;
  }
  std::fputs("-----BEGIN ZAX SIGNED MESSAGE-----\n\n", out);
  return armor_clear_text(out, clear.get()) < 0 ? -1 : 0;
}

// begin_block writes the BEGIN line and returns the block's name: block, or
// for a single part opened by a key packet a key block (with the key listing
// in front when opt asks for one); a part of several is always a MESSAGE.
const char *begin_block(armor_output &o, FILE *in, const char *infile, const char *block,
                        bool clear_signed, const armor_write_options &opt) {
  if (o.nparts > 1) {
    std::fprintf(o.f, "-----BEGIN ZAX MESSAGE, PART %02d/%02d-----\n", 1, o.nparts);
    return block;
  }
  int first = std::getc(in);
  if (!clear_signed && first != EOF && (first & CTB_DESIGNATOR)) {
    uint8_t type = ctb_type(uint8_t(first));
    if (type == CTB_PUBLIC_KEY || type == CTB_SECRET_KEY) {
      block = type == CTB_PUBLIC_KEY ? "PUBLIC KEY BLOCK" : "SECRET KEY BLOCK";
      if (opt.listing) {
        std::rewind(in);
        opt.listing(o.f, in, or_null(infile));
      }
    }
  }
  std::rewind(in);
  std::fprintf(o.f, "-----BEGIN ZAX %s-----\n", block);
  return block;
}

// next_part ends the current part file and opens the next one. Returns 0 or -1.
int next_part(armor_output &o, int part, uint32_t crc) {
  write_checksum(o.f, crc);
  std::fprintf(o.f, "-----END ZAX MESSAGE, PART %02d/%02d-----\n\n", part, o.nparts);
  if (close_checked(o.owner.release()) < 0 ||
      armor_part_name(o.part_name, sizeof o.part_name, o.base, part + 1, o.nparts) < 0) {
    return -1;
  }
  o.owner = open_partial_output(o.part_name, "w");
  if (!o.owner) {
    return -1;
  }
  o.f = o.owner.get();
  o.parts_opened = part + 1;
  std::fprintf(o.f, "-----BEGIN ZAX MESSAGE, PART %02d/%02d-----\n\n", part + 1, o.nparts);
  return 0;
}

// write_data writes the radix-64 lines of in and the checksum of the last
// (or only) part, moving to the next part file every part_lines lines.
// Returns 0, or -1 on a read or write error.
int write_data(armor_output &o, FILE *in) {
  uint8_t buf[ARMOR_LINE_BYTES];
  char line[ARMOR_LINE_CHARS + 1];
  wipe_guard guard_buf(buf);
  wipe_guard guard_line(line);
  uint32_t crc = CRC24_INIT;
  int part = 1;
  int32_t lines = 0;
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
    crc = crc24_update(crc, buf, n);
    radix64_encode(line, buf, n);
    std::fputs(line, o.f);
    std::fputc('\n', o.f);
    if (++lines >= o.part_lines && part < o.nparts) {
      if (next_part(o, part, crc) < 0) {
        return -1;
      }
      part++;
      crc = CRC24_INIT;
      lines = 0;
    }
  }
  if (std::ferror(in)) {
    return -1;
  }
  write_checksum(o.f, crc);
  return 0;
}

// finish_output closes the output, moves a clear-signed message into place
// and reports the files written (not in quiet mode). Returns 0 or -1; for
// standard output the result of flushing it.
int finish_output(armor_output &o, const char *outfile) {
  if (!o.owner) {
    return check_write_error(stdout);
  }
  if (close_checked(o.owner.release()) < 0) {
    return -1;
  }
  if (o.scratch) {
    std::remove(outfile);
    const char *saved = savetemp(o.scratch, outfile);
    if (!saved) {
      return -1;
    }
    if (!settings.quiet) {
      std::fprintf(msg_stream(), translate_msg("\nClear signature file: %s\n"), saved);
    }
    return 0;
  }
  if (settings.quiet) {
    return 0;
  }
  if (o.nparts == 1) {
    std::fprintf(msg_stream(), translate_msg("\nTransport armor file: %s\n"), outfile);
    return 0;
  }
  std::fputs(translate_msg("\nTransport armor files: "), msg_stream());
  for (int i = 1; i <= o.nparts; i++) {
    if (armor_part_name(o.part_name, sizeof o.part_name, o.base, i, o.nparts) == 0) {
      std::fprintf(msg_stream(), i < o.nparts ? "%s, " : "%s\n", o.part_name);
    }
  }
  return 0;
}

}  // namespace

int armor_file(const char *infile, const char *outfile, const char *filename, const char *clearname,
               const armor_write_options &opt) {
  trace("armor_file: infile = %s, outfile = %s, filename = %s, clearname = %s\n", or_null(infile),
        or_null(outfile), or_null(filename), or_null(clearname));
  file_ptr in = file_open(infile, "rb");
  if (!in) {
    return 1;
  }
  armor_output o;
  o.part_lines = opt.lines;
  if (outfile && !clearname) {
    int64_t size = stream_remaining(in.get());
    o.nparts = armor_count_parts(size > 0 ? uint64_t(size) : 0, &o.part_lines);
  }
  if (int r = open_output(o, &outfile, clearname != nullptr); r != 0) {
    return r;
  }
  const char *block = "MESSAGE";
  if (clearname) {
    if (int r = write_clear_text(o.f, clearname); r != 0) {
      remove_partial(o);
      return r;
    }
    block = "SIGNATURE";
  }
  block = begin_block(o, in.get(), infile, block, clearname != nullptr, opt);
  write_headers(o.f, clearname != nullptr);
  if (write_data(o, in.get()) < 0) {
    remove_partial(o);
    return -1;
  }
  if (o.nparts == 1) {
    std::fprintf(o.f, "-----END ZAX %s-----\n", block);
  } else {
    std::fprintf(o.f, "-----END ZAX MESSAGE, PART %02d/%02d-----\n", o.nparts, o.nparts);
  }
  in.reset();
  const int r = finish_output(o, outfile);
  if (r < 0) {
    remove_partial(o);
  }
  clear_partial_outputs();
  return r;
}
