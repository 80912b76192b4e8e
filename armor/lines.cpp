// Reading armor text: lines, header lines, the armored-block test and the
// names of further part files.
#include <cstring>

#include "armor/armor.h"
#include "armor/internal.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"

using namespace armor_internal;

// Accepts LF, CR and CRLF line ends, and a last line without one. Null means end of file before
// any character, while a blank line gives "". buf must hold ARMOR_LINE_BUF characters; the rest of
// a longer line is consumed and dropped, so the next call starts on a new line.
char *read_armor_line(char *buf, armor_stream *in) {
  size_t n = 0;
  bool any = false;
  bool cut_text = false;
  int c;
  while ((c = std::getc(in->f)) != EOF) {
    any = true;
    if (c == '\n') {
      break;
    }
    if (c == '\r') {
      int d = std::getc(in->f);
      if (d != '\n' && d != EOF) {
        std::ungetc(d, in->f);
      }
      break;
    }
    if (n < ARMOR_LINE_BUF - 1) {
      buf[n++] = char(c);
    } else if (c != ' ') {
      cut_text = true;
    }
  }
  if (!any) {
    return nullptr;
  }
  // Once a non-space character has been cut off, the spaces at the end of buf lie inside the real
  // line, so they stay.
  if (!cut_text) {
    while (n > 0 && buf[n - 1] == ' ') {
      n--;
    }
  }
  buf[n] = 0;
  in->line++;
  return buf;
}

// Returns 0 at a blank line, at end of file, or in front of a full data line that follows without
// a blank one; any other line that is not a header gives -1.
int read_armor_headers(armor_stream *in, char *buf, bool *warned, armor_read_options *opt) {
  bool first = true;
  for (;;) {
    // Remembered before each read so that a line that proves to be data can be handed back to the
    // caller.
    long pos = std::ftell(in->f);
    if (!read_armor_line(buf, in)) {
      return 0;
    }
    if (buf[0] == 0) {
      return 0;
    }
    bool was_first = first;
    first = false;
    // An indented line continues the header above it, so the very first line cannot be one.
    if (!was_first && (buf[0] == ' ' || buf[0] == '\t')) {
      continue;
    }
    if (is_letter(buf[0])) {
      size_t k = 1;
      while (is_letter(buf[k]) || is_digit(buf[k])) {
        k++;
      }
      if (buf[k] == ':' && buf[k + 1] == ' ') {
        // Comparing only k characters accepts shortened labels: "Vers: 1" has k = 4 and passes as
        // Version. The limit of 7 is the length of all three labels.
        if (k <= 7 && std::strncmp(buf, "Charset", k) == 0) {
          if (opt && opt->apply_charset) {
            std::strncpy(opt->charset, buf + k + 2, sizeof opt->charset - 1);
            opt->charset[sizeof opt->charset - 1] = 0;
          }
        } else if (k <= 7 &&
                   (std::strncmp(buf, "Version", k) == 0 || std::strncmp(buf, "Comment", k) == 0)) {
          // ignored
        } else if (!*warned) {
          std::fprintf(msg_stream(),
                       translate_msg("Warning: Unrecognized ASCII armor header label \"%.*s:\" "
                                     "ignored.\n"),
                       int(k), buf);
          *warned = true;
        }
        continue;
      }
    }
    uint8_t bytes[DECODE_BUF];
    size_t n = 0;
    if (radix64_decode(buf, bytes, &n) == 0 && n == ARMOR_LINE_BYTES && pos >= 0 &&
        std::fseek(in->f, pos, SEEK_SET) == 0) {
      // The line will be read again, so its count is taken back along with the file position.
      in->line--;
      secure_wipe(bytes, sizeof bytes);
      return 0;
    }
    std::fprintf(
        msg_stream(),
        translate_msg("Invalid ASCII armor header line: \"%.40s\"\nASCII armor corrupted.\n"), buf);
    return -1;
  }
}

bool is_armored(const char *infile, long line_position) {
  file_ptr f = file_open(infile, "r");
  if (!f) {
    return false;
  }
  armor_stream in{f.get(), 0};
  char buf[ARMOR_LINE_BUF];
  for (long i = 0; i < line_position; i++) {
    if (!read_armor_line(buf, &in)) {
      return false;
    }
  }
  do {
    if (!read_armor_line(buf, &in)) {
      return false;
    }
  } while (!starts_with(buf, kBegin));
  if (starts_with(buf, kBeginSigned)) {
    return true;
  }
  // Starting with warned set keeps this test from printing warnings about unknown header labels.
  bool warned = true;
  if (read_armor_headers(&in, buf, &warned, nullptr) < 0 || !read_armor_line(buf, &in)) {
    return false;
  }
  uint8_t bytes[DECODE_BUF];
  size_t n = 0;
  bool ok = radix64_decode(buf, bytes, &n) == 0;
  secure_wipe(bytes, sizeof bytes);
  return ok;
}

// Counts the trailing digits up in place: "a19" becomes "a20". On -1 the name is as it was on
// entry.
int armor_next_part_name(char *name, size_t name_size) {
  size_t len = std::strlen(name);
  size_t start = len;
  while (start > 0 && is_digit(name[start - 1])) {
    start--;
  }
  for (size_t i = len; i > start; i--) {
    if (name[i - 1] != '9') {
      name[i - 1]++;
      return 0;
    }
    name[i - 1] = '0';
  }
  // The carry ran out of the run of digits (now all zeros, or empty).
  if (start > 0) {
    char before = name[start - 1];
    name[start - 1] = '1';
    if (file_exists(name)) {
      return 0;
    }
    name[start - 1] = before;
  }
  // The longer name needs one more digit and the terminator.
  if (len + 2 > name_size) {
    for (size_t i = start; i < len; i++) {
      name[i] = '9';  // undo the carry
    }
    return -1;
  }
  // The move covers len - start + 1 characters, which includes the terminator.
  std::memmove(name + start + 1, name + start, len - start + 1);
  name[start] = '1';
  return 0;
}
