// Keyring records: the packet reader and skipper, trust packets, the
// compromise-certificate test, user-ID options, key IDs and the writers.
#include "keys/keyring.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/settings.h"
#include "base/translate.h"
#include "crypto/wipe.h"
#include "keys/internal.h"
#include "keys/keysig.h"
#include "packet/integers.h"

namespace {

// Certification-authority address prefix: a user ID starting with it is an
// options group as a whole.
constexpr char CA_ADDRESS_PREFIX[] = "zaxca@";

bool accepted_ctb(uint8_t ctb) {
  return ctb == CTB_SECRET_KEY_BYTE || ctb == CTB_PUBLIC_KEY_BYTE || ctb == CTB_TRUST_BYTE ||
         ctb == CTB_USER_ID_BYTE || is_signature_ctb(ctb) || is_comment_ctb(ctb);
}

// Reads the CTB and length of the next packet. Returns 0 with *out_len set,
// or KR_EOF / KR_BAD_CTB / KR_BAD_LENGTH.
int read_ctb_and_length(FILE *f, uint8_t *out_ctb, long *out_len) {
  int c = std::getc(f);
  if (c == EOF) {
    return KR_EOF;
  }
  *out_ctb = uint8_t(c);
  if (!accepted_ctb(*out_ctb)) {
    return c == 0x1A ? KR_EOF : KR_BAD_CTB;
  }
  int64_t len = read_packet_length(*out_ctb, f);
  if (len < 0 || len > MAX_KEYRING_PACKET) {
    return KR_BAD_LENGTH;
  }
  *out_len = long(len);
  return 0;
}

// Moves forward n bytes (back for negative n). Short distances are read
// rather than sought, so a buffered stream keeps its buffer.
void skip_bytes(FILE *f, int64_t n) {
  if (n == 0) {
    return;
  }
  if (n > 0 && n <= 1024) {
    uint8_t sink[1024];
    if (std::fread(sink, 1, size_t(n), f) == size_t(n)) {
      return;
    }
    return;  // end of file
  }
  fseeko(f, n, SEEK_CUR);
}

inline int magnitude_bytes(const unit *x) {
  return (mpi_bits(x) + 7) / 8;
}

bool read_bytes(FILE *f, uint8_t *buf, size_t n) {
  return std::fread(buf, 1, n, f) == n;
}

// The body of a user ID packet into out_uid (a counted string), or skipped
// when out_uid is null.
int read_user_id_body(FILE *f, long len, char *out_uid) {
  if (len > long(MAX_USER_ID)) {
    return KR_BAD_LENGTH;
  }
  if (!out_uid) {
    skip_bytes(f, len);
    return 0;
  }
  out_uid[0] = char(uint8_t(len));
  if (!read_bytes(f, reinterpret_cast<uint8_t *>(out_uid) + 1, size_t(len))) {
    out_uid[0] = 0;
    return KR_BAD_LENGTH;  // the length field claims more than the file holds
  }
  return 0;
}

// The signer key ID and class of a signature packet; the stream ends at the
// packet end.
int read_signature_body(FILE *f, long len, keyring_record *out) {
  uint8_t head[3];
  if (!read_bytes(f, head, 1)) {
    return KR_BAD_LENGTH;
  }
  if (check_packet_version(head[0]) != 0) {
    skip_bytes(f, len - 1);
    return KR_UNSUPPORTED;
  }
  if (!read_bytes(f, head + 1, 2)) {
    return KR_BAD_LENGTH;
  }
  out->sig_class = head[2];
  const long skip = head[1] > 1 ? head[1] - 1 : 0;
  skip_bytes(f, skip);
  if (!read_bytes(f, out->signer_keyid, KEYFRAGSIZE)) {
    return KR_BAD_LENGTH;
  }
  skip_bytes(f, len - (3 + skip + long(KEYFRAGSIZE)));
  return 0;
}

// The body of a trust packet into *out_trust, or skipped when it is null.
int read_trust_body(FILE *f, long len, uint8_t *out_trust) {
  if (len != 1) {
    return KR_BAD_LENGTH;
  }
  if (!out_trust) {
    skip_bytes(f, 1);
    return 0;
  }
  int c = std::getc(f);
  if (c == EOF) {
    return KR_EOF;
  }
  *out_trust = uint8_t(c);
  return 0;
}

// One key packet body being read: where it ends and how much of it was read.
struct key_body {
  FILE *f;
  uint8_t ctb;
  long len;             // body length
  int64_t end;          // file offset of the packet end
  long consumed = 0;    // body bytes read so far, while known
  bool counted = true;  // false once a failed integer read left the count unknown
  long remaining = 0;   // body bytes not accounted for by the fields read
};

// Leaves the stream at the packet end and returns r.
int finish(key_body &b, int r) {
  if (b.counted) {
    skip_bytes(b.f, b.len - b.consumed);
  } else {
    fseeko(b.f, b.end, SEEK_SET);
  }
  return r;
}

// Reads one integer (through cfb when given) and counts its bytes. Returns
// its magnitude bytes, or -1.
int read_counted_mpi(key_body &b, unit *x, bool adjust, cfb_context *cfb) {
  int bits = read_mpi(x, b.f, adjust, cfb);
  if (bits < 0) {
    b.counted = false;
    return -1;
  }
  b.consumed += 2 + (bits + 7) / 8;
  return (bits + 7) / 8;
}

// Version, creation time, validity and algorithm. Returns 0 or the code to
// finish with.
int read_key_header(key_body &b, keyring_record *out) {
  uint8_t head[7];
  if (!read_bytes(b.f, head, 1)) {
    return KR_BAD_KEY;
  }
  b.consumed = 1;
  if (check_packet_version(head[0]) != 0) {
    return KR_UNSUPPORTED;
  }
  if (!read_bytes(b.f, head + 1, 6)) {
    return KR_BAD_KEY;
  }
  b.consumed = 7;
  out->created = load_be32(head + 1);
  out->validity = load_be16(head + 5);
  int alg = std::getc(b.f);
  if (alg == EOF) {
    return KR_BAD_KEY;
  }
  b.consumed = 8;
  return check_format_byte(uint8_t(alg), 1) != 0 ? KR_UNSUPPORTED : 0;
}

// n and e; sets b.remaining to the body bytes after the public fields.
// Returns 0 or the code to finish with.
int read_public_part(key_body &b, rsa_key &key) {
  const int n_bytes = read_counted_mpi(b, key.n, true, nullptr);
  const int e_bytes = n_bytes < 0 ? -1 : read_counted_mpi(b, key.e, false, nullptr);
  if (e_bytes < 0) {
    return KR_BAD_KEY;
  }
  b.remaining = b.len - n_bytes - e_bytes - 12;
  return 0;
}

// The cipher byte and, for an encrypted key, the 8-byte prefix through
// *io_cfb (set to null for a key stored in clear). Returns 0, or a code;
// *out_finish tells whether to finish with it or return it at once.
int read_cipher_prefix(key_body &b, cfb_context **io_cfb, bool *out_finish) {
  *out_finish = true;
  int cipher = std::getc(b.f);
  if (cipher == EOF) {
    return KR_BAD_KEY;
  }
  b.consumed++;
  if (cipher == 0) {
    *io_cfb = nullptr;  // stored in clear
    return 0;
  }
  if (check_format_byte(uint8_t(cipher), 1) != 0) {
    return KR_UNSUPPORTED;
  }
  if (!*io_cfb) {
    return KR_NEED_PASS;
  }
  uint8_t prefix[8];
  if (!read_bytes(b.f, prefix, sizeof prefix)) {
    *out_finish = false;
    return KR_BAD_KEY;
  }
  cfb_decrypt(*io_cfb, prefix, prefix, sizeof prefix);
  secure_wipe(prefix, sizeof prefix);
  b.remaining -= 8;
  b.consumed += 8;
  return 0;
}

// d, p, q (checked against n: a wrong pass phrase shows there), u and the
// checksum over their plaintext. Returns 0, KR_BAD_KEY or KR_NEED_PASS (the
// stream is then inside the packet).
int read_secret_integers_checked(key_body &b, cfb_context *cfb, rsa_key &key) {
  mpi_checksum = 0;
  const int d_bytes = read_counted_mpi(b, key.d, false, cfb);
  const int p_bytes = d_bytes < 0 ? -1 : read_counted_mpi(b, key.p, false, cfb);
  const int q_bytes = p_bytes < 0 ? -1 : read_counted_mpi(b, key.q, false, cfb);
  if (q_bytes < 0) {
    return KR_BAD_KEY;
  }
  unit pq[MAX_UNIT_PRECISION];
  mpi_multiply(pq, key.p, key.q);
  const bool same = mpi_compare(pq, key.n) == 0;
  mpi_wipe(pq);
  if (!same) {
    return KR_NEED_PASS;
  }
  const int u_bytes = read_counted_mpi(b, key.u, false, cfb);
  uint8_t sum[2];
  if (u_bytes < 0 || !read_bytes(b.f, sum, 2)) {
    return KR_BAD_KEY;
  }
  if (load_be16(sum) != mpi_checksum) {
    return KR_NEED_PASS;
  }
  b.consumed += 2;
  b.remaining -= d_bytes + p_bytes + q_bytes + u_bytes + 11;
  return 0;
}

// read_secret_integers_checked, then clears the running checksum, a sum
// over the secret bytes, on every path.
int read_secret_integers(key_body &b, cfb_context *cfb, rsa_key &key) {
  const int r = read_secret_integers_checked(b, cfb, key);
  secure_wipe(&mpi_checksum, sizeof mpi_checksum);
  return r;
}

// The secret part of a secret key packet (prepared for the secret
// operations), or none for a public key packet. Returns 0, or a code;
// *out_finish tells whether to finish with it or return it at once.
int read_secret_part(key_body &b, cfb_context *cfb, rsa_key &key, bool *out_finish) {
  *out_finish = true;
  if (b.ctb == CTB_PUBLIC_KEY_BYTE) {
    return 0;  // the secret part stays zero
  }
  int r = read_cipher_prefix(b, &cfb, out_finish);
  if (r != 0) {
    return r;
  }
  r = read_secret_integers(b, cfb, key);
  if (r != 0) {
    *out_finish = false;
    rsa_key_wipe_secret(key);
    return r;
  }
  rsa_key_prepare(key);  // primes below 2 leave the record without a usable secret part
  return 0;
}

// Reads the body of a key packet whose CTB and length were read: the
// header, then as asked the public and the secret part, then checks that
// the fields fill the body exactly.
int read_key_body(FILE *f, const keyring_read_options &opts, uint8_t ctb, long len,
                  keyring_record *out) {
  key_body b{f, ctb, len, ftello(f) + len};
  const bool want_secret = (opts.what & READ_KEY_SECRET) != 0;
  const bool want_public = want_secret || (opts.what & READ_KEY_PUBLIC) != 0;
  rsa_key &key = out->key;
  out->created = 0;
  out->validity = 0;
  if (want_secret || key.has_secret) {
    rsa_key_wipe_secret(key);
  }
  mpi_wipe(key.n);
  mpi_wipe(key.e);
  if (want_public) {
    mpi_set_precision(MAX_UNIT_PRECISION);
  }
  int r = read_key_header(b, out);
  if (r != 0 || !want_public) {
    return finish(b, r);
  }
  r = read_public_part(b, key);
  if (r != 0 || !want_secret) {
    if (r == 0 && ctb == CTB_PUBLIC_KEY_BYTE && b.remaining != 0) {
      r = KR_BAD_KEY;
    }
    return finish(b, r);
  }
  bool to_end = true;
  r = read_secret_part(b, opts.cfb, key, &to_end);
  if (r != 0) {
    return to_end ? finish(b, r) : r;
  }
  if (b.remaining == 0) {
    return 0;
  }
  std::fprintf(msg_stream(), "\n\aCorrupted key.  Bad length, off by %d bytes.\n",
               int(uint16_t(b.remaining)));
  rsa_key_wipe_secret(key);
  return finish(b, KR_BAD_KEY);
}

}  // namespace

void to_counted_string(char *buf) {
  size_t len = strnlen(buf, MAX_USER_ID);
  std::memmove(buf + 1, buf, len);
  buf[0] = char(uint8_t(len));
}

void from_counted_string(char *buf) {
  size_t len = uint8_t(buf[0]);
  std::memmove(buf, buf + 1, len);
  buf[len] = '\0';
}

int read_keyring_packet(FILE *f, const keyring_read_options &opts, keyring_record *out) {
  uint8_t ctb = 0;
  long len = 0;
  int r = read_ctb_and_length(f, &ctb, &len);
  out->ctb = ctb;
  if (r != 0) {
    return r;
  }
  if (ctb == CTB_USER_ID_BYTE) {
    return read_user_id_body(f, len, (opts.what & READ_USER_ID) ? out->user_id : nullptr);
  }
  if (is_signature_ctb(ctb) && (opts.what & READ_SIGNATURE)) {
    return read_signature_body(f, len, out);
  }
  if (ctb == CTB_TRUST_BYTE) {
    return read_trust_body(f, len, (opts.what & READ_TRUST) ? &out->trust : nullptr);
  }
  if (is_key_ctb(ctb)) {
    return read_key_body(f, opts, ctb, len, out);
  }
  skip_bytes(f, len);
  return 0;
}

int skip_keyring_packet(FILE *f, uint8_t *out_ctb) {
  uint8_t ctb = 0;
  long len = 0;
  int r = read_ctb_and_length(f, &ctb, &len);
  if (out_ctb) {
    *out_ctb = ctb;
  }
  if (r != 0) {
    return r;
  }
  skip_bytes(f, len);
  return 0;
}

int read_trust_packet(FILE *f, uint8_t *out_trust) {
  uint8_t b[3];
  size_t got = std::fread(b, 1, 3, f);
  if (got < 3) {
    // Another packet may begin in the last bytes of the file: step back so
    // that a following read sees it.
    if (got > 0 && (b[0] & 0x80) && b[0] != CTB_TRUST_BYTE) {
      fseeko(f, -int64_t(got), SEEK_CUR);
    }
    return KR_EOF;
  }
  if (b[0] == CTB_TRUST_BYTE && b[1] == 1) {
    *out_trust = b[2];
    return 0;
  }
  if (b[0] == CTB_TRUST_BYTE || !(b[0] & 0x80)) {
    return KR_BAD_LENGTH;
  }
  fseeko(f, -3, SEEK_CUR);
  return KR_NO_TRUST;
}

bool read_optional_trust(FILE *f, uint8_t *out_trust) {
  const int64_t start = ftello(f);
  if (read_trust_packet(f, out_trust) == 0) {
    return true;
  }
  fseeko(f, start, SEEK_SET);
  return false;
}

int has_compromise_certificate(FILE *f) {
  const int64_t start = ftello(f);
  int result = -1;
  uint8_t ctb = 0;
  if (skip_keyring_packet(f, &ctb) == 0) {
    bool ok = true;
    if (is_key_ctb(ctb)) {
      int64_t after_key = ftello(f);
      uint8_t next = 0;
      if (skip_keyring_packet(f, &next) != 0 || next != CTB_TRUST_BYTE) {
        fseeko(f, after_key, SEEK_SET);
      }
      // Read the packet that follows the key (and its trust packet).
      int c = std::getc(f);
      if (c == EOF) {
        ok = false;
      } else {
        ctb = uint8_t(c);
      }
    }
    if (ok) {
      if (is_signature_ctb(ctb)) {
        const int64_t sigpos = ftello(f) - 1;
        int64_t len = read_packet_length(ctb, f);
        uint8_t head[3];
        if (len >= 0 && len <= 1054 && read_bytes(f, head, 3)) {
          // Only a certificate that the key itself made and that verifies
          // revokes it; anyone could append a packet with the class byte.
          result = head[2] == 0x20 ? verify_compromise_certificate(f, start, sigpos) : 0;
        }
      } else {
        result = 0;
      }
    }
  }
  fseeko(f, start, SEEK_SET);
  return result;
}

const char *user_id_options_group(const char *text) {
  size_t len = std::strlen(text);
  if (len >= 2 && text[len - 1] == ')') {
    int nest = 1;
    for (size_t i = len - 2; i >= 1; i--) {
      if (text[i] == ')') {
        nest++;
      } else if (text[i] == '(') {
        nest--;
        if (nest == 0) {
          return text + i;
        }
      }
    }
  }
  if (std::strncmp(text, CA_ADDRESS_PREFIX, sizeof CA_ADDRESS_PREFIX - 1) == 0) {
    return text;
  }
  return nullptr;
}

int check_user_id_options(const char *counted_uid, const uint32_t *now_in, const uint32_t *created,
                          uint16_t *io_validity) {
  const uint32_t now = now_in ? *now_in : current_timestamp();
  uint32_t days = io_validity ? *io_validity : 0;
  char text[USER_ID_BUF_SIZE];
  size_t len = uint8_t(counted_uid[0]);
  std::memcpy(text, counted_uid + 1, len);
  text[len] = '\0';
  const char *group = user_id_options_group(text);
  if (created) {
    if (group && days == 0) {
      const char *exp = std::strstr(group, "EXPIRE:");
      if (exp) {
        int year = 0, month = 0, day = 0;
        if (std::sscanf(exp + 7, "%d-%d-%d", &year, &month, &day) == 3) {
          std::tm tm{};
          tm.tm_year = year - 1900;
          tm.tm_mon = month - 1;
          tm.tm_mday = day;
          tm.tm_isdst = 0;
          time_t date = std::mktime(&tm);
          if (date != time_t(-1)) {
            if (int64_t(date) < int64_t(*created)) {
              return -3;
            }
            int64_t d = (int64_t(date) - int64_t(*created)) / 86400 + 1;
            days = d > 65535 ? 65535 : uint32_t(d);  // the packet field holds 16 bits
            if (io_validity) {
              *io_validity = uint16_t(days);
            }
          }
        }
      }
    }
    if (now < *created) {
      return -2;
    }
    if (days != 0 && int64_t(now) > key_end_date(*created, days)) {
      return -3;
    }
  }
  if (!group) {
    return 0;
  }
  bool encr = std::strstr(group, "ENCR") != nullptr;
  bool sign = std::strstr(group, "SIGN") != nullptr;
  if (encr && !sign) {
    return 1;
  }
  if (sign && !encr) {
    return 2;
  }
  return 0;
}

const char *modulus_keyid_string(const unit *n) {
  static char buf[KEYFRAGSIZE + 1];
  uint8_t id[KEYFRAGSIZE];
  keyid_from_modulus(id, n);
  std::snprintf(buf, sizeof buf, "%s", keyid_string(id).c_str());
  return buf;
}

int write_modulus_keyid(const unit *n, FILE *f) {
  uint8_t id[KEYFRAGSIZE];
  keyid_from_modulus(id, n);
  return std::fwrite(id, 1, KEYFRAGSIZE, f) == KEYFRAGSIZE ? 0 : -1;
}

int write_trust_packet(FILE *f, uint8_t trust) {
  const uint8_t b[3] = {CTB_TRUST_BYTE, 1, trust};
  return std::fwrite(b, 1, 3, f) == 3 ? 0 : -1;
}

int rewrite_trust_packet(FILE *f, uint8_t trust, int64_t pos) {
  const int64_t here = ftello(f);
  if (here < 0 || fseeko(f, pos, SEEK_SET) != 0) {
    return -1;
  }
  int r = write_trust_packet(f, trust);
  if (std::fflush(f) != 0) {
    r = -1;
  }
  if (fseeko(f, here, SEEK_SET) != 0) {
    r = -1;
  }
  return r;
}

int write_trust_at(FILE *f, uint8_t trust, int64_t pos) {
  const uint8_t packet[3] = {CTB_TRUST_BYTE, 1, trust};
  const int fd = fileno(f);
  size_t done = 0;
  while (fd >= 0 && done < sizeof packet) {
    const ssize_t n = pwrite(fd, packet + done, sizeof packet - done, off_t(pos) + off_t(done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return -1;
    }
    done += size_t(n);
  }
  return done == sizeof packet ? 0 : -1;
}

int write_user_id_packet(FILE *f, const char *counted_uid) {
  const uint8_t len = uint8_t(counted_uid[0]);
  const uint8_t head[2] = {CTB_USER_ID_BYTE, len};
  if (std::fwrite(head, 1, 2, f) != 2) {
    return -1;
  }
  return std::fwrite(counted_uid + 1, 1, len, f) == len ? 0 : -1;
}

size_t key_packet_body_length(const rsa_key &key, bool secret, bool encrypted) {
  size_t len = 12 + size_t(magnitude_bytes(key.n)) + size_t(magnitude_bytes(key.e));
  if (secret) {
    len += 11 + size_t(magnitude_bytes(key.d)) + size_t(magnitude_bytes(key.p)) +
           size_t(magnitude_bytes(key.q)) + size_t(magnitude_bytes(key.u));
    if (encrypted) {
      len += 8;
    }
  }
  return len;
}

int write_key_packet(FILE *f, cfb_context *cfb, const uint8_t *prefix8, uint32_t created,
                     uint16_t validity, const rsa_key &key, bool secret) {
  if (secret && cfb && !prefix8) {
    return -1;
  }
  const bool encrypted = secret && cfb;
  size_t len = key_packet_body_length(key, secret, encrypted);
  if (len > size_t(MAX_KEYRING_PACKET)) {
    return -1;
  }
  uint8_t head[11];
  head[0] = secret ? CTB_SECRET_KEY_BYTE : CTB_PUBLIC_KEY_BYTE;
  store_be16(head + 1, uint16_t(len));
  head[3] = version_byte();
  store_be32(head + 4, created);
  store_be16(head + 8, validity);
  head[10] = 1;  // RSA
  if (std::fwrite(head, 1, sizeof head, f) != sizeof head) {
    return -1;
  }
  if (write_mpi(key.n, f, nullptr) < 0 || write_mpi(key.e, f, nullptr) < 0) {
    return -1;
  }
  if (!secret) {
    return 0;
  }
  if (std::putc(encrypted ? 1 : 0, f) == EOF) {
    return -1;
  }
  if (encrypted) {
    uint8_t prefix[8];
    cfb_encrypt(cfb, prefix8, prefix, sizeof prefix);
    size_t w = std::fwrite(prefix, 1, sizeof prefix, f);
    secure_wipe(prefix, sizeof prefix);
    if (w != sizeof prefix) {
      return -1;
    }
  }
  mpi_checksum = 0;
  cfb_context *c = encrypted ? cfb : nullptr;
  const bool written = write_mpi(key.d, f, c) >= 0 && write_mpi(key.p, f, c) >= 0 &&
                       write_mpi(key.q, f, c) >= 0 && write_mpi(key.u, f, c) >= 0;
  uint8_t sum[2];
  store_be16(sum, mpi_checksum);
  secure_wipe(&mpi_checksum, sizeof mpi_checksum);
  return written && std::fwrite(sum, 1, 2, f) == 2 ? 0 : -1;
}
