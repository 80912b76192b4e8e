#include "crypto/md5.h"

#include <cstring>

void md5_init(md5_context *ctx) {
  std::memset(ctx, 0, sizeof *ctx);
}
void md5_update(md5_context *, const uint8_t *, uint32_t) {}
void md5_final(uint8_t *out_digest, md5_context *ctx) {
  std::memset(out_digest, 0, MD5_DIGEST_SIZE);
  std::memset(ctx, 0, sizeof *ctx);
}
void md5_transform(uint32_t *, const uint8_t *) {}
