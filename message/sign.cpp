// Document signing: the signature packet in front of the signed data.
#include <cstdio>
#include <cstring>

#include "base/settings.h"
#include "crypto/mpi.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"
#include "keys/keyring.h"
#include "keys/lookup.h"
#include "message/internal.h"
#include "message/signature.h"
#include "packet/integers.h"
#include "packet/packet.h"

namespace {

// Rounds of the ENCR-to-SIGN substitution before the search gives up; each
// round needs a differently named key, so a few are plenty.
constexpr int MAX_KEY_ROUNDS = 8;

// find_signing_key unlocks the secret key selected by search (changed in
// place when an ENCR key sends the search on to its SIGN key). Returns 0 or
// -1.
int find_signing_key(char *search, found_key *out) {
  // A round either returns or rewrites search for the next one, so the bound stops a chain of user
  // IDs that keeps leading to further ENCR keys.
  for (int round = 0; round < MAX_KEY_ROUNDS; round++) {
    if (find_secret_key(0, nullptr, nullptr, search, true, out) != 0) {
      return -1;
    }
    uint8_t keyid[KEYFRAGSIZE];
    keyid_from_modulus(keyid, out->key.n);
    std::string ring = settings.pubring;
    found_key pub;
    // The secret key alone doesn't settle the choice: its public counterpart, found by key ID,
    // supplies the user ID, creation time and validity tested below, so signing fails when that
    // lookup does.
    if (getpublickey(LOOKUP_CHECK_REVOKED, ring, keyid, nullptr, &pub) != 0) {
      return -1;
    }
    switch (check_user_id_options(pub.user_id, nullptr, &pub.created, &pub.validity)) {
      case 0:
      case 2:
        return 0;
      case 1: {
        say("This key is an ENCRyption only key.\n");
        from_counted_string(pub.user_id);
        // The full public user ID replaces the caller's search text, so the next round looks for
        // "Ann SIGN" after finding "Ann ENCR", even if the caller typed only "Ann".
        std::snprintf(search, USER_ID_BUF_SIZE, "%s", pub.user_id);
        char *encr = std::strstr(search, "ENCR");
        if (!encr) {
          return -1;
        }
        say("Try to obtain the corresponding SIGN key.\n");
        // Both words have four letters, so overwriting in place keeps the rest of the user ID and
        // its terminator.
        std::memcpy(encr, "SIGN", 4);
        // The unlocked secret key must not linger in out while the next round searches.
        rsa_key_wipe(out->key);
        break;
      }
      default:
        return -1;
    }
  }
  return -1;
}

// write_literal_header writes the header of a literal packet holding size
// data bytes. Returns 0 or -1.
int write_literal_header(FILE *out, int64_t size, char mode, const char *name, const char *infile) {
  // The length field for the name is one byte, so longer names are cut to 255 bytes; a null name
  // counts as empty.
  const size_t name_len = name ? std::strlen(name) > 255 ? 255 : std::strlen(name) : 0;
  // The 6 covers the mode byte, the name length byte and four timestamp bytes: 100 data bytes
  // named "a.txt" give 100 + 5 + 6 = 111.
  const uint64_t length = uint64_t(size) + name_len + 6;
  if (size < 0 || length > 0xFFFFFFFFull) {
    report_packet_too_large(infile);
    return -1;
  }
  const uint8_t head[2] = {uint8_t(mode), uint8_t(name_len)};
  static const uint8_t zero_time[4] = {0, 0, 0, 0};
  if (write_ctb_length(out, CTB_LITERAL, uint32_t(length), false) < 0 ||
      std::fwrite(head, 1, 2, out) != 2 || std::fwrite(name, 1, name_len, out) != name_len ||
      std::fwrite(zero_time, 1, 4, out) != 4) {
    return -1;
  }
  return 0;
}

}  // namespace

int signfile(bool packets, bool sig_only, const char *signer, const char *infile,
             const char *outfile, char mode, const char *literal_name) {
  mpi_set_precision(MAX_UNIT_PRECISION);
  trace("signfile: infile = '%s', outfile = '%s', mode = '%c', literalfile = '%s'\n", infile,
        outfile, mode, literal_name ? literal_name : "");
  md5_context ctx;
  wipe_guard<md5_context> ctx_guard(ctx);
  if (md5_of_file(&ctx, infile) < 0) {
    return -1;
  }
  // A writable copy is needed because find_signing_key may rewrite the search text.
  char search[USER_ID_BUF_SIZE] = {};
  std::snprintf(search, sizeof search, "%s", signer ? signer : "");
  found_key key;
  if (find_signing_key(search, &key) != 0) {
    return -1;
  }
  secret_buf sig(SIGNATURE_PACKET_MAX);
  const uint8_t sig_class = mode == 't' ? SIG_TEXT_DOCUMENT : SIG_BINARY_DOCUMENT;
  const int siglen = make_signature_packet(sig.data(), &ctx, sig_class, key.key);
  // Wiping comes before the siglen test so that a failed signing also clears the secret key.
  rsa_key_wipe(key.key);
  if (siglen < 0) {
    return -1;
  }

  // This is a second pass over infile, since the signature precedes the data it covers; the
  // contents must still match what was hashed above.
  file_ptr in = file_open(infile, "rb");
  if (!in) {
    say("\n\aCan't open plaintext file '%s'\n", infile);
    return -1;
  }
  file_ptr out = file_open(outfile, "wb");
  if (!out) {
    say("\n\aCan't create signature file '%s'\n", outfile);
    return -1;
  }
  bool ok = std::fwrite(sig.data(), 1, size_t(siglen), out.get()) == size_t(siglen);
  if (ok && !sig_only) {
    if (!packets) {
      // Nothing has been read from in yet, so the remaining size is the whole file.
      ok = write_literal_header(out.get(), stream_remaining(in.get()), mode, literal_name,
                                infile) == 0;
    }
    ok = ok && copy_bytes(in.get(), out.get(), -1) == 0;
  }
  in.reset();
  // Buffered output can fail as late as the close, so its result counts towards success too.
  if (msg_close_output(out) != 0) {
    ok = false;
  }
  return ok ? 0 : -1;
}
