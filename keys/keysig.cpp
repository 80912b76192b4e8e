// Verification of key signatures: certifications, certification revocations
// and key compromise certificates.
#include "keys/keysig.h"

#include <cstring>

#include "crypto/md5.h"
#include "crypto/mpi.h"
#include "crypto/rsa.h"
#include "keys/keyring.h"
#include "packet/integers.h"

namespace {

// Offsets inside the body of a key signature packet.
constexpr size_t B_VERSION = 0, B_MATERIAL_LEN = 1, B_CLASS = 2, B_TIME = 3, B_KEYID = 7,
                 B_PK_ALG = 15, B_HASH_ALG = 16, B_CHECK = 17, B_INTEGER = 19;

// Certifications are 0x10 to 0x13, a key compromise certificate is 0x20 and a certification
// revocation is 0x30; parse_key_signature turns other classes away as KSIG_BAD_VERSION.
bool is_key_signature_class(uint8_t c) {
  return (c >= 0x10 && c <= 0x13) || c == 0x20 || c == 0x30;
}

// Restores the working precision when it goes out of scope.
struct precision_keeper {
  // The value is captured at construction, so the keeper must be declared before the first
  // mpi_set_precision of its scope.
  int saved = working_precision;
  ~precision_keeper() { mpi_set_precision(saved); }
};

}  // namespace

int parse_key_signature(const uint8_t *sig, size_t siglen, key_sig_fields *out) {
  // Written with a two-byte length field; other forms are not key signatures.
  if (siglen < 3 || !is_signature_ctb(sig[0]) || (sig[0] & 3) != 1) {
    return KSIG_CORRUPT;
  }
  const size_t blen = fetch_be16(sig + 1);
  // The smallest body is 21 bytes, because the integer's bit count sits at offsets 19 and 20 and
  // verify_key_signature reads it without another length test.
  if (blen > KEY_SIGNATURE_BODY_MAX || blen + 3 != siglen || blen < B_INTEGER + 2) {
    return KSIG_CORRUPT;
  }
  const uint8_t *b = sig + 3;
  // A material length of 5 stands for the class byte plus the four timestamp bytes, the same five
  // bytes that verify_key_signature hashes.
  if ((b[B_VERSION] != 2 && b[B_VERSION] != 3) || b[B_MATERIAL_LEN] != 5 ||
      !is_key_signature_class(b[B_CLASS])) {
    return KSIG_BAD_VERSION;
  }
  // The fields are stored before the algorithm tests, so a caller still learns the signer's key ID
  // when the result is KSIG_BAD_ALGORITHM or KSIG_BAD_HASH.
  out->sig_class = b[B_CLASS];
  out->timestamp = fetch_be32(b + B_TIME);
  std::memcpy(out->signer_keyid, b + B_KEYID, KEYFRAGSIZE);
  if (b[B_PK_ALG] != 1) {
    return KSIG_BAD_ALGORITHM;
  }
  if (b[B_HASH_ALG] != 1) {
    return KSIG_BAD_HASH;
  }
  return KSIG_GOOD;
}

int verify_key_signature(const uint8_t *keypkt, size_t keylen, const uint8_t *uid, size_t uidlen,
                         const uint8_t *sig, size_t siglen, const rsa_key &signer,
                         key_sig_fields *out) {
  key_sig_fields local;
  key_sig_fields &f = out ? *out : local;
  int r = parse_key_signature(sig, siglen, &f);
  if (r != KSIG_GOOD) {
    return r;
  }
  const uint8_t *b = sig + 3;
  const size_t blen = siglen - 3;
  const size_t bits = fetch_be16(b + B_INTEGER);
  // The integer must fill the body exactly. With 1024 bits it takes 128 bytes, so blen has to be
  // 19 + 2 + 128 = 149.
  if (B_INTEGER + 2 + (bits + 7) / 8 != blen || bits == 0) {
    return KSIG_CORRUPT;
  }
  precision_keeper keep;
  mpi_set_precision(MAX_UNIT_PRECISION);
  const int nbits = mpi_bits(signer.n);
  if (nbits == 0 || int(bits) > nbits) {
    return KSIG_MALFORMED;
  }
  unit s[MAX_UNIT_PRECISION];
  if (mpi_from_external(s, b + B_INTEGER) < 0) {
    return KSIG_CORRUPT;
  }
  // The precision is rounded up to whole 16-bit steps of the modulus: 1024 bits give 64, 1025 bits
  // give 65.
  mpi_set_precision((nbits + 15) / 16);
  if (mpi_compare(s, signer.n) >= 0) {
    return KSIG_MALFORMED;
  }
  uint8_t signed_digest[MAX_BYTE_PRECISION];
  const int got = rsa_public_decrypt(signed_digest, s, signer);
  if (got == RSA_BAD_PREFIX) {
    return KSIG_BAD_HASH;
  }
  if (got == RSA_BAD_BLOCK) {
    return KSIG_MALFORMED;
  }
  if (got < 0) {
    return got;
  }
  // The packet repeats the first two digest bytes in the clear. A difference here shows a wrong
  // key or a damaged block before anything is hashed.
  if (got != 16 || signed_digest[0] != b[B_CHECK] || signed_digest[1] != b[B_CHECK + 1]) {
    return KSIG_MALFORMED;
  }
  md5_context ctx;
  md5_init(&ctx);
  md5_update(&ctx, keypkt, uint32_t(keylen));
  // A user ID passed along with a compromise certificate is ignored, since class 0x20 covers the
  // key alone.
  if (uid && f.sig_class != 0x20) {
    md5_update(&ctx, uid, uint32_t(uidlen));
  }
  md5_update(&ctx, b + B_CLASS, 5);
  uint8_t digest[16];
  md5_final(digest, &ctx);
  return std::memcmp(digest, signed_digest, 16) == 0 ? KSIG_GOOD : KSIG_BAD_SIGNATURE;
}

long read_whole_packet(FILE *f, int64_t pos, uint8_t *buf, size_t max) {
  if (fseeko(f, pos, SEEK_SET) != 0) {
    return -1;
  }
  int c = std::getc(f);
  if (c == EOF) {
    return -1;
  }
  const uint8_t ctb = uint8_t(c);
  const int64_t len = read_packet_length(ctb, f);
  // The header size is measured, not assumed: a CTB with a two-byte length field gives 3. The
  // second pass then reads header and body together from pos.
  const int64_t head = ftello(f) - pos;
  if (len < 0 || head <= 0 || size_t(head) + size_t(len) > max) {
    return -1;
  }
  if (fseeko(f, pos, SEEK_SET) != 0 ||
      std::fread(buf, 1, size_t(head + len), f) != size_t(head + len)) {
    return -1;
  }
  return long(head + len);
}

int verify_compromise_certificate(FILE *f, int64_t keypos, int64_t sigpos) {
  const int64_t here = ftello(f);
  precision_keeper keep;
  static uint8_t keypkt[MAX_KEYRING_PACKET + 5];
  uint8_t sig[KEY_SIGNATURE_BODY_MAX + 3];
  int result = 0;
  keyring_record rec;
  if (fseeko(f, keypos, SEEK_SET) == 0 && read_keyring_packet(f, {READ_KEY_PUBLIC}, &rec) == 0 &&
      rec.ctb == CTB_PUBLIC_KEY_BYTE) {
    const long keylen = read_whole_packet(f, keypos, keypkt, sizeof keypkt);
    const long siglen = read_whole_packet(f, sigpos, sig, sizeof sig);
    key_sig_fields fields;
    uint8_t keyid[KEYFRAGSIZE];
    keyid_from_modulus(keyid, rec.key.n);
    // The key ID at body offset 7 lies outside the hashed bytes 2 to 6, so it is compared
    // separately with the ID derived from the modulus.
    if (keylen > 0 && siglen > 0 &&
        verify_key_signature(keypkt, size_t(keylen), nullptr, 0, sig, size_t(siglen), rec.key,
                             &fields) == KSIG_GOOD &&
        fields.sig_class == 0x20 && std::memcmp(fields.signer_keyid, keyid, KEYFRAGSIZE) == 0) {
      result = 1;
    }
  }
  fseeko(f, here, SEEK_SET);
  return result;
}
