#include "crypto/idea.h"

#include <cstring>

void idea_key_schedule(const uint8_t *, uint16_t *out_subkeys) {
  std::memset(out_subkeys, 0, IDEAKEYLEN * sizeof(uint16_t));
}
void idea_encrypt_block(const uint8_t *in, uint8_t *out, const uint16_t *) {
  std::memmove(out, in, IDEABLOCKSIZE);
}
void idea_encrypt_blocks(const uint16_t *, const uint8_t *in, uint8_t *out, size_t n) {
  std::memmove(out, in, n * IDEABLOCKSIZE);
}
void cfb_init(cfb_context *ctx, const uint8_t *) {
  std::memset(ctx, 0, sizeof *ctx);
}
void cfb_encrypt(cfb_context *, const uint8_t *src, uint8_t *dst, size_t n) {
  std::memmove(dst, src, n);
}
void cfb_decrypt(cfb_context *, const uint8_t *src, uint8_t *dst, size_t n) {
  std::memmove(dst, src, n);
}
void cfb_resync(cfb_context *) {}
void cfb_wipe(cfb_context *ctx) {
  std::memset(ctx, 0, sizeof *ctx);
}
void prng_init(prng_context *gen, const uint8_t *, const uint8_t *) {
  std::memset(gen, 0, sizeof *gen);
}
uint8_t prng_byte(prng_context *) {
  return 0;
}
idea_simd_level idea_simd_best() {
  return IDEA_SIMD_PORTABLE;
}
idea_simd_level idea_set_simd_level(idea_simd_level) {
  return IDEA_SIMD_PORTABLE;
}
