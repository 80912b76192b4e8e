// Key lookup by key ID or user ID, secret-key unlocking, and finding a user
// ID or a certification inside a located key.
#include "keys/lookup.h"

#include <cstring>

#include "base/settings.h"
#include "base/translate.h"
#include "crypto/idea.h"
#include "crypto/passphrase.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"
#include "keys/internal.h"
#include "keys/keymaint.h"
#include "packet/integers.h"
#include "packet/packet.h"
#include "ui/charset.h"
#include "ui/console.h"
#include "ui/tty.h"

namespace {

// Copies at most 255 bytes of s into out (256 bytes), folded to lower case.
void fold_copy(char *out, const char *s) {
  size_t i = 0;
  for (; s[i] && i < MAX_USER_ID; i++) {
    out[i] = to_lower_char(s[i]);
  }
  out[i] = '\0';
}

// Compares the user ID and the search text folded to lower case: as a
// substring, or as whole strings.
bool folded_match(const char *text, const char *search, bool substring) {
  char t[USER_ID_BUF_SIZE], s[USER_ID_BUF_SIZE];
  fold_copy(t, text);
  fold_copy(s, search);
  return substring ? std::strstr(t, s) != nullptr : std::strcmp(t, s) == 0;
}

// A bad or unsupported key spoils only its own packet, so scans go on past it. KR_EOF also counts
// as a stop here, which is why callers test for the end of the ring first.
bool stop_result(int r) {
  return r != 0 && r != KR_BAD_KEY && r != KR_UNSUPPORTED;
}

// Scans the open keyring f for the key. Returns the lookup result, or 1 when
// the end of the ring was reached without a match.
int scan_ring(FILE *f, int flags, const char *keyring, const uint8_t *keyid, const char *search,
              found_key *out, int64_t *io_resume) {
  // Disabled keys are hidden only from searches by text; a lookup by key ID finds them whatever
  // the flags say.
  const bool skip_disabled = !keyid && !(flags & LOOKUP_INCLUDE_DISABLED);
  // The modulus is needed to compare key IDs. Leaving it out also hands match_user_id a null n,
  // which switches it to whole-string comparison.
  const bool read_key = keyid || !(flags & LOOKUP_WHOLE_USER_ID);
  const keyring_read_options opts{READ_USER_ID | (read_key ? READ_KEY_PUBLIC : 0u)};
  // One record serves the whole scan: the key's fields stay in it while the user ID packets that
  // follow are read, and fill_found_key relies on that.
  keyring_record rec;
  int64_t keypos = -1;
  int keylen = 0;
  int key_status = 0;
  bool skipped = true;  // no key seen yet

  for (;;) {
    const int64_t here = ftello(f);
    int r = read_keyring_packet(f, opts, &rec);
    if (r == KR_EOF) {
      return 1;
    }
    if (stop_result(r)) {
      std::fprintf(msg_stream(), translate_msg("\n\aCould not read key from file '%s'.\n"),
                   keyring);
      return r;
    }
    if (is_key_ctb(rec.ctb)) {
      keypos = here;
      keylen = int(ftello(f) - here);
      // An unreadable key is remembered, not dropped. Its user ID can still match by text, and the
      // lookup then returns this status.
      key_status = r;
      skipped = false;
      if (r != 0) {
        mpi_set_precision(MAX_UNIT_PRECISION);  // unreadable key: its key ID prints as zeros
      }
      if (skip_disabled) {
        uint8_t trust = 0;
        // The trust packet is looked for directly after the key packet, so this read must come
        // before any other. Results other than 0 and KR_BAD_LENGTH leave the key enabled.
        int t = read_trust_packet(f, &trust);
        if (t == 0 && (trust & KEY_DISABLED)) {
          skipped = true;
        } else if (t == KR_BAD_LENGTH) {
          std::fprintf(msg_stream(), translate_msg("\n\aCould not read key from file '%s'.\n"),
                       keyring);
          return t;
        }
      }
      continue;
    }
    // User IDs are passed over until a usable key packet has been seen, and again after a disabled
    // or revoked key, up to the next key packet.
    if (rec.ctb != CTB_USER_ID_BYTE || skipped || r != 0) {
      continue;
    }
    bool match = false;
    // Even a search by key ID is decided at a user ID packet, so that a match has a user ID to
    // report; a key without one is not found.
    if (keyid) {
      if (key_status == 0) {
        uint8_t id[KEYFRAGSIZE];
        keyid_from_modulus(id, rec.key.n);
        match = std::memcmp(id, keyid, KEYFRAGSIZE) == 0;
      }
    } else {
      char text[USER_ID_BUF_SIZE];
      // The conversion works on a copy because rec.user_id must keep its counted form for
      // fill_found_key.
      std::memcpy(text, rec.user_id, sizeof text);
      from_counted_string(text);
      match = match_user_id(text, search, read_key ? rec.key.n : nullptr);
    }
    if (!match) {
      continue;
    }
    if (flags & LOOKUP_SHOW) {
      show_key(msg_stream(), f, keypos, 0);
    }
    // The resume point is taken before the seek back to the key. A later call starts with skipped
    // set, so it passes over this key's remaining user IDs and goes on at the next key packet.
    if (io_resume) {
      *io_resume = ftello(f);
    }
    // has_compromise_certificate expects the stream at the start of the key packet.
    fseeko(f, keypos, SEEK_SET);
    if ((flags & LOOKUP_CHECK_REVOKED) && key_status == 0 && has_compromise_certificate(f) != 0) {
      if (flags & LOOKUP_SHOW) {
        std::fputs(translate_msg("\n\aSorry, this key has been revoked by its owner.\n"),
                   msg_stream());
      } else {
        char text[USER_ID_BUF_SIZE];
        std::memcpy(text, rec.user_id, sizeof text);
        from_counted_string(text);
        std::fprintf(msg_stream(),
                     translate_msg("\nKey for user ID \"%s\"\nhas been revoked.  You cannot use "
                                   "this key.\n"),
                     text);
      }
      // The scan resumes right behind the key packet: a key at 500 with length 141 continues at
      // 641. With skipped set, the rest of this key cannot match again.
      fseeko(f, keypos + keylen, SEEK_SET);
      skipped = true;
      continue;
    }
    int result = key_status;
    // With LOOKUP_REVOKED_ERROR a revoked key ends the search, and out is still filled in, so the
    // caller can tell which key KR_REVOKED refers to.
    if ((flags & LOOKUP_REVOKED_ERROR) && has_compromise_certificate(f) != 0) {
      result = KR_REVOKED;
    }
    fill_found_key(out, rec, keypos, keylen);
    return result;
  }
}

// Tries to read the secret key at pos with the pass-phrase key. Returns the
// reader's result.
int read_with_key(FILE *f, int64_t pos, const uint8_t *passkey, keyring_record *rec) {
  // Each attempt starts a fresh cipher context, because decryption advances the CFB state, and
  // wipes it before returning.
  cfb_context ctx;
  cfb_init(&ctx, passkey);
  fseeko(f, pos, SEEK_SET);
  int r = read_keyring_packet(f, {READ_KEY_SECRET, &ctx}, rec);
  cfb_wipe(&ctx);
  return r;
}

// Tries the remembered pass phrases (known, then pending; a pending one that
// works becomes known). Returns the reader's result with the key that
// worked in passkey, or KR_NEED_PASS when none did.
int try_remembered_passphrases(FILE *f, int64_t pos, keyring_record *rec, uint8_t *passkey) {
  for (passphrase_entry *pe = known_passphrases; pe; pe = pe->next) {
    int r = read_with_key(f, pos, pe->key, rec);
    // Any result but KR_NEED_PASS ends the search, including a reader error, which is passed up
    // for the caller to report.
    if (r != KR_NEED_PASS) {
      std::memcpy(passkey, pe->key, PASSPHRASE_KEYSIZE);
      return r;
    }
  }
  for (passphrase_entry *pe = pending_passphrases; pe; pe = pe->next) {
    int r = read_with_key(f, pos, pe->key, rec);
    if (r != KR_NEED_PASS) {
      // The key is copied out before the entry changes lists, and the function returns at once, so
      // pe->next is not followed after the move.
      std::memcpy(passkey, pe->key, PASSPHRASE_KEYSIZE);
      move_pending_to_known(pe);
      return r;
    }
  }
  return KR_NEED_PASS;
}

// Asks for the pass phrase (at most three times) after saying which key it
// unlocks (unless the key was just shown). Returns true when a typed key
// opened the key, with the reader's result in *out_r and the key in passkey;
// false after its message with *out_r the lookup result: -1 in BATCHMODE,
// KR_NEED_PASS when the attempts ended without success.
bool ask_for_passphrase(FILE *f, int flags, const found_key &found, keyring_record *rec,
                        uint8_t *passkey, int *out_r) {
  FILE *out = msg_stream();
  *out_r = -1;
  if (settings.batchmode) {
    std::fputs(translate_msg("\n\aError:  Bad pass phrase.\n"), out);
    return false;
  }
  std::fputs(translate_msg("\nYou need a pass phrase to unlock your RSA secret key. "), out);
  if (!(flags & LOOKUP_SHOW)) {
    char text[USER_ID_BUF_SIZE];
    std::memcpy(text, found.user_id, sizeof text);
    from_counted_string(text);
    std::fprintf(out, translate_msg("\nKey for user ID: %s\n"), text);
    std::fprintf(out, translate_msg("%d-bit key, key ID %s, created %s\n"), mpi_bits(found.key.n),
                 modulus_keyid_string(found.key.n), format_date(found.created).c_str());
  }
  for (int attempt = 0; attempt < 3; attempt++) {
    // A return of 0 gives up the remaining attempts and leads to the closing message.
    if (ask_passphrase(passkey, 1) == 0) {
      break;
    }
    int r = read_with_key(f, found.keypos, passkey, rec);
    if (r == KR_NEED_PASS) {
      std::fputs(translate_msg("\n\aError:  Bad pass phrase.\n"), out);
      continue;
    }
    // With LOOKUP_TYPED_PASSPHRASE the remembered phrases were not tried first, so the typed one
    // may already be listed and must not be added twice. Without the flag they have all just
    // failed, so a phrase that works is new.
    if (!((flags & LOOKUP_TYPED_PASSPHRASE) && passphrase_is_listed(passkey))) {
      add_known_passphrase(passkey);
    }
    *out_r = r;
    return true;
  }
  std::fputs(translate_msg("No passphrase; secret key unavailable.\n"), out);
  *out_r = KR_NEED_PASS;
  return false;
}

}  // namespace

bool match_user_id(const char *user_id, const char *search, const unit *n) {
  // An empty search is tested first, so it matches even a key whose user ID is empty or null.
  if (!search || !*search) {
    return true;
  }
  if (!user_id || !*user_id) {
    return false;
  }
  const char *text = user_id;
  // A search starting with 0x is compared with the printed key ID instead of the user ID. For
  // example, "0x12ab" becomes "12ab" and matches the key ID 3412AB56, as part of it and without
  // regard to case.
  if (n && search[0] == '0' && to_lower_char(search[1]) == 'x') {
    text = modulus_keyid_string(n);
    search += 2;
  }
  // A null n asks for equality of the whole strings; otherwise the search may occur anywhere in
  // the text.
  return folded_match(text, search, n != nullptr);
}

// Each pass of the loop tries one keyring file. When the key or the file is missing, the user may
// type another name and the loop starts over with it.
int getpublickey(int flags, std::string &keyring, const uint8_t *keyid, const char *search_text,
                 found_key *out, int64_t *io_resume) {
  char search[USER_ID_BUF_SIZE] = "";
  if (!keyid) {
    std::snprintf(search, sizeof search, "%s", search_text ? search_text : "");
  }
  if (keyring.empty()) {
    return -1;
  }
  for (;;) {
    // The caller's string is updated in place, so after a success it names the file that was
    // searched; find_secret_key reopens the ring under that name.
    keyring = ring_file_name(keyring.c_str());
    if (file_exists(keyring.c_str())) {
      if (settings.verbose) {
        std::fprintf(msg_stream(), "searching key ring file '%s' ", keyring.c_str());
        if (keyid) {
          std::fprintf(msg_stream(), "for keyID %s\n", keyid_string(keyid).c_str());
        } else {
          std::fprintf(msg_stream(), "for userid \"%s\"\n", search);
        }
      }
      file_ptr f = open_keyring_stream(keyring.c_str());
      if (!f) {
        return -1;
      }
      // The position is input as well as output: a first call must pass 0 to search the ring from
      // its start.
      if (io_resume) {
        fseeko(f.get(), *io_resume, SEEK_SET);
      }
      int r = scan_ring(f.get(), flags, keyring.c_str(), keyid, search, out, io_resume);
      // Only 1, the end of the ring without a match, leads on to the prompt. Success and reader
      // errors both go straight back to the caller.
      if (r != 1) {
        return r;
      }
      if (flags & LOOKUP_QUIET) {
        return -1;
      }
      if (keyid) {
        std::fprintf(msg_stream(),
                     translate_msg("\n\aKey matching expected Key ID %s not found in file '%s'.\n"),
                     keyid_string(keyid).c_str(), keyring.c_str());
      } else {
        std::fprintf(msg_stream(),
                     translate_msg("\n\aKey matching userid '%s' not found in file '%s'.\n"),
                     search, keyring.c_str());
      }
    } else {
      if (flags & LOOKUP_QUIET) {
        return -1;
      }
      std::fprintf(msg_stream(), translate_msg("\n\aKeyring file '%s' does not exist. "),
                   keyring.c_str());
      std::fputs("\n", msg_stream());
    }
    // Nobody can be asked in these modes, so a missing key or file ends the lookup here.
    if (run_state.filter_mode || settings.batchmode) {
      return -1;
    }
    std::fputs(translate_msg((flags & LOOKUP_SECRET_PROMPT) ? "Enter secret key filename: "
                                                            : "Enter public key filename: "),
               msg_stream());
    std::fflush(msg_stream());
    char typed[TYPED_KEYRING_MAX + 1];
    // An empty line or a failed read ends the lookup instead of asking again.
    if (read_typed_line(typed, TYPED_KEYRING_MAX, true) <= 0) {
      return -1;
    }
    keyring = typed;
  }
}

int find_secret_key(int flags, const char *keyring, const uint8_t *keyid, const char *search,
                    bool unlock, found_key *out, uint8_t *out_passkey, int *out_protected) {
  std::string ring = keyring ? keyring : settings.secring;
  // This step only locates the key and settles the ring's name; the secret parts are read below
  // from out->keypos.
  int r = getpublickey(flags | LOOKUP_SECRET_PROMPT, ring, keyid, search, out);
  if (r < 0) {
    return r;
  }
  file_ptr f = open_keyring_stream(ring.c_str());
  if (!f) {
    return -1;
  }
  keyring_record rec;
  fseeko(f.get(), out->keypos, SEEK_SET);
  r = read_keyring_packet(f.get(), {unlock ? READ_KEY_SECRET : READ_KEY_PUBLIC}, &rec);
  const char *note = "\nAdvisory warning: This RSA secret key is not protected by a passphrase.\n";
  secret_buf passkey(PASSPHRASE_KEYSIZE);
  bool used_pass = false;
  if (r == KR_NEED_PASS) {
    note = "Pass phrase is good.  ";
    // With LOOKUP_TYPED_PASSPHRASE the remembered phrases are bypassed, so the user has to type
    // one even if a stored phrase would open the key.
    if (!(flags & LOOKUP_TYPED_PASSPHRASE)) {
      r = try_remembered_passphrases(f.get(), out->keypos, &rec, passkey.data());
    }
    // The prompt appears only if no remembered phrase worked. It overwrites r: on failure with the
    // lookup result to return, on success with the reader's result tested below.
    if (r == KR_NEED_PASS && !ask_for_passphrase(f.get(), flags, *out, &rec, passkey.data(), &r)) {
      return r;
    }
    used_pass = true;
  }
  if (out_protected) {
    *out_protected = used_pass ? 1 : 0;
  }
  if (r != 0) {
    std::fprintf(msg_stream(), translate_msg("\n\aCould not read key from file '%s'.\n"),
                 ring.c_str());
    return -1;
  }
  if (out_passkey) {
    std::memcpy(out_passkey, passkey.data(), PASSPHRASE_KEYSIZE);
  }
  // The key stored by getpublickey is replaced by the one just read, which after unlocking
  // includes the secret components.
  rsa_key_copy(out->key, rec.key);
  if (unlock) {
    if (!settings.quiet) {
      std::fputs(translate_msg(note), msg_stream());
    }
    // A zero d after unlocking means the packet held no secret exponent, as when a public keyring
    // was named.
    if (mpi_test_zero(out->key.d)) {
      std::fprintf(msg_stream(), translate_msg("\n\aKey file '%s' is not a secret key file.\n"),
                   ring.c_str());
      return -1;
    }
  }
  return 0;
}

int find_user_id(const char *keyring, int64_t keypos, const char *search, int64_t *out_uidpos,
                 int *out_uidlen, bool exact) {
  file_ptr f = open_keyring_stream(keyring);
  if (!f) {
    return -1;
  }
  fseeko(f.get(), keypos, SEEK_SET);
  uint8_t ctb = 0;
  // The key's own packet is stepped over first, so that a key packet met in the loop marks the
  // start of the next key.
  int r = skip_keyring_packet(f.get(), &ctb);
  if (r != 0) {
    return r;
  }
  // A key ID says nothing about which user ID is meant, so the first readable one under the key is
  // accepted, as it is for a null search.
  const bool key_id_form = search && search[0] == '0' && search[1] == 'x';
  keyring_record rec;
  for (;;) {
    const int64_t here = ftello(f.get());
    r = read_keyring_packet(f.get(), {READ_USER_ID}, &rec);
    // Running into the next key or the end of the ring means that this key has no such user ID.
    if (r == KR_EOF || is_key_ctb(rec.ctb)) {
      return -1;
    }
    if (r < 0 && stop_result(r)) {
      return r;
    }
    if (rec.ctb != CTB_USER_ID_BYTE || r != 0) {
      continue;
    }
    char *uid = rec.user_id;
    from_counted_string(uid);
    bool match = key_id_form || !search || folded_match(uid, search, !exact);
    if (match) {
      if (out_uidpos) {
        *out_uidpos = here;
      }
      if (out_uidlen) {
        *out_uidlen = int(ftello(f.get()) - here);
      }
      return 0;
    }
  }
}

int find_signature_by_signer(const char *keyring, int64_t uidpos, const uint8_t *signer_keyid,
                             uint32_t *out_timestamp, int64_t *out_sigpos, int *out_siglen) {
  file_ptr f = open_keyring_stream(keyring);
  if (!f) {
    return -1;
  }
  fseeko(f.get(), uidpos, SEEK_SET);
  uint8_t ctb = 0;
  int r = skip_keyring_packet(f.get(), &ctb);
  if (r != 0) {
    return r;
  }
  keyring_record rec;
  for (;;) {
    const int64_t here = ftello(f.get());
    r = read_keyring_packet(f.get(), {READ_SIGNATURE}, &rec);
    // Certifications follow the user ID they belong to, so the next user ID or key ends the
    // search.
    if (r == KR_EOF || is_key_ctb(rec.ctb) || rec.ctb == CTB_USER_ID_BYTE) {
      return -1;
    }
    if (stop_result(r)) {
      return r;
    }
    if (r != 0 || !is_signature_ctb(rec.ctb) ||
        std::memcmp(rec.signer_keyid, signer_keyid, KEYFRAGSIZE) != 0) {
      continue;
    }
    // The end is noted before the seek back to the timestamp moves the stream, because the packet
    // length is computed from it.
    const int64_t end = ftello(f.get());
    uint8_t ts[4];
    // The timestamp lies 6 bytes into the packet: 3 for the CTB and two-byte length field, then 3
    // for version, material length and class. A packet at 1000 has it at 1006 to 1009.
    fseeko(f.get(), here + 6, SEEK_SET);
    if (std::fread(ts, 1, 4, f.get()) != 4) {
      return -1;
    }
    if (out_timestamp) {
      *out_timestamp = load_be32(ts);
    }
    if (out_sigpos) {
      *out_sigpos = here;
    }
    if (out_siglen) {
      *out_siglen = int(end - here);
    }
    return 0;
  }
}

void fill_found_key(found_key *out, const keyring_record &rec, int64_t keypos, int keylen) {
  // The user ID stays a counted string, as in the record; users such as ask_for_passphrase convert
  // their own copy before printing.
  std::memcpy(out->user_id, rec.user_id, sizeof out->user_id);
  out->keypos = keypos;
  out->keylen = keylen;
  out->created = rec.created;
  out->validity = rec.validity;
  rsa_key_copy(out->key, rec.key);
}

std::string ring_file_name(const char *keyring) {
  // A file that exists under the given name wins over the one with the extension. The extended
  // name is returned untested, so getpublickey checks for the file itself.
  if (file_exists(keyring)) {
    return keyring;
  }
  char name[512];
  // default_extension edits the name in place, so it works on a local copy; if it reports failure,
  // the name is returned as given.
  std::snprintf(name, sizeof name, "%s", keyring);
  return default_extension(name, sizeof name, ZAX_EXTENSION) == 0 ? std::string(name)
                                                                  : std::string(keyring);
}
