// The key listing in front of an armored key block.
#pragma once

#include <cstdio>

// key_block_listing writes to out the header line "Type Bits/KeyID    Date
// User ID", the listing of every key in the key file in (read from its
// current position; infile is its name for messages) and an empty line. It
// is the armor writer's key_listing_fn (armor/armor.h) for key blocks.
void key_block_listing(FILE *out, FILE *in, const char *infile);
