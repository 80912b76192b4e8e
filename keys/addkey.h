// Adding keys: merging the keys of a key file (packets or ASCII armor) into
// a keyring. New keys go in front of the ring's keys; keys the ring already
// holds receive the new user IDs, certifications, newer verified
// replacements of certifications and verified compromise certificates of
// the key file. The new ring is written to a scratch file beside the ring,
// passed through trust maintenance (public rings) and then replaces the
// ring, whose old version stays as ".bak". Trust and comment packets of the
// key file are never taken over; every record added to a public ring gets
// trust byte 0.
#pragma once

// add_key_file adds the keys of keyfile to keyring; an armored key file is
// taken block by block. Returns 0 (keys added, or nothing new), -1 after the
// failure's message ("\nNo keys found in '%s'.\n" when no block held keys).
int add_key_file(const char *keyfile, const char *keyring);

// addto_keyring adds the keys of the key file in packet form. Returns 0, or
// -1 (without a message when the file does not begin with a key packet).
// The keyring is changed only at the very end, through replace_with_backup.
int addto_keyring(const char *keyfile, const char *keyring);
