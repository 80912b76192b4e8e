// show_key: the display of one key (its user IDs, state, trust sentences,
// certifications and fingerprint) used by lookups, checks and key adding.
#include <cstring>
#include <string>

#include "base/settings.h"
#include "base/translate.h"
#include "crypto/mpi.h"
#include "keys/internal.h"
#include "keys/keymaint.h"
#include "keys/keyring.h"
#include "keys/keysig.h"
#include "keys/listing.h"
#include "packet/packet.h"

namespace {

const char *owner_trust_sentence(int t) {
  switch (t) {
    case OWNER_UNTRUSTED:
      return "This user is untrusted to certify other keys.\n";
    case OWNER_MARGINAL:
      return "This user is generally trusted to certify other keys.\n";
    case OWNER_COMPLETE:
      return "This user is completely trusted to certify other keys.\n";
    case OWNER_ULTIMATE:
      return "This axiomatic key is ultimately trusted to certify other keys.\n";
    default:
      return nullptr;
  }
}

const char *validity_sentence(int v) {
  switch (v) {
    case VALIDITY_MARGINAL:
      return "This key/userID association is marginally certified.\n";
    case VALIDITY_COMPLETE:
      return "This key/userID association is fully certified.\n";
    default:
      return "This key/userID association is not certified.\n";
  }
}

const char *trust_label(int signer_trust) {
  switch (signer_trust) {
    case 0:
    case 1:
      return "  Questionable certification from:\n  ";
    case 2:
      return "  Untrusted certification from:\n  ";
    case 5:
      return "  Generally trusted certification from:\n  ";
    case 6:
      return "  Completely trusted certification from:\n  ";
    case 7:
      return "  Axiomatically trusted certification from:\n  ";
    default:
      return nullptr;
  }
}

const char *class_label(int sigclass) {
  switch (sigclass) {
    case 0x10:
      return "  Certified by: ";
    case 0x11:
      return "   Low Cert by: ";
    case 0x12:
      return "Medium Cert by: ";
    case 0x13:
      return "  High Cert by: ";
    case 0x30:
      return "    Revoked by: ";
    default:
      return "  Unknown type: ";
  }
}

// The key being displayed and how far the display has come.
struct key_display {
  FILE *out;
  FILE *ring;
  int flags;
  // The key's n and e stay in rec while the packets after it are read; the
  // read that meets the next key overwrites them, but ends the display.
  keyring_record rec{};
  uint8_t key_ctb = 0;
  uint32_t created = 0;
  uint16_t validity = 0;
  int key_status = 0;  // read result of the key packet (0, -4, -6)
  std::string keyid_text = "00000000";
  int bits = 0;
  uint8_t key_trust = 0;
  bool revoked = false;
  bool disabled = false;
  bool trust_on = false;
  int uids_shown = 0;
  int64_t keypos = 0;  // the key packet
  int64_t sigpos = 0;  // the signature being shown
};

// Reads the key packet and its trust packet. Returns 0, or the result to
// end the display with (no key packet here).
int read_displayed_key(key_display &k) {
  int r = read_keyring_packet(k.ring, {READ_KEY_PUBLIC}, &k.rec);
  k.key_ctb = k.rec.ctb;
  if (r == KR_EOF || r == KR_BAD_CTB || r == KR_BAD_LENGTH || !is_key_ctb(k.key_ctb)) {
    return r < 0 ? r : -1;
  }
  k.key_status = r;
  k.created = k.rec.created;
  k.validity = k.rec.validity;
  if (r == 0) {
    k.keyid_text = modulus_keyid_string(k.rec.key.n);
    k.bits = mpi_bits(k.rec.key.n);
  } else {
    mpi_set_precision(MAX_UNIT_PRECISION);
    mpi_wipe(k.rec.key.n);
    mpi_wipe(k.rec.key.e);
  }
  uint8_t trust = 0;
  if (read_optional_trust(k.ring, &trust)) {
    k.key_trust = trust;
    k.disabled = (trust & KEY_DISABLED) != 0;
    k.trust_on = (k.flags & SHOW_TRUST) != 0;
  }
  return 0;
}

// A signature packet (r: its read result): before the first user ID it is
// the key's compromise certificate; after one, a certification. Returns
// true when the display ends here.
bool show_signature(key_display &k, int r) {
  uint8_t trust = 0;
  const bool has_trust = read_optional_trust(k.ring, &trust);
  if (has_trust && (k.flags & SHOW_TRUST)) {
    k.trust_on = true;
  }
  if (k.uids_shown == 0) {
    // Only the key's own, verified certificate revokes it; anyone could
    // put a packet there.
    if (!k.revoked && k.key_status == 0) {
      k.revoked = verify_compromise_certificate(k.ring, k.keypos, k.sigpos) == 1;
    }
    if (k.flags & SHOW_UPDATED_ID) {
      std::fprintf(k.out, translate_msg("Updated keyID: 0x%s\n"), k.keyid_text.c_str());
      return true;
    }
    return false;
  }
  if ((k.flags & SHOW_SIGNATURES) && r == 0) {
    const char *label = k.trust_on && has_trust ? trust_label(trust & SIGNER_TRUST_MASK)
                                                : class_label(k.rec.sig_class);
    if (label) {
      std::fputs(translate_msg(label), k.out);
    }
    show_signer(k.out, k.ring, k.rec.signer_keyid);
  }
  return false;
}

// The one-line form of the key with its first user ID.
void show_one_line(const key_display &k, const char *uid, int opt, int64_t expiry) {
  const char *mark = k.key_status != 0 ? "? "
                     : k.revoked       ? "# "
                     : k.disabled      ? "- "
                     : opt == -3       ? "> "
                     : opt == -2       ? "< "
                                       : "  ";
  std::fprintf(k.out, "%s%s%4d/%s %s  ", key_type_text(k.key_ctb), mark, k.bits,
               k.keyid_text.c_str(), format_date(k.created).c_str());
  std::fprintf(k.out, "%s\n", uid);
  std::fprintf(k.out, translate_msg("           Expire: %s%s"), format_date(expiry).c_str(), "  ");
  print_key_use(k.out, opt);
}

// The full form: the first user ID, the key's size, ID and date, its
// fingerprint or read problem, and its state.
void show_key_heading(const key_display &k, const char *uid, int opt) {
  FILE *out = k.out;
  std::fprintf(out, translate_msg("\nKey for user ID: %s\n"), uid);
  std::fprintf(out, translate_msg("%d-bit key, key ID %s, created %s\n"), k.bits,
               k.keyid_text.c_str(), format_date(k.created).c_str());
  if (k.key_status == KR_UNSUPPORTED) {
    std::fputs(translate_msg("Unrecognized version.\n"), out);
  } else if (k.key_status == KR_BAD_KEY) {
    std::fputs(translate_msg("Bad key format.\n"), out);
  } else if (k.flags & SHOW_FINGERPRINT) {
    uint8_t fp[16];
    key_fingerprint(fp, k.rec.key.n, k.rec.key.e);
    print_fingerprint(out, fp, true);
  }
  if (k.revoked) {
    std::fputs(translate_msg("Key has been revoked.\n"), out);
  }
  if (k.disabled) {
    std::fputs(translate_msg("Key is disabled.\n"), out);
  }
  if (opt == -2 || opt == -3) {
    std::fputs(translate_msg("Key is out of use.\n"), out);
  }
  if (opt == 1) {
    std::fputs(translate_msg("Key is an ENCRyption only key.\n"), out);
  }
  if (opt == 2) {
    std::fputs(translate_msg("Key is a SIGNature only key.\n"), out);
  }
  if (k.trust_on) {
    const char *s = owner_trust_sentence(k.key_trust & OWNER_TRUST_MASK);
    if (s) {
      std::fputs(translate_msg(s), out);
    }
  }
}

// A user ID packet (read cleanly) and its trust packet. Returns true when
// the display ends here.
bool show_user_id(key_display &k) {
  uint8_t uid_trust = 0;
  const bool uid_has_trust = read_optional_trust(k.ring, &uid_trust);
  if (uid_has_trust && (k.flags & SHOW_TRUST)) {
    k.trust_on = true;
  }
  uint16_t days = k.validity;
  const uint32_t now = current_timestamp();
  const int opt = check_user_id_options(k.rec.user_id, &now, &k.created, &days);
  const int64_t expiry = key_end_date(k.created, days);
  char uid[USER_ID_BUF_SIZE];
  std::memcpy(uid, k.rec.user_id, sizeof uid);
  from_counted_string(uid);
  if (k.uids_shown == 0) {
    if (k.flags & SHOW_UPDATED_ID) {
      std::fprintf(k.out, translate_msg("Updated keyID: 0x%s\n"), k.keyid_text.c_str());
      k.uids_shown++;
      return true;
    }
    if (k.flags & SHOW_ONE_LINE) {
      show_one_line(k, uid, opt, expiry);
      k.uids_shown++;
      return true;
    }
    show_key_heading(k, uid, opt);
  } else {
    if (k.flags) {
      std::fputs("\n", k.out);
    }
    std::fprintf(k.out, translate_msg("Also known as: %s\n"), uid);
  }
  k.uids_shown++;
  if (k.trust_on && uid_has_trust) {
    std::fputs(translate_msg(validity_sentence(uid_trust & USER_VALIDITY_MASK)), k.out);
  }
  return false;
}

// Shows the packets after the key up to the next key. Returns 0, or the
// reader's error when the ring is damaged.
int show_key_packets(key_display &k) {
  for (;;) {
    k.sigpos = ftello(k.ring);
    int r = read_keyring_packet(k.ring, {READ_USER_ID | READ_SIGNATURE}, &k.rec);
    if (r == KR_EOF || r == KR_BAD_CTB || r == KR_BAD_LENGTH || is_key_ctb(k.rec.ctb)) {
      return r == KR_BAD_CTB || r == KR_BAD_LENGTH ? r : 0;
    }
    if (is_signature_ctb(k.rec.ctb)) {
      if (show_signature(k, r)) {
        return 0;
      }
    } else if (k.rec.ctb == CTB_USER_ID_BYTE && r == 0) {
      if (show_user_id(k)) {
        return 0;
      }
    }
    // Comments and stray trust packets are passed over.
  }
}

}  // namespace

int show_key(FILE *out, FILE *ring, int64_t pos, int flags) {
  const int64_t saved_pos = ftello(ring);
  const int saved_precision = working_precision;
  fseeko(ring, pos, SEEK_SET);
  key_display k{out, ring, flags};
  k.keypos = pos;
  int result = read_displayed_key(k);
  if (result == 0) {
    result = show_key_packets(k);
  }
  if (k.uids_shown > 0) {
    result = 0;
  } else if (result == 0 && !k.revoked && !(flags & SHOW_UPDATED_ID)) {
    std::fprintf(out, translate_msg("\nWarning: keyid %4d/%s %s  has no user id!\n"), k.bits,
                 k.keyid_text.c_str(), format_date(k.created).c_str());
    result = -1;
  }
  mpi_set_precision(saved_precision);
  fseeko(ring, saved_pos, SEEK_SET);
  return result;
}
