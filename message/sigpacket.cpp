// Signature packets and the MD5-over-file helpers.
#include <cstring>

#include "base/progress.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/rsa.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"
#include "message/conventional.h"
#include "message/signature.h"
#include "packet/integers.h"
#include "packet/packet.h"
#include "ui/console.h"

namespace {

// Hashes a message with MD5 and turns the finished digest into a signature packet. The file
// helpers start the context and feed it the contents but leave it open, because
// make_signature_packet still has to append the signature class and timestamp before closing it.
// That closing step stores the digest in last_message_digest, shared state which the RSA step then
// encrypts. A context therefore goes through one hashing pass and one signature, in that order.
constexpr size_t MD5_PIECE = 1024;

const char KEY_TOO_SHORT_MSG[] = "\n\aError: RSA key length must be at least 256 bits.\n";

}  // namespace

void md5_add_final(md5_context *ctx, const uint8_t *data, size_t count, uint8_t *out_digest) {
  // Feeds at most 2^30 bytes per call, so each piece fits the 32-bit count. A null out_digest
  // leaves the context open for more data; a count of zero goes straight to that choice.
  while (count > 0) {
    uint32_t piece = count > 0x40000000u ? 0x40000000u : uint32_t(count);
    md5_update(ctx, data, piece);
    data += piece;
    count -= piece;
  }
  if (out_digest) {
    md5_final(out_digest, ctx);
  }
}

int md5_of_stream(md5_context *ctx, FILE *f, int64_t count) {
  uint8_t buf[MD5_PIECE];
  md5_init(ctx);
  progress_scope progress(count >= 0 ? count : stream_remaining(f));
  while (count != 0) {
    size_t want = MD5_PIECE;
    if (count > 0 && uint64_t(count) < want) {
      want = size_t(count);
    }
    size_t got = std::fread(buf, 1, want, f);
    md5_update(ctx, buf, uint32_t(got));
    progress.add(got);
    if (count > 0) {
      count -= int64_t(got);
    }
    // A short piece ends the loop, at end of file or at the tail of a positive count: 2500 bytes
    // are read as 1024, 1024 and 452. A negative count is not decremented, so this is its way out.
    if (got < MD5_PIECE) {
      break;
    }
  }
  secure_wipe(buf, sizeof buf);
  return 0;
}

int md5_of_file(md5_context *ctx, const char *path) {
  file_ptr f = file_open(path, "rb");
  if (!f) {
    std::fprintf(msg_stream(), translate_msg("\n\aCan't open file '%s'\n"), path);
    return -1;
  }
  return md5_of_stream(ctx, f.get(), -1);
}

int make_signature_packet(uint8_t *out, md5_context *ctx, uint8_t sig_class, const rsa_key &key) {
  const unit *n = key.n;
  // Sizes count in whole bytes here: 249 bits already fill 32 bytes, which passes as 256.
  if (mpi_bits(n) <= 248) {
    secure_wipe(ctx, sizeof *ctx);
    std::fputs(KEY_TOO_SHORT_MSG, msg_stream());
    return -1;
  }
  const uint32_t t = current_timestamp();
  if (t <= SIG_EARLIEST_CLOCK) {
    secure_wipe(ctx, sizeof *ctx);
    std::fputs(translate_msg("\n\aError: System clock/calendar is set wrong.\n"), msg_stream());
    return -1;
  }
  uint8_t material[SIG_HASHED_LENGTH];
  material[0] = sig_class;
  store_be32(material + 1, t);
  // Two calls hash the same five bytes as one would: the class, then the big-endian time. These
  // bytes must match the copy placed in the packet, or the digest cannot be recomputed from it.
  md5_add_final(ctx, material, 1, nullptr);
  md5_add_final(ctx, material + 1, 4, last_message_digest);
  digest_ready = true;

  if (!settings.quiet) {
    std::fputs(translate_msg("Just a moment..."), msg_stream());
    std::fflush(msg_stream());
  }
  unit sig[MAX_UNIT_PRECISION] = {};
  int r = rsa_private_encrypt(sig, last_message_digest, MD5_DIGEST_SIZE, key);
  if (r < 0) {
    mpi_wipe(sig);
    if (const char *fault = rsa_failure_message(r)) {
      std::fputs(translate_msg(fault), msg_stream());
      r = -1;  // reported as the failure of the secret-key operation
    }
    if (r == RSA_TOO_LONG) {
      std::fputs(KEY_TOO_SHORT_MSG, msg_stream());
    } else {
      std::fprintf(msg_stream(), "\a\nUnexpected error %d signing\n", r);
    }
    return r;
  }

  uint8_t *w = out;
  *w++ = CTB_SIGNATURE_BYTE;
  w += 2;  // length, filled in below
  *w++ = version_byte();
  *w++ = SIG_HASHED_LENGTH;
  std::memcpy(w, material, SIG_HASHED_LENGTH);
  w += SIG_HASHED_LENGTH;
  keyid_from_modulus(w, n);
  w += KEYFRAGSIZE;
  *w++ = 1;  // RSA
  *w++ = 1;  // MD5
  *w++ = last_message_digest[0];
  *w++ = last_message_digest[1];
  const int m = mpi_to_external(w, sig);
  mpi_wipe(sig);
  // The length excludes the CTB and the length field itself. It covers version 1, hashed length 1,
  // material 5, key ID 8, algorithms 2, digest bytes 2 and bit count 2, which is 21, plus m
  // magnitude bytes.
  store_be16(out + 1, uint16_t(21 + m));

  if (!settings.quiet) {
    std::fputc('.', msg_stream());
  }
  return int(SIGNATURE_HEADER_SIZE) + 2 + m;
}
