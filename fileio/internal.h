// Shared pieces of the file-service sources; included only inside fileio/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/say.h"

// wipe_fd overwrites the open descriptor fd from its start with the wipe
// pattern of exactly its length, using only descriptor calls (safe inside a
// signal handler). Returns 0, or -1 when the length cannot be found or a
// write fails.
int wipe_fd(int fd);

// clear_buffers zeroes the shared read and output buffers.
void clear_buffers();
