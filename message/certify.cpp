// Key certification: making a certification and inserting it into a
// public keyring.
#include "message/certify.h"

#include <cstdio>
#include <cstring>

#include "base/say.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/md5.h"
#include "crypto/mpi.h"
#include "crypto/passphrase.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"
#include "keys/keyring.h"
#include "keys/lookup.h"
#include "message/signature.h"
#include "packet/packet.h"
#include "ui/tty.h"

namespace {

// Where a certification of the user ID at uidpos goes, and whether the
// signer has already signed or revoked there. Returns 0 with *out_insert
// set; -1 after the already-signed message; another negative code when the
// keyring is damaged.
int find_insertion_point(FILE *f, int64_t uidpos, int uidlen, const uint8_t *signer_keyid,
                         const char *signer_search, int64_t *out_insert) {
  if (fseeko(f, uidpos + uidlen, SEEK_SET) != 0) {
    return -1;
  }
  uint8_t trust = 0;
  int r = read_trust_packet(f, &trust);
  if (r != 0 && r != KR_NO_TRUST && r != KR_EOF) {
    return r;
  }
  if (r == KR_EOF) {
    fseeko(f, uidpos + uidlen, SEEK_SET);
  }
  *out_insert = ftello(f);
  keyring_record rec;
  for (;;) {
    r = read_keyring_packet(f, {READ_SIGNATURE | READ_TRUST}, &rec);
    if (r == KR_EOF) {
      return 0;
    }
    const uint8_t ctb = rec.ctb;
    if (is_key_ctb(ctb) || ctb == CTB_USER_ID_BYTE) {
      return 0;  // the user ID's signatures end here, whatever the next key holds
    }
    if (r == KR_UNSUPPORTED) {
      continue;  // a signature of an unknown version is nobody's certification here
    }
    if (r < 0) {
      return r;
    }
    if (is_signature_ctb(ctb) && std::memcmp(rec.signer_keyid, signer_keyid, KEYFRAGSIZE) == 0) {
      std::fprintf(msg_stream(),
                   translate_msg(rec.sig_class == SIG_CERT_REVOCATION
                                     ? "\n\aKey cert is already revoked by user '%s'.\n"
                                     : "\n\aKey is already signed by user '%s'.\n"),
                   signer_search);
      return -1;
    }
  }
}

// Asks the two questions of an interactive certification. Returns the class,
// or -1 when the user does not confirm.
int ask_certification_class() {
  say("\n\nREAD CAREFULLY:  Based on your own direct first-hand knowledge, are\n"
      "you absolutely certain that you are prepared to solemnly certify that\n"
      "the above public key actually belongs to the user specified by the\n"
      "above user ID (y/N)? ");
  std::fflush(msg_stream());
  if (!ask_yes_no('n')) {
    return -1;
  }
  say("\n\nREAD CAREFULLY:  How did you prove the users real identity ?\n"
      "\t0) What? I do not understand this question.\n"
      "\t1) No attempt made at all to identify the user with a real name.\n"
      "\t2) Some casual attempt made to identify user with his name.\n"
      "\t3) Heavy-duty identification efforts, photo ID, direct contact...\n");
  std::fflush(msg_stream());
  char answer[3] = "";
  read_typed_line(answer, 2, true);
  return certification_class_for_answer(answer);
}

// Writes the new keyring: the old one up to insert, the signature packet and
// its trust packet, then the rest. Returns 0 once the keyring was replaced.
int write_certified_ring(FILE *in, const char *keyring, int64_t insert, const uint8_t *sig,
                         int siglen) {
  const char *scratch = tempfile(TMP_TMPDIR);
  file_ptr out = scratch ? file_open(scratch, "wb") : file_ptr();
  if (!out) {
    say("\n\aCan't create output file to update key ring.\n");
    if (scratch) {
      rmtemp(scratch);
    }
    return -1;
  }
  bool ok = copy_bytes_at(in, out.get(), insert, 0) == 0 &&
            std::fwrite(sig, 1, size_t(siglen), out.get()) == size_t(siglen) &&
            write_trust_packet(out.get(), TRUST_OWN_CERT) == 0 &&
            fseeko(in, insert, SEEK_SET) == 0 && copy_bytes(in, out.get(), -1) == 0;
  if (check_write_error(out.get()) != 0) {
    ok = false;
  }
  if (std::fclose(out.release()) != 0) {
    ok = false;
  }
  if (!ok || replace_with_backup(scratch, keyring) != 0) {
    rmtemp(scratch);
    return -1;
  }
  return 0;
}

}  // namespace

uint8_t certification_class_for_answer(const char *answer) {
  switch (answer ? answer[0] : 0) {
    case '1':
      return SIG_KEY_CERT_NO_ID;
    case '2':
      return SIG_KEY_CERT_CASUAL;
    case '3':
      return SIG_KEY_CERT_HEAVY;
    default:
      return SIG_KEY_CERT_GENERIC;
  }
}

int add_certification(const char *keyring, int64_t keypos, int keylen, const char *user_id,
                      const uint8_t *signer_keyid, const char *signer_search,
                      bool non_interactive) {
  int64_t uidpos = 0;
  int uidlen = 0;
  if (find_user_id(keyring, keypos, user_id, &uidpos, &uidlen, false) != 0) {
    return -1;
  }
  file_ptr in = file_open(keyring, "rb");
  if (!in) {
    std::fprintf(msg_stream(), translate_msg("\n\aCan't open key ring file '%s'\n"), keyring);
    return -1;
  }
  // The user ID exactly as stored: it is what checkers hash.
  keyring_record stored;
  if (fseeko(in.get(), uidpos, SEEK_SET) != 0 ||
      read_keyring_packet(in.get(), {READ_USER_ID}, &stored) != 0 ||
      stored.ctb != CTB_USER_ID_BYTE) {
    return -1;
  }
  const char *stored_uid = stored.user_id;
  int64_t insert = 0;
  if (find_insertion_point(in.get(), uidpos, uidlen, signer_keyid, signer_search, &insert) != 0) {
    return -1;
  }

  int sig_class = SIG_KEY_CERT_GENERIC;
  if (!non_interactive) {
    sig_class = ask_certification_class();
    if (sig_class < 0) {
      return -1;
    }
  }

  md5_context ctx;
  wipe_guard<md5_context> ctx_guard(ctx);
  if (fseeko(in.get(), keypos, SEEK_SET) != 0) {
    return -1;
  }
  md5_of_stream(&ctx, in.get(), keylen);
  md5_add_final(&ctx, reinterpret_cast<const uint8_t *>(stored_uid) + 1, uint8_t(stored_uid[0]),
                nullptr);

  found_key signer;
  if (find_secret_key(non_interactive ? 0 : LOOKUP_TYPED_PASSPHRASE, nullptr, nullptr,
                      signer_search ? signer_search : "", true, &signer) != 0) {
    return -1;
  }
  switch (check_user_id_options(signer.user_id, nullptr, &signer.created, &signer.validity)) {
    case -3:
      say("Your key is too old to sign with.\n");
      return -1;
    case -2:
      say("Your key will be generated in future. *oops*\n");
      return -1;
    case 1:
      say("This key is an ENCRyption only key.\n");
      return -1;
    default:
      break;
  }

  secret_buf sig(SIGNATURE_PACKET_MAX);
  int siglen = make_signature_packet(sig.data(), &ctx, uint8_t(sig_class), signer.key);
  if (siglen < 0) {
    return -1;
  }
  if (write_certified_ring(in.get(), keyring, insert, sig.data(), siglen) != 0) {
    return -1;
  }
  say("\nKey signature certificate added.\n");
  return 0;
}
