// A whole keyring walk: the input is the public keyring (alice's secret
// keyring stands beside it, so her key is the user's own); the walk looks
// keys up by user ID and key ID, lists the ring with certifications and
// fingerprints, lists and checks the trust, checks every key signature, runs
// the trust maintenance in update mode and the user lookup, then reads the
// same bytes as a secret keyring and unlocks the first key in it.
#include <string>

#include "keys/keycheck.h"
#include "keys/keymaint.h"
#include "keys/listing.h"
#include "keys/lookup.h"
#include "packet/integers.h"
#include "support.h"

namespace {

// alice's key ID (the last 8 bytes of her modulus), as it appears in packets.
uint8_t alice_keyid[KEYFRAGSIZE];

void read_alice_keyid() {
  static bool done = false;
  if (done) {
    return;
  }
  done = true;
  std::string ring = fuzz_path("keys-pub.zax");
  found_key fk;
  if (getpublickey(LOOKUP_QUIET, ring, nullptr, "alice", &fk) == 0) {
    keyid_from_modulus(alice_keyid, fk.key.n);
  }
}

void walk(void *arg) {
  const char *ring = static_cast<const char *>(arg);
  {
    std::string name = ring;
    found_key fk;
    getpublickey(LOOKUP_QUIET | LOOKUP_CHECK_REVOKED, name, nullptr, "alice", &fk);
    getpublickey(LOOKUP_QUIET, name, alice_keyid, nullptr, &fk);
    getpublickey(LOOKUP_QUIET | LOOKUP_WHOLE_USER_ID, name, nullptr,
                 "Bob Fixture <bob@example.org>", &fk);
    int64_t resume = 0;
    for (int i = 0; i < 16; ++i) {
      const int64_t before = resume;
      if (getpublickey(LOOKUP_QUIET | LOOKUP_INCLUDE_DISABLED, name, nullptr, "", &fk, &resume) !=
              0 ||
          resume <= before) {
        break;
      }
      int64_t uidpos = 0, sigpos = 0;
      int uidlen = 0, siglen = 0;
      uint32_t when = 0;
      if (find_user_id(ring, fk.keypos, "0x", &uidpos, &uidlen, false) == 0) {
        find_signature_by_signer(ring, uidpos, alice_keyid, &when, &sigpos, &siglen);
      }
    }
  }
  view_keyring(nullptr, ring, true, true);
  view_keyring("fixture", ring, false, false);
  list_trust(ring);
  verify_ring_trust(ring, 1 | 2);
  setkrent(ring);
  build_user_lookup();
  lookup_user_name(alice_keyid);
  close_user_lookup();
  dokeycheck(nullptr, ring, KEYCHECK_COMMAND);
  maint_update(ring, alice_keyid, 1);
  {
    found_key fk;
    find_secret_key(LOOKUP_QUIET, ring, nullptr, "", true, &fk);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fuzz_scope scope(true);
  read_alice_keyid();
  const std::string ring = fuzz_path("pubring.zax");
  fuzz_write_file(ring, data, size);
  fuzz_remove(fuzz_path("pubring.bak"));
  fuzz_guarded(walk, const_cast<char *>(ring.c_str()), false);
  return 0;
}
