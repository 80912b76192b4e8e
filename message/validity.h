// Key validity: how well a public key is certified, told to the user before
// a signature is believed or a message is encrypted to the key.
#pragma once

#include <cstdint>

// check_key_validity looks at the user ID matching user_id (NUL-terminated
// text, found by a case-folded substring search) of the key whose packet
// begins at keypos of keyring. A revoked key is shown and warned about.
// Otherwise, unless the user ID's validity is complete, the matching warning
// is printed; a user ID the user approved earlier is then accepted. With
// checking set (a signature is being checked) or in filter mode nothing is
// asked. Otherwise "Are you sure you want to use this public key (y/N)?" is
// asked and a yes sets the approved bit of the user ID's trust packet in
// place; in BATCHMODE the question takes its default, no, without asking.
// Returns 0 go on; 1 (checking only) the key is revoked; -1 do not use it.
int check_key_validity(const char *keyring, int64_t keypos, const char *user_id, bool checking);
