// IDEA-CFB throughput: zax's cfb_encrypt and cfb_decrypt against Botan's
// IDEA/CFB in the same binary. Data goes through in place in 4096-byte
// pieces, as the file streams do. Decryption is also measured for each
// multi-block path this processor has.
#include <benchmark/benchmark.h>
#include <botan/cipher_mode.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/idea.h"

namespace {

// Both libraries use this one key, so same_as_zax can compare their outputs byte for byte.
const uint8_t kKey[IDEAKEYSIZE] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                   0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// Byte i is i * 73 + 1 modulo 256, so the buffer starts 1, 74, 147. Equal sizes give equal
// contents, which lets each measurement start from the same input.
std::vector<uint8_t> data(size_t n) {
  std::vector<uint8_t> buf(n);
  for (size_t i = 0; i < n; i++) {
    buf[i] = uint8_t(i * 73 + 1);
  }
  return buf;
}

// The context is set up once, before the timed loop, so key setup is not measured. Each pass
// encrypts the previous pass's output in place and continues the same stream.
void BM_cfb_encrypt_zax(benchmark::State &st) {
  std::vector<uint8_t> buf = data(size_t(st.range(0)));
  cfb_context ctx;
  cfb_init(&ctx, kKey);
  for (auto _ : st) {
    cfb_encrypt(&ctx, buf.data(), buf.data(), buf.size());
    // Makes the compiler assume the buffer is read here, so the writes into it cannot be dropped.
    benchmark::ClobberMemory();
  }
  cfb_wipe(&ctx);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void decrypt_zax(benchmark::State &st, idea_simd_level level) {
  // A returned level other than the one asked for ends the run with an error, so a row never shows
  // another path's speed under its own name.
  if (idea_set_simd_level(level) != level) {
    st.SkipWithError("vector unit not available");
    return;
  }
  std::vector<uint8_t> buf = data(size_t(st.range(0)));
  cfb_context ctx;
  cfb_init(&ctx, kKey);
  for (auto _ : st) {
    cfb_decrypt(&ctx, buf.data(), buf.data(), buf.size());
    benchmark::ClobberMemory();
  }
  cfb_wipe(&ctx);
  // The level is not part of ctx and outlives this call, so the best one is put back for the
  // benchmarks that run afterwards.
  idea_set_simd_level(idea_simd_best());
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void BM_cfb_decrypt_zax(benchmark::State &st) {
  decrypt_zax(st, idea_simd_best());
}
void BM_cfb_decrypt_zax_portable(benchmark::State &st) {
  decrypt_zax(st, IDEA_SIMD_PORTABLE);
}
void BM_cfb_decrypt_zax_avx2(benchmark::State &st) {
  decrypt_zax(st, IDEA_SIMD_AVX2);
}
void BM_cfb_decrypt_zax_avx512(benchmark::State &st) {
  decrypt_zax(st, IDEA_SIMD_AVX512);
}

// same_as_zax checks that the peer computes the same stream as zax (zero
// initial vector, pieces of 4096 bytes) before its speed is compared.
bool same_as_zax(Botan::Cipher_Mode &mode, Botan::Cipher_Dir dir) {
  // Both buffers start equal. Three pieces are used because one piece would not show whether the
  // chaining state carries over from one call to the next.
  std::vector<uint8_t> a = data(3 * 4096), b = a;
  cfb_context ctx;
  cfb_init(&ctx, kKey);
  for (size_t off = 0; off < a.size(); off += 4096) {
    if (dir == Botan::ENCRYPTION) {
      cfb_encrypt(&ctx, a.data() + off, a.data() + off, 4096);
    } else {
      cfb_decrypt(&ctx, a.data() + off, a.data() + off, 4096);
    }
    // A piece is 512 whole 8-byte IDEA blocks, so no call ends inside a block.
    mode.process(b.data() + off, 4096);
  }
  cfb_wipe(&ctx);
  return a == b;
}

void botan_cfb(benchmark::State &st, Botan::Cipher_Dir dir) {
  std::unique_ptr<Botan::Cipher_Mode> mode = Botan::Cipher_Mode::create("IDEA/CFB", dir);
  if (!mode) {
    st.SkipWithError("Botan has no IDEA/CFB");
    return;
  }
  mode->set_key(kKey, sizeof kKey);
  const uint8_t iv[IDEABLOCKSIZE] = {};
  mode->start(iv, sizeof iv);
  if (!same_as_zax(*mode, dir)) {
    st.SkipWithError("Botan and zax disagree");
    return;
  }
  // The comparison has already moved the mode three pieces into its stream. Starting again returns
  // it to the zero initial vector, and the key stays set.
  mode->start(iv, sizeof iv);
  std::vector<uint8_t> buf = data(size_t(st.range(0)));
  for (auto _ : st) {
    mode->process(buf.data(), buf.size());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void BM_cfb_encrypt_botan(benchmark::State &st) {
  botan_cfb(st, Botan::ENCRYPTION);
}
void BM_cfb_decrypt_botan(benchmark::State &st) {
  botan_cfb(st, Botan::DECRYPTION);
}

}  // namespace

BENCHMARK(BM_cfb_encrypt_zax)->Arg(4096);
BENCHMARK(BM_cfb_encrypt_botan)->Arg(4096);
BENCHMARK(BM_cfb_decrypt_zax)->Arg(4096);
BENCHMARK(BM_cfb_decrypt_botan)->Arg(4096);
BENCHMARK(BM_cfb_decrypt_zax_portable)->Arg(4096);
BENCHMARK(BM_cfb_decrypt_zax_avx2)->Arg(4096);
BENCHMARK(BM_cfb_decrypt_zax_avx512)->Arg(4096);

BENCHMARK_MAIN();
