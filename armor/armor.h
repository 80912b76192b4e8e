// ASCII armor: the radix-64 transport form of packet files, written and read.
//
// An armored block is a BEGIN line, a few header lines, an empty line, the
// data bytes in radix-64 (48 bytes to a line), a checksum line ("=" and the
// radix-64 form of the CRC-24 of the block's bytes) and an END line. Long
// files are split into numbered parts, each in its own file. A signed text can
// be written as a clear-signed message: the dash-escaped text followed by the
// armored signature.
//
// Files are streamed line by line (48 bytes at a time when writing); no file
// is ever held in memory as a whole. The "Version:" header line carries the
// program's version string (ZAX_VERSION of base/settings.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// Constants.

constexpr uint32_t CRC24_INIT = 0xB704CE;  // initial value of every block's CRC
constexpr uint32_t CRC24_POLY = 0x864CFB;  // generator, x^24 term implied
constexpr uint32_t CRC24_MASK = 0xFFFFFF;

constexpr size_t ARMOR_LINE_BYTES = 48;  // input bytes per data line written
constexpr size_t ARMOR_LINE_CHARS = 64;  // characters of a full data line
constexpr size_t ARMOR_LINE_BUF = 80;    // line buffer of the reader (79 chars + NUL)
constexpr int ARMOR_MAX_PARTS = 99;      // most parts a multi-part armor may have

// ---------------------------------------------------------------------------
// Options.

// armor_read_options are the reader's settings for one block and what it
// learnt about the block's character set.
struct armor_read_options {
  // apply_charset: a "Charset: " header line is honoured (copied into charset
  // and used to convert a clear-signed text).
  bool apply_charset = false;
  // charset: the value of the last "Charset: " header line read while
  // apply_charset was set (at most 79 characters), or "" when there is none.
  // A clear-signed message clears it when it is found. The incoming loop
  // reads it to decide on the character-set retry.
  char charset[ARMOR_LINE_BUF] = {};
};

// key_listing_fn writes the listing of the keys in the key file in (read from
// its start; infile is its name) to out, in front of an armored key block.
using key_listing_fn = void (*)(FILE *out, FILE *in, const char *infile);

// armor_write_options are the writer's settings for one armor_file call.
struct armor_write_options {
  // lines: the most data lines of one part (ARMORLINES); 0 or less: one part.
  int32_t lines = 720;
  // listing: writes the key listing in front of a key block; null: none.
  key_listing_fn listing = nullptr;
};

// ---------------------------------------------------------------------------
// Primitives shared by writer and reader.

// crc24_update returns crc advanced over len bytes at buf (MSB first,
// polynomial CRC24_POLY, no final inversion), kept to 24 bits. Start a block
// with CRC24_INIT; buf may be null when len is 0.
uint32_t crc24_update(uint32_t crc, const uint8_t *buf, size_t len);

// radix64_encode writes the radix-64 form of len bytes at in to out, followed
// by a NUL: 4 characters per 3 bytes, a final 1-byte group as 2 characters
// and "==", a final 2-byte group as 3 characters and "=". out must hold
// 4 * ((len + 2) / 3) + 1 bytes. Returns the number of characters written
// (without the NUL).
size_t radix64_encode(char *out, const uint8_t *in, size_t len);

// radix64_decode decodes one armor line (NUL-terminated text) into out and
// stores the byte count in *out_len. The text must be whole groups of four
// alphabet characters; only the last group may be padded: "XY==" (1 byte, the
// low 4 bits of Y zero) or "XYZ=" (2 bytes, the low 2 bits of Z zero). The
// quoted-printable forms "XY=3D=3D" and "XYZ=3D" are accepted as the same.
// out must hold 3 * (strlen(text) / 4) bytes. Returns 0, or -1 for a bad
// character or a line that is not whole groups (*out_len is then undefined).
int radix64_decode(const char *text, uint8_t *out, size_t *out_len);

// ---------------------------------------------------------------------------
// Writer.

// armor_count_parts returns the number of parts for a file of size bytes
// armored into a named output with *lines data lines to a part: 1 when *lines
// is 0 or less (or size is 0), else ceil(size / (*lines * 48)). When that
// exceeds 99, *lines is raised to ceil(ceil(size / 48) / 99), "value for
// \"armorlines\" is too low, using %d\n" is printed on the message stream, and
// the parts are counted again.
int armor_count_parts(uint64_t size, int32_t *lines);

// armor_part_name writes into out (out_size bytes) the file name of part
// `part` of `nparts`: outname with ".asc" forced, its last character replaced
// by the digit of part when nparts <= 9, or its last two characters by the two
// digits of part when nparts >= 10 ("msg.as1", "msg.a01"). Returns 0, or -1
// when the name does not fit.
int armor_part_name(char *out, size_t out_size, const char *outname, int part, int nparts);

// armor_clear_text copies the text of a clear-signed message from clear to
// out: every line end (LF, CR LF or lone CR) written as "\n", a line that
// begins with "-" or "From " preceded by "- ", a final line without line end
// written as it is, then one further "\n". Returns 0, or -1 on a write error.
int armor_clear_text(FILE *out, FILE *clear);

// armor_file armors the packet file infile.
//   outfile: the output path, or null for standard output (one part only).
//   filename: the name shown in the verbose trace (may be null).
//   clearname: null, or the text file of a clear-signed message; infile is
//     then its signature packet and the result is the dash-escaped text
//     followed by a SIGNATURE block (never split into parts).
//   opt: the lines of a part (raised for this call when the file would need
//     more than 99 parts) and the key listing written in front of a key block.
// A named output is split into parts of opt.lines lines (part files
// named by armor_part_name); an existing first part file is settled with
// confirm_overwrite, and no name ends the run through usage_exit.
// Returns 0 on success; 1 when infile, the output or clearname cannot be
// opened; -1 on a write error. For standard output the result is that of
// flushing it. Prints the "Transport armor file(s)" or "Clear signature file"
// line on success (not in quiet mode).
int armor_file(const char *infile, const char *outfile, const char *filename, const char *clearname,
               const armor_write_options &opt);

// ---------------------------------------------------------------------------
// Reader.

// armor_stream is a text input read line by line, with the count of lines
// read from it (every line read counts, also lines skipped or given back).
struct armor_stream {
  FILE *f;    // not owned
  long line;  // lines read so far
};

// read_armor_line reads the next line of in into buf (ARMOR_LINE_BUF bytes):
// a line ends at LF, CR LF, lone CR or the end of the file; at most 79
// characters are kept and the rest of the line discarded; trailing spaces are
// removed from the kept part unless something other than a space was
// discarded. Returns buf, or null at the end of the file with nothing read.
char *read_armor_line(char *buf, armor_stream *in);

// read_armor_headers reads the header lines after a BEGIN line, up to and
// including the empty line that ends them. Continuation lines (starting with a
// blank or tab, not first) are skipped; "Charset" (or any leading part of it)
// fills opt->charset when opt is not null and opt->apply_charset is set; "Version" and
// "Comment" are ignored; other labels print the unrecognised-label warning
// once (unless *warned is set; then *warned is set). A line that is not a
// header but decodes to exactly 48 bytes is given back (stream and line count
// stepped back) as the first data line. buf is the ARMOR_LINE_BUF line buffer.
// Returns 0 (also at the end of the file: the caller tests feof), or -1 after
// printing "Invalid ASCII armor header line: ..." for any other line.
int read_armor_headers(armor_stream *in, char *buf, bool *warned, armor_read_options *opt);

// is_armored is true when infile, after skipping line_position lines, holds a
// BEGIN line of a clear-signed message, or a BEGIN line followed by valid
// headers and a line that decodes as radix-64. False when the file cannot be
// opened or runs out first.
bool is_armored(const char *infile, long line_position);

// de_armor_file decodes the next armored block of infile, after skipping
// *curline lines, into the new file outfile; multi-part messages are followed
// across the parts, within infile and in the numbered part files next to it
// (armor_next_part_name). A clear-signed message gives its signature packet
// followed by a literal packet (mode 't', canonical text). On return *curline
// holds the number of lines consumed (all files), so that the next block can
// be looked for after this one.
// Returns 0 on success; -1 on any error in the armor (checksum, format,
// sections, output); 10 when infile cannot be opened; 12 when there is no
// BEGIN line or the input ends inside the clear text; 13 when it ends inside
// a header. Every error is reported on the message stream. opt (null: the
// defaults, no "Charset" honoured) says whether the block's "Charset" header
// is honoured and receives its value.
int de_armor_file(const char *infile, const char *outfile, long *curline,
                  armor_read_options *opt = nullptr);

// armor_next_part_name changes name (name_size bytes, in place) into the
// name of the next part file: the run of decimal digits at the end is
// increased by one with carry inside the run ("x.as1" -> "x.as2", "x.a09" ->
// "x.a10"); when the carry runs out of the run (all nines, or no digits), the
// character before the run is replaced by '1' if a file of that name exists
// ("x.as9" -> "x.a10", "msg.asc" -> "msg.as1"), otherwise a '1' is put in front
// of the run instead ("x.as10", "msg.asc1"). Returns 0, or -1 when the name
// would not fit (name unchanged).
int armor_next_part_name(char *name, size_t name_size);
