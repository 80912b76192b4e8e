// Document signature checking.
#include "message/sigcheck.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/translate.h"
#include "crypto/md5.h"
#include "crypto/mpi.h"
#include "crypto/rsa.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"
#include "keys/keyring.h"
#include "keys/lookup.h"
#include "message/internal.h"
#include "message/literal.h"
#include "message/signature.h"
#include "message/validity.h"
#include "packet/integers.h"
#include "packet/packet.h"
#include "ui/charset.h"
#include "ui/tty.h"

namespace {

// Body offsets of a document signature with 5 bytes of hashed material.
constexpr size_t OFF_VERSION = 0;
constexpr size_t OFF_MATERIAL_LEN = 1;
constexpr size_t OFF_CLASS = 2;
constexpr size_t OFF_TIMESTAMP = 3;
constexpr size_t OFF_KEYID = 7;
constexpr size_t OFF_PK_ALG = 15;
constexpr size_t OFF_MD_ALG = 16;
constexpr size_t OFF_CHECK = 17;
constexpr size_t OFF_SIGNATURE = 19;
constexpr int TYPED_NAME_MAX = 59;  // longest text file name typed at the prompt

const char CORRUPTED_BLOCK_MSG[] =
    "\n\aError: RSA-decrypted block is corrupted.\n"
    "This may be caused either by corrupted data or by using the wrong RSA key.\n";

// The signature packet as read, and where its signed data lies.
struct signature_read {
  uint8_t packet[3 + SIGNATURE_BODY_MAX];  // CTB, length field, body
  size_t packet_len = 0;
  const uint8_t *body = nullptr;
  uint8_t sig_class = 0;
  uint32_t timestamp = 0;
  uint8_t keyid[KEYFRAGSIZE] = {};
  unit sig[MAX_UNIT_PRECISION] = {};
  char mode = 'b';
  int64_t data_start = 0;
  int64_t data_len = -1;  // -1: to the end of the file
  bool literal = false;   // the data is a literal packet's
  bool detached = false;  // nothing followed the signature
  std::string text;       // the text file of a detached signature
  ~signature_read() {
    secure_wipe(packet, sizeof packet);
    mpi_wipe(sig);
  }
};

// Outcome of parsing: go on, badly formed (step to the common messages), or
// failed after a message of its own.
enum parse_result { PARSE_OK, PARSE_BAD, PARSE_FAILED };

parse_result read_signature_packet(FILE *f, signature_read *s) {
  const int ctb = std::fgetc(f);
  if (ctb == EOF || (ctb & CTB_TYPE_MASK_DESIG) != 0x88) {
    return PARSE_BAD;
  }
  const int64_t len = read_packet_length(uint8_t(ctb), f);
  // Only the two-byte length form lets the integer end 3 + length bytes
  // after the CTB.
  if (len < 0 || len > SIGNATURE_BODY_MAX || ctb != CTB_SIGNATURE_BYTE) {
    return PARSE_BAD;
  }
  s->packet[0] = uint8_t(ctb);
  store_be16(s->packet + 1, uint16_t(len));
  s->body = s->packet + 3;
  if (std::fread(s->packet + 3, 1, size_t(len), f) != size_t(len)) {
    return PARSE_BAD;
  }
  s->packet_len = 3 + size_t(len);
  const uint8_t *b = s->body;
  if (len < int64_t(OFF_CLASS) + 1) {
    return PARSE_BAD;
  }
  if (check_packet_version(b[OFF_VERSION]) != 0) {
    return PARSE_FAILED;
  }
  s->sig_class = b[OFF_CLASS];
  if (s->sig_class > SIG_TEXT_DOCUMENT) {
    say_plain("%s", translate_msg(UNSUPPORTED_FORMAT_MSG));
    return PARSE_FAILED;
  }
  // Only the class byte and the timestamp are hashed material. Other
  // lengths would hash bytes that are not the fields in front of the key ID
  // (or none of them), which lets data be moved between the signed text and
  // the packet.
  if (b[OFF_MATERIAL_LEN] != SIG_HASHED_LENGTH || len < int64_t(OFF_SIGNATURE) + 2) {
    return PARSE_BAD;
  }
  s->timestamp = fetch_be32(b + OFF_TIMESTAMP);
  std::memcpy(s->keyid, b + OFF_KEYID, KEYFRAGSIZE);
  if (check_format_byte(b[OFF_PK_ALG], 1) != 0 || check_format_byte(b[OFF_MD_ALG], 1) != 0) {
    return PARSE_FAILED;
  }
  const size_t bits = fetch_be16(b + OFF_SIGNATURE);
  if (OFF_SIGNATURE + 2 + (bits + 7) / 8 != size_t(len)) {
    return PARSE_BAD;
  }
  return PARSE_OK;
}

// read_following_data looks at what follows the signature packet and sets
// the data's mode, start and length. Returns PARSE_OK, PARSE_BAD or
// PARSE_FAILED (after its message).
parse_result read_following_data(FILE *f, signature_read *s, char *out_name) {
  s->data_start = ftello(f);
  const int c = std::fgetc(f);
  if (c == EOF) {
    s->detached = true;
    return PARSE_OK;
  }
  const uint8_t ctb = uint8_t(c);
  if (!ctb_is_type(ctb, CTB_LITERAL) && !ctb_is_type(ctb, CTB_LITERAL10)) {
    s->mode = 'b';
    s->data_len = -1;
    return PARSE_OK;
  }
  s->literal = true;
  const int64_t len = read_packet_length(ctb, f);
  if (len == -2) {
    return PARSE_BAD;
  }
  const int mode = std::fgetc(f);
  if (mode != 'b' && mode != 'l' && mode != 't') {
    say_plain("\n\aError: Illegal mode byte %02x in literal packet.\n", mode == EOF ? 0 : mode);
    say_plain("%s", translate_msg(UNSUPPORTED_FORMAT_MSG));
    return PARSE_FAILED;
  }
  s->mode = char(mode);
  if (settings.verbose) {
    say("File type: '%c'\n", s->mode);
  }
  const int name_len = std::fgetc(f);
  char name[LITERAL_NAME_SIZE] = {};
  if (name_len == EOF || std::fread(name, 1, size_t(name_len), f) != size_t(name_len)) {
    return PARSE_BAD;
  }
  if (name[0] != '\0') {
    if (settings.verbose) {
      say("Original plaintext file name was: '%s'\n", name);
    }
    if (out_name) {
      std::memcpy(out_name, name, LITERAL_NAME_SIZE);
    }
  }
  if (s->mode == 'l') {
    char local[5] = {};
    if (std::fread(local, 1, 4, f) != 4) {
      return PARSE_BAD;
    }
    say_plain("\n\aUnrecognised local binary type %s\n", local);
    return PARSE_FAILED;
  }
  if (len >= 0) {
    s->data_len = ctb_is_type(ctb, CTB_LITERAL) ? len - (name_len + 6) : len;
    if (s->data_len < 0) {
      return PARSE_BAD;
    }
  }
  uint8_t timestamp[4];
  if (std::fread(timestamp, 1, 4, f) != 4) {
    return PARSE_BAD;
  }
  s->data_start = ftello(f);
  return PARSE_OK;
}

// find_detached_text settles the text file of a detached signature. Returns
// 0, or -1 when there is none.
int find_detached_text(const char *outfile, const sigcheck_options *opt, signature_read *s) {
  // The guess comes from the whole name the output is based on, not from a
  // scratch name whose stem may have been cut short.
  const char *base = scratch_origin(outfile);
  std::vector<char> guess(base, base + std::strlen(base) + 1);
  drop_extension(guess.data());
  if (opt && opt->text_file && file_exists(opt->text_file)) {
    s->text = opt->text_file;
  } else if (file_exists(guess.data())) {
    s->text = guess.data();
  }
  if (!s->text.empty()) {
    say("\nText is assumed to be in file '%s'.\n", s->text.c_str());
    return 0;
  }
  if (settings.batchmode) {
    return -1;
  }
  say("\nPlease enter filename of material that signature applies to: ");
  say_flush();
  char typed[TYPED_NAME_MAX + 1] = {};
  read_typed_line(typed, TYPED_NAME_MAX, true);
  if (typed[0] == '\0') {
    return -1;
  }
  s->text = typed;
  return 0;
}

// digest_of computes the MD5 of count bytes of f from start, then the
// hashed material. Returns 0 or -1.
int digest_of(FILE *f, int64_t start, int64_t count, const signature_read &s, uint8_t *out) {
  if (fseeko(f, start, SEEK_SET) != 0) {
    return -1;
  }
  md5_context ctx;
  wipe_guard<md5_context> guard(ctx);
  md5_of_stream(&ctx, f, count);
  md5_add_final(&ctx, s.body + OFF_CLASS, SIG_HASHED_LENGTH, out);
  return 0;
}

// canonical_digest hashes the canonical text form of the text file. Returns
// 0 or -1.
int canonical_digest(const signature_read &s, uint8_t *out) {
  const char *copy = tempfile(TMP_WIPE | TMP_TMPDIR);
  if (!copy) {
    return -1;
  }
  copy_options to_internal;
  to_internal.convert = to_internal_char;
  int r = copy_file_to_canonical(s.text.c_str(), copy, to_internal);
  if (r == 0) {
    file_ptr f = file_open(copy, "rb");
    r = f ? digest_of(f.get(), 0, -1, s, out) : -1;
  }
  rmtemp(copy);
  return r;
}

void print_signature_line(const signature_read &s, const found_key &signer) {
  uint8_t keyid[KEYFRAGSIZE];
  keyid_from_modulus(keyid, signer.key.n);
  say("Signature made %s using %d-bit key, key ID %s\n", format_date_time(s.timestamp).c_str(),
      mpi_bits(signer.key.n), keyid_string(keyid).c_str());
}

enum verify_result { VERIFY_GOOD, VERIFY_BAD, VERIFY_UNCHECKED, VERIFY_RETRY };

// verify compares the signed digest with the data's. Prints the messages of
// a signature that cannot be checked or is bad.
verify_result verify(FILE *f, const signature_read &s, const found_key &signer,
                     const sigcheck_options *opt) {
  uint8_t signed_digest[MAX_BYTE_PRECISION] = {};
  wipe_guard guard(signed_digest);
  const int r = rsa_public_decrypt(signed_digest, s.sig, signer.key);
  if (!settings.quiet) {
    say_plain(".");
  }
  if (r == RSA_BAD_PREFIX || (r > 0 && r != MD5_DIGEST_SIZE)) {
    say("\a\nUnrecognized message digest algorithm.\nThis may require a newer version of ZAX.\n"
        "Can't check signature integrity.\n");
    return VERIFY_UNCHECKED;
  }
  // A block without digest bytes (r == 0) has nothing to compare.
  if (r != MD5_DIGEST_SIZE || !const_time_eq(signed_digest, s.body + OFF_CHECK, 2)) {
    say_plain("%s", translate_msg(CORRUPTED_BLOCK_MSG));
    return VERIFY_UNCHECKED;
  }
  uint8_t digest[MD5_DIGEST_SIZE];
  wipe_guard digest_guard(digest);
  if (digest_of(f, s.data_start, s.data_len, s, digest) == 0 &&
      const_time_eq(digest, signed_digest, MD5_DIGEST_SIZE)) {
    return VERIFY_GOOD;
  }
  if (s.detached && s.sig_class == SIG_TEXT_DOCUMENT && is_text_file(s.text.c_str())) {
    trace("signature checking failed, trying in canonical mode\n");
    if (canonical_digest(s, digest) == 0 && const_time_eq(digest, signed_digest, MD5_DIGEST_SIZE)) {
      return VERIFY_GOOD;
    }
  }
  if (opt && opt->charset_retry == 1) {
    return VERIFY_RETRY;
  }
  return VERIFY_BAD;
}

// write_signed_data writes the data that came with the signature to outfile.
// Returns 0 or -1.
int write_signed_data(FILE *f, const signature_read &s, const char *outfile) {
  file_ptr out = file_open(outfile, "wb");
  if (!out) {
    say("\n\aCan't create plaintext file '%s'\n", outfile);
    return -1;
  }
  int r = fseeko(f, s.data_start, SEEK_SET) == 0 ? 0 : -1;
  if (r == 0) {
    if (s.mode == 't') {
      copy_options to_external;
      to_external.convert = to_external_char;
      r = copy_from_canonical(f, out.get(), s.data_len, to_external);
    } else {
      r = copy_bytes(f, out.get(), s.data_len);
    }
  }
  if (msg_close_output(out) != 0) {
    r = -1;
  }
  return r;
}

// write_split_signature writes the signature packet alone to outfile with
// ".sig" forced. Returns 0 or -1.
int write_split_signature(const signature_read &s, const char *outfile) {
  char name[SCRATCH_NAME_SIZE] = {};
  std::snprintf(name, sizeof name, "%s", outfile);
  if (force_extension(name, sizeof name, SIG_EXTENSION) < 0) {
    return -1;
  }
  if (file_exists(name) && !settings.force) {
    say("\n\aSignature file '%s' already exists.  Overwrite (y/N)? ", name);
    say_flush();
    if (!ask_yes_no('n')) {
      return -1;
    }
  }
  file_ptr out = file_open(name, "wb");
  if (!out) {
    say("\n\aCan't create signature file '%s'\n", name);
    return -1;
  }
  bool ok = std::fwrite(s.packet, 1, s.packet_len, out.get()) == s.packet_len;
  if (msg_close_output(out) != 0 || !ok) {
    return -1;
  }
  if (!settings.quiet) {
    say("\nWriting signature certificate to '%s'\n", name);
  }
  return 0;
}

int badly_formed(const char *infile) {
  say("\n\aError: Badly-formed or corrupted signature certificate.\n");
  say("File \"%s\" does not have a properly-formed signature.\n", infile);
  return -1;
}

}  // namespace

int check_signaturefile(const char *infile, const char *outfile, char *out_name,
                        sigcheck_options *opt) {
  mpi_set_precision(MAX_UNIT_PRECISION);
  std::string keyring = settings.pubring;
  trace("check_signaturefile: infile = '%s', outfile = '%s'\n", infile, outfile);
  if (out_name) {
    out_name[0] = '\0';
  }
  file_ptr in = file_open(infile, "rb");
  if (!in) {
    say("\n\aCan't open ciphertext file '%s'\n", shown_file_name(infile));
    return -1;
  }
  signature_read s;
  parse_result p = read_signature_packet(in.get(), &s);
  if (p != PARSE_OK) {
    return p == PARSE_BAD ? badly_formed(infile) : -1;
  }

  found_key signer;
  const bool have_key = getpublickey(0, keyring, s.keyid, nullptr, &signer) == 0;
  if (!have_key) {
    mpi_set_precision(MAX_UNIT_PRECISION);
  }
  if (mpi_from_external(s.sig, s.body + OFF_SIGNATURE) < 0) {
    return badly_formed(infile);
  }

  p = read_following_data(in.get(), &s, out_name);
  if (p != PARSE_OK) {
    return p == PARSE_BAD ? badly_formed(infile) : -1;
  }
  file_ptr text;
  FILE *data = in.get();
  if (s.detached) {
    if (out_name) {
      std::snprintf(out_name, LITERAL_NAME_SIZE, "/dev/null");
    }
    in.reset();
    say("\nFile '%s' has signature, but with no text.", shown_file_name(infile));
    if (find_detached_text(outfile, opt, &s) < 0) {
      return -1;
    }
    text = file_open(s.text.c_str(), "rb");
    if (!text) {
      say("\n\aCan't open file '%s'\n", s.text.c_str());
      return -1;
    }
    data = text.get();
    s.data_start = 0;
    s.data_len = -1;
  }

  char user_id[USER_ID_BUF_SIZE] = {};
  if (have_key) {
    std::memcpy(user_id, signer.user_id, sizeof user_id);
    from_counted_string(user_id);
  }
  const verify_result v = have_key ? verify(data, s, signer, opt) : VERIFY_UNCHECKED;
  if (!have_key) {
    say("\nWARNING: Can't find the right public key-- can't check signature integrity.\n");
  }
  switch (v) {
    case VERIFY_RETRY:
      opt->charset_retry = 2;
      return -1;
    case VERIFY_BAD:
      run_state.bad_signature_seen = true;
      say_plain("\a\n");
      say("WARNING: Bad signature, doesn't match file contents!");
      say_plain("\a\n");
      say("\nBad signature from user \"%s\".\n", user_id);
      print_signature_line(s, signer);
      if (run_state.display_only && !settings.batchmode) {
        say("\nPress ENTER to continue...");
        say_flush();
        ask_yes_no('n');
      }
      check_key_validity(keyring.c_str(), signer.keypos, user_id, true);
      break;
    case VERIFY_GOOD: {
      uint8_t keyid[KEYFRAGSIZE];
      keyid_from_modulus(keyid, signer.key.n);
      const std::string printed = keyid_string(keyid);
      switch (
          check_user_id_options(signer.user_id, &s.timestamp, &signer.created, &signer.validity)) {
        case 0:
        case 2:
          break;
        case 1:
          say("Signature was made using the ENCR key ID %s.\n", printed.c_str());
          return badly_formed(infile);
        case -3:
          say("Signature was made after the key ID %s was expired.\n", printed.c_str());
          return badly_formed(infile);
        case -2:
          say("Signature was made before the key ID %s was valid.\n", printed.c_str());
          return badly_formed(infile);
        default:
          say("Something goes wrong, may be an unlucky User ID?\n");
          return badly_formed(infile);
      }
      run_state.good_signature_seen = true;
      say("\nGood signature from user \"%s\".\n", user_id);
      print_signature_line(s, signer);
      if (check_key_validity(keyring.c_str(), signer.keypos, user_id, true) == 1) {
        run_state.bad_signature_seen = true;  // by a revoked key
      }
      break;
    }
    case VERIFY_UNCHECKED:
      break;
  }

  if (s.detached) {
    if (!settings.quiet) {
      say("\nSignature and text are separate.  No output file produced. ");
    }
    return 0;
  }
  if (write_signed_data(data, s, outfile) < 0) {
    return -1;
  }
  if (opt && opt->split && write_split_signature(s, outfile) < 0) {
    return -1;
  }
  return s.literal ? 0 : 1;
}
