// Shared pieces of the file-service sources; included only inside fileio/.
#pragma once

#include <cstddef>
#include <cstdint>

// convert_byte applies conversion_mode to one byte (1: external to internal,
// 2: internal to external, otherwise unchanged).
uint8_t convert_byte(uint8_t c);

// wipe_fd overwrites the open descriptor fd from its start with the wipe
// pattern of exactly its length, using only descriptor calls (safe inside a
// signal handler). Returns 0, or -1 when the length cannot be found or a
// write fails.
int wipe_fd(int fd);

// clear_buffers zeroes the shared read and output buffers.
void clear_buffers();

// trace prints a verbose-mode trace line (untranslated) on the message stream.
void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
