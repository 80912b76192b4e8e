// Public-key decryption: find the session-key packet meant for one of the
// user's secret keys, recover the session key and decipher the data packet.
#include <algorithm>
#include <cstring>

#include "base/settings.h"
#include "base/translate.h"
#include "crypto/mpi.h"
#include "crypto/rsa.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"
#include "keys/keymaint.h"
#include "keys/keyring.h"
#include "keys/lookup.h"
#include "message/conventional.h"
#include "message/internal.h"
#include "message/pubkey.h"
#include "packet/integers.h"

namespace {

using keyid_t = std::array<uint8_t, KEYFRAGSIZE>;

void corrupted_block() {
  say("\n\aError: RSA-decrypted block is corrupted.\n"
      "This may be caused either by corrupted data or by using the wrong RSA key.\n");
}

void not_a_cipher_file(const char *infile) {
  say("\n\a'%s' is not a cipher file.\n", shown_file_name(infile));
}

// The session key as recovered: the decrypted block and its length.
struct recovered_block {
  uint8_t bytes[MAX_BYTE_PRECISION];
  int length;
};

// list_recipients prints the user ID (or the key ID) of every recipient,
// the last packet's first.
void list_recipients(const std::vector<keyid_t> &ids, bool found) {
  setkrent(nullptr);
  build_user_lookup();
  if (found) {
    say_plain("\nRecipients:\n");
  } else {
    say("\nThis message can only be read by:\n");
  }
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    if (const char *name = lookup_user_name(it->data())) {
      say_plain("  %s\n", name);
    } else {
      say("  keyID: %s\n", keyid_string(it->data()).c_str());
    }
  }
  close_user_lookup();
}

// open_session_key decrypts the encrypted integer c with the secret key into
// *out. Returns 0, or the negative result after its message.
int open_session_key(const unit *c, const found_key &key, recovered_block *out) {
  if (mpi_compare(c, key.key.n) >= 0) {
    // No integer of the modulus' size or more is ever written for this key.
    corrupted_block();
    return RSA_BAD_BLOCK;
  }
  if (!settings.quiet) {
    say("Just a moment...");
    say_flush();
  }
  const int r = rsa_private_decrypt(out->bytes, c, key.key);
  if (r < 0) {
    if (r == RSA_BAD_BLOCK) {
      corrupted_block();
    } else if (const char *why = rsa_failure_message(r)) {
      say_plain("%s", translate_msg(why));
    } else {
      say_plain("\a\nUnexpected error %d decrypting\n", r);
    }
    return r;
  }
  out->length = r;
  if (!settings.quiet) {
    say_plain(".");
  }
  return 0;
}

}  // namespace

int decryptfile(const char *infile, const char *outfile) {
  trace("decryptfile: infile = %s, outfile = %s\n", infile, outfile);
  file_ptr in(std::fopen(infile, "rb"));
  if (!in) {
    say("\n\aCan't open ciphertext file '%s'\n", shown_file_name(infile));
    return -1;
  }
  mpi_set_precision(MAX_UNIT_PRECISION);
  FILE *f = in.get();
  int ctb = std::fgetc(f);
  if (ctb == EOF || !(ctb & CTB_DESIGNATOR)) {
    not_a_cipher_file(infile);
    return -1;
  }

  std::vector<keyid_t> ids;    // every packet's key ID, in file order
  std::vector<keyid_t> tried;  // key IDs whose secret key could not be used
  recovered_block block;
  wipe_guard<recovered_block> block_guard(block);
  unit c[MAX_UNIT_PRECISION];
  wipe_guard<unit[MAX_UNIT_PRECISION]> c_guard(c);
  bool found = false;
  int64_t data_start = -1;
  while (ctb_is_type(uint8_t(ctb), CTB_PK_ENCRYPTED)) {
    if (ids.size() >= size_t(MAX_SESSION_KEY_PACKETS)) {
      say("\n\a'%s' has more than %d session key packets.\n", shown_file_name(infile),
          MAX_SESSION_KEY_PACKETS);
      return -1;
    }
    // The length field is read over: the body is taken field by field.
    uint8_t head[1 + KEYFRAGSIZE + 1];
    if (read_packet_length(uint8_t(ctb), f) == -2 ||
        std::fread(head, 1, sizeof head, f) != sizeof head) {
      not_a_cipher_file(infile);
      return -1;
    }
    if (check_packet_version(head[0]) != 0 || check_format_byte(head[9], PK_ALGORITHM_RSA) != 0) {
      return -1;
    }
    keyid_t id;
    std::memcpy(id.data(), head + 1, KEYFRAGSIZE);
    ids.push_back(id);

    mpi_set_precision(MAX_UNIT_PRECISION);
    found_key key;
    bool use_key = false;
    if (!found && std::find(tried.begin(), tried.end(), id) == tried.end()) {
      const int flags = settings.quiet ? LOOKUP_QUIET : LOOKUP_QUIET | LOOKUP_SHOW;
      if (find_secret_key(flags, nullptr, id.data(), nullptr, true, &key) == 0) {
        const int use = check_user_id_options(key.user_id, nullptr, &key.created, &key.validity);
        if (use == -3 || use == -2) {
          if (!settings.quiet) {
            say("Key ID %s is not valid.\n", modulus_keyid_string(key.key.n));
          }
        } else {
          if (use == 2 && !settings.quiet) {
            say("\a Key ID %s is SIGN only. (protest against decryption)\n",
                modulus_keyid_string(key.key.n));
          }
          use_key = true;
        }
      }
      if (!use_key) {
        tried.push_back(id);
      }
    }
    if (use_key) {
      // The integer is read at the key's own size: a longer one fails here.
      const int units = (mpi_bits(key.key.n) + UNITSIZE - 1) / UNITSIZE;
      mpi_set_precision(units);
      if (read_mpi(c, f, false, nullptr) < 0) {
        mpi_set_precision(MAX_UNIT_PRECISION);
        corrupted_block();
        return RSA_BAD_BLOCK;
      }
      const int r = open_session_key(c, key, &block);
      mpi_wipe(c);
      mpi_set_precision(MAX_UNIT_PRECISION);
      if (r < 0) {
        return r;
      }
      found = true;
    } else {
      mpi_set_precision(MAX_UNIT_PRECISION);
      if (read_mpi(c, f, false, nullptr) < 0) {
        not_a_cipher_file(infile);
        return -1;
      }
      mpi_wipe(c);
    }
    data_start = ftello(f);
    ctb = std::fgetc(f);
    if (ctb == EOF || !(ctb & CTB_DESIGNATOR)) {
      not_a_cipher_file(infile);
      return -1;
    }
  }

  if (!found || settings.verbose) {
    list_recipients(ids, found);
  }
  ids.clear();
  if (!found) {
    say("\n\aYou do not have the secret key needed to decrypt this file.\n");
    return -1;
  }
  // Only the exact block this system writes is taken: algorithm byte, key
  // and checksum. Anything else would make the key of bytes never written.
  if (block.length != int(SESSION_BLOCK_SIZE)) {
    corrupted_block();
    return -1;
  }
  if (check_format_byte(block.bytes[0], SESSION_CIPHER_IDEA) != 0) {
    return -1;
  }
  const uint8_t *key16 = block.bytes + 1;
  if (fetch_be16(block.bytes + 17) != uint16_t(byte_checksum(key16, 16))) {
    corrupted_block();
    return -1;
  }
  session_key rec;
  wipe_guard<session_key> rec_guard(rec);
  std::memcpy(rec.bytes, key16, 16);
  block.length = 0;
  secure_wipe(block.bytes, sizeof block.bytes);

  if (fseeko(f, data_start, SEEK_SET) != 0) {
    not_a_cipher_file(infile);
    return -1;
  }
  ctb = std::fgetc(f);
  if (ctb == EOF || (ctb & CTB_TYPE_MASK_DESIG) != 0xA4) {
    say_plain("\a\nBad or missing CTB_CKE byte.\n");
    return -1;
  }
  file_ptr out(std::fopen(outfile, "wb"));
  if (!out) {
    say("\n\aCan't create plaintext file '%s'\n", outfile);
    return -1;
  }
  const int64_t length = read_packet_length(uint8_t(ctb), f);
  // A length field cut short leaves nothing to decipher.
  const int result = length == -2 ? -3 : cke_stream(&rec, true, f, out.get(), length);
  secure_wipe(&rec, sizeof rec);
  if (result < 0) {
    say("\n\aError: Decrypted plaintext is corrupted.\n");
  } else if (!settings.quiet) {
    say_plain(".");
  }
  if (msg_close_output(out) < 0) {
    return -1;
  }
  in.reset();
  return result < 0 ? result : 1;
}
