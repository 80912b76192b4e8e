// Literal data packets: the innermost layer of every message.
//
// Packet as written (CTB_LITERAL, type 11): CTB 0xAC/0xAD/0xAE, length (bytes
// after the length field), mode byte ('b' binary or 't' canonical text), name
// length byte, name (no terminator), four zero timestamp bytes, data. Text
// mode data is in canonical form (CR LF line ends, internal character set)
// and is always written with CTB 0xAE and a four-byte length patched at the
// end. CTB_LITERAL10 (type 10) is read only; its length counts the data only.
#pragma once

#include <cstddef>

// LITERAL_NAME_SIZE is the size of the buffer that receives a recorded name
// (up to 255 bytes and a terminator).
constexpr size_t LITERAL_NAME_SIZE = 256;

// The literal name that marks a message meant for display only.
constexpr const char CONSOLE_FILENAME[] = "_CONSOLE";

// make_literal writes a literal packet holding the file infile into outfile
// (created or truncated). mode is 'b' or 't'; literal_name is the name to
// record (at most 255 bytes are stored), or null for none. Returns 0, or -1
// after its message when a file cannot be opened, a write fails, or the packet
// would be longer than a four-byte length field can describe.
int make_literal(const char *infile, const char *outfile, char mode, const char *literal_name);

// strip_literal reads the literal packet at the start of infile and writes its
// data to outfile (created or truncated), back in local form for text mode.
// out_name, when not null, must hold LITERAL_NAME_SIZE bytes and receives the
// recorded name ("" when none; the name ends at its first NUL byte).
// out_mode, when not null, receives the mode byte ('b' when the CTB was
// refused or the file could not be opened). Returns 0, or -1 after its
// message on a bad CTB, an unsupported or local-binary mode, a damaged header,
// data shorter than the packet length says, or an output error. The partly
// written outfile is left for the caller to remove.
int strip_literal(const char *infile, const char *outfile, char *out_name, char *out_mode);
