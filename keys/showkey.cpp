// show_key: the display of one key (its user IDs, state, trust sentences,
// certifications and fingerprint) used by lookups, checks and key adding.
#include <cstring>
#include <string>

#include "crypto/mpi.h"
#include "driver/settings.h"
#include "keys/internal.h"
#include "keys/keymaint.h"
#include "keys/keyring.h"
#include "keys/listing.h"
#include "packet/packet.h"
#include "ui/translate.h"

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

}  // namespace

int show_key(FILE *ring, int64_t pos, int flags) {
  const int64_t saved_pos = ftello(ring);
  const int saved_precision = working_precision;
  FILE *out = msg_stream();
  fseeko(ring, pos, SEEK_SET);

  unit n[MAX_UNIT_PRECISION], e[MAX_UNIT_PRECISION];
  uint8_t ctb = 0, key_ctb = 0, trust = 0, sigclass = 0;
  uint8_t sigkeyid[KEYFRAGSIZE];
  char uid[USER_ID_BUF_SIZE];
  uint32_t created = 0;
  uint16_t validity = 0;

  int result = 0;
  int key_status = 0;  // read result of the key packet (0, -4, -6)
  bool revoked = false, disabled = false, trust_on = false;
  int uids_shown = 0;
  bool done = false;
  std::string keyid_text = "00000000";
  int bits = 0;
  uint8_t key_trust = 0;

  int r = read_keyring_packet(ring, nullptr, &key_ctb, &created, &validity, nullptr, n, e, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (r == KR_EOF || r == KR_BAD_CTB || r == KR_BAD_LENGTH || !is_key_ctb(key_ctb)) {
    result = r < 0 ? r : -1;
    done = true;
  } else {
    key_status = r;
    if (r == 0) {
      keyid_text = modulus_keyid_string(n);
      bits = mpi_bits(n);
    } else {
      mpi_set_precision(MAX_UNIT_PRECISION);
      mpi_wipe(n);
      mpi_wipe(e);
    }
    if (read_optional_trust(ring, &trust)) {
      key_trust = trust;
      disabled = (trust & KEY_DISABLED) != 0;
      trust_on = (flags & SHOW_TRUST) != 0;
    }
  }

  while (!done) {
    r = read_keyring_packet(ring, nullptr, &ctb, nullptr, nullptr, uid, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, sigkeyid, nullptr, &sigclass);
    if (r == KR_EOF || r == KR_BAD_CTB || r == KR_BAD_LENGTH || is_key_ctb(ctb)) {
      if (r == KR_BAD_CTB || r == KR_BAD_LENGTH) {
        result = r;
      }
      break;
    }
    if (is_signature_ctb(ctb)) {
      bool has_trust = read_optional_trust(ring, &trust);
      if (has_trust && (flags & SHOW_TRUST)) {
        trust_on = true;
      }
      if (uids_shown == 0) {
        revoked = true;
        if (flags & SHOW_UPDATED_ID) {
          std::fprintf(out, translate_msg("Updated keyID: 0x%s\n"), keyid_text.c_str());
          done = true;
        }
        continue;
      }
      if ((flags & SHOW_SIGNATURES) && r == 0) {
        const char *label = nullptr;
        if (trust_on && has_trust) {
          label = trust_label(trust & SIGNER_TRUST_MASK);
        } else {
          label = class_label(sigclass);
        }
        if (label) {
          std::fputs(translate_msg(label), out);
        }
        show_signer(ring, sigkeyid);
      }
      continue;
    }
    if (ctb != CTB_USER_ID_BYTE || r != 0) {
      continue;  // comments and stray trust packets
    }
    uint8_t uid_trust = 0;
    bool uid_has_trust = read_optional_trust(ring, &uid_trust);
    if (uid_has_trust && (flags & SHOW_TRUST)) {
      trust_on = true;
    }
    uint16_t days = validity;
    const uint32_t now = current_timestamp();
    int opt = check_user_id_options(uid, &now, &created, &days);
    uint32_t expiry = days ? uint32_t(created + uint32_t(days) * 86400u) : 0;
    from_counted_string(uid);
    if (uids_shown == 0) {
      if (flags & SHOW_UPDATED_ID) {
        std::fprintf(out, translate_msg("Updated keyID: 0x%s\n"), keyid_text.c_str());
        uids_shown++;
        break;
      }
      if (flags & SHOW_ONE_LINE) {
        const char *type = key_type_text(key_ctb);
        const char *mark = key_status != 0 ? "? "
                           : revoked       ? "# "
                           : disabled      ? "- "
                           : opt == -3     ? "> "
                           : opt == -2     ? "< "
                                           : "  ";
        std::fprintf(out, "%s%s%4d/%s %s  ", type, mark, bits, keyid_text.c_str(),
                     format_date(created).c_str());
        std::fprintf(out, "%s\n", uid);
        std::fprintf(out, translate_msg("           Expire: %s%s"), format_date(expiry).c_str(),
                     "  ");
        print_key_use(out, opt);
        uids_shown++;
        break;
      }
      std::fprintf(out, translate_msg("\nKey for user ID: %s\n"), uid);
      std::fprintf(out, translate_msg("%d-bit key, key ID %s, created %s\n"), bits,
                   keyid_text.c_str(), format_date(created).c_str());
      if (key_status == KR_UNSUPPORTED) {
        std::fputs(translate_msg("Unrecognized version.\n"), out);
      } else if (key_status == KR_BAD_KEY) {
        std::fputs(translate_msg("Bad key format.\n"), out);
      } else if (flags & SHOW_FINGERPRINT) {
        uint8_t fp[16];
        key_fingerprint(fp, n, e);
        print_fingerprint(out, fp, true);
      }
      if (revoked) {
        std::fputs(translate_msg("Key has been revoked.\n"), out);
      }
      if (disabled) {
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
      if (trust_on) {
        const char *s = owner_trust_sentence(key_trust & OWNER_TRUST_MASK);
        if (s) {
          std::fputs(translate_msg(s), out);
        }
      }
    } else {
      if (flags) {
        std::fputs("\n", out);
      }
      std::fprintf(out, translate_msg("Also known as: %s\n"), uid);
    }
    uids_shown++;
    if (trust_on && uid_has_trust) {
      std::fputs(translate_msg(validity_sentence(uid_trust & USER_VALIDITY_MASK)), out);
    }
  }

  if (uids_shown > 0) {
    result = 0;
  } else if (result == 0 && !revoked && !(flags & SHOW_UPDATED_ID)) {
    std::fprintf(out, translate_msg("\nWarning: keyid %4d/%s %s  has no user id!\n"), bits,
                 keyid_text.c_str(), format_date(created).c_str());
    result = -1;
  }
  mpi_set_precision(saved_precision);
  fseeko(ring, saved_pos, SEEK_SET);
  return result;
}
