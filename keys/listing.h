// Key listing (the key view command and the listing in front of key files)
// and key fingerprints.
#pragma once

#include <cstdint>
#include <cstdio>

#include "crypto/mpi.h"

// Header line of every key listing.
extern const char KEY_LIST_HEADER[];  // "Type Bits/KeyID    Date       User ID\n"

// view_keyring lists the keys of keyring whose user IDs match search (null
// or empty: all), with certifications (verbose) and fingerprints. The listing
// goes to standard output (through the pager with -m); the message stream is
// left as it is. Returns -1 when the keyring
// cannot be opened; a reader error from the listing; otherwise 0, or with a
// non-empty search 67 when no key matched, 1 when several did.
int view_keyring(const char *search, const char *keyring, bool verbose, bool fingerprint);

// list_keys lists ring (positioned at its start) on out; keyring_name is used
// in messages. *io_count grows by the number of keys listed. Returns 0 at the
// end of the ring, or the reader's negative result after "Could not read key"
// (printed on out, where the listing stands).
int list_keys(FILE *ring, FILE *out, const char *search, const char *keyring_name, bool verbose,
              bool fingerprint, int *io_count);

// key_fingerprint sets out (16 bytes) to the MD5 digest of the magnitude
// bytes of n followed by those of e.
void key_fingerprint(uint8_t *out, const unit *n, const unit *e);

// print_fingerprint prints "Key fingerprint =" and the 16 bytes on out; the
// padded form right-aligns the label in 29 columns.
void print_fingerprint(FILE *out, const uint8_t *fp, bool padded);

// show_fingerprint prints the padded fingerprint of (n, e) on the message stream.
void show_fingerprint(const unit *n, const unit *e);
