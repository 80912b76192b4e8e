// Multi-block IDEA encryption with AVX2 (16 blocks per step) and AVX-512BW
// (32 blocks per step). The blocks are transposed so that each vector holds
// the same word of every block; the rounds then run on whole vectors exactly
// as the scalar code runs on words. Selected at run time by crypto/idea.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/idea.h"
#include "crypto/wipe.h"

void idea_blocks_avx2(const uint16_t *subkeys, const uint8_t *in, uint8_t *out, size_t nblocks);
void idea_blocks_avx512(const uint16_t *subkeys, const uint8_t *in, uint8_t *out, size_t nblocks);
bool idea_cpu_has_avx2();
bool idea_cpu_has_avx512();

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))

// GCC 12's AVX-512 unpack intrinsics start from a deliberately undefined
// vector and then warn about it; the warning is about the header, not this code.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

bool idea_cpu_has_avx2() {
  return __builtin_cpu_supports("avx2");
}
bool idea_cpu_has_avx512() {
  return __builtin_cpu_supports("avx512bw");
}

namespace {

// ---- AVX2: 16 blocks in four 256-bit vectors ----

#define IDEA_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Multiplication modulo 2^16 + 1 of x by the subkey k (k1 = 1 - k); 0 stands
// for 2^16. For nonzero operands the product is lo - hi, plus one when lo <
// hi; when either is zero (lo and hi both zero) it is 1 - x - k.
IDEA_AVX2 __m256i mul_avx2(__m256i x, __m256i k, __m256i k1) {
  __m256i lo = _mm256_mullo_epi16(x, k);
  __m256i hi = _mm256_mulhi_epu16(x, k);
  __m256i ge = _mm256_cmpeq_epi16(_mm256_max_epu16(lo, hi), lo);  // lo >= hi
  __m256i r =
      _mm256_sub_epi16(_mm256_sub_epi16(lo, hi), _mm256_xor_si256(ge, _mm256_set1_epi16(-1)));
  __m256i zero = _mm256_cmpeq_epi16(_mm256_or_si256(lo, hi), _mm256_setzero_si256());
  return _mm256_blendv_epi8(r, _mm256_sub_epi16(k1, x), zero);
}

IDEA_AVX2 __m256i bswap_avx2(__m256i v) {
  return _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8));
}

__attribute__((target("avx2"))) void step_avx2(const __m256i *kv, const uint8_t *in, uint8_t *out) {
  __m256i a = bswap_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)));
  __m256i b = bswap_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32)));
  __m256i c = bswap_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 64)));
  __m256i d = bswap_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 96)));
  // Transpose within each 128-bit lane: x1..x4 get words 0..3 of the blocks.
  __m256i t0 = _mm256_unpacklo_epi16(a, b), t1 = _mm256_unpackhi_epi16(a, b);
  __m256i t2 = _mm256_unpacklo_epi16(c, d), t3 = _mm256_unpackhi_epi16(c, d);
  __m256i u0 = _mm256_unpacklo_epi16(t0, t1), u1 = _mm256_unpackhi_epi16(t0, t1);
  __m256i u2 = _mm256_unpacklo_epi16(t2, t3), u3 = _mm256_unpackhi_epi16(t2, t3);
  __m256i x1 = _mm256_unpacklo_epi64(u0, u2), x2 = _mm256_unpackhi_epi64(u0, u2);
  __m256i x3 = _mm256_unpacklo_epi64(u1, u3), x4 = _mm256_unpackhi_epi64(u1, u3);

  const __m256i *k = kv;
  for (int r = 0; r < 8; r++, k += 12) {
    x1 = mul_avx2(x1, k[0], k[1]);
    x2 = _mm256_add_epi16(x2, k[2]);
    x3 = _mm256_add_epi16(x3, k[4]);
    x4 = mul_avx2(x4, k[6], k[7]);
    __m256i s = mul_avx2(_mm256_xor_si256(x1, x3), k[8], k[9]);
    __m256i t = mul_avx2(_mm256_add_epi16(s, _mm256_xor_si256(x2, x4)), k[10], k[11]);
    s = _mm256_add_epi16(s, t);
    x1 = _mm256_xor_si256(x1, t);
    x4 = _mm256_xor_si256(x4, s);
    __m256i nb = _mm256_xor_si256(x3, t);
    x3 = _mm256_xor_si256(x2, s);
    x2 = nb;
  }
  __m256i y1 = mul_avx2(x1, k[0], k[1]);
  __m256i y2 = _mm256_add_epi16(x3, k[2]);
  __m256i y3 = _mm256_add_epi16(x2, k[4]);
  __m256i y4 = mul_avx2(x4, k[6], k[7]);

  __m256i v0 = _mm256_unpacklo_epi16(y1, y2), v1 = _mm256_unpacklo_epi16(y3, y4);
  __m256i v2 = _mm256_unpackhi_epi16(y1, y2), v3 = _mm256_unpackhi_epi16(y3, y4);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), bswap_avx2(_mm256_unpacklo_epi32(v0, v1)));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32),
                      bswap_avx2(_mm256_unpackhi_epi32(v0, v1)));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 64),
                      bswap_avx2(_mm256_unpacklo_epi32(v2, v3)));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 96),
                      bswap_avx2(_mm256_unpackhi_epi32(v2, v3)));
}

// ---- AVX-512BW: 32 blocks in four 512-bit vectors ----

#define IDEA_AVX512 __attribute__((target("avx512f,avx512bw"), always_inline)) inline

IDEA_AVX512 __m512i mul_avx512(__m512i x, __m512i k, __m512i k1) {
  __m512i lo = _mm512_mullo_epi16(x, k);
  __m512i hi = _mm512_mulhi_epu16(x, k);
  __mmask32 lt = _mm512_cmplt_epu16_mask(lo, hi);
  __m512i r = _mm512_sub_epi16(lo, hi);
  r = _mm512_mask_add_epi16(r, lt, r, _mm512_set1_epi16(1));
  __mmask32 zero = _mm512_testn_epi16_mask(_mm512_or_si512(lo, hi), _mm512_or_si512(lo, hi));
  return _mm512_mask_sub_epi16(r, zero, k1, x);
}

IDEA_AVX512 __m512i bswap_avx512(__m512i v) {
  return _mm512_or_si512(_mm512_slli_epi16(v, 8), _mm512_srli_epi16(v, 8));
}

__attribute__((target("avx512f,avx512bw"))) void step_avx512(const __m512i *kv, const uint8_t *in,
                                                             uint8_t *out) {
  __m512i a = bswap_avx512(_mm512_loadu_si512(in));
  __m512i b = bswap_avx512(_mm512_loadu_si512(in + 64));
  __m512i c = bswap_avx512(_mm512_loadu_si512(in + 128));
  __m512i d = bswap_avx512(_mm512_loadu_si512(in + 192));
  __m512i t0 = _mm512_unpacklo_epi16(a, b), t1 = _mm512_unpackhi_epi16(a, b);
  __m512i t2 = _mm512_unpacklo_epi16(c, d), t3 = _mm512_unpackhi_epi16(c, d);
  __m512i u0 = _mm512_unpacklo_epi16(t0, t1), u1 = _mm512_unpackhi_epi16(t0, t1);
  __m512i u2 = _mm512_unpacklo_epi16(t2, t3), u3 = _mm512_unpackhi_epi16(t2, t3);
  __m512i x1 = _mm512_unpacklo_epi64(u0, u2), x2 = _mm512_unpackhi_epi64(u0, u2);
  __m512i x3 = _mm512_unpacklo_epi64(u1, u3), x4 = _mm512_unpackhi_epi64(u1, u3);

  const __m512i *k = kv;
  for (int r = 0; r < 8; r++, k += 12) {
    x1 = mul_avx512(x1, k[0], k[1]);
    x2 = _mm512_add_epi16(x2, k[2]);
    x3 = _mm512_add_epi16(x3, k[4]);
    x4 = mul_avx512(x4, k[6], k[7]);
    __m512i s = mul_avx512(_mm512_xor_si512(x1, x3), k[8], k[9]);
    __m512i t = mul_avx512(_mm512_add_epi16(s, _mm512_xor_si512(x2, x4)), k[10], k[11]);
    s = _mm512_add_epi16(s, t);
    x1 = _mm512_xor_si512(x1, t);
    x4 = _mm512_xor_si512(x4, s);
    __m512i nb = _mm512_xor_si512(x3, t);
    x3 = _mm512_xor_si512(x2, s);
    x2 = nb;
  }
  __m512i y1 = mul_avx512(x1, k[0], k[1]);
  __m512i y2 = _mm512_add_epi16(x3, k[2]);
  __m512i y3 = _mm512_add_epi16(x2, k[4]);
  __m512i y4 = mul_avx512(x4, k[6], k[7]);

  __m512i v0 = _mm512_unpacklo_epi16(y1, y2), v1 = _mm512_unpacklo_epi16(y3, y4);
  __m512i v2 = _mm512_unpackhi_epi16(y1, y2), v3 = _mm512_unpackhi_epi16(y3, y4);
  _mm512_storeu_si512(out, bswap_avx512(_mm512_unpacklo_epi32(v0, v1)));
  _mm512_storeu_si512(out + 64, bswap_avx512(_mm512_unpackhi_epi32(v0, v1)));
  _mm512_storeu_si512(out + 128, bswap_avx512(_mm512_unpacklo_epi32(v2, v3)));
  _mm512_storeu_si512(out + 192, bswap_avx512(_mm512_unpackhi_epi32(v2, v3)));
}

// Each subkey k becomes the vector pair (k, 1 - k) broadcast to every lane:
// 104 vectors, laid out as kv[2 * i] and kv[2 * i + 1].
template <typename V, size_t WIDTH, void (*STEP)(const V *, const uint8_t *, uint8_t *),
          void (*BROADCAST)(V *, uint16_t)>
void run_blocks(const uint16_t *subkeys, const uint8_t *in, uint8_t *out, size_t nblocks) {
  alignas(64) V kv[2 * IDEAKEYLEN];
  for (int i = 0; i < IDEAKEYLEN; i++) {
    BROADCAST(&kv[2 * i], subkeys[i]);
    BROADCAST(&kv[2 * i + 1], uint16_t(1 - subkeys[i]));
  }
  const size_t bytes = WIDTH * IDEABLOCKSIZE;
  while (nblocks >= WIDTH) {
    STEP(kv, in, out);
    in += bytes;
    out += bytes;
    nblocks -= WIDTH;
  }
  if (nblocks > 0) {
    // The tail goes through one padded step.
    alignas(64) uint8_t tail[WIDTH * IDEABLOCKSIZE] = {};
    std::memcpy(tail, in, nblocks * IDEABLOCKSIZE);
    STEP(kv, tail, tail);
    std::memcpy(out, tail, nblocks * IDEABLOCKSIZE);
    secure_wipe(tail, sizeof tail);
  }
  secure_wipe(kv, sizeof kv);
}

__attribute__((target("avx2"))) void broadcast_avx2(__m256i *v, uint16_t k) {
  *v = _mm256_set1_epi16(int16_t(k));
}

__attribute__((target("avx512f,avx512bw"))) void broadcast_avx512(__m512i *v, uint16_t k) {
  *v = _mm512_set1_epi16(int16_t(k));
}

}  // namespace

void idea_blocks_avx2(const uint16_t *subkeys, const uint8_t *in, uint8_t *out, size_t nblocks) {
  run_blocks<__m256i, 16, step_avx2, broadcast_avx2>(subkeys, in, out, nblocks);
}

void idea_blocks_avx512(const uint16_t *subkeys, const uint8_t *in, uint8_t *out, size_t nblocks) {
  run_blocks<__m512i, 32, step_avx512, broadcast_avx512>(subkeys, in, out, nblocks);
}

#else

// Without these vector units the portable path is used; these are never
// selected because the processor checks report false.
bool idea_cpu_has_avx2() {
  return false;
}
bool idea_cpu_has_avx512() {
  return false;
}

void idea_blocks_avx2(const uint16_t *subkeys, const uint8_t *in, uint8_t *out, size_t nblocks) {
  for (; nblocks > 0; nblocks--, in += 8, out += 8) {
    idea_encrypt_block(in, out, subkeys);
  }
}

void idea_blocks_avx512(const uint16_t *subkeys, const uint8_t *in, uint8_t *out, size_t nblocks) {
  idea_blocks_avx2(subkeys, in, out, nblocks);
}

#endif
