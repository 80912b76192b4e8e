// Compression layer: the compressed data packet (CTB_COMPRESSED, type 8).
//
// Packet as written: CTB 0xA3 (no length field), algorithm byte 1 (deflate),
// then a raw deflate stream (no zlib or gzip wrapper) with an 8 KB window
// (window bits 13) at level 5, running to the end of the file.
#pragma once

#include <cstdio>

// The one algorithm byte that is defined (the CTB values are in packet.h).
constexpr unsigned char COMPRESS_ALG_DEFLATE = 1;

// Deflate parameters. The level is fixed; no setting changes it.
constexpr int ZAX_DEFLATE_LEVEL = 5;
constexpr int ZAX_DEFLATE_WINDOW_BITS = 13;

// squish_file writes a complete CTB_COMPRESSED packet holding the whole of
// infile into outfile (created or truncated). Returns 0, or -1 after its
// message when a file cannot be opened or the output could not be written.
int squish_file(const char *infile, const char *outfile);

// compress_stream appends the raw deflate form of the whole input file (from
// its first byte, whatever the stream's position) to out at its current
// position. An empty input appends nothing. A write error on out ends the
// process with "Compression/decompression error" and exit code 23. All work
// buffers and the engine's state are wiped before they are freed.
void compress_stream(FILE *in, FILE *out);

// decompress_file reads a CTB_COMPRESSED packet from infile (any
// length-of-length code; a length field is read and ignored) and writes the
// inflated data to outfile. Bytes after the end of the deflate stream are
// ignored. Returns 1 on success (outfile holds the next inner layer), -1 after
// its message on a bad CTB, an unknown algorithm or corrupted or short data. A
// write error while inflating ends the process with "Write error." and exit
// code 1.
int decompress_file(const char *infile, const char *outfile);
