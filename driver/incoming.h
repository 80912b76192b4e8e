// Incoming-file processing: takes a file the tool produced apart layer by
// layer (armor, decryption, decompression, signatures, literal data, key
// files) and saves, shows or passes on the plaintext.
#pragma once

#include <cstddef>

// process_incoming_file takes one binary input apart, layer by layer, each
// into a new wiping scratch file, and saves the plaintext (or displays it, or
// writes it to standard output). path is never removed unless it is a scratch
// file. Returns 0, or -1 with run_state.exit_code set (2, 3, 12, 15, 30, 31,
// 32 or 33) after the layer's message. charset_retry (may be null) points at
// 1 while a clear-signed message whose armor declared a character set is
// taken apart; signature checking sets it to 2 to ask the caller for one more
// check without the conversion.
int process_incoming_file(const char *path, int *charset_retry);

// offer_rename asks whether name should get extension instead of its own.
// Returns the proposed name (a static buffer valid until the next call), or
// null in BATCHMODE, when name already ends in extension, when a file of the
// proposed name exists, or when the user declines.
const char *offer_rename(const char *name, const char *extension);
