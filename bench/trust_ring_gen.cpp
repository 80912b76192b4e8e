// Benchmark helper: writes a public keyring with a web of trust for the
// scale check of the trust maintenance and the keyring check, signed for
// real, so that every certification verifies.
//
// Usage: trust_ring_gen DIR KEYS CERTS [ADDKEYS]
//
// Writes DIR/pubring.zax (KEYS keys, one user ID each, CERTS certifications
// with their trust packets), DIR/secring.zax (the secret keys of the own
// keys) and DIR/add.zax (ADDKEYS new keys, default 100, each certified three
// times by keys of the ring; no trust packets, as in an exported key file).
//
// Every key is a real 512-bit RSA key pair: the moduli are products of two
// primes from one pool of 256-bit primes, a different pair for every key,
// so that every key has its own modulus and key ID while only a few hundred
// primes have to be searched for. The pool comes from a fixed seed.
//
// The web: two own keys (ultimate trust, in the secret keyring); chains of
// introducers five levels deep (one beyond the default CERT_DEPTH), each
// level certified by the one above, mostly with complete owner trust, some
// marginal with a second certification; the rest of the certifications by
// random signers over random keys, whose owners are trusted at random
// (unknown, untrusted, marginal, complete). Certifications carry the
// "examined" trust bit, as after a keyring check; validity bytes are zero.
// Built on demand: cmake --build <dir> --target trust_ring_gen.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "crypto/genprime.h"
#include "crypto/md5.h"
#include "crypto/mpi.h"
#include "crypto/rsa_key.h"
#include "keys/keyring.h"
#include "message/signature.h"
#include "packet/integers.h"
#include "packet/packet.h"

namespace {

constexpr int PRIME_BITS = 256;
constexpr int PRECISION = 33;  // units for a 512-bit modulus, plus one
constexpr int OWN_KEYS = 2;
constexpr int CHAIN_LEVELS = 5;

uint64_t rng_state = 0x9E3779B97F4A7C15ull;

uint64_t next_random() {
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 7;
  rng_state ^= rng_state << 17;
  return rng_state;
}

uint8_t random_byte() {
  return uint8_t(next_random() >> 24);
}

size_t pick(size_t n) {
  return size_t(next_random() % n);
}

struct prime_entry {
  unit v[MAX_UNIT_PRECISION];
};

struct gen_key {
  int a = 0, b = 0;    // primes of the pool
  std::string packet;  // the public key packet as stored
  std::string uid;     // user ID text
  uint8_t owner = 0;   // key trust byte
  bool own = false;
  std::vector<std::string> sigs;  // signature packets on the user ID
};

struct cert {
  size_t signer, target;
  std::string packet;
};

std::vector<prime_entry> primes;
std::vector<gen_key> keys;
uint32_t created = 0;

// Fills key with the key pair of primes a and b, secret part included.
void make_pair(rsa_key &key, int a, int b) {
  rsa_key_wipe(key);
  const unit *p = primes[size_t(a)].v;
  const unit *q = primes[size_t(b)].v;
  mpi_multiply(key.n, p, q);
  mpi_set(key.e, 17);
  unit p1[MAX_UNIT_PRECISION], q1[MAX_UNIT_PRECISION], phi[MAX_UNIT_PRECISION];
  mpi_copy(p1, p);
  mpi_decrement(p1);
  mpi_copy(q1, q);
  mpi_decrement(q1);
  mpi_multiply(phi, p1, q1);
  mpi_inverse(key.d, key.e, phi);
  mpi_copy(key.p, p);
  mpi_copy(key.q, q);
  mpi_inverse(key.u, key.p, key.q);
  rsa_key_prepare(key);
}

std::string memory_write(const rsa_key &key, bool secret) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *m = open_memstream(&buf, &len);
  write_key_packet(m, nullptr, nullptr, created, 0, key, secret);
  std::fclose(m);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

void write_bytes(FILE *f, const std::string &s) {
  std::fwrite(s.data(), 1, s.size(), f);
}

void write_uid(FILE *f, const std::string &text) {
  char counted[USER_ID_BUF_SIZE];
  std::snprintf(counted, sizeof counted, "%s", text.c_str());
  to_counted_string(counted);
  write_user_id_packet(f, counted);
}

// Makes the pool of primes and the key records (public packets, user IDs).
bool make_keys(size_t total) {
  size_t pool = 2;
  while (pool * (pool - 1) / 2 < total + total / 16 + 8) {
    pool++;
  }
  genprime_set_progress(nullptr);
  genprime_set_byte_source(random_byte);
  while (primes.size() < pool) {
    prime_entry e;
    if (make_prime(e.v, PRIME_BITS) != 0) {
      return false;
    }
    mpi_set_precision(PRECISION);
    if (mpi_small_remainder(e.v, 17) == 1) {
      continue;  // 17 would not be invertible
    }
    primes.push_back(e);
  }
  std::fprintf(stderr, "%zu primes\n", primes.size());
  // Mixed pairs, so that neighbours in the ring share no prime by rule.
  std::vector<std::pair<int, int>> pairs;
  for (int a = 0; a < int(pool); a++) {
    for (int b = a + 1; b < int(pool); b++) {
      pairs.emplace_back(a, b);
    }
  }
  for (size_t i = pairs.size(); i > 1; i--) {
    std::swap(pairs[i - 1], pairs[pick(i)]);
  }
  std::unordered_set<std::string> ids;
  rsa_key key;
  for (size_t i = 0; i < pairs.size() && keys.size() < total; i++) {
    const auto [a, b] = pairs[i];
    mpi_set_precision(PRECISION);
    mpi_multiply(key.n, primes[size_t(a)].v, primes[size_t(b)].v);
    mpi_set(key.e, 17);
    uint8_t id[KEYFRAGSIZE];
    keyid_from_modulus(id, key.n);
    if (!ids.insert(std::string(reinterpret_cast<char *>(id), KEYFRAGSIZE)).second) {
      continue;  // every key has its own key ID
    }
    gen_key k;
    k.a = a;
    k.b = b;
    k.packet = memory_write(key, false);
    char uid[80];
    std::snprintf(uid, sizeof uid, "User %06zu <user%06zu@example.org>", keys.size(), keys.size());
    k.uid = uid;
    keys.push_back(std::move(k));
  }
  return keys.size() == total;
}

// Signs every certification, signer by signer (each key pair is formed once).
bool sign_all(std::vector<cert> &certs) {
  std::sort(certs.begin(), certs.end(),
            [](const cert &x, const cert &y) { return x.signer < y.signer; });
  rsa_key key;
  size_t current = SIZE_MAX;
  uint8_t out[SIGNATURE_PACKET_MAX];
  for (cert &c : certs) {
    mpi_set_precision(PRECISION);
    if (c.signer != current) {
      current = c.signer;
      make_pair(key, keys[current].a, keys[current].b);
    }
    const gen_key &t = keys[c.target];
    md5_context ctx;
    md5_init(&ctx);
    md5_update(&ctx, reinterpret_cast<const uint8_t *>(t.packet.data()), uint32_t(t.packet.size()));
    md5_update(&ctx, reinterpret_cast<const uint8_t *>(t.uid.data()), uint32_t(t.uid.size()));
    const int len = make_signature_packet(out, &ctx, 0x10, key);
    if (len < 0) {
      return false;
    }
    c.packet.assign(reinterpret_cast<char *>(out), size_t(len));
  }
  return true;
}

// Chooses the certifications: chains from the own keys, then random ones.
std::vector<cert> make_web(size_t nkeys, size_t ncerts) {
  std::vector<cert> certs;
  std::unordered_set<uint64_t> made;
  auto add = [&](size_t signer, size_t target) {
    if (signer == target || !made.insert(uint64_t(signer) << 32 | target).second) {
      return false;
    }
    certs.push_back({signer, target, {}});
    return true;
  };
  for (size_t i = 0; i < OWN_KEYS; i++) {
    keys[i].own = true;
    keys[i].owner = TRUST_OWN_KEY;
  }
  // Introducers: level 1 certified by an own key, each further level by a
  // complete introducer of the level above, or by two marginal ones.
  const size_t width = std::max<size_t>(2, nkeys / 100);
  std::vector<std::vector<size_t>> level(CHAIN_LEVELS + 1);
  level[0] = {0, 1};
  size_t next = OWN_KEYS;
  for (int l = 1; l <= CHAIN_LEVELS; l++) {
    for (size_t i = 0; i < width && next < nkeys; i++, next++) {
      keys[next].owner = pick(4) == 0 ? OWNER_MARGINAL : OWNER_COMPLETE;
      level[size_t(l)].push_back(next);
      const std::vector<size_t> &up = level[size_t(l - 1)];
      std::vector<size_t> complete, marginal;
      for (size_t k : up) {
        ((keys[k].owner & OWNER_TRUST_MASK) == OWNER_MARGINAL ? marginal : complete).push_back(k);
      }
      if (!complete.empty() && (marginal.size() < 2 || pick(3) != 0)) {
        add(complete[pick(complete.size())], next);
      } else {
        add(marginal[0], next);
        add(marginal[1], next);
      }
    }
  }
  // Everyone else: owner trust at random.
  static const uint8_t OWNERS[10] = {1, 1, 1, 1, 2, 2, 2, 5, 5, 6};
  for (size_t i = next; i < nkeys; i++) {
    keys[i].owner = OWNERS[pick(10)];
  }
  while (certs.size() < ncerts) {
    add(pick(nkeys), OWN_KEYS + pick(nkeys - OWN_KEYS));
  }
  return certs;
}

// The certifications of the keys to add: one by an introducer, two at random.
std::vector<cert> make_added(size_t nkeys, size_t nadd) {
  std::vector<cert> certs;
  const size_t width = std::max<size_t>(2, nkeys / 100);
  for (size_t t = nkeys; t < nkeys + nadd; t++) {
    const size_t a = OWN_KEYS + pick(width);
    size_t b = pick(nkeys), c = pick(nkeys);
    while (b == a) {
      b = pick(nkeys);
    }
    while (c == a || c == b) {
      c = pick(nkeys);
    }
    for (size_t s : {a, b, c}) {
      certs.push_back({s, t, {}});
    }
  }
  return certs;
}

bool write_files(const std::string &dir, size_t nkeys, size_t nadd) {
  FILE *pub = std::fopen((dir + "/pubring.zax").c_str(), "wb");
  FILE *sec = std::fopen((dir + "/secring.zax").c_str(), "wb");
  FILE *add = std::fopen((dir + "/add.zax").c_str(), "wb");
  if (!pub || !sec || !add) {
    return false;
  }
  rsa_key key;
  for (size_t i = 0; i < nkeys + nadd; i++) {
    const gen_key &k = keys[i];
    FILE *f = i < nkeys ? pub : add;
    write_bytes(f, k.packet);
    if (f == pub) {
      write_trust_packet(f, k.owner);
    }
    write_uid(f, k.uid);
    if (f == pub) {
      write_trust_packet(f, k.own ? TRUST_OWN_USER_ID : 0);
    }
    for (const std::string &sig : k.sigs) {
      write_bytes(f, sig);
      if (f == pub) {
        write_trust_packet(f, SIG_EXAMINED);
      }
    }
    if (k.own) {
      mpi_set_precision(PRECISION);
      make_pair(key, k.a, k.b);
      write_bytes(sec, memory_write(key, true));
      write_uid(sec, k.uid);
    }
  }
  bool ok = !std::ferror(pub) && !std::ferror(sec) && !std::ferror(add);
  ok = std::fclose(pub) == 0 && ok;
  ok = std::fclose(sec) == 0 && ok;
  ok = std::fclose(add) == 0 && ok;
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s dir keys certs [addkeys]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const size_t nkeys = size_t(std::atol(argv[2]));
  const size_t ncerts = size_t(std::atol(argv[3]));
  const size_t nadd = argc > 4 ? size_t(std::atol(argv[4])) : 100;
  if (nkeys < 20 || ncerts < nkeys / 2) {
    std::fprintf(stderr, "need at least 20 keys and keys/2 certifications\n");
    return 2;
  }
  settings.quiet = true;
  created = current_timestamp() - 30 * 86400;
  if (!make_keys(nkeys + nadd)) {
    std::fprintf(stderr, "key generation failed\n");
    return 1;
  }
  std::vector<cert> certs = make_web(nkeys, ncerts);
  std::vector<cert> added = make_added(nkeys, nadd);
  certs.insert(certs.end(), added.begin(), added.end());
  if (!sign_all(certs)) {
    std::fprintf(stderr, "signing failed\n");
    return 1;
  }
  // Each key's certifications, grouped under it (ordered by signer).
  std::stable_sort(certs.begin(), certs.end(),
                   [](const cert &x, const cert &y) { return x.target < y.target; });
  for (cert &c : certs) {
    keys[c.target].sigs.push_back(std::move(c.packet));
  }
  if (!write_files(dir, nkeys, nadd)) {
    std::fprintf(stderr, "cannot write the keyrings in %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
