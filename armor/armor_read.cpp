// Decodes an armored block (single, multi-part or clear-signed) back into
// the packet file it came from.
#include <cstring>
#include <string>

#include "armor/armor.h"
#include "armor/internal.h"
#include "base/say.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"
#include "packet/packet.h"
#include "ui/charset.h"

using namespace armor_internal;

namespace {

constexpr size_t TEXT_CHUNK = 4096;         // piece of a clear-signed text line
constexpr uint32_t CRC_UNSET = 0xFFFFFFFF;  // no 24-bit CRC has this value
constexpr int NOT_A_SIGNATURE = 2;          // clear text followed by another kind of block
constexpr size_t CHARSET_NAME_MAX = 15;     // longest character-set name a setting holds

// read_text_piece reads up to cap bytes of the current line of f into buf.
// *out_len gets the count and *out_ended whether the line end was reached (it
// is consumed, not stored). Returns false at the end of the file with nothing
// read.
bool read_text_piece(FILE *f, char *buf, size_t cap, size_t *out_len, bool *out_ended) {
  size_t n = 0;
  bool any = false;
  *out_ended = false;
  int c;
  while (n < cap && (c = std::getc(f)) != EOF) {
    any = true;
    if (c == '\n') {
      *out_ended = true;
      break;
    }
    if (c == '\r') {
      int d = std::getc(f);
      if (d != '\n' && d != EOF) {
        std::ungetc(d, f);
      }
      *out_ended = true;
      break;
    }
    buf[n++] = char(c);
  }
  *out_len = n;
  return any;
}

// copy_clear_text copies the text of a clear-signed message from in to out,
// up to the next BEGIN line, which it consumes. A leading "- " is removed
// from every line; lines are joined by "\n" and the last line's end is
// dropped. Returns 0 when that BEGIN line opens a SIGNATURE block;
// NOT_A_SIGNATURE when it opens any other block; 12 when the input runs out
// first; -1 on a write error.
int copy_clear_text(armor_stream *in, FILE *out) {
  char piece[TEXT_CHUNK];
  wipe_guard guard(piece);
  bool first = true;
  bool prev_complete = true;
  for (;;) {
    size_t n;
    bool ended;
    if (!read_text_piece(in->f, piece, sizeof piece, &n, &ended)) {
      return 12;
    }
    in->line++;
    if (n >= std::strlen(kBegin) && std::memcmp(piece, kBegin, std::strlen(kBegin)) == 0) {
      const bool signature =
          ended && n == std::strlen(kBeginSignature) && std::memcmp(piece, kBeginSignature, n) == 0;
      while (!ended && read_text_piece(in->f, piece, sizeof piece, &n, &ended)) {
      }
      return signature ? 0 : NOT_A_SIGNATURE;
    }
    if (!first && prev_complete) {
      std::fputc('\n', out);
    }
    first = false;
    size_t skip = (n >= 2 && piece[0] == '-' && piece[1] == ' ') ? 2 : 0;
    std::fwrite(piece + skip, 1, n - skip, out);
    while (!ended && read_text_piece(in->f, piece, sizeof piece, &n, &ended)) {
      std::fwrite(piece, 1, n, out);
    }
    prev_complete = ended;
    if (std::ferror(out)) {
      return -1;
    }
  }
}

// append_literal appends to out a literal packet (mode 't', no name, zero
// timestamp) holding the canonical form of the text file `text`, converted
// from the character set named by charset (the armor's "Charset" header, or
// "" for the CHARSET setting) with trailing blanks stripped. Returns 0 or -1.
int append_literal(FILE *out, const char *text, const char *charset) {
  const char *from = charset[0] ? charset : settings.charset.c_str();
  if (std::strlen(charset) > CHARSET_NAME_MAX) {
    // A name longer than any character-set name is no set this program
    // knows: the text is taken without conversion (the sender's value is
    // not echoed).
    from = "noconv";
  }
  copy_options canonical;
  canonical.convert = to_internal_for(from);
  canonical.strip_blanks = true;
  const char *canon = tempfile(TMP_WIPE);
  int r = canon ? copy_file_to_canonical(text, canon, canonical) : -1;
  if (r < 0) {
    if (canon) {
      rmtemp(canon);
    }
    return -1;
  }
  file_ptr cf = file_open(canon, "rb");
  int64_t size = cf ? stream_remaining(cf.get()) : -1;
  if (size < 0 || size > int64_t(UINT32_MAX) - 6) {
    r = -1;
  } else {
    static const uint8_t kHead[6] = {'t', 0, 0, 0, 0, 0};
    if (write_ctb_length(out, CTB_LITERAL, uint32_t(size + 6), false) < 0 ||
        std::fwrite(kHead, 1, sizeof kHead, out) != sizeof kHead ||
        copy_bytes(cf.get(), out, -1) < 0) {
      r = -1;
    }
  }
  cf.reset();
  rmtemp(canon);
  return r;
}

// holds_one_signature is true when the first size bytes of the file name are
// exactly one signature packet: a signature CTB whose length field covers
// the rest and nothing more.
bool holds_one_signature(const char *name, int64_t size) {
  uint8_t head[5] = {};
  if (size < 2 || read_head(name, head, sizeof head) < 2) {
    return false;
  }
  const uint8_t ctb = head[0];
  if (!ctb_is_type(ctb, CTB_SIGNATURE) || ctb_llen(ctb) == CTB_LLEN_NONE) {
    return false;
  }
  const int width = ctb_llen(ctb) == CTB_LLEN_1 ? 1 : ctb_llen(ctb) == CTB_LLEN_2 ? 2 : 4;
  uint64_t len = 0;
  for (int i = 0; i < width; i++) {
    len = len << 8 | head[1 + i];
  }
  return uint64_t(size) == 1 + uint64_t(width) + len;
}

// report_not_a_signature tells that the text of a clear-signed message is
// not followed by a proper signature.
void report_not_a_signature(const char *infile) {
  say("\n\aError: Badly-formed or corrupted signature certificate.\n");
  say("File \"%s\" does not have a properly-formed signature.\n", infile);
}

// decoder holds the state of one de_armor_file run.
struct decoder {
  armor_stream in;            // the stream being read (input or part file)
  file_ptr part;              // the current part file, when it is not the input
  char name[PART_NAME_SIZE];  // name last used for a part file
  char buf[ARMOR_LINE_BUF];
  bool warned;
  armor_read_options *opt;  // the caller's reader options
};

// next_part finds the BEGIN line of part cur + 1, in the current file or in
// the following part files, and reads its headers. Returns 0 with *out_total
// set, or -1 after the message.
int next_part(decoder *d, int cur, int *out_total) {
  FILE *ms = msg_stream();
  for (;;) {
    if (!read_armor_line(d->buf, &d->in)) {
      d->part.reset();
      d->in.f = nullptr;
      if (armor_next_part_name(d->name, sizeof d->name) == 0) {
        d->part = file_open(d->name, "r");
      }
      if (!d->part) {
        std::fprintf(ms, translate_msg("Can't find section %d.\n"), cur + 1);
        return -1;
      }
      d->in.f = d->part.get();
      continue;
    }
    if (starts_with(d->buf, kBeginMessage)) {
      break;
    }
  }
  int got = 0;
  int total = 0;
  if (std::sscanf(d->buf, "-----BEGIN ZAX MESSAGE, PART %d/%d", &got, &total) != 2) {
    std::fprintf(ms, translate_msg("Badly formed section delimiter, part %d.\n"), cur + 1);
    return -1;
  }
  if (got != cur + 1) {
    std::fprintf(ms, translate_msg("Sections out of order, expected part %d"), cur + 1);
    if (got != 0) {
      std::fprintf(ms, translate_msg(", got part %d\n"), got);
    } else {
      std::fputs(translate_msg("\n"), ms);
    }
    return -1;
  }
  if (read_armor_headers(&d->in, d->buf, &d->warned, d->opt) < 0) {
    return -1;
  }
  if (std::feof(d->in.f)) {
    std::fprintf(ms, translate_msg("ERROR: Hit EOF in header of section %d.\n"), cur + 1);
    return -1;
  }
  *out_total = total;
  return 0;
}

// parse_checksum reads the expected CRC from a checksum line. Returns 0 or -1.
int parse_checksum(const char *line, uint32_t *out_crc) {
  const char *p = line + 1;
  if (std::strlen(line) == 7 && std::strncmp(line, "=3D", 3) == 0) {
    p = line + 3;
  }
  char text[5];
  size_t k = 0;
  while (k < 4 && p[k]) {
    text[k] = p[k];
    k++;
  }
  text[k] = 0;
  uint8_t b[DECODE_BUF];
  size_t n = 0;
  if (k != 4 || radix64_decode(text, b, &n) < 0 || n != 3) {
    return -1;
  }
  *out_crc = uint32_t{b[0]} << 16 | uint32_t{b[1]} << 8 | b[2];
  return 0;
}

// decode_body decodes the data lines of the block whose headers were just
// read into out, following the parts of a multi-part message. Returns true
// when everything was in order.
bool decode_body(decoder *d, FILE *out) {
  FILE *ms = msg_stream();
  int cur = 1;
  int total = 0;
  uint32_t crc = CRC24_INIT;
  bool seen = false;
  uint32_t expected = CRC_UNSET;
  int dline = 1;
  bool ok = true;
  uint8_t bytes[DECODE_BUF];
  wipe_guard guard(bytes);
  for (;;) {
    char *l = read_armor_line(d->buf, &d->in);
    if (cur != total && (!l || starts_with(d->buf, kEndPart))) {
      if (seen && crc != expected) {
        std::fprintf(ms, translate_msg("ERROR: Bad ASCII armor checksum in section %d.\n"), cur);
        ok = false;
      }
      if (next_part(d, cur, &total) < 0) {
        return false;
      }
      cur++;
      seen = false;
      crc = CRC24_INIT;
      continue;
    }
    if (!l || d->buf[0] == 0) {
      std::fputs(translate_msg("WARNING: No ASCII armor `END' line.\n"), ms);
      break;
    }
    if (d->buf[0] == '=') {
      if (parse_checksum(d->buf, &expected) < 0) {
        std::fprintf(ms, translate_msg("ERROR: Badly formed ASCII armor checksum, line %d.\n"),
                     dline);
        return false;
      }
      seen = true;
      continue;
    }
    if (starts_with(d->buf, kEnd)) {
      break;
    }
    size_t n = 0;
    if (radix64_decode(d->buf, bytes, &n) < 0) {
      std::fprintf(ms, translate_msg("ERROR: Bad ASCII armor character, line %d.\n"), dline);
      ok = false;
      seen = true;
    } else {
      crc = crc24_update(crc, bytes, n);
      if (std::fwrite(bytes, 1, n, out) != n) {
        ok = false;
        break;
      }
    }
    dline++;
  }
  if (!seen) {
    std::fputs(translate_msg("Warning: Transport armor lacks a checksum.\n"), ms);
  } else if (crc != expected) {
    std::fputs(translate_msg("ERROR: Bad ASCII armor checksum"), ms);
    if (total > 0) {
      std::fprintf(ms, translate_msg(" in section %d"), total);
    }
    std::fputs(translate_msg("\n"), ms);
    ok = false;
  }
  return ok;
}

}  // namespace

int de_armor_file(const char *infile, const char *outfile, long *curline, armor_read_options *opt) {
  armor_read_options defaults;
  FILE *ms = msg_stream();
  if (settings.verbose) {
    std::fprintf(ms, "de_armor_file: infile = %s, outfile = %s, curline = %ld\n", infile, outfile,
                 *curline);
  }
  file_ptr input = file_open(infile, "r");
  if (!input) {
    std::fprintf(ms, translate_msg("ERROR: Can't find file %s\n"), infile);
    return 10;
  }
  decoder d{};
  d.opt = opt ? opt : &defaults;
  d.in = armor_stream{input.get(), 0};
  if (std::strlen(infile) >= sizeof d.name) {
    return -1;
  }
  std::strcpy(d.name, infile);

  // Every return from here stores the lines consumed.
  auto finish = [&](int result) {
    *curline = d.in.line;
    return result;
  };
  for (long i = 0; i < *curline; i++) {
    if (!read_armor_line(d.buf, &d.in)) {
      return finish(-1);
    }
  }
  do {
    if (!read_armor_line(d.buf, &d.in)) {
      std::fputs(translate_msg("ERROR: No ASCII armor `BEGIN' line!\n"), ms);
      return finish(12);
    }
  } while (!starts_with(d.buf, kBegin));

  const char *text = nullptr;  // scratch file with a clear-signed text
  if (starts_with(d.buf, kBeginSigned)) {
    d.opt->charset[0] = 0;
    if (!read_armor_line(d.buf, &d.in)) {
      std::fputs(translate_msg("ERROR: ASCII armor decode input ended unexpectedly!\n"), ms);
      return finish(12);
    }
    if (d.buf[0] != 0) {
      std::fprintf(ms,
                   translate_msg(
                       "ERROR: Header line added to ASCII armor: \"%s\"\nASCII armor corrupted.\n"),
                   d.buf);
      return finish(-1);
    }
    text = tempfile(TMP_WIPE);
    file_ptr tf = text ? file_open(text, "w") : file_ptr();
    if (!tf) {
      std::fprintf(ms, translate_msg("\n\aUnable to write ciphertext output file '%s'.\n"),
                   outfile);
      if (text) {
        rmtemp(text);
      }
      return finish(-1);
    }
    int r = copy_clear_text(&d.in, tf.get());
    if (r == 0 && check_write_error(tf.get()) < 0) {
      r = -1;
    }
    tf.reset();
    if (r == NOT_A_SIGNATURE) {
      // Another kind of block after the text must not lend its signature
      // to the text.
      report_not_a_signature(infile);
      rmtemp(text);
      return finish(-1);
    }
    if (r != 0) {
      if (r == 12) {
        std::fputs(translate_msg("ERROR: ASCII armor decode input ended unexpectedly!\n"), ms);
      }
      rmtemp(text);
      return finish(r);
    }
  }

  d.warned = false;
  if (read_armor_headers(&d.in, d.buf, &d.warned, d.opt) < 0) {
    if (text) {
      rmtemp(text);
    }
    return finish(-1);
  }
  if (std::feof(d.in.f)) {
    std::fputs(translate_msg("ERROR: Hit EOF in header.\n"), ms);
    if (text) {
      rmtemp(text);
    }
    return finish(13);
  }
  file_ptr out = file_open(outfile, "wb");
  if (!out) {
    std::fprintf(ms, translate_msg("\n\aUnable to write ciphertext output file '%s'.\n"), outfile);
    if (text) {
      rmtemp(text);
    }
    return finish(-1);
  }

  bool ok = decode_body(&d, out.get());
  d.part.reset();
  if (text) {
    // The SIGNATURE block must hold one signature packet and nothing else.
    const int64_t decoded = std::fflush(out.get()) == 0 ? ftello(out.get()) : -1;
    if (ok && !holds_one_signature(outfile, decoded)) {
      report_not_a_signature(infile);
      ok = false;
    }
    if (ok && append_literal(out.get(), text, d.opt->charset) < 0) {
      ok = false;
    }
    rmtemp(text);
  }
  if (check_write_error(out.get()) < 0) {
    ok = false;
  }
  if (close_file(out.release()) != 0) {
    ok = false;
  }
  return finish(ok ? 0 : -1);
}
