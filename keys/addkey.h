// Adding keys: merging the keys of a key file in packet form into a keyring.
// New keys go in front of the ring's keys; keys the ring already holds
// receive the new user IDs, certifications, newer verified replacements of
// certifications and verified compromise certificates of the key file. The
// new ring is written to a scratch file beside the ring, passed through
// trust maintenance (public rings) and then replaces the ring, whose old
// version stays as ".bak". Trust and comment packets of the key file are
// never taken over; every record added to a public ring gets trust byte 0.
// Armored key files are taken apart block by block by the caller
// (add_key_file of driver/keyfile.h).
#pragma once

// key_certify_fn certifies the key found by search on keyring with the
// user's key found in the secret keyring by signer_search, asking the user
// (certify_key of message/certify.h, which the caller passes: certification
// is a message operation above this layer). Returns 0, or -1 after its
// message.
using key_certify_fn = int (*)(const char *search, const char *signer_search, const char *keyring);

// addto_keyring adds the keys of the key file in packet form. When new keys
// of a public ring are not fully valid afterwards, the user is offered to
// certify them through certify (not in BATCHMODE or filter mode; null: no
// offer). Returns 0, or -1 (without a message when the file does not begin
// with a key packet). The keyring is changed only at the very end, through
// replace_with_backup.
int addto_keyring(const char *keyfile, const char *keyring, key_certify_fn certify);
