// RSA public and secret operations on padded blocks.
#include "crypto/rsa.h"

#include <cstring>

#include "crypto/random.h"
#include "crypto/wipe.h"

const uint8_t RSA_MD5_PREFIX[18] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                    0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};

namespace {

constexpr int BUF_BYTES = 2 * MPI_MAX_WORK_UNITS;

// Work space of one operation; wiped before every return.
struct rsa_work {
  uint8_t buf[BUF_BYTES];  // the block, right-aligned in buf_len bytes
  unit x[MPI_MAX_WORK_UNITS];
  unit y[MPI_MAX_WORK_UNITS];
  unit z[MPI_MAX_WORK_UNITS];
  unit pq[MPI_MAX_WORK_UNITS];
  unit r[MPI_MAX_WORK_UNITS];     // blinding value
  unit rinv[MPI_MAX_WORK_UNITS];  // its inverse mod n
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
    buf[i] = pos / 2 < working_precision ? uint8_t(r[pos / 2] >> (8 * (pos % 2))) : uint8_t(0);
  }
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

// Whether the secret part is there, p q = n (formed at twice the precision
// so that no overflow hides a mismatch) and both primes have at least 128
// bits.
bool secret_key_consistent(const rsa_key &key) {
  if (!key.has_secret) {
    return false;
  }
  const int saved = working_precision;
  mpi_copy(w.x, key.p);
  mpi_copy(w.y, key.q);
  mpi_copy(w.z, key.n);
  const int wide = saved * 2 < MPI_MAX_WORK_UNITS ? saved * 2 : MPI_MAX_WORK_UNITS;
  for (int i = saved; i < wide; i++) {
    w.x[i] = w.y[i] = w.z[i] = 0;
  }
  mpi_set_precision(wide);
  mpi_multiply(w.pq, w.x, w.y);
  const bool same = mpi_compare(w.pq, w.z) == 0;
  mpi_set_precision(saved);
  return same && mpi_bits(key.p) >= 128 && mpi_bits(key.q) >= 128;
}

// r = a b mod n for a, b below n, through the staged-modulus product.
void mod_multiply(unit *r, const unit *a, const unit *b, const unit *n) {
  mpi_stage_modulus(n);
  mpi_mod_multiply(r, a, b);
  mpi_unstage_modulus();
}

// Most draws of a blinding value before giving up (each fails only when r
// shares a factor with n or is below 2).
constexpr int BLINDING_DRAWS = 8;

// Draws w.r, a random value of k - 1 bytes from the random pool (so below n)
// that is invertible mod n, and w.rinv = w.r^-1 mod n. Returns 0, or -1 when
// no draw worked.
int draw_blinding(const unit *n, int k) {
  for (int attempt = 0; attempt < BLINDING_DRAWS; attempt++) {
    poolGetBytes(w.buf, size_t(k - 1));
    bytes_to_mpi(w.r, w.buf, k - 1);
    secure_wipe(w.buf, size_t(k - 1));
    if (mpi_bits(w.r) < 2) {
      continue;
    }
    mpi_inverse(w.rinv, w.r, n);
    mod_multiply(w.z, w.r, w.rinv, n);
    if (mpi_units(w.z) == 1 && w.z[0] == 1) {
      return 0;
    }
  }
  return -1;
}

// Whether x^e mod n equals want (the public check of a secret result).
bool passes_public_check(const unit *x, const unit *want, const rsa_key &key) {
  if (mpi_mod_power(w.z, x, key.e, key.n) < 0) {
    return false;
  }
  return const_time_eq(w.z, want, sizeof(unit) * size_t(working_precision));
}

}  // namespace

const char *rsa_failure_message(int code) {
  switch (code) {
    case RSA_INCONSISTENT_KEY:
      return "\n\aMathematically inconsistent key. Private key files modified?\n";
    case RSA_CHECK_FAILED:
      return "\n\aDecryption check failed. Private key files modified?\n";
    default:
      return nullptr;
  }
}

int rsa_public_encrypt(unit *out, const uint8_t *data, int len, const rsa_key &key) {
  const int k = modulus_bytes(key.n);
  if (len < 0 || k - len < 4) {
    return RSA_TOO_LONG;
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
  int rc = mpi_mod_power(out, w.x, key.e, key.n);
  wipe_work();
  return rc < 0 ? RSA_FAILED : 0;
}

int rsa_private_encrypt(unit *out, const uint8_t *data, int len, const rsa_key &key) {
  mpi_set(out, 0);
  if (!secret_key_consistent(key)) {
    wipe_work();
    return RSA_INCONSISTENT_KEY;
  }
  const int k = modulus_bytes(key.n);
  if (len < 0 || k - len < 21) {
    wipe_work();
    return RSA_TOO_LONG;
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
  // Blind: the secret exponentiation works on x r^e, never on the block
  // itself, so its timing tells nothing of how the block meets p and q.
  if (draw_blinding(key.n, k) < 0 || mpi_mod_power(w.z, w.r, key.e, key.n) < 0) {
    wipe_work();
    return RSA_FAILED;
  }
  mod_multiply(w.y, w.x, w.z, key.n);
  if (mpi_mod_power_crt(w.z, w.y, key.p, key.q, key.dp, key.dq, key.u) < 0) {
    wipe_work();
    return RSA_FAILED;
  }
  // Unblind: (x r^e)^d = x^d r, so multiply by r^-1.
  mod_multiply(w.y, w.z, w.rinv, key.n);
  // A faulty CRT result would give the factors of n away: it is checked
  // with the public exponent (the whole value, not only the block bytes)
  // and never released when it does not give back the block.
  const bool good = passes_public_check(w.y, w.x, key);
  if (good) {
    mpi_copy(out, w.y);
  }
  wipe_work();
  return good ? 0 : RSA_CHECK_FAILED;
}

int rsa_public_decrypt(uint8_t *out, const unit *sig, const rsa_key &key) {
  const int k = modulus_bytes(key.n);
  if (mpi_mod_power(w.x, sig, key.e, key.n) < 0) {
    wipe_work();
    return RSA_FAILED;
  }
  return deliver_data(out, k, find_signed_data);
}

int rsa_private_decrypt(uint8_t *out, const unit *block, const rsa_key &key) {
  if (!key.has_secret) {
    return RSA_INCONSISTENT_KEY;
  }
  const int k = modulus_bytes(key.n);
  if (k < 2 || mpi_remainder(w.x, block, key.n) < 0 || draw_blinding(key.n, k) < 0) {
    wipe_work();
    return RSA_FAILED;
  }
  // Blind: y = x r^e, so the secret exponentiation never sees the input.
  if (mpi_mod_power(w.z, w.r, key.e, key.n) < 0) {
    wipe_work();
    return RSA_FAILED;
  }
  mod_multiply(w.y, w.x, w.z, key.n);
  if (mpi_mod_power_crt(w.x, w.y, key.p, key.q, key.dp, key.dq, key.u) < 0) {
    wipe_work();
    return RSA_FAILED;
  }
  if (!passes_public_check(w.x, w.y, key)) {
    wipe_work();
    return RSA_CHECK_FAILED;
  }
  // Unblind: (x r^e)^d = x^d r, so multiply by r^-1.
  mod_multiply(w.y, w.x, w.rinv, key.n);
  mpi_copy(w.x, w.y);
  return deliver_data(out, k, find_encrypted_data);
}
