// Key files as the key commands and incoming processing meet them: adding a
// key file in packet form or ASCII armor to a keyring, and armoring an
// extracted key. Both join the keys layer to the layers above it (the armor
// reader and writer, certification).
#pragma once

// add_key_file adds the keys of keyfile to keyring (addto_keyring of
// keys/addkey.h, offering certification of new keys through certify_key);
// an armored key file is taken block by block. Returns 0 (keys added, or
// nothing new), -1 after the failure's message ("\nNo keys found in '%s'.\n"
// when no block held keys).
int add_key_file(const char *keyfile, const char *keyring);

// armor_key_file armors the key file packets into the file armored (null:
// standard output; a file is split into parts of ARMORLINES lines), with the key listing in front
// when listing is set; name is the key file's name for the trace. It is extract_key's key_armor_fn
// (keys/keyedit.h). Returns 0, or nonzero after the armor writer's message.
int armor_key_file(const char *packets, const char *armored, const char *name, bool listing);
