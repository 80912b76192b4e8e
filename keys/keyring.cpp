// Keyring records: the packet reader and skipper, trust packets, the
// compromise-certificate test, user-ID options, key IDs and the writers.
#include "keys/keyring.h"

#include <cstring>
#include <ctime>

#include "crypto/wipe.h"
#include "driver/settings.h"
#include "keys/internal.h"
#include "packet/integers.h"
#include "ui/translate.h"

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

void zero_secret(unit *d, unit *p, unit *q, unit *u) {
  for (unit *x : {d, p, q, u}) {
    if (x) {
      mpi_wipe(x);
    }
  }
}

// Reads the body of a key packet whose CTB and length were read; body_start
// is where the body begins. Follows the reading rules of the key records.
int read_key_body(FILE *f, cfb_context *cfb, uint8_t ctb, long len, int64_t body_start,
                  uint32_t *out_created, uint16_t *out_validity, unit *n, unit *e, unit *d, unit *p,
                  unit *q, unit *u) {
  const int64_t end = body_start + len;
  long consumed = 0;    // body bytes read so far, while known
  bool counted = true;  // false once a failed integer read left the count unknown
  auto to_end = [&](int r) {
    if (counted) {
      skip_bytes(f, len - consumed);
    } else {
      fseeko(f, end, SEEK_SET);
    }
    return r;
  };
  // Reads one integer and counts its bytes.
  auto mpi_in = [&](unit *x, bool adjust, cfb_context *c) {
    int bits = read_mpi(x, f, adjust, c);
    if (bits < 0) {
      counted = false;
      return -1;
    }
    consumed += 2 + (bits + 7) / 8;
    return (bits + 7) / 8;
  };
  if (n) {
    mpi_set_precision(MAX_UNIT_PRECISION);
  }
  uint8_t head[7];
  if (!read_bytes(f, head, 1)) {
    return to_end(KR_BAD_KEY);
  }
  consumed = 1;
  if (check_packet_version(head[0]) != 0) {
    return to_end(KR_UNSUPPORTED);
  }
  if (!read_bytes(f, head + 1, 6)) {
    return to_end(KR_BAD_KEY);
  }
  consumed = 7;
  if (out_created) {
    *out_created = load_be32(head + 1);
  }
  if (out_validity) {
    *out_validity = load_be16(head + 5);
  }
  int alg = std::getc(f);
  if (alg == EOF) {
    return to_end(KR_BAD_KEY);
  }
  consumed = 8;
  if (check_format_byte(uint8_t(alg), 1) != 0) {
    return to_end(KR_UNSUPPORTED);
  }
  if (!n) {
    return to_end(0);
  }
  unit e_local[MAX_UNIT_PRECISION];
  unit *ee = e ? e : e_local;
  const int n_bytes = mpi_in(n, true, nullptr);
  const int e_bytes = n_bytes < 0 ? -1 : mpi_in(ee, false, nullptr);
  if (e_bytes < 0) {
    return to_end(KR_BAD_KEY);
  }
  long remaining = len - n_bytes - e_bytes - 12;
  if (!d || !p || !q || !u) {
    return to_end(ctb == CTB_PUBLIC_KEY_BYTE && remaining != 0 ? KR_BAD_KEY : 0);
  }
  if (ctb == CTB_PUBLIC_KEY_BYTE) {
    zero_secret(d, p, q, u);
  } else {
    int cipher = std::getc(f);
    if (cipher == EOF) {
      return to_end(KR_BAD_KEY);
    }
    consumed++;
    if (cipher != 0) {
      if (check_format_byte(uint8_t(cipher), 1) != 0) {
        return to_end(KR_UNSUPPORTED);
      }
      if (!cfb) {
        return to_end(KR_NEED_PASS);
      }
      uint8_t prefix[8];
      if (!read_bytes(f, prefix, sizeof prefix)) {
        return KR_BAD_KEY;
      }
      cfb_decrypt(cfb, prefix, prefix, sizeof prefix);
      secure_wipe(prefix, sizeof prefix);
      remaining -= 8;
      consumed += 8;
    } else {
      cfb = nullptr;  // stored in clear
    }
    mpi_checksum = 0;
    const int d_bytes = mpi_in(d, false, cfb);
    const int p_bytes = d_bytes < 0 ? -1 : mpi_in(p, false, cfb);
    const int q_bytes = p_bytes < 0 ? -1 : mpi_in(q, false, cfb);
    if (q_bytes < 0) {
      zero_secret(d, p, q, u);
      return KR_BAD_KEY;
    }
    {
      unit pq[MAX_UNIT_PRECISION];
      mpi_multiply(pq, p, q);
      bool same = mpi_compare(pq, n) == 0;
      mpi_wipe(pq);
      if (!same) {
        zero_secret(d, p, q, u);
        return KR_NEED_PASS;
      }
    }
    const int u_bytes = mpi_in(u, false, cfb);
    if (u_bytes < 0) {
      zero_secret(d, p, q, u);
      return KR_BAD_KEY;
    }
    uint8_t sum[2];
    if (!read_bytes(f, sum, 2)) {
      zero_secret(d, p, q, u);
      return KR_BAD_KEY;
    }
    if (load_be16(sum) != mpi_checksum) {
      zero_secret(d, p, q, u);
      return KR_NEED_PASS;
    }
    consumed += 2;
    remaining -= d_bytes + p_bytes + q_bytes + u_bytes + 11;
  }
  if (remaining == 0) {
    return 0;
  }
  std::fprintf(msg_stream(), "\n\aCorrupted key.  Bad length, off by %d bytes.\n",
               int(uint16_t(remaining)));
  zero_secret(d, p, q, u);
  return to_end(KR_BAD_KEY);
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

int read_keyring_packet(FILE *f, cfb_context *cfb, uint8_t *out_ctb, uint32_t *out_created,
                        uint16_t *out_validity, char *out_userid, unit *n, unit *e, unit *d,
                        unit *p, unit *q, unit *u, uint8_t *out_sigkeyid, uint8_t *out_trust,
                        uint8_t *out_sigclass) {
  uint8_t ctb = 0;
  long len = 0;
  int r = read_ctb_and_length(f, &ctb, &len);
  *out_ctb = ctb;
  if (r != 0) {
    return r;
  }
  if (ctb == CTB_USER_ID_BYTE) {
    if (len > long(MAX_USER_ID)) {
      return KR_BAD_LENGTH;
    }
    if (!out_userid) {
      skip_bytes(f, len);
      return 0;
    }
    out_userid[0] = char(uint8_t(len));
    if (!read_bytes(f, reinterpret_cast<uint8_t *>(out_userid) + 1, size_t(len))) {
      out_userid[0] = 0;
      return KR_BAD_LENGTH;  // the length field claims more than the file holds
    }
    return 0;
  }
  if (is_signature_ctb(ctb) && out_sigkeyid) {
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
    if (out_sigclass) {
      *out_sigclass = head[2];
    }
    const long skip = head[1] > 1 ? head[1] - 1 : 0;
    skip_bytes(f, skip);
    if (!read_bytes(f, out_sigkeyid, KEYFRAGSIZE)) {
      return KR_BAD_LENGTH;
    }
    skip_bytes(f, len - (3 + skip + long(KEYFRAGSIZE)));
    return 0;
  }
  if (ctb == CTB_TRUST_BYTE) {
    if (len != 1) {
      return KR_BAD_LENGTH;
    }
    if (out_trust) {
      int c = std::getc(f);
      if (c == EOF) {
        return KR_EOF;
      }
      *out_trust = uint8_t(c);
    } else {
      skip_bytes(f, 1);
    }
    return 0;
  }
  if (is_key_ctb(ctb)) {
    return read_key_body(f, cfb, ctb, len, ftello(f), out_created, out_validity, n, e, d, p, q, u);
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
        int64_t len = read_packet_length(ctb, f);
        uint8_t head[3];
        if (len >= 0 && len <= 1054 && read_bytes(f, head, 3)) {
          result = head[2] == 0x20 ? 1 : 0;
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
    if (days != 0 && uint64_t(now) > uint64_t(*created) + uint64_t(days) * 86400) {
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

int write_user_id_packet(FILE *f, const char *counted_uid) {
  const uint8_t len = uint8_t(counted_uid[0]);
  const uint8_t head[2] = {CTB_USER_ID_BYTE, len};
  if (std::fwrite(head, 1, 2, f) != 2) {
    return -1;
  }
  return std::fwrite(counted_uid + 1, 1, len, f) == len ? 0 : -1;
}

size_t key_packet_body_length(const unit *n, const unit *e, const unit *d, const unit *p,
                              const unit *q, const unit *u, bool encrypted) {
  size_t len = 12 + magnitude_bytes(n) + magnitude_bytes(e);
  if (d) {
    len += 11 + magnitude_bytes(d) + magnitude_bytes(p) + magnitude_bytes(q) + magnitude_bytes(u);
    if (encrypted) {
      len += 8;
    }
  }
  return len;
}

int write_key_packet(FILE *f, cfb_context *cfb, const uint8_t *prefix8, uint32_t created,
                     uint16_t validity, const unit *n, const unit *e, const unit *d, const unit *p,
                     const unit *q, const unit *u) {
  const bool secret = d != nullptr;
  if (secret && (!p || !q || !u || (cfb && !prefix8))) {
    return -1;
  }
  const bool encrypted = secret && cfb;
  size_t len = key_packet_body_length(n, e, d, p, q, u, encrypted);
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
  if (write_mpi(n, f, nullptr) < 0 || write_mpi(e, f, nullptr) < 0) {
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
  if (write_mpi(d, f, c) < 0 || write_mpi(p, f, c) < 0 || write_mpi(q, f, c) < 0 ||
      write_mpi(u, f, c) < 0) {
    return -1;
  }
  uint8_t sum[2];
  store_be16(sum, mpi_checksum);
  return std::fwrite(sum, 1, 2, f) == 2 ? 0 : -1;
}
