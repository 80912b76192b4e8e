// Key display, finding keys by key ID in an open ring, and the user lookup
// (keyring registry, string pool, key-ID-to-user-ID table).
#include "keys/keymaint.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "base/settings.h"
#include "base/translate.h"
#include "crypto/mpi.h"
#include "fileio/fileio.h"
#include "keys/internal.h"
#include "keys/keyring.h"
#include "keys/listing.h"
#include "packet/integers.h"
#include "packet/packet.h"

namespace {

// ---- memory pool: 4000-byte blocks released together ----------------------

struct pool_block {
  pool_block *next;
  size_t used;
  alignas(alignof(std::max_align_t)) uint8_t data[STR_POOL_BLOCK];
};

pool_block *pool_head = nullptr;  // current block first
size_t pool_bytes = 0;            // bytes obtained, for the verbose report

// Hands out the next n bytes of the current block, rounded up so that the following piece stays
// aligned: with an alignment of 16, a request for 20 bytes takes (20 + 15) / 16 * 16 = 32. When
// the rest of the block is too small it is left unused and a new block becomes the head. Pieces
// are not freed singly; pool_release ends them together. Returns null when n exceeds a block.
void *pool_carve(size_t n) {
  const size_t align = alignof(std::max_align_t);
  n = (n + align - 1) / align * align;
  if (n > STR_POOL_BLOCK) {
    return nullptr;
  }
  if (!pool_head || STR_POOL_BLOCK - pool_head->used < n) {
    auto *b = static_cast<pool_block *>(checked_alloc(sizeof(pool_block)));
    b->next = pool_head;
    b->used = 0;
    pool_head = b;
    pool_bytes += STR_POOL_BLOCK;
  }
  void *p = pool_head->data + pool_head->used;
  pool_head->used += n;
  return p;
}

void pool_release() {
  while (pool_head) {
    pool_block *next = pool_head->next;
    std::free(pool_head);
    pool_head = next;
  }
}

// ---- keyring registry and lookup table ---------------------------------------

const char *keyrings[MAXKR];
int nkr = 0;

struct user_entry {
  user_entry *next;
  uint8_t keyid[KEYFRAGSIZE];
  const char *name;
};
// A batch has to fit one pool block, because new_entry uses the result of pool_carve untested.
// With 8-byte pointers an entry takes 24 bytes, so 166 of them take 3984 of the 4000.
constexpr int ENTRIES_PER_BLOCK = 166;

user_entry **lookup_table = nullptr;  // 256 buckets
// Every entry of the table by key ID: a lookup costs the same however long
// the bucket chains grow (a ring of many thousand keys).
std::unordered_map<uint64_t, user_entry *> entries_by_id;
user_entry *free_entries = nullptr;  // carved ahead, 166 at a time
int free_entry_count = 0;

// The key ID's second-lowest byte picks the bucket (the lowest byte of an RSA
// modulus is always odd, so it would use only half of the buckets).
inline int bucket_of(const uint8_t *keyid) {
  return keyid[KEYFRAGSIZE - 2];
}

user_entry *find_entry(const uint8_t *keyid) {
  const auto it = entries_by_id.find(keyid_word(keyid));
  return it == entries_by_id.end() ? nullptr : it->second;
}

user_entry *new_entry() {
  if (free_entry_count == 0) {
    free_entries = static_cast<user_entry *>(pool_carve(sizeof(user_entry) * ENTRIES_PER_BLOCK));
    free_entry_count = ENTRIES_PER_BLOCK;
  }
  free_entry_count--;
  return free_entries++;
}

// Restores the working precision when it goes out of scope.
struct precision_saver {
  int saved = working_precision;
  ~precision_saver() { mpi_set_precision(saved); }
};

// Reads the first user ID after the key with key ID keyid in the ring named
// name into out (NUL-terminated). Returns true when found.
bool search_ring_for_user(const char *name, const uint8_t *keyid, char *out) {
  file_ptr f = open_keyring_stream(name);
  if (!f) {
    return false;
  }
  keyring_record rec;
  bool in_key = false;
  for (;;) {
    int r = read_keyring_packet(f.get(), {READ_KEY_PUBLIC | (in_key ? READ_USER_ID : 0u)}, &rec);
    if (r == KR_EOF || r == KR_BAD_CTB || r == KR_BAD_LENGTH) {
      return false;
    }
    if (is_key_ctb(rec.ctb)) {
      if (in_key) {
        return false;  // the key had no user ID
      }
      if (r == 0) {
        uint8_t id[KEYFRAGSIZE];
        keyid_from_modulus(id, rec.key.n);
        in_key = std::memcmp(id, keyid, KEYFRAGSIZE) == 0;
      }
    } else if (rec.ctb == CTB_USER_ID_BYTE && in_key && r == 0) {
      // The whole buffer is copied, so out must hold USER_ID_BUF_SIZE bytes.
      std::memcpy(out, rec.user_id, USER_ID_BUF_SIZE);
      from_counted_string(out);
      return true;
    }
  }
}

}  // namespace

void *pool_alloc(size_t n) {
  return pool_carve(n);
}

// The copy lives in the pool until close_user_lookup. The length test also rules out null from
// pool_carve: 4000 is a multiple of 16, so rounding up cannot push an accepted length past a
// block.
char *store_str(const char *s) {
  size_t len = std::strlen(s) + 1;
  if (len > STR_POOL_BLOCK) {
    std::fprintf(stderr, "store_str: string too long\n");
    return nullptr;
  }
  auto *p = static_cast<char *>(pool_carve(len));
  std::memcpy(p, s, len);
  return p;
}

// Null means the public keyring. Rings are searched in the order they were registered, which
// decides whose user ID is used for a key ID found in several. Names are compared as text, and a
// repeated one is ignored.
void setkrent(const char *keyring) {
  if (!keyring) {
    keyring = settings.pubring.c_str();
  }
  for (int i = 0; i < nkr; i++) {
    if (std::strcmp(keyrings[i], keyring) == 0) {
      return;
    }
  }
  if (nkr >= MAXKR) {
    std::fprintf(stderr, "setkrent: too many keyrings (nkr < MAXKR)\n");
    return;
  }
  const char *copy = store_str(keyring);
  if (copy) {
    keyrings[nkr++] = copy;
  }
}

void build_user_lookup() {
  if (!lookup_table) {
    lookup_table = static_cast<user_entry **>(pool_carve(256 * sizeof(user_entry *)));
    std::memset(lookup_table, 0, 256 * sizeof(user_entry *));
  }
  precision_saver keep;
  keyring_record rec;
  for (int i = 0; i < nkr; i++) {
    if (settings.verbose) {
      std::fprintf(msg_stream(), "\nAdding %s to the user lookup hash table.", keyrings[i]);
    }
    file_ptr f = open_keyring_stream(keyrings[i]);
    if (!f) {
      continue;
    }
    bool want_uid = false;
    uint8_t keyid[KEYFRAGSIZE];
    for (;;) {
      int r =
          read_keyring_packet(f.get(), {READ_KEY_PUBLIC | (want_uid ? READ_USER_ID : 0u)}, &rec);
      if (r == KR_EOF) {
        break;
      }
      if (is_key_ctb(rec.ctb)) {
        want_uid = false;
        if (r == 0) {
          keyid_from_modulus(keyid, rec.key.n);
          // Only a key ID not yet in the table wants a name, so the first key with a user ID wins,
          // across rings and repeated builds. A key without a user ID leaves no entry, and a later
          // key with the same ID can still supply one.
          want_uid = find_entry(keyid) == nullptr;
        }
      } else if (rec.ctb == CTB_USER_ID_BYTE && want_uid && r == 0) {
        want_uid = false;
        char *uid = rec.user_id;
        from_counted_string(uid);
        user_entry *e = new_entry();
        std::memcpy(e->keyid, keyid, KEYFRAGSIZE);
        e->name = store_str(uid);
        e->next = lookup_table[bucket_of(keyid)];
        lookup_table[bucket_of(keyid)] = e;
        entries_by_id.emplace(keyid_word(keyid), e);
      }
    }
  }
}

// Once the table exists it alone answers: a miss returns null without reading a ring, and a ring
// registered after the last build is not seen. Without a table the name lands in a static buffer
// that a later search may overwrite, so a caller that keeps it must copy it. A name from the table
// lasts until close_user_lookup.
const char *lookup_user_name(const uint8_t *keyid) {
  if (lookup_table) {
    user_entry *e = find_entry(keyid);
    return e ? e->name : nullptr;
  }
  static char found[USER_ID_BUF_SIZE];
  precision_saver keep;
  for (int i = 0; i < nkr; i++) {
    if (settings.verbose) {
      std::fprintf(msg_stream(), "\nSearching %s for user name.", keyrings[i]);
    }
    if (search_ring_for_user(keyrings[i], keyid, found)) {
      return found;
    }
  }
  return nullptr;
}

void close_user_lookup() {
  if (settings.verbose) {
    std::fprintf(msg_stream(), "\nClosing user lookup hash table.");
    std::fprintf(msg_stream(), "\nMemory used: %ldk\n", long(pool_bytes / 1024));
  }
  // The table, its entries and the ring names live in the pool, so what refers to them is reset
  // before the release. With nkr at 0, rings have to be registered again before the next lookup.
  lookup_table = nullptr;
  std::unordered_map<uint64_t, user_entry *>().swap(entries_by_id);
  free_entries = nullptr;
  free_entry_count = 0;
  nkr = 0;
  pool_release();
  pool_bytes = 0;
}

// Leaves the stream at the start of the found key packet, so the caller can read it next. Without
// a match the reader's code is returned, and show_signer takes a negative result as not found.
int64_t find_key_by_id(FILE *ring, const uint8_t *keyid) {
  std::rewind(ring);
  keyring_record rec;
  for (;;) {
    int64_t pos = ftello(ring);
    int r = read_keyring_packet(ring, {READ_KEY_PUBLIC}, &rec);
    if (r == KR_EOF || r == KR_BAD_CTB || r == KR_BAD_LENGTH) {
      return r;
    }
    if (r == 0 && is_key_ctb(rec.ctb)) {
      uint8_t id[KEYFRAGSIZE];
      keyid_from_modulus(id, rec.key.n);
      if (std::memcmp(id, keyid, KEYFRAGSIZE) == 0) {
        fseeko(ring, pos, SEEK_SET);
        return pos;
      }
    }
  }
}

void show_signer(FILE *out, FILE *ring, const uint8_t *keyid) {
  const int64_t here = ftello(ring);
  precision_saver keep;
  bool shown = false;
  if (find_key_by_id(ring, keyid) >= 0) {
    uint8_t ctb = 0;
    keyring_record rec;
    // The key's own packet is skipped first, since the loop takes a key packet as the start of the
    // next key and would stop at once.
    skip_keyring_packet(ring, &ctb);
    for (;;) {
      int r = read_keyring_packet(ring, {READ_USER_ID}, &rec);
      if (r == KR_EOF || r == KR_BAD_CTB || r == KR_BAD_LENGTH || is_key_ctb(rec.ctb)) {
        break;
      }
      if (r == 0 && rec.ctb == CTB_USER_ID_BYTE) {
        from_counted_string(rec.user_id);
        std::fprintf(out, "%s\n", rec.user_id);
        shown = true;
        break;
      }
    }
  }
  if (!shown) {
    std::fprintf(out, translate_msg("(KeyID: %s)\n"), keyid_string(keyid).c_str());
  }
  // The search moved the stream, so the caller gets its old position back and can go on reading
  // there.
  fseeko(ring, here, SEEK_SET);
}
