// Key generation and the key-file writers used by keyring updates.
#include "keys/keygen.h"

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

// Puts the key file in front of keyring, or makes it the keyring when there
// is none yet. The scratch key file is gone afterwards. Returns 0 or -1.
int put_in_front(const char *key_file, const std::string &keyring, const char *failure_msg) {
  if (file_exists(keyring.c_str())) {
    int r = insert_key_file(key_file, keyring.c_str(), 0, 0, -1);
    if (r != 0) {
      say_plain("%s", translate_msg(failure_msg));
    }
    rmtemp(key_file);
    return r;
  }
  if (!savetemp(key_file, keyring.c_str())) {
    rmtemp(key_file);
    return -1;
  }
  return 0;
}

// Writes the key (secret when secret is set) into a new wiping scratch file
// and puts it in front of its keyring. Returns 0 or -1.
int write_to_ring(bool secret, cfb_context *cfb, uint32_t created, uint16_t validity,
                  const char *counted_uid, const rsa_key &k) {
  const char *scratch = tempfile(TMP_WIPE | TMP_TMPDIR);
  if (!scratch) {
    return -1;
  }
  char name[SCRATCH_NAME_SIZE];
  std::snprintf(name, sizeof name, "%s", scratch);
  int r = make_key_file(name, secret ? cfb : nullptr, created, validity, counted_uid, k, secret);
  if (r != 0) {
    rmtemp(name);
    return -1;
  }
  if (secret) {
    return put_in_front(name, settings.secring, "\n\aUnable to update secret key ring.\n");
  }
  return put_in_front(name, settings.pubring, "\n\aUnable to update public key ring.\n");
}

// Certifies the new key (first key of the public keyring) with the user's
// signing key: the user ID with its first "ENCR" read as "SIGN".
void autosign_new_key(keygen_certify_fn certify, const char *uid_text, const unit *n) {
  std::string ring = settings.pubring;
  found_key found;
  if (getpublickey(LOOKUP_QUIET, ring, nullptr, uid_text, &found) != 0) {
    return;
  }
  std::string signer = uid_text;
  size_t at = signer.find("ENCR");
  if (at != std::string::npos) {
    signer.replace(at, 4, "SIGN");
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
  if (std::fclose(f.release()) != 0 || !ok) {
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

int insert_key_file(const char *key_file, const char *keyring, int64_t pos, int64_t drop_len,
                    int64_t insert_len) {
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
  char name[SCRATCH_NAME_SIZE];
  std::snprintf(name, sizeof name, "%s", scratch);
  file_ptr out = file_open(name, "wb");
  bool ok = bool(out);
  if (ok) {
    ok = copy_bytes(ring.get(), out.get(), pos) == 0 &&
         copy_bytes(keys.get(), out.get(), insert_len < 0 ? -1 : insert_len) == 0 &&
         fseeko(ring.get(), pos + drop_len, SEEK_SET) == 0 &&
         copy_bytes(ring.get(), out.get(), -1) == 0;
    if (check_write_error(out.get()) != 0) {
      ok = false;
    }
    if (std::fclose(out.release()) != 0) {
      ok = false;
    }
  }
  ring.reset();
  keys.reset();
  if (!ok || replace_with_backup(name, keyring) != 0) {
    rmtemp(name);
    return -1;
  }
  return 0;
}

int dokeygen(const char *size_text, const char *exp_text, const char *user_id,
             keygen_certify_fn certify, const int *numbers) {
  (void)numbers;  // accepted on the command line; they do not shape the key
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

  int r = write_to_ring(true, protect ? &cfb : nullptr, created, validity, counted_uid, k);
  rsa_key_wipe_secret(k);
  cfb_wipe(&cfb);
  if (r != 0) {
    return -1;
  }
  const bool public_updated = write_to_ring(false, nullptr, created, validity, counted_uid, k) == 0;

  if (public_updated && settings.autosign && certify) {
    autosign_new_key(certify, uid, k.n);
  }
  rsa_key_wipe(k);
  if (!public_updated) {
    return -1;
  }
  say("\aKey generation completed.\n");
  if (new_seed) {
    trueRandConsume(SEED_BITS);
    seedCreate(nullptr);
  }
  return 0;
}
