// The session-key reader: the public-key-encrypted session-key packets at the
// start of the input, the secret key they name unlocked from the fixture
// secret keyring with the known pass phrase, and the data packet after them
// deciphered.
#include "message/pubkey.h"
#include "support.h"

namespace {

void decrypt(void *) {
  decryptfile(fuzz_path("pk.in").c_str(), fuzz_path("pk.out").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fuzz_scope scope(true);
  fuzz_write_file(fuzz_path("pk.in"), data, size);
  fuzz_remove(fuzz_path("pk.out"));
  fuzz_guarded(decrypt, nullptr, false);
  return 0;
}
