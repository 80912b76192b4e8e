// Key validity warnings and the approval question before a key is relied on.
#include "message/validity.h"

#include <cstdio>

#include "base/settings.h"
#include "fileio/fileio.h"
#include "keys/keymaint.h"
#include "keys/keyring.h"
#include "keys/lookup.h"
#include "message/internal.h"
#include "ui/tty.h"

namespace {

// uid_trust_at reads the trust packet after the user ID at uidpos. Returns 1
// with *out_trust set when there is one, 0 when there is none.
int uid_trust_at(FILE *f, int64_t uidpos, int uidlen, uint8_t *out_trust) {
  *out_trust = 0;
  // The trust packet is expected directly behind the user ID packet, so its position is the sum of
  // the two values. check_key_validity writes the approval back to the same sum.
  if (fseeko(f, uidpos + uidlen, SEEK_SET) != 0) {
    return 0;
  }
  return read_trust_packet(f, out_trust) == 0 ? 1 : 0;
}

bool key_is_revoked(FILE *f, int64_t keypos) {
  // Seeks from the start of the file, since uid_trust_at has already moved the shared stream
  // elsewhere.
  if (fseeko(f, keypos, SEEK_SET) != 0) {
    return false;
  }
  return has_compromise_certificate(f) != 0;
}

void warn_validity(uint8_t validity, const char *user_id) {
  switch (validity) {
    case VALIDITY_UNDEFINED:
      say("\a\nWARNING:  Because this public key is not certified with a trusted\n"
          "signature, it is not known with high confidence that this public key\n"
          "actually belongs to: \"%s\".\n",
          user_id);
      break;
    case VALIDITY_UNTRUSTED:
      say("\a\nWARNING:  This public key is not trusted to actually belong to:\n\"%s\".\n",
          user_id);
      break;
    // Complete validity returns before the call in check_key_validity, so this case covers the
    // remaining partial levels.
    default:
      say("\a\nWARNING:  Because this public key is not certified with enough trusted\n"
          "signatures, it is not known with high confidence that this public key\n"
          "actually belongs to: \"%s\".\n",
          user_id);
      break;
  }
}

}  // namespace

// Works from the strongest objection to the weakest: revocation, then computed validity, then an
// earlier approval, then the question. The order matters, because a revoked key must be refused
// even when its trust byte says complete or approved.
int check_key_validity(const char *keyring, int64_t keypos, const char *user_id, bool checking) {
  file_ptr f = file_open(keyring, "rb");
  uint8_t trust = 0;
  int64_t uidpos = 0;
  int uidlen = 0;
  bool have_trust_packet = false;
  // If the keyring cannot be opened or the user ID is not found, trust stays 0 and
  // have_trust_packet false. The approved bit is then clear, and a later yes has no packet to be
  // stored in.
  if (f && find_user_id(keyring, keypos, user_id, &uidpos, &uidlen, false) == 0) {
    have_trust_packet = uid_trust_at(f.get(), uidpos, uidlen, &trust) == 1;
    if (key_is_revoked(f.get(), keypos)) {
      say_plain("\n");
      show_key(msg_stream(), f.get(), keypos, 0);
      say("\a\nWARNING:  This key has been revoked by its owner,\n"
          "possibly because the secret key was compromised.\n");
      if (checking) {
        say("This could mean that this signature is a forgery.\n");
        return 1;
      }
      say("You cannot use this revoked key.\n");
      return -1;
    }
  }
  // Closes the read stream before the keyring is opened again for update below.
  f.reset();
  const uint8_t validity = trust & USER_VALIDITY_MASK;
  if (validity == VALIDITY_COMPLETE) {
    return 0;
  }
  warn_validity(validity, user_id);
  if (trust & USER_APPROVED) {
    say("But you previously approved using this public key anyway.\n");
    return 0;
  }
  // The warning has been printed by now, and these modes go on without an answer. This test
  // precedes the batch test, so checking a signature in batch mode returns 0 rather than -1.
  if (checking || run_state.filter_mode) {
    return 0;
  }
  if (settings.batchmode) {
    // The question takes its default, no: nothing is encrypted to a key
    // whose owner nobody vouched for without the user saying so.
    return -1;
  }
  say("\nAre you sure you want to use this public key (y/N)? ");
  std::fflush(msg_stream());
  if (!ask_yes_no('n')) {
    return -1;
  }
  // Without a trust packet the yes holds for this call alone and the question returns next time.
  if (have_trust_packet) {
    file_ptr rw = file_open(keyring, "r+b");
    // Setting the bit with OR keeps the other trust bits as read. The flush brings out buffered
    // write errors while they can still be reported. A failed write costs just the stored
    // approval: the user said yes, so the result stays 0.
    if (!rw ||
        rewrite_trust_packet(rw.get(), uint8_t(trust | USER_APPROVED), uidpos + uidlen) != 0 ||
        std::fflush(rw.get()) != 0) {
      say("\n\aUnable to write the approval into keyring '%s'.\n", keyring);
    }
  }
  return 0;
}
