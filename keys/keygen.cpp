// Key generation and the key-file writers used by keyring updates.
#include "keys/keygen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/say.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/genprime.h"
#include "crypto/passphrase.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"
#include "keys/keyring.h"
#include "keys/lookup.h"
#include "packet/integers.h"
#include "packet/packet.h"
#include "ui/console.h"
#include "ui/tty.h"

namespace {

constexpr int SIZE_ANSWER_MAX = 5;  // characters of a typed key size
constexpr unsigned PREFIX_BITS = 64;
constexpr unsigned SEED_BITS = 192;

// The leading decimal digits of text, saturating well above any limit; -1
// when text does not start with a digit.
long leading_number(const char *text) {
  if (!text || text[0] < '0' || text[0] > '9') {
    return -1;
  }
  long v = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    if (v < 1000000) {
      v = v * 10 + (*text - '0');
    }
  }
  return v;
}

// Shows the key in verbose mode, the secret components only when asked.
void show_new_key(const rsa_key &k) {
  std::fprintf(msg_stream(), translate_msg("Key ID %s\n"), modulus_keyid_string(k.n));
  std::fflush(msg_stream());
  mpi_show_hex(" modulus n = ", k.n);
  mpi_show_hex("exponent e = ", k.e);
  std::fflush(stdout);
  say("Display secret components (y/N)?");
  std::fflush(msg_stream());
  if (ask_yes_no('n')) {
    mpi_show_hex("exponent d = ", k.d);
    mpi_show_hex("   prime p = ", k.p);
    mpi_show_hex("   prime q = ", k.q);
    mpi_show_hex(" inverse u = ", k.u);
    std::fflush(stdout);
  }
}

// A keyring's next contents, made before any keyring is replaced: the new
// keyring built beside the old one, or the key file itself when there is no
// keyring yet.
struct staged_ring {
  std::string target;                 // the keyring
  char file[SCRATCH_NAME_SIZE] = "";  // scratch file holding the new contents
  bool fresh = false;                 // no keyring existed: file becomes it
  bool done = false;                  // target replaced
};

// Writes the key (secret when secret is set) into a new wiping scratch file
// and makes the keyring's next contents with it in front. Returns 0 or -1
// (nothing left behind).
int stage_ring(staged_ring *st, bool secret, cfb_context *cfb, uint32_t created, uint16_t validity,
               const char *counted_uid, const rsa_key &k) {
  // Held until the run ends, across the staging and the commit.
  if (lock_keyring(st->target.c_str()) != 0) {
    return -1;
  }
  const char *scratch = tempfile(TMP_WIPE | TMP_TMPDIR);
  if (!scratch) {
    return -1;
  }
  char key_file[SCRATCH_NAME_SIZE];
  std::snprintf(key_file, sizeof key_file, "%s", scratch);
  if (make_key_file(key_file, secret ? cfb : nullptr, created, validity, counted_uid, k, secret) !=
      0) {
    rmtemp(key_file);
    return -1;
  }
  if (!file_exists(st->target.c_str())) {
    st->fresh = true;
    std::memcpy(st->file, key_file, sizeof key_file);
    return 0;
  }
  int r = build_inserted_ring(key_file, st->target.c_str(), 0, 0, -1, st->file);
  rmtemp(key_file);
  return r;
}

// Puts the staged contents in place (the old keyring kept as ".bak").
// Returns 0 or -1 (the keyring as it was).
int commit_ring(staged_ring *st) {
  const bool ok = st->fresh ? savetemp(st->file, st->target.c_str()) != nullptr
                            : replace_with_backup(st->file, st->target.c_str()) == 0;
  if (!ok) {
    rmtemp(st->file);
    return -1;
  }
  st->file[0] = '\0';
  st->done = true;
  return 0;
}

// Takes back a committed keyring: a new one is wiped and removed, an older
// one is restored from its ".bak".
void undo_ring(const staged_ring &st) {
  if (st.fresh) {
    wipe_file(st.target.c_str());
    std::remove(st.target.c_str());
    return;
  }
  char bak[SCRATCH_NAME_SIZE * 2];
  std::snprintf(bak, sizeof bak, "%s", st.target.c_str());
  if (force_extension(bak, sizeof bak, BAK_EXTENSION) == 0) {
    std::rename(bak, st.target.c_str());
  }
}

// Puts the new key in front of both keyrings, or leaves both as they were:
// both new keyrings are made before either replaces its keyring. Returns 0
// or -1 after the message naming the keyring that could not be updated.
int write_both_rings(cfb_context *cfb, uint32_t created, uint16_t validity, const char *counted_uid,
                     const rsa_key &k) {
  staged_ring sec, pub;
  sec.target = settings.secring;
  pub.target = settings.pubring;
  const char *failure = nullptr;
  if (stage_ring(&sec, true, cfb, created, validity, counted_uid, k) != 0) {
    failure = "\n\aUnable to update secret key ring.\n";
  } else if (stage_ring(&pub, false, nullptr, created, validity, counted_uid, k) != 0) {
    failure = "\n\aUnable to update public key ring.\n";
  } else if (commit_ring(&sec) != 0) {
    failure = "\n\aUnable to update secret key ring.\n";
  } else if (commit_ring(&pub) != 0) {
    failure = "\n\aUnable to update public key ring.\n";
    undo_ring(sec);  // no secret key without its public key
  }
  for (const staged_ring *st : {&sec, &pub}) {
    if (st->file[0]) {
      rmtemp(st->file);
    }
  }
  if (failure) {
    say_plain("%s", translate_msg(failure));
    return -1;
  }
  return 0;
}

// Makes sure the directory of a keyring exists (creating it with mode 0700
// when its parent does) and can take new files. Returns 0, or -1 after
// saying which directory cannot be used.
int check_ring_directory(const std::string &ring) {
  const size_t slash = ring.rfind('/');
  if (slash == std::string::npos) {
    return 0;  // the current directory
  }
  const std::string dir = slash == 0 ? "/" : ring.substr(0, slash);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 && ::mkdir(dir.c_str(), 0700) != 0) {
    say("\n\aCannot create the key directory '%s': %s\n", dir.c_str(), std::strerror(errno));
    return -1;
  }
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      ::access(dir.c_str(), W_OK | X_OK) != 0) {
    say("\n\aThe key directory '%s' is not a writable directory.\n", dir.c_str());
    return -1;
  }
  return 0;
}

// Certifies the new key (first key of the public keyring) through certify
// without asking anything. The signer is found by the user ID, except that
// for an encryption-only key the user's signing key is the one whose user ID
// reads "SIGN" in place of "ENCR" in the options group; when there is no such
// key the new key would have to sign itself, which an encryption-only key
// does not do, so the key stays uncertified.
void autosign_new_key(keygen_certify_fn certify, const char *uid_text, const char *counted_uid,
                      const unit *n) {
  std::string ring = settings.pubring;
  found_key found;
  if (getpublickey(LOOKUP_QUIET, ring, nullptr, uid_text, &found) != 0) {
    return;
  }
  std::string signer = uid_text;
  if (check_user_id_options(counted_uid, nullptr, nullptr, nullptr) == 1) {
    const char *group = user_id_options_group(uid_text);
    const size_t at = group ? signer.find("ENCR", size_t(group - uid_text)) : std::string::npos;
    if (at == std::string::npos) {
      return;
    }
    signer.replace(at, 4, "SIGN");
    found_key twin;
    if (find_secret_key(LOOKUP_QUIET, nullptr, nullptr, signer.c_str(), false, &twin) != 0) {
      return;
    }
  }
  uint8_t keyid[KEYFRAGSIZE];
  keyid_from_modulus(keyid, n);
  certify(ring.c_str(), found.keypos, found.keylen, uid_text, keyid, signer.c_str(), true);
}

}  // namespace

int keygen_size_bits(const char *text) {
  long v = leading_number(text);
  if (v <= 0) {
    return -1;
  }
  switch (v) {
    case 1:
      return 1024;
    case 2:
      return 1535;
    case 3:
      return 2048;
    default:
      break;
  }
  if (v < KEYGEN_MIN_BITS) {
    return KEYGEN_MIN_BITS;
  }
  if (v > KEYGEN_MAX_BITS) {
    return KEYGEN_MAX_BITS;
  }
  return int(v);
}

int make_key_file(const char *path, cfb_context *cfb, uint32_t created, uint16_t validity,
                  const char *counted_uid, const rsa_key &key, bool secret) {
  file_ptr f = file_open(path, "wb");
  if (!f) {
    std::fprintf(msg_stream(), translate_msg("\n\aUnable to create key file '%s'.\n"), path);
    return -1;
  }
  uint8_t prefix[8] = {};
  if (secret && cfb) {
    for (uint8_t &b : prefix) {
      b = trueRandGetByte();
    }
  }
  bool ok = write_key_packet(f.get(), secret ? cfb : nullptr, prefix, created, validity, key,
                             secret) == 0;
  secure_wipe(prefix, sizeof prefix);
  if (ok && !secret) {
    ok = write_trust_packet(f.get(), TRUST_OWN_KEY) == 0;
  }
  if (ok) {
    ok = write_user_id_packet(f.get(), counted_uid) == 0;
  }
  if (ok && !secret) {
    ok = write_trust_packet(f.get(), TRUST_OWN_USER_ID) == 0;
  }
  if (check_write_error(f.get()) != 0) {
    return -1;
  }
  if (close_file(f.release()) != 0 || !ok) {
    if (ok) {
      say("\nFile write error.\n");
    }
    return -1;
  }
  if (settings.verbose) {
    std::fprintf(msg_stream(), "%d-bit %s key written to file '%s'.\n", mpi_bits(key.n), "public",
                 path);
  }
  return 0;
}

int build_inserted_ring(const char *key_file, const char *keyring, int64_t pos, int64_t drop_len,
                        int64_t insert_len, char *out_name) {
  file_ptr keys = file_open(key_file, "rb");
  file_ptr ring = file_open(keyring, "rb");
  if (!keys || !ring || pos < 0 || drop_len < 0) {
    return -1;
  }
  const int64_t ring_len = stream_remaining(ring.get());
  if (ring_len < 0 || pos > ring_len || drop_len > ring_len - pos) {
    return -1;
  }
  if (set_scratch_base(keyring) != 0) {
    return -1;
  }
  const char *scratch = tempfile(TMP_WIPE);
  if (!scratch) {
    return -1;
  }
  std::snprintf(out_name, SCRATCH_NAME_SIZE, "%s", scratch);
  file_ptr out = file_open(out_name, "wb");
  bool ok = bool(out);
  if (ok) {
    ok = copy_bytes(ring.get(), out.get(), pos) == 0 &&
         copy_bytes(keys.get(), out.get(), insert_len < 0 ? -1 : insert_len) == 0 &&
         fseeko(ring.get(), pos + drop_len, SEEK_SET) == 0 &&
         copy_bytes(ring.get(), out.get(), -1) == 0;
    if (check_write_error(out.get()) != 0) {
      ok = false;
    }
    if (close_file(out.release()) != 0) {
      ok = false;
    }
  }
  if (!ok) {
    rmtemp(out_name);
    out_name[0] = '\0';
    return -1;
  }
  return 0;
}

int insert_key_file(const char *key_file, const char *keyring, int64_t pos, int64_t drop_len,
                    int64_t insert_len) {
  char name[SCRATCH_NAME_SIZE];
  if (build_inserted_ring(key_file, keyring, pos, drop_len, insert_len, name) != 0) {
    return -1;
  }
  if (replace_with_backup(name, keyring) != 0) {
    rmtemp(name);
    return -1;
  }
  return 0;
}

int dokeygen(const char *size_text, const char *exp_text, const char *user_id,
             keygen_certify_fn certify, const int *numbers) {
  (void)numbers;  // accepted on the command line; they do not shape the key
  // The keyrings must be writable before the user types anything.
  if (check_ring_directory(settings.secring) != 0 || check_ring_directory(settings.pubring) != 0) {
    return -1;
  }
  char answer[SIZE_ANSWER_MAX + 1] = "";
  if (!size_text || !size_text[0]) {
    say("\nPick your RSA key size:\n"
        "    1)  1024 bits- User grade, fast but less secure\n"
        "    2)  1535 bits- Regional CA grade, medium speed, good security\n"
        "    3)  2048 bits- Root CA grade, slow, high security\n"
        "Choose 1, 2, or 3, or enter desired number of bits (384...8192): ");
    std::fflush(msg_stream());
    read_typed_line(answer, SIZE_ANSWER_MAX, true);
    size_text = answer;
  }
  const int bits = keygen_size_bits(size_text);
  if (bits < 0) {
    return -1;
  }
  long exp_bits = leading_number(exp_text);
  if (exp_bits < 0) {
    exp_bits = 0;
  }

  std::fputs("\n", msg_stream());
  std::fprintf(msg_stream(), translate_msg("Generating an RSA key with a %d-bit modulus.\n"), bits);

  char uid[USER_ID_BUF_SIZE] = "";
  if (user_id && user_id[0]) {
    std::snprintf(uid, sizeof uid, "%s", user_id);
    std::fprintf(msg_stream(), translate_msg("Generating RSA key-pair with UserID \"%s\".\n"), uid);
  } else {
    say("\nYou need a user ID for your public key.  The desired form for this\n"
        "user ID is your name, followed by your E-mail address enclosed in\n"
        "<angle brackets>, if you have an E-mail address.\n"
        "Form: Real Name (comment) <email> (options)\n"
        "  Optional options: ENCR, SIGN, EXPIRE:yyyy-mm-dd\n"
        "Enter a user ID for your public key: \n");
    std::fflush(msg_stream());
    read_typed_line(uid, int(MAX_USER_ID), true);
  }
  if (!uid[0]) {
    return -1;
  }
  char counted_uid[USER_ID_BUF_SIZE];
  std::memcpy(counted_uid, uid, sizeof uid);
  to_counted_string(counted_uid);

  const uint32_t created = current_timestamp();
  uint16_t validity = 0;
  if (check_user_id_options(counted_uid, &created, &created, &validity) < 0) {
    say("The user ID typed in has garbled options!\n");
    return -1;
  }

  say("\nYou need a pass phrase to protect your RSA secret key.\n"
      "Your pass phrase can be any sentence or phrase and may have many\n"
      "words, spaces, punctuation, or any other printable characters.\n");
  std::fflush(msg_stream());
  cfb_context cfb;
  wipe_guard<cfb_context> cfb_guard(cfb);
  bool protect = false;
  {
    uint8_t passkey[PASSPHRASE_KEYSIZE] = {};
    wipe_guard<uint8_t[PASSPHRASE_KEYSIZE]> key_guard(passkey);
    if (ask_passphrase(passkey, 2) == 1) {
      protect = true;
      add_known_passphrase(passkey);  // without memory the new key is merely not remembered
      cfb_init(&cfb, passkey);
      trueRandRequest(PREFIX_BITS);
    }
  }

  bool new_seed = false;
  if (seedLoad(nullptr) != 0) {
    trueRandRequest(SEED_BITS);
    new_seed = true;
  }

  say("\nNote that key generation is a lengthy process.\n");
  std::fflush(msg_stream());
  rsa_key k;
  if (int rc = rsa_make_keypair(k, bits, int(exp_bits)); rc != 0) {
    if (const char *fault = rsa_failure_message(rc)) {
      say_plain("%s", translate_msg(fault));
    }
    say("\n\aKeygen failed!\n");
    return -1;
  }
  std::fflush(stdout);
  std::fputs("\n", msg_stream());
  if (settings.verbose) {
    show_new_key(k);
  }
  std::fputc('\a', msg_stream());
  std::fflush(msg_stream());

  int r = write_both_rings(protect ? &cfb : nullptr, created, validity, counted_uid, k);
  rsa_key_wipe_secret(k);
  cfb_wipe(&cfb);
  if (r != 0) {
    rsa_key_wipe(k);
    return -1;
  }
  if (settings.autosign && certify) {
    autosign_new_key(certify, uid, counted_uid, k.n);
  }
  rsa_key_wipe(k);
  say("\aKey generation completed.\n");
  if (new_seed) {
    trueRandConsume(SEED_BITS);
    seedCreate(nullptr);
  }
  return 0;
}
