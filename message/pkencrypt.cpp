// Public-key encryption: one session key, a session-key packet per
// recipient key, then the data enciphered with that session key.
#include <cstring>

#include "base/settings.h"
#include "crypto/md5.h"
#include "crypto/mpi.h"
#include "crypto/rsa.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"
#include "keys/keyring.h"
#include "keys/lookup.h"
#include "message/conventional.h"
#include "message/internal.h"
#include "message/pubkey.h"
#include "message/signature.h"
#include "message/validity.h"
#include "packet/integers.h"

namespace {

// Bytes of the plaintext whose digest seeds the session key of a message
// that was not signed first.
constexpr int64_t UNSIGNED_DIGEST_BYTES = 4096;

// A SIGN-only key sends the search on to the matching ENCR key; a chain of
// such keys is followed this many times at most.
constexpr int MAX_SIGN_REDIRECTS = 4;

// Keys of this many bits or fewer are refused as recipients.
constexpr int MIN_RECIPIENT_BITS = 248;

// text_of returns the counted user ID as NUL-terminated text in out.
void text_of(const char *counted, char out[USER_ID_BUF_SIZE]) {
  std::memcpy(out, counted, USER_ID_BUF_SIZE);
  from_counted_string(out);
}

// own_key_id finds the key that search selects in the secret keyring (empty
// search: its first key) without unlocking it and stores its key ID.
// Returns 0, or -1 when there is none; out_uid (may be null) receives its
// user ID as text.
int own_key_id(int flags, const char *search, uint8_t *out_keyid, char *out_uid) {
  found_key own;
  if (find_secret_key(flags, nullptr, nullptr, search, false, &own) != 0) {
    return -1;
  }
  keyid_from_modulus(out_keyid, own.key.n);
  if (out_uid) {
    text_of(own.user_id, out_uid);
  }
  return 0;
}

// sign_to_encr replaces the first "SIGN" of the user ID text with "ENCR".
void sign_to_encr(char *text) {
  if (char *at = std::strstr(text, "SIGN")) {
    std::memcpy(at, "ENCR", 4);
  }
}

void cannot_find(const char *search) {
  say("\n\aCannot find the public key matching userid '%s'\n"
      "This user will not be able to decrypt this message.\n",
      search);
}

// write_session_key_packet writes the packet for key n with the encrypted
// integer enc. Returns 0, or -1 on a write error.
int write_session_key_packet(FILE *out, const unit *n, const unit *enc) {
  const int m = (mpi_bits(enc) + 7) / 8;
  if (write_ctb_length(out, CTB_PK_ENCRYPTED, uint32_t(12 + m), false) < 0) {
    return -1;
  }
  std::fputc(version_byte(), out);
  write_modulus_keyid(n, out);
  std::fputc(PK_ALGORITHM_RSA, out);
  return write_mpi(enc, out, nullptr) < 0 || std::ferror(out) ? -1 : 0;
}

}  // namespace

int find_own_user_id(uint8_t *out_keyid) {
  char uid[USER_ID_BUF_SIZE];
  if (own_key_id(LOOKUP_SECRET_PROMPT, "", out_keyid, uid) < 0) {
    return -1;
  }
  settings.myetsid = uid;
  return 0;
}

int choose_recipient(const char *recipient, std::string &keyring, recipient_keyids *ids,
                     std::vector<recipient_key> *chosen, const uint8_t *own_keyid) {
  char search[USER_ID_BUF_SIZE];
  std::snprintf(search, sizeof search, "%s", recipient);
  uint8_t by_id[KEYFRAGSIZE];
  const uint8_t *keyid = nullptr;
  if (own_keyid) {
    std::memcpy(by_id, own_keyid, KEYFRAGSIZE);
    keyid = by_id;
  }
  const int flags = settings.quiet ? LOOKUP_CHECK_REVOKED : LOOKUP_CHECK_REVOKED | LOOKUP_SHOW;
  auto found = std::make_unique<found_key>();
  char uid[USER_ID_BUF_SIZE];
  for (int redirects = 0;; ++redirects) {
    if (getpublickey(flags, keyring, keyid, search, found.get()) != 0) {
      cannot_find(search);
      return 0;
    }
    text_of(found->user_id, uid);
    const int use =
        check_user_id_options(found->user_id, nullptr, &found->created, &found->validity);
    if (use == 2 && redirects < MAX_SIGN_REDIRECTS) {
      say("The key for the userid '%s' is SIGN only.\nI'll try the corresponding ENCR key.\n",
          search);
      sign_to_encr(uid);
      std::snprintf(search, sizeof search, "%s", uid);
      if (keyid) {
        // The user's own ENCR key must be one of the user's secret keys too,
        // so that a key someone else named alike is never taken for it.
        if (own_key_id(LOOKUP_QUIET, search, by_id, nullptr) < 0) {
          cannot_find(search);
          return 0;
        }
      }
      continue;
    }
    if (use == -3 || use == -2) {
      say("The key for the userid '%s' is not valid, skipped.\n", search);
      return 0;
    }
    if (use < 0 || use == 2) {
      say("Something goes wrong, may be this userid '%s' is unlucky?\n", search);
      return 0;
    }
    break;
  }

  std::array<uint8_t, KEYFRAGSIZE> id;
  keyid_from_modulus(id.data(), found->key.n);
  for (const auto &have : *ids) {
    if (have == id) {
      return 0;
    }
  }
  if (check_key_validity(keyring.c_str(), found->keypos, uid, false) < 0) {
    say("Skipping userid %s\n", search);
    return 0;
  }
  mpi_set_precision(MAX_UNIT_PRECISION);
  if (mpi_bits(found->key.n) <= MIN_RECIPIENT_BITS) {
    say_plain("\n\aError: RSA key length must be at least 256 bits.\n");
    say_plain("Skipping userid %s\n", search);
    return 0;
  }
  ids->push_back(id);
  chosen->push_back(recipient_key{std::move(found), search});
  return 1;
}

int write_recipient_packet(FILE *out, const recipient_key &recipient, const uint8_t *block,
                           int block_len) {
  const rsa_key &key = recipient.key->key;
  mpi_set_precision(MAX_UNIT_PRECISION);
  const int bits = mpi_bits(key.n);
  mpi_set_precision((bits + UNITSIZE - 1) / UNITSIZE);
  unit enc[MAX_UNIT_PRECISION];
  const int r = rsa_public_encrypt(enc, block, block_len, key);
  if (r < 0) {
    if (r == RSA_TOO_LONG) {
      say_plain("\n\aError: RSA key length must be at least 256 bits.\n");
    } else {
      say_plain("\a\nUnexpected error %d encrypting\n", r);
    }
    say("Skipping userid %s\n", recipient.search.c_str());
    mpi_set_precision(MAX_UNIT_PRECISION);
    return 0;
  }
  const int w = write_session_key_packet(out, key.n, enc);
  mpi_wipe(enc);
  mpi_set_precision(MAX_UNIT_PRECISION);
  return w < 0 ? -1 : 1;
}

int encryptfile(char **recipients, const char *infile, const char *outfile, bool compress) {
  if (!recipients || !recipients[0] || !recipients[0][0]) {
    return -1;
  }
  trace("encryptfile: infile = %s, outfile = %s\n", infile, outfile);
  file_ptr in(std::fopen(infile, "rb"));
  if (!in) {
    say("\n\aCan't open plaintext file '%s'\n", infile);
    return -1;
  }
  file_ptr out(std::fopen(outfile, "wb"));
  if (!out) {
    say("\n\aCan't create ciphertext file '%s'\n", outfile);
    return -1;
  }
  if (!digest_ready) {
    md5_context ctx;
    md5_of_stream(&ctx, in.get(), UNSIGNED_DIGEST_BYTES);
    md5_final(last_message_digest, &ctx);
    digest_ready = true;
    std::rewind(in.get());
  }
  // Every recipient is looked up (and every question asked) before the
  // session key is drawn, so a mistyped name never costs the keystrokes of a
  // first session key.
  recipient_keyids ids;
  std::vector<recipient_key> chosen;
  for (char **name = recipients; *name && **name; ++name) {
    std::string keyring = settings.pubring;
    choose_recipient(*name, keyring, &ids, &chosen);
  }
  if (chosen.empty()) {
    return -1;
  }
  if (settings.encrypttoself) {
    // The user's own key is the secret key that MYETSID selects (the first
    // one when MYETSID is empty), found in the public keyring by its key ID.
    // Only when no secret key fits is MYETSID a search text of its own.
    uint8_t own[KEYFRAGSIZE];
    bool have_own = false;
    if (settings.myetsid.empty()) {
      have_own = find_own_user_id(own) == 0;
    } else {
      have_own = own_key_id(LOOKUP_QUIET, settings.myetsid.c_str(), own, nullptr) == 0;
    }
    if (!settings.myetsid.empty()) {
      std::string keyring = settings.pubring;
      const std::string self = settings.myetsid;
      choose_recipient(self.c_str(), keyring, &ids, &chosen, have_own ? own : nullptr);
    }
  }

  session_key rec;
  wipe_guard<session_key> rec_guard(rec);
  make_session_key(&rec, 0);
  uint8_t block[SESSION_BLOCK_SIZE];
  wipe_guard<uint8_t[SESSION_BLOCK_SIZE]> block_guard(block);
  block[0] = SESSION_CIPHER_IDEA;
  std::memcpy(block + 1, rec.bytes, 16);
  store_be16(block + 17, uint16_t(byte_checksum(rec.bytes, 16)));
  int count = 0;
  for (const recipient_key &r : chosen) {
    const int w = write_recipient_packet(out.get(), r, block, int(sizeof block));
    if (w < 0) {
      return -1;
    }
    count += w;
  }
  if (count == 0) {
    return -1;
  }
  ids.clear();
  const int r = write_cke_packet(&rec, in.get(), out.get(), compress);
  secure_wipe(block, sizeof block);
  secure_wipe(&rec, sizeof rec);
  in.reset();
  if (msg_close_output(out) < 0 || r < 0) {
    return -1;
  }
  return 0;
}
