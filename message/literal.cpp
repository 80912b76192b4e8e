// Literal data packets: make_literal and strip_literal.
#include "message/literal.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/settings.h"
#include "base/translate.h"
#include "fileio/fileio.h"
#include "message/internal.h"
#include "packet/packet.h"
#include "ui/charset.h"

namespace {

// Wraps a file in a literal packet and unwraps it again. Writing has two paths: binary data has a
// known size, so its final header goes out first, while text may grow in conversion, so a
// placeholder header is patched once the end is known. Reading takes the header fields strictly in
// file order, works out how many data bytes follow, and then copies or converts them. Both
// directions close the output through msg_close_output before they report success.
constexpr uint8_t LITERAL_TEXT_CTB = 0xAE;  // type 11 with a four-byte length
constexpr size_t LITERAL_FIXED = 6;         // mode, name length, timestamp

void report_damaged(const char *name) {
  say("\n\aLiteral packet in '%s' is damaged or truncated.\n", shown_file_name(name));
}

}  // namespace

int make_literal(const char *infile, const char *outfile, char mode, const char *literal_name) {
  trace("make_literal: infile = %s, outfile = %s, mode = '%c', literalfile = '%s'\n", infile,
        outfile, mode, literal_name ? literal_name : "");
  file_ptr in(std::fopen(infile, "rb"));
  if (!in) {
    say("\n\aCan't open input plaintext file '%s'\n", infile);
    return -1;
  }
  int64_t size = stream_remaining(in.get());
  if (size < 0) {
    say("\n\aCan't open input plaintext file '%s'\n", infile);
    return -1;
  }
  // The length field for the name is one byte, so a longer name is cut to its first 255 bytes.
  size_t name_len = literal_name ? std::strlen(literal_name) : 0;
  if (name_len > 255) {
    name_len = 255;
  }
  // Canonical text is never shorter than its source, so both modes can be
  // refused before anything is written.
  uint64_t body_len = uint64_t(size) + name_len + LITERAL_FIXED;
  // A 100-byte file with a 5-byte name gives 100 + 5 + 6 = 111.
  if (body_len > MAX_PACKET_LENGTH) {
    report_packet_too_large(infile);
    return -1;
  }
  file_ptr out(std::fopen(outfile, "wb"));
  if (!out) {
    say("\n\aCan't create plaintext file '%s'\n", outfile);
    return -1;
  }
  if (mode == 'b') {
    write_ctb_length(out.get(), CTB_LITERAL, uint32_t(body_len), false);
  } else {
    const uint8_t header[5] = {LITERAL_TEXT_CTB, 0, 0, 0, 0};
    std::fwrite(header, 1, sizeof header, out.get());
  }
  // Taken just after the five header bytes, so the length computed from it starts at the mode byte
  // and leaves out the CTB and the length field.
  off_t header_end = ftello(out.get());
  uint8_t fields[2] = {uint8_t(mode), uint8_t(name_len)};
  std::fwrite(fields, 1, 2, out.get());
  if (name_len) {
    std::fwrite(literal_name, 1, name_len, out.get());
  }
  const uint8_t timestamp[4] = {0, 0, 0, 0};
  std::fwrite(timestamp, 1, 4, out.get());

  bool copy_failed = false;
  if (mode == 'b') {
    off_t data_start = ftello(out.get());
    // The length is already written, so a file that shrank since it was measured must fail here,
    // or the packet would promise more data than it holds.
    if (copy_bytes(in.get(), out.get(), size) < 0 || ftello(out.get()) - data_start != size) {
      int err = errno;
      say_plain("\n\aUnable to append to literal plaintext file");
      say_plain("\n: %s\n", std::strerror(err));
      return -1;
    }
  } else {
    copy_options to_internal;
    to_internal.convert = to_internal_char;
    copy_failed = copy_to_canonical(in.get(), out.get(), -1, to_internal) < 0;
    off_t end = ftello(out.get());
    uint64_t length = uint64_t(end - header_end);
    // Line-end conversion can push a file that passed the earlier check over the limit.
    if (!copy_failed && length > MAX_PACKET_LENGTH) {
      report_packet_too_large(infile);
      return -1;
    }
    uint8_t header[5] = {LITERAL_TEXT_CTB};
    store_be32(header + 1, uint32_t(length));
    // The final header has the placeholder's five bytes, so the data stays in place; a length of
    // 300 is stored as 00 00 01 2C.
    if (fseeko(out.get(), 0, SEEK_SET) != 0) {
      copy_failed = true;
    } else {
      std::fwrite(header, 1, sizeof header, out.get());
    }
  }
  in.reset();
  // The close comes first in the test so that it also runs after a failed copy.
  if (msg_close_output(out) < 0 || copy_failed) {
    return -1;
  }
  return 0;
}

int strip_literal(const char *infile, const char *outfile, char *out_name, char *out_mode) {
  if (out_mode) {
    *out_mode = 'b';
  }
  if (out_name) {
    out_name[0] = '\0';
  }
  trace("strip_literal: infile = %s, outfile = %s\n", infile, outfile);
  file_ptr in(std::fopen(infile, "rb"));
  if (!in) {
    say("\n\aCan't open input plaintext file '%s'\n", infile);
    return -1;
  }
  int ctb = std::fgetc(in.get());
  // Setting bit 2 folds type 10 into type 11: 0xA8 and 0xAC both give 0x2C.
  if (ctb == EOF || !(ctb & CTB_DESIGNATOR) || ((ctb | 4) & CTB_TYPE_MASK) != 0x2C) {
    say_plain("\n\a'%s' is not a literal plaintext file.\n", infile);
    return -1;
  }
  int64_t packet_len = read_packet_length(uint8_t(ctb), in.get());
  int mode = std::fgetc(in.get());
  // Mode 'l' passes here so that the name is still read; it is refused below, with its type shown.
  if (mode != 'b' && mode != 'l' && mode != 't') {
    std::fputs(translate_msg(UNSUPPORTED_FORMAT_MSG), msg_stream());
    return -1;
  }
  if (out_mode) {
    *out_mode = char(mode);
  }
  int name_len = std::fgetc(in.get());
  // Zero-filled and one byte larger than the longest name, so the text is always terminated.
  char name[LITERAL_NAME_SIZE] = {};
  if (name_len == EOF || std::fread(name, 1, size_t(name_len), in.get()) != size_t(name_len)) {
    report_damaged(infile);
    return -1;
  }
  if (settings.verbose) {
    say_plain("File type: '%c'\n", mode);
  }
  if (name[0] != '\0') {
    if (out_name) {
      std::memcpy(out_name, name, LITERAL_NAME_SIZE);
    }
    if (settings.verbose) {
      say("Original plaintext file name was: '%s'\n", name);
    }
  }
  if (mode == 'l') {
    char local_type[5] = {};
    size_t got = std::fread(local_type, 1, 4, in.get());
    // These bytes come from the file and go to the terminal, so unprintable ones are masked.
    for (size_t i = 0; i < got; ++i) {
      if (local_type[i] < 0x20 || local_type[i] > 0x7E) {
        local_type[i] = '?';
      }
    }
    say_plain("\n\aUnrecognised local binary type %s\n", local_type);
    return -1;
  }
  uint8_t timestamp[4];
  if (std::fread(timestamp, 1, 4, in.get()) != 4) {
    report_damaged(infile);
    return -1;
  }
  // Opened only after the header fields are read, so a failure above leaves an existing outfile
  // untouched.
  file_ptr out(std::fopen(outfile, "wb"));
  if (!out) {
    say("\n\aCan't create plaintext file '%s'\n", outfile);
    return -1;
  }
  int64_t data_len = -1;
  if (packet_len >= 0) {
    // A type 11 length also covers the name and six fixed bytes: length 20 with a 4-byte name
    // leaves 10 data bytes.
    data_len = ctb_type(uint8_t(ctb)) == CTB_LITERAL ? packet_len - (name_len + 6) : packet_len;
    if (data_len < 0) {
      // A length too short for the fields already read: damaged, not "to the end".
      out.reset();
      report_damaged(infile);
      return -1;
    }
  }
  off_t data_start = ftello(in.get());
  int r;
  if (mode == 'b') {
    r = copy_bytes(in.get(), out.get(), data_len);
  } else {
    copy_options to_external;
    to_external.convert = to_external_char;
    r = copy_from_canonical(in.get(), out.get(), data_len, to_external);
  }
  // Compares input bytes consumed, not bytes written, because text conversion changes the output
  // size.
  bool short_data = data_len >= 0 && ftello(in.get()) - data_start < data_len;
  in.reset();
  if (msg_close_output(out) < 0 || r < 0) {
    return -1;
  }
  if (short_data) {
    report_damaged(infile);
    return -1;
  }
  return 0;
}
