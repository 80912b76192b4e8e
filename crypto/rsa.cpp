// RSA public and secret operations on padded blocks.
#include "crypto/rsa.h"

#include <cstdio>
#include <cstring>

#include "crypto/random.h"
#include "crypto/wipe.h"
#include "driver/settings.h"
#include "ui/translate.h"

const uint8_t RSA_MD5_PREFIX[18] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                    0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};

namespace {

constexpr int BUF_BYTES = 2 * MPI_MAX_WORK_UNITS;

// Work space of one operation; wiped before every return.
struct rsa_work {
  uint8_t buf[BUF_BYTES];  // the block, right-aligned in buf_len bytes
  unit x[MPI_MAX_WORK_UNITS];
  unit y[MPI_MAX_WORK_UNITS];
  unit dp[MPI_MAX_WORK_UNITS];
  unit dq[MPI_MAX_WORK_UNITS];
  unit pm1[MPI_MAX_WORK_UNITS];
  unit qm1[MPI_MAX_WORK_UNITS];
};
rsa_work w;

void wipe_work() {
  secure_wipe(&w, sizeof w);
}

int buf_len() {
  return 2 * working_precision;
}

int modulus_bytes(const unit *n) {
  return (mpi_bits(n) + 7) / 8;
}

// r = the big-endian bytes buf[0..len) (len <= buf_len()).
void bytes_to_mpi(unit *r, const uint8_t *buf, int len) {
  mpi_set(r, 0);
  for (int i = 0; i < len; i++) {
    int pos = len - 1 - i;  // byte significance
    r[pos / 2] = unit(r[pos / 2] | unit(buf[i]) << (8 * (pos % 2)));
  }
}

// buf[0..len) = the low-order len bytes of r, most significant first.
void mpi_to_bytes(uint8_t *buf, int len, const unit *r) {
  for (int i = 0; i < len; i++) {
    int pos = len - 1 - i;
    buf[i] = pos / 2 < working_precision ? uint8_t(r[pos / 2] >> (8 * (pos % 2))) : 0;
  }
}

// dp = d mod (p - 1), dq = d mod (q - 1) into the work space.
void crt_exponents(const unit *d, const unit *p, const unit *q) {
  mpi_copy(w.pm1, p);
  mpi_decrement(w.pm1);
  mpi_copy(w.qm1, q);
  mpi_decrement(w.qm1);
  mpi_remainder(w.dp, d, w.pm1);
  mpi_remainder(w.dq, d, w.qm1);
  mpi_set(w.pm1, 0);
  mpi_set(w.qm1, 0);
}

// Writes the integer r over the whole buffer and checks that everything in
// front of the k - 1 block bytes is zero. Returns the block's offset, or -9.
int unpack_block(const unit *r, int k) {
  const int len = buf_len();
  mpi_to_bytes(w.buf, len, r);
  if (k < 2 || k - 1 > len) {
    return -9;
  }
  const int start = len - (k - 1);
  for (int i = 0; i < start; i++) {
    if (w.buf[i] != 0) {
      return -9;
    }
  }
  return start;
}

// Finds the data of a signature block blk[0..nb): sets *from and returns the
// length, or -7 (not an MD5 signature) or -9 (bad padding).
int find_signed_data(const uint8_t *blk, int nb, int *from) {
  if (nb >= 18 && blk[nb - 1] == 0x01 && blk[nb - 17] == 0xFF && blk[nb - 18] == 0xFF) {
    // Old layout: 0x01, data, 0x00, 0xFF..., 0x01.
    if (blk[0] != 0x01) {
      return -7;
    }
    int i = nb - 2;
    while (i > 0 && blk[i] == 0xFF) {
      i--;
    }
    if (i <= 0 || blk[i] != 0x00) {
      return -9;
    }
    *from = 1;
    return i - 1;
  }
  if (nb < 1 || blk[0] != 0x01) {
    return -9;
  }
  int i = 1;
  while (i < nb && blk[i] == 0xFF) {
    i++;
  }
  if (i >= nb || blk[i] != 0x00) {
    return -9;
  }
  i++;
  if (nb - i < 18 || std::memcmp(blk + i, RSA_MD5_PREFIX, 18) != 0) {
    return -7;
  }
  *from = i + 18;
  return nb - *from;
}

// Finds the data of an encrypted block blk[0..nb): sets *from and returns
// the length, or -9 (bad padding or no data).
int find_encrypted_data(const uint8_t *blk, int nb, int *from) {
  int count;
  if (nb >= 1 && blk[0] == 0x02) {
    int i = 1;
    while (i < nb && blk[i] != 0x00) {
      i++;
    }
    if (i >= nb) {
      return -9;
    }
    *from = i + 1;
    count = nb - *from;
  } else if (nb >= 1 && blk[nb - 1] == 0x02) {
    // Old layout: data, 0x00, padding, 0x02.
    int i = nb - 2;
    while (i >= 0 && blk[i] != 0x00) {
      i--;
    }
    if (i < 0) {
      return -9;
    }
    *from = 0;
    count = i;
  } else {
    return -9;
  }
  return count <= 0 ? -9 : count;
}

// Unpacks the result w.x for a k-byte modulus, finds its data with find and
// copies them to out; wipes the work space. The data length, or the negative
// code of the failure.
int deliver_data(uint8_t *out, int k, int (*find)(const uint8_t *, int, int *)) {
  const int start = unpack_block(w.x, k);
  int from = 0;
  const int count = start < 0 ? -9 : find(w.buf + start, k - 1, &from);
  if (count > 0) {
    std::memcpy(out, w.buf + start + from, size_t(count));
  }
  wipe_work();
  return count;
}

void print_message(const char *msg) {
  std::fputs(translate_msg(msg), msg_stream());
}

}  // namespace

int rsa_public_encrypt(unit *out, const uint8_t *data, int len, const unit *e, const unit *n) {
  const int k = modulus_bytes(n);
  if (len < 0 || k - len < 4) {
    return -4;
  }
  uint8_t *b = w.buf;
  b[0] = 0x00;
  b[1] = 0x02;
  const int pad = k - 3 - len;
  for (int i = 0; i < pad; i++) {
    uint8_t c;
    do {
      c = seededRandByte();
    } while (c == 0);
    b[2 + i] = c;
  }
  b[2 + pad] = 0x00;
  if (len > 0) {
    std::memcpy(b + 3 + pad, data, size_t(len));  // data may be null when empty
  }
  bytes_to_mpi(w.x, b, k);
  int rc = mpi_mod_power(out, w.x, e, n);
  wipe_work();
  return rc < 0 ? -1 : 0;
}

int rsa_private_encrypt(unit *out, const uint8_t *data, int len, const unit *e, const unit *d,
                        const unit *p, const unit *q, const unit *u, const unit *n) {
  // p q must be n, formed at twice the precision so that no overflow hides a
  // mismatch; both primes need at least 128 bits.
  const int saved = working_precision;
  mpi_copy(w.x, p);
  mpi_copy(w.y, q);
  mpi_copy(w.pm1, n);
  const int wide = saved * 2 < MPI_MAX_WORK_UNITS ? saved * 2 : MPI_MAX_WORK_UNITS;
  for (int i = saved; i < wide; i++) {
    w.x[i] = w.y[i] = w.pm1[i] = 0;
  }
  mpi_set_precision(wide);
  mpi_multiply(w.qm1, w.x, w.y);
  bool consistent = mpi_compare(w.qm1, w.pm1) == 0;
  mpi_set_precision(saved);
  if (!consistent || mpi_bits(p) < 128 || mpi_bits(q) < 128) {
    wipe_work();
    print_message("\n\aMathematically inconsistent key. Private key files modified?\n");
    return -1;
  }
  crt_exponents(d, p, q);
  const int k = modulus_bytes(n);
  if (len < 0 || k - len < 21) {
    wipe_work();
    return -4;
  }
  uint8_t *b = w.buf;
  const int pad = k - 21 - len;
  b[0] = 0x00;
  b[1] = 0x01;
  std::memset(b + 2, 0xFF, size_t(pad));
  b[2 + pad] = 0x00;
  std::memcpy(b + 3 + pad, RSA_MD5_PREFIX, sizeof RSA_MD5_PREFIX);
  if (len > 0) {
    std::memcpy(b + 21 + pad, data, size_t(len));  // data may be null when empty
  }
  bytes_to_mpi(w.x, b, k);
  int rc = mpi_mod_power_crt(out, w.x, p, q, w.dp, w.dq, u);
  if (rc < 0) {
    wipe_work();
    return -1;
  }
  // Check the signature with the public exponent.
  rc = mpi_mod_power(w.y, out, e, n);
  bool good = rc == 0;
  if (good) {
    mpi_to_bytes(w.buf + k, k, w.y);
    good = const_time_eq(w.buf + 1, w.buf + k + 1, size_t(k - 1));
  }
  wipe_work();
  if (!good) {
    mpi_set(out, 0);
    print_message("\n\aDecryption check failed. Private key files modified?\n");
    return -1;
  }
  return 0;
}

int rsa_public_decrypt(uint8_t *out, const unit *sig, const unit *e, const unit *n) {
  const int k = modulus_bytes(n);
  if (mpi_mod_power(w.x, sig, e, n) < 0) {
    wipe_work();
    return -1;
  }
  return deliver_data(out, k, find_signed_data);
}

int rsa_private_decrypt(uint8_t *out, const unit *block, const unit *d, const unit *p,
                        const unit *q, const unit *u, const unit *n) {
  const int k = modulus_bytes(n);
  crt_exponents(d, p, q);
  int rc = mpi_mod_power_crt(w.x, block, p, q, w.dp, w.dq, u);
  mpi_set(w.dp, 0);
  mpi_set(w.dq, 0);
  if (rc < 0) {
    wipe_work();
    return -1;
  }
  return deliver_data(out, k, find_encrypted_data);
}
