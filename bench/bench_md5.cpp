// MD5 throughput: zax's md5_update against OpenSSL's MD5 in the same binary,
// over the read sizes the signing code uses (1 KiB) and over large buffers.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/md5.h"

namespace {

// Byte i is i * 131 + 7 modulo 256, so the message starts 7, 138, 13. Both benchmarks hash the
// same bytes for a given size.
std::vector<uint8_t> message(size_t n) {
  std::vector<uint8_t> buf(n);
  for (size_t i = 0; i < n; i++) {
    buf[i] = uint8_t(i * 131 + 7);
  }
  return buf;
}

// Each pass hashes a whole message, so the setup and the final padding are timed too. They weigh
// most at 1 KiB, where 16 data blocks of 64 bytes are followed by one padding block.
void BM_md5_zax(benchmark::State &st) {
  std::vector<uint8_t> buf = message(size_t(st.range(0)));
  uint8_t digest[MD5_DIGEST_SIZE];
  for (auto _ : st) {
    md5_context ctx;
    md5_init(&ctx);
    md5_update(&ctx, buf.data(), uint32_t(buf.size()));
    md5_final(digest, &ctx);
    benchmark::DoNotOptimize(digest);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void BM_md5_openssl(benchmark::State &st) {
  std::vector<uint8_t> buf = message(size_t(st.range(0)));
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Allocated once outside the loop; EVP_DigestInit_ex restarts the same context for each message,
  // so allocation is not timed.
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  const EVP_MD *md = EVP_md5();
  if (!ctx || !md) {
    st.SkipWithError("OpenSSL MD5 unavailable");
    // Freeing a null context does nothing, so this covers both failures.
    EVP_MD_CTX_free(ctx);
    return;
  }
  // The peer must agree with zax before its speed is compared.
  uint8_t mine[MD5_DIGEST_SIZE];
  md5_context mctx;
  md5_init(&mctx);
  md5_update(&mctx, buf.data(), uint32_t(buf.size()));
  md5_final(mine, &mctx);
  // The order matters: digest and len are looked at only after EVP_Digest succeeds, and the bytes
  // only once the lengths match.
  if (EVP_Digest(buf.data(), buf.size(), digest, &len, md, nullptr) != 1 || len != sizeof mine ||
      std::memcmp(digest, mine, sizeof mine) != 0) {
    st.SkipWithError("OpenSSL and zax disagree");
    EVP_MD_CTX_free(ctx);
    return;
  }
  for (auto _ : st) {
    if (EVP_DigestInit_ex(ctx, md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx, buf.data(), buf.size()) != 1 ||
        EVP_DigestFinal_ex(ctx, digest, &len) != 1) {
      st.SkipWithError("OpenSSL MD5 failed");
      break;
    }
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

}  // namespace

BENCHMARK(BM_md5_zax)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_md5_openssl)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
