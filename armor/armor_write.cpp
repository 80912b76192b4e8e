// Writes ASCII armor: single and multi-part blocks and clear-signed messages.
#include <cstring>
#include <string>

#include "armor/armor.h"
#include "armor/internal.h"
#include "base/exit.h"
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

// settle_first_part settles the name of the first part file: while a file of
// that name exists the user is asked to overwrite it or give another name
// (which gets ".asc" forced and the part number applied). base receives the
// name the part names are formed from, first the first part's name. No name
// ends the run.
int settle_first_part(char *base, char *first, int nparts) {
  for (;;) {
    if (armor_part_name(first, PART_NAME_SIZE, base, 1, nparts) < 0) {
      return -1;
    }
    if (!file_exists(first)) {
      return 0;
    }
    const char *answer = confirm_overwrite(first, true, true);
    if (!answer) {
      usage_exit();
    }
    if (std::strcmp(answer, first) == 0) {
      return 0;
    }
    if (std::strlen(answer) >= PART_NAME_SIZE) {
      return -1;
    }
    std::strcpy(base, answer);
  }
}

// close_checked flushes and closes f; -1 when a write error shows.
int close_checked(FILE *f) {
  int r = check_write_error(f);
  if (std::fclose(f) != 0) {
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

int armor_file(const char *infile, const char *outfile, const char *filename, const char *clearname,
               const armor_write_options &opt) {
  if (settings.verbose) {
    std::fprintf(msg_stream(),
                 "armor_file: infile = %s, outfile = %s, filename = %s, clearname = %s\n",
                 or_null(infile), or_null(outfile), or_null(filename), or_null(clearname));
  }
  file_ptr in = file_open(infile, "rb");
  if (!in) {
    return 1;
  }
  int nparts = 1;
  int32_t part_lines = opt.lines;
  if (outfile && !clearname) {
    int64_t size = stream_remaining(in.get());
    nparts = armor_count_parts(size > 0 ? uint64_t(size) : 0, &part_lines);
  }

  // The file to write: a scratch file for a clear-signed message (moved into
  // place at the end), the first part's file, the output path or stdout.
  char base[PART_NAME_SIZE];
  char part_name[PART_NAME_SIZE];
  const char *scratch = nullptr;
  const char *write_name = outfile;
  if (outfile && std::strlen(outfile) >= PART_NAME_SIZE) {
    return 1;
  }
  if (nparts > 1) {
    std::strcpy(base, outfile);
    if (settle_first_part(base, part_name, nparts) < 0) {
      return 1;
    }
    write_name = part_name;
  } else if (clearname && outfile) {
    scratch = tempfile(TMP_WIPE);
    if (!scratch) {
      return 1;
    }
    write_name = scratch;
  }
  FILE *out = stdout;
  file_ptr out_owner;
  if (write_name) {
    out_owner = file_open(write_name, "w");
    if (!out_owner) {
      return 1;
    }
    out = out_owner.get();
  }

  const char *block = "MESSAGE";
  if (clearname) {
    file_ptr clear = file_open(clearname, "rb");
    if (!clear) {
      return 1;
    }
    std::fputs("-----BEGIN ZAX SIGNED MESSAGE-----\n\n", out);
    if (armor_clear_text(out, clear.get()) < 0) {
      return -1;
    }
    block = "SIGNATURE";
  }

  if (nparts == 1) {
    int first = std::getc(in.get());
    if (!clearname && first != EOF && (first & CTB_DESIGNATOR)) {
      uint8_t type = ctb_type(uint8_t(first));
      if (type == CTB_PUBLIC_KEY || type == CTB_SECRET_KEY) {
        block = type == CTB_PUBLIC_KEY ? "PUBLIC KEY BLOCK" : "SECRET KEY BLOCK";
        if (opt.listing) {
          std::rewind(in.get());
          opt.listing(out, in.get(), or_null(infile));
        }
      }
    }
    std::rewind(in.get());
    std::fprintf(out, "-----BEGIN ZAX %s-----\n", block);
  } else {
    std::fprintf(out, "-----BEGIN ZAX MESSAGE, PART %02d/%02d-----\n", 1, nparts);
  }
  write_headers(out, clearname != nullptr);

  uint8_t buf[ARMOR_LINE_BYTES];
  char line[ARMOR_LINE_CHARS + 1];
  wipe_guard guard_buf(buf);
  wipe_guard guard_line(line);
  uint32_t crc = CRC24_INIT;
  int part = 1;
  int32_t lines = 0;
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in.get())) > 0) {
    crc = crc24_update(crc, buf, n);
    radix64_encode(line, buf, n);
    std::fputs(line, out);
    std::fputc('\n', out);
    if (++lines >= part_lines && part < nparts) {
      write_checksum(out, crc);
      std::fprintf(out, "-----END ZAX MESSAGE, PART %02d/%02d-----\n\n", part, nparts);
      int r = close_checked(out_owner.release());
      if (r < 0) {
        return -1;
      }
      part++;
      if (armor_part_name(part_name, sizeof part_name, base, part, nparts) < 0) {
        return -1;
      }
      out_owner = file_open(part_name, "w");
      if (!out_owner) {
        return -1;
      }
      out = out_owner.get();
      std::fprintf(out, "-----BEGIN ZAX MESSAGE, PART %02d/%02d-----\n\n", part, nparts);
      crc = CRC24_INIT;
      lines = 0;
    }
  }
  if (std::ferror(in.get())) {
    return -1;
  }
  write_checksum(out, crc);
  if (nparts == 1) {
    std::fprintf(out, "-----END ZAX %s-----\n", block);
  } else {
    std::fprintf(out, "-----END ZAX MESSAGE, PART %02d/%02d-----\n", nparts, nparts);
  }
  in.reset();

  if (!out_owner) {
    return check_write_error(stdout);
  }
  if (close_checked(out_owner.release()) < 0) {
    return -1;
  }
  if (scratch) {
    std::remove(outfile);
    const char *saved = savetemp(scratch, outfile);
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
  if (nparts == 1) {
    std::fprintf(msg_stream(), translate_msg("\nTransport armor file: %s\n"), outfile);
    return 0;
  }
  std::fputs(translate_msg("\nTransport armor files: "), msg_stream());
  for (int i = 1; i <= nparts; i++) {
    if (armor_part_name(part_name, sizeof part_name, base, i, nparts) == 0) {
      std::fprintf(msg_stream(), i < nparts ? "%s, " : "%s\n", part_name);
    }
  }
  return 0;
}
