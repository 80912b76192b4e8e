/*
 * Prints a key file's listing framed by a column header and a closing blank line.
 */
#include "keys/keyblock.h"

#include "base/translate.h"
#include "keys/listing.h"

void key_block_listing(FILE *out, FILE *in, const char *infile) {
  std::fputs(translate_msg("Type Bits/KeyID    Date       User ID\n"), out);
  int count = 0;
  (void)list_keys(in, out, "", infile, false, false, &count);
  std::fputc('\n', out);
}
