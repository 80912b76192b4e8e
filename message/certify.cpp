// Key certification: making a certification and inserting it into a
// public keyring.
#include "message/certify.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/say.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/md5.h"
#include "crypto/mpi.h"
#include "crypto/passphrase.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"
#include "keys/internal.h"
#include "keys/keyring.h"
#include "keys/listing.h"
#include "keys/lookup.h"
#include "message/signature.h"
#include "packet/integers.h"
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
  say_flush();
  if (!ask_yes_no('n')) {
    return -1;
  }
  say("\n\nREAD CAREFULLY:  How did you prove the users real identity ?\n"
      "\t0) What? I do not understand this question.\n"
      "\t1) No attempt made at all to identify the user with a real name.\n"
      "\t2) Some casual attempt made to identify user with his name.\n"
      "\t3) Heavy-duty identification efforts, photo ID, direct contact...\n");
  say_flush();
  char answer[3] = "";
  read_typed_line(answer, 2, true);
  return certification_class_for_answer(answer);
}

// A change to a keyring: the packet pkt (len bytes) inserted at insert,
// followed by a trust packet unless trust is negative, and the bytes from
// skip_from to skip_to of the old ring left out (none when skip_to is 0).
struct ring_change {
  int64_t insert = 0;
  const uint8_t *pkt = nullptr;
  int len = 0;
  int trust = -1;
  int64_t skip_from = 0, skip_to = 0;
};

// Writes the new keyring into a scratch file beside the old one, so that
// the replacement is one rename, and replaces the ring. Returns 0 once the
// keyring was replaced; -1 with the ring unchanged.
int write_changed_ring(FILE *in, const char *keyring, const ring_change &c) {
  set_scratch_base(keyring);
  const char *scratch = tempfile(0);
  file_ptr out = scratch ? file_open(scratch, "wb") : file_ptr();
  if (!out) {
    say("\n\aCan't create output file to update key ring.\n");
    if (scratch) {
      rmtemp(scratch);
    }
    return -1;
  }
  bool ok = copy_bytes_at(in, out.get(), c.insert, 0) == 0 &&
            std::fwrite(c.pkt, 1, size_t(c.len), out.get()) == size_t(c.len) &&
            (c.trust < 0 || write_trust_packet(out.get(), uint8_t(c.trust)) == 0);
  if (c.skip_to > c.skip_from) {
    ok = ok && copy_bytes_at(in, out.get(), c.skip_from - c.insert, c.insert) == 0 &&
         fseeko(in, c.skip_to, SEEK_SET) == 0;
  } else {
    ok = ok && fseeko(in, c.insert, SEEK_SET) == 0;
  }
  ok = ok && copy_bytes(in, out.get(), -1) == 0;
  if (check_write_error(out.get()) != 0) {
    ok = false;
  }
  if (close_file(out.release()) != 0) {
    ok = false;
  }
  if (!ok || replace_with_backup(scratch, keyring) != 0) {
    rmtemp(scratch);
    return -1;
  }
  return 0;
}

int write_certified_ring(FILE *in, const char *keyring, int64_t insert, const uint8_t *sig,
                         int siglen) {
  ring_change c;
  c.insert = insert;
  c.pkt = sig;
  c.len = siglen;
  c.trust = TRUST_OWN_CERT;
  return write_changed_ring(in, keyring, c);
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

namespace {

// The user ID being certified or revoked, located inside its key.
struct located_uid {
  file_ptr ring;
  keyring_record stored;  // the user ID exactly as stored: it is what checkers hash
  int64_t uidpos = 0;
  int uidlen = 0;
};

// Finds the user ID in the key at keypos and opens the ring. Returns 0 or -1.
int locate_user_id(const char *keyring, int64_t keypos, const char *user_id, located_uid *out) {
  if (find_user_id(keyring, keypos, user_id, &out->uidpos, &out->uidlen, false) != 0) {
    return -1;
  }
  out->ring = file_open(keyring, "rb");
  if (!out->ring) {
    say("\n\aCan't open key ring file '%s'\n", keyring);
    return -1;
  }
  if (fseeko(out->ring.get(), out->uidpos, SEEK_SET) != 0 ||
      read_keyring_packet(out->ring.get(), {READ_USER_ID}, &out->stored) != 0 ||
      out->stored.ctb != CTB_USER_ID_BYTE) {
    return -1;
  }
  return 0;
}

// MD5 over the key packet and the user ID text, not finished.
int hash_key_and_user_id(md5_context *ctx, located_uid &l, int64_t keypos, int keylen) {
  if (fseeko(l.ring.get(), keypos, SEEK_SET) != 0) {
    return -1;
  }
  md5_of_stream(ctx, l.ring.get(), keylen);
  md5_add_final(ctx, reinterpret_cast<const uint8_t *>(l.stored.user_id) + 1,
                uint8_t(l.stored.user_id[0]), nullptr);
  return 0;
}

// Unlocks the signer's secret key and checks that it may sign now. Returns
// 0 or -1 after the message.
int unlock_signer(const char *signer_search, bool non_interactive, found_key *signer) {
  if (find_secret_key(non_interactive ? 0 : LOOKUP_TYPED_PASSPHRASE, nullptr, nullptr,
                      signer_search ? signer_search : "", true, signer) != 0) {
    return -1;
  }
  switch (check_user_id_options(signer->user_id, nullptr, &signer->created, &signer->validity)) {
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
      return 0;
  }
}

// The signer's certification among the signatures of the user ID: its
// position and the end of its trust packet. Returns 0 found, -1 none, or a
// reader error.
int find_signers_certification(FILE *f, int64_t from, const uint8_t *signer_keyid, int64_t *out_pos,
                               int64_t *out_end) {
  if (fseeko(f, from, SEEK_SET) != 0) {
    return -1;
  }
  keyring_record rec;
  for (;;) {
    const int64_t pos = ftello(f);
    int r = read_keyring_packet(f, {READ_SIGNATURE}, &rec);
    if (r == KR_EOF || (r == 0 && (is_key_ctb(rec.ctb) || rec.ctb == CTB_USER_ID_BYTE))) {
      return -1;
    }
    if (r == KR_UNSUPPORTED) {
      continue;
    }
    if (r < 0) {
      return r;
    }
    if (is_signature_ctb(rec.ctb) && rec.sig_class != SIG_CERT_REVOCATION &&
        std::memcmp(rec.signer_keyid, signer_keyid, KEYFRAGSIZE) == 0) {
      *out_pos = pos;
      uint8_t t;
      read_optional_trust(f, &t);
      *out_end = ftello(f);
      return 0;
    }
  }
}

}  // namespace

int add_certification(const char *keyring, int64_t keypos, int keylen, const char *user_id,
                      const uint8_t *signer_keyid, const char *signer_search,
                      bool non_interactive) {
  located_uid l;
  if (locate_user_id(keyring, keypos, user_id, &l) != 0) {
    return -1;
  }
  int64_t insert = 0;
  if (find_insertion_point(l.ring.get(), l.uidpos, l.uidlen, signer_keyid, signer_search,
                           &insert) != 0) {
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
  if (hash_key_and_user_id(&ctx, l, keypos, keylen) != 0) {
    return -1;
  }
  found_key signer;
  if (unlock_signer(signer_search, non_interactive, &signer) != 0) {
    return -1;
  }
  secret_buf sig(SIGNATURE_PACKET_MAX);
  int siglen = make_signature_packet(sig.data(), &ctx, uint8_t(sig_class), signer.key);
  if (siglen < 0) {
    return -1;
  }
  if (write_certified_ring(l.ring.get(), keyring, insert, sig.data(), siglen) != 0) {
    return -1;
  }
  say("\nKey signature certificate added.\n");
  return 0;
}

int add_certification_revocation(const char *keyring, int64_t keypos, int keylen,
                                 const char *user_id, const uint8_t *signer_keyid,
                                 const char *signer_search, bool non_interactive) {
  located_uid l;
  if (locate_user_id(keyring, keypos, user_id, &l) != 0) {
    return -1;
  }
  FILE *f = l.ring.get();
  if (fseeko(f, l.uidpos + l.uidlen, SEEK_SET) != 0) {
    return -1;
  }
  uint8_t t;
  read_optional_trust(f, &t);
  const int64_t insert = ftello(f);
  int64_t cert_pos = 0, cert_end = 0;
  if (find_signers_certification(f, insert, signer_keyid, &cert_pos, &cert_end) != 0) {
    say("\n\aKey is not signed by user '%s'.\n", signer_search ? signer_search : "");
    return -1;
  }
  if (!non_interactive) {
    say("\n\nREAD CAREFULLY:  Are you absolutely certain that you are prepared to revoke\n"
        "your certificate, so that the above public key DOES NOT longer belong to\n"
        "the user specified by the above user ID (y/N)? ");
    say_flush();
    if (!ask_yes_no('n')) {
      return -1;
    }
  }
  md5_context ctx;
  wipe_guard<md5_context> ctx_guard(ctx);
  if (hash_key_and_user_id(&ctx, l, keypos, keylen) != 0) {
    return -1;
  }
  found_key signer;
  if (unlock_signer(signer_search, non_interactive, &signer) != 0) {
    return -1;
  }
  secret_buf sig(SIGNATURE_PACKET_MAX);
  int siglen = make_signature_packet(sig.data(), &ctx, SIG_CERT_REVOCATION, signer.key);
  if (siglen < 0) {
    return -1;
  }
  ring_change c;
  c.insert = insert;
  c.pkt = sig.data();
  c.len = siglen;
  c.trust = TRUST_OWN_REVOCATION;
  c.skip_from = cert_pos;
  c.skip_to = cert_end;
  if (write_changed_ring(f, keyring, c) != 0) {
    return -1;
  }
  say("\nKey signature certificate revoked.\n");
  return 0;
}

namespace {

// Finds the user's signing key and its public key on keyring. The signer
// search text may be replaced (an encryption-only key stands for the key
// whose user ID reads SIGN instead). Returns 0 with the signer's key ID, or -1.
int select_signer(const char *keyring, std::string &signer_search, uint8_t *out_keyid) {
  for (;;) {
    found_key sec;
    if (find_secret_key(0, nullptr, nullptr, signer_search.c_str(), false, &sec) != 0) {
      return -1;
    }
    keyid_from_modulus(out_keyid, sec.key.n);
    std::string ring = keyring;
    found_key pub;
    if (getpublickey(LOOKUP_QUIET | LOOKUP_CHECK_REVOKED, ring, out_keyid, nullptr, &pub) != 0) {
      char text[USER_ID_BUF_SIZE];
      std::memcpy(text, sec.user_id, sizeof text);
      from_counted_string(text);
      say("\nError: Key for signing userid '%s'\ndoes not appear in "
          "public keyring '%s'.\nThus, a signature made with this key "
          "cannot be checked on this keyring.\n",
          signer_search.empty() ? text : signer_search.c_str(), keyring);
      return -1;
    }
    switch (check_user_id_options(sec.user_id, nullptr, &sec.created, &sec.validity)) {
      case 1: {
        say("This key is an ENCRyption only key.\n");
        char text[USER_ID_BUF_SIZE];
        std::memcpy(text, sec.user_id, sizeof text);
        from_counted_string(text);
        std::string uid = text;
        const size_t at = uid.find("ENCR");
        if (at == std::string::npos) {
          return -1;
        }
        say("Try to obtain the corresponding SIGN key.\n");
        signer_search = uid.replace(at, 4, "SIGN");
        continue;
      }
      case -3:
        say("Your key is too old to sign with.\n");
        return -1;
      case -2:
        say("Your key will be generated in future. *oops*\n");
        return -1;
      default:
        return 0;
    }
  }
}

// Looks up and shows the key to certify or whose certification to revoke,
// with its fingerprint. Returns 0 or -1.
int show_key_to_sign(const char *search, std::string &ring, found_key *key) {
  say("\nLooking for key for user '%s':\n", search);
  if (getpublickey(LOOKUP_SHOW | LOOKUP_CHECK_REVOKED, ring, nullptr, search, key) != 0) {
    return -1;
  }
  show_fingerprint(key->key.n, key->key.e);
  return 0;
}

// open_signing locks keyring, settles the signer (signer in: the search,
// out: the user ID found; its key ID in signer_keyid) and shows the key that
// search selects in ring (which the lookup may replace), filling *key.
// Returns 0, or -1 after the message saying why.
int open_signing(const char *search, const char *keyring, std::string &signer,
                 uint8_t *signer_keyid, std::string &ring, found_key *key) {
  if (lock_keyring(keyring) != 0 || select_signer(keyring, signer, signer_keyid) != 0) {
    return -1;
  }
  return show_key_to_sign(search, ring, key);
}

}  // namespace

int certify_key(const char *search, const char *signer_search, const char *keyring) {
  std::string signer = signer_search ? signer_search : "";
  uint8_t signer_keyid[KEYFRAGSIZE];
  std::string ring = keyring;
  found_key key;
  if (open_signing(search, keyring, signer, signer_keyid, ring, &key) != 0) {
    return -1;
  }
  switch (check_user_id_options(key.user_id, nullptr, &key.created, &key.validity)) {
    case -3:
      say("This key is too old to be signed.\n");
      return -1;
    case -2:
      say("This key will be generated in future. *oops*\n");
      return -1;
    default:
      break;
  }
  char uid[USER_ID_BUF_SIZE];
  std::memcpy(uid, key.user_id, sizeof uid);
  from_counted_string(uid);
  return add_certification(ring.c_str(), key.keypos, key.keylen, uid, signer_keyid, signer.c_str(),
                           settings.batchmode);
}

int revoke_certification(const char *search, const char *signer_search, const char *keyring) {
  std::string signer = signer_search ? signer_search : "";
  uint8_t signer_keyid[KEYFRAGSIZE];
  std::string ring = keyring;
  found_key key;
  if (open_signing(search, keyring, signer, signer_keyid, ring, &key) != 0) {
    return -1;
  }
  if (check_user_id_options(key.user_id, nullptr, &key.created, &key.validity) == -3) {
    say("This key is already out of use.\n");
    return -1;
  }
  char uid[USER_ID_BUF_SIZE];
  std::memcpy(uid, key.user_id, sizeof uid);
  from_counted_string(uid);
  return add_certification_revocation(ring.c_str(), key.keypos, key.keylen, uid, signer_keyid,
                                      signer.c_str(), settings.batchmode);
}

int make_compromise_certificate(const uint8_t *keyid, const char *keyring) {
  if (lock_keyring(keyring) != 0) {
    return -1;
  }
  found_key sec;
  if (find_secret_key(0, nullptr, keyid, nullptr, true, &sec) != 0) {
    return -1;
  }
  std::string ring = keyring;
  found_key pub;
  if (getpublickey(0, ring, keyid, nullptr, &pub) != 0) {
    return -1;
  }
  // The secret key must be the public key's own, not one that shares its key ID.
  mpi_set_precision(MAX_UNIT_PRECISION);
  if (mpi_compare(sec.key.n, pub.key.n) != 0 || mpi_compare(sec.key.e, pub.key.e) != 0) {
    return -1;
  }
  file_ptr in = file_open(ring.c_str(), "rb");
  if (!in) {
    say("\n\aCan't open key ring file '%s'\n", ring.c_str());
    return -1;
  }
  FILE *f = in.get();
  if (fseeko(f, pub.keypos + pub.keylen, SEEK_SET) != 0) {
    return -1;
  }
  uint8_t t;
  read_optional_trust(f, &t);
  const int64_t insert = ftello(f);
  int64_t skip_to = 0;
  keyring_record rec;
  if (read_keyring_packet(f, {}, &rec) == 0 && is_signature_ctb(rec.ctb)) {
    if (fseeko(f, pub.keypos, SEEK_SET) == 0 && has_compromise_certificate(f) == 1) {
      say("This key has already been revoked.\n");
      return -1;
    }
    // A signature there that is not the key's own certificate revokes
    // nothing; the real certificate takes its place.
    fseeko(f, insert, SEEK_SET);
    skip_keyring_packet(f, &t);
    skip_to = ftello(f);
  }
  const int opt = check_user_id_options(sec.user_id, nullptr, &sec.created, &sec.validity);
  if (opt == -3 || opt == -2) {
    say(opt == -3 ? "This key is too old to be revoked.\n"
                  : "This key will be generated in future. *oops*\n");
    say("The compromise certificate might not be accepted on newer versions.\n"
        "Revoke anyway? (y/N)");
    say_flush();
    if (!ask_yes_no('n')) {
      return -1;
    }
  }
  md5_context ctx;
  wipe_guard<md5_context> ctx_guard(ctx);
  if (fseeko(f, pub.keypos, SEEK_SET) != 0) {
    return -1;
  }
  md5_of_stream(&ctx, f, pub.keylen);
  secret_buf sig(SIGNATURE_PACKET_MAX);
  int siglen = make_signature_packet(sig.data(), &ctx, SIG_KEY_COMPROMISE, sec.key);
  if (siglen < 0) {
    return -1;
  }
  ring_change c;
  c.insert = insert;
  c.pkt = sig.data();
  c.len = siglen;
  if (skip_to) {
    c.skip_from = insert;
    c.skip_to = skip_to;
  }
  if (write_changed_ring(f, ring.c_str(), c) != 0) {
    return -1;
  }
  say("\nKey compromise certificate created.\n");
  return 0;
}
