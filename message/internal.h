// Helpers shared by the message stages only.
#pragma once

#include <cstdint>

#include "base/say.h"
#include "fileio/fileio.h"

// MAX_PACKET_LENGTH is the largest value a four-byte length field can hold.
constexpr uint64_t MAX_PACKET_LENGTH = 0xFFFFFFFFull;

// msg_close_output flushes and closes an output stream, reporting a write
// error with the file services' disk message. Returns 0 or -1.
int msg_close_output(file_ptr &out);

// report_packet_too_large prints the refusal for data that a four-byte length
// field cannot describe.
void report_packet_too_large(const char *name);
