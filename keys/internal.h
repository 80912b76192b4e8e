// Shared by the files of keys/ only.
#pragma once

#include "fileio/fileio.h"

// open_keyring_stream opens the file called name for reading as a stdio
// stream whose position queries and seeks cost no system call: it reads the
// file through its own 64 KB window (positioned reads) and keeps the file
// position itself, so the packet walks over large keyrings, which ask for
// positions and skip packet bodies constantly, stay fast. The result is
// empty when the file cannot be opened.
file_ptr open_keyring_stream(const char *name);

// read_optional_trust reads the trust packet that may follow a record during
// a walk over a keyring. Returns true with *out_trust set when one is there.
// Otherwise the stream is left where it was, so that the walk itself meets
// whatever stands there (a malformed trust packet is then reported by
// read_keyring_packet rather than skipped with its bytes misread).
bool read_optional_trust(FILE *f, uint8_t *out_trust);
