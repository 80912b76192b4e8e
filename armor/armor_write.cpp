// Writes ASCII armor: single and multi-part blocks and clear-signed messages.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "armor/armor.h"
#include "armor/internal.h"
#include "crypto/wipe.h"
#include "driver/exit.h"
#include "driver/settings.h"
#include "fileio/fileio.h"
#include "keys/listing.h"
#include "packet/packet.h"
#include "ui/translate.h"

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

// write_key_listing writes the key listing that goes in front of a key block.
void write_key_listing(FILE *out, FILE *in, const char *infile) {
  std::fputs(translate_msg("Type Bits/KeyID    Date       User ID\n"), out);
  int count = 0;
  (void)list_keys(in, out, "", or_null(infile), false, false, &count);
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
  if (std::fclose(f) != 0) {
    r = -1;
  }
  return r;
}

}  // namespace

int armor_count_parts(uint64_t size) {
  if (settings.armorlines <= 0 || size == 0) {
    return 1;
  }
  uint64_t per_part = uint64_t(settings.armorlines) * ARMOR_LINE_BYTES;
  uint64_t n = (size + per_part - 1) / per_part;
  if (n > uint64_t(ARMOR_MAX_PARTS)) {
    uint64_t lines = (size + ARMOR_LINE_BYTES - 1) / ARMOR_LINE_BYTES;
    uint64_t raised = (lines + ARMOR_MAX_PARTS - 1) / ARMOR_MAX_PARTS;
    if (raised > uint64_t(INT32_MAX)) {
      raised = INT32_MAX;
    }
    settings.armorlines = int32_t(raised);
    std::fprintf(msg_stream(), "value for \"armorlines\" is too low, using %d\n",
                 settings.armorlines);
    per_part = uint64_t(settings.armorlines) * ARMOR_LINE_BYTES;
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
               bool kv_listing) {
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
  if (outfile && !clearname) {
    int64_t size = stream_remaining(in.get());
    nparts = armor_count_parts(size > 0 ? uint64_t(size) : 0);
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
  if (outfile && !clearname) {
    std::strcpy(base, outfile);
    if (settle_output_names(base, nparts) < 0) {
      return 1;
    }
    outfile = base;
    write_name = base;
  }
  if (nparts > 1) {
    if (armor_part_name(part_name, sizeof part_name, base, 1, nparts) < 0) {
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
        if (kv_listing) {
          std::rewind(in.get());
          write_key_listing(out, in.get(), infile);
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
    if (++lines >= settings.armorlines && part < nparts) {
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
