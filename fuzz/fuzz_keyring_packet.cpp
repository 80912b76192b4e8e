// read_keyring_packet over a whole keyring image, with the reading options
// chosen by the first byte, and the other single-packet readers of keyrings.
#include <cstdio>

#include "keys/keyring.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fuzz_scope scope(false);
  if (size == 0) {
    return 0;
  }
  keyring_read_options opts;
  opts.what = data[0] & 31;
  FILE *f = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "rb");
  if (!f) {
    return 0;
  }
  keyring_record rec;
  for (int i = 0; i < 1000; ++i) {
    const long pos = std::ftell(f);
    int r = read_keyring_packet(f, opts, &rec);
    if (r == KR_EOF || r == KR_BAD_CTB || r == KR_BAD_LENGTH) {
      break;
    }
    if (rec.ctb == CTB_USER_ID_BYTE && r == 0 && (opts.what & READ_USER_ID)) {
      char uid[USER_ID_BUF_SIZE];
      std::copy(rec.user_id, rec.user_id + sizeof uid, uid);
      uint32_t now = 800000000;
      uint16_t validity = 0;
      check_user_id_options(uid, &now, &rec.created, &validity);
      from_counted_string(uid);
      user_id_options_group(uid);
    }
    if (is_key_ctb(rec.ctb) && r == 0 && (data[0] & 32)) {
      // Look past the key, then come back to where the next packet starts.
      const long next = std::ftell(f);
      if (std::fseek(f, pos, SEEK_SET) == 0) {
        has_compromise_certificate(f);
      }
      std::fseek(f, next, SEEK_SET);
    }
    if (r != 0 && std::fseek(f, pos, SEEK_SET) == 0) {
      uint8_t ctb;
      if (skip_keyring_packet(f, &ctb) != 0) {
        break;
      }
    }
    uint8_t trust;
    if (data[0] & 64) {
      read_trust_packet(f, &trust);
    }
  }
  std::fclose(f);
  return 0;
}
