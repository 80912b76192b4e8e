/*
 * Adds keys to a keyring by trying the file as key packets first and, if that fails, decoding its
 * armored blocks one at a time into scratch files. Armoring an extracted key is a separate path
 * that only sets options for the armor writer.
 */
#include "driver/keyfile.h"

#include "armor/armor.h"
#include "base/say.h"
#include "base/settings.h"
#include "fileio/fileio.h"
#include "keys/addkey.h"
#include "keys/keyblock.h"
#include "message/certify.h"

int add_key_file(const char *keyfile, const char *keyring) {
  if (addto_keyring(keyfile, keyring, certify_key) == 0) {
    return 0;
  }
  bool added = false;
  long line = 0;
  while (is_armored(keyfile, line)) {
    const char *block = tempfile(TMP_WIPE | TMP_TMPDIR);
    if (!block) {
      return -1;
    }
    if (de_armor_file(keyfile, block, &line) != 0) {
      rmtemp(block);
      return -1;
    }
    // The call stands left of || so that later blocks are still added after one has succeeded.
    added = addto_keyring(block, keyring, certify_key) == 0 || added;
    rmtemp(block);
  }
  if (added) {
    return 0;
  }
  say("\nNo keys found in '%s'.\n", keyfile);
  return -1;
}

int armor_key_file(const char *packets, const char *armored, const char *name, bool listing) {
  armor_write_options opt;
  opt.lines = settings.armorlines;
  opt.listing = listing ? key_block_listing : nullptr;
  return armor_file(packets, armored, name, nullptr, opt);
}
