// The key-ID index of a keyring and lookups through it.
#include "keys/keyindex.h"

#include <algorithm>

#include "base/settings.h"
#include "base/translate.h"
#include "keys/internal.h"
#include "keys/keyring.h"
#include "packet/integers.h"
#include "packet/packet.h"

namespace {

constexpr size_t LOOKUP_WINDOW = 4096;  // a key packet, its trust and user ID packets

// A reader result that ends a lookup's scan.
bool stops_lookup(int r) {
  // A bad or unsupported key packet is passed over, while every other nonzero result ends the
  // scan. KR_EOF counts as a stop here too, so build_key_index tests for it first; otherwise the
  // normal end of the ring would be recorded in stop.
  return r != 0 && r != KR_BAD_KEY && r != KR_UNSUPPORTED;
}

}  // namespace

int build_key_index(const char *keyring, key_index *out) {
  out->pos.clear();
  out->unsupported.clear();
  out->stop = 0;
  out->ring.reset();
  out->built = true;
  out->keyring = ring_file_name(keyring);
  file_ptr f = open_keyring_stream(out->keyring.c_str());
  if (!f) {
    return -1;
  }
  keyring_record rec;
  int64_t keypos = -1;
  uint64_t id = 0;
  bool waiting = false;  // a readable key whose first user ID is still ahead
  for (;;) {
    const int64_t here = ftello(f.get());
    const int r = read_keyring_packet(f.get(), {READ_KEY_PUBLIC | READ_USER_ID}, &rec);
    if (r == KR_EOF) {
      break;
    }
    if (stops_lookup(r)) {
      out->stop = r;
      break;
    }
    if (is_key_ctb(rec.ctb)) {
      if (r == KR_UNSUPPORTED) {
        out->unsupported.push_back(here);
      }
      // A new key packet ends the wait for the previous key's user ID, so a key without one gets
      // no entry. An unreadable key clears the flag as well, which keeps its user IDs from being
      // credited to the key before it.
      waiting = r == 0;
      if (waiting) {
        uint8_t keyid[KEYFRAGSIZE];
        keyid_from_modulus(keyid, rec.key.n);
        id = keyid_word(keyid);
        keypos = here;
      }
    } else if (rec.ctb == CTB_USER_ID_BYTE && waiting) {
      waiting = false;
      out->pos.emplace(id, keypos);  // the first such key wins
    }
  }
  out->ring = open_keyring_stream(out->keyring.c_str(), LOOKUP_WINDOW);
  return out->ring ? 0 : -1;
}

int64_t key_index_find(const key_index &index, const uint8_t *keyid) {
  const auto it = index.pos.find(keyid_word(keyid));
  return it == index.pos.end() ? -1 : it->second;
}

int find_key_indexed(int flags, key_index &index, const uint8_t *keyid, found_key *out) {
  FILE *f = index.ring.get();
  if (!f) {
    return -1;
  }
  const char *keyring = index.keyring.c_str();
  if (settings.verbose) {
    std::fprintf(msg_stream(), "searching key ring file '%s' ", keyring);
    std::fprintf(msg_stream(), "for keyID %s\n", keyid_string(keyid).c_str());
  }
  const int64_t keypos = key_index_find(index, keyid);
  // The keys of an unsupported format that a scan up to the key would read.
  const auto passed =
      keypos < 0 ? index.unsupported.end()
                 : std::lower_bound(index.unsupported.begin(), index.unsupported.end(), keypos);
  // The positions were recorded in ring order, so they ascend and lower_bound can cut them at the
  // key. With unsupported keys at 100, 900 and 2000 and the wanted key at 1000, the message
  // appears twice; with the key not found it appears three times.
  for (auto it = index.unsupported.begin(); it != passed; ++it) {
    std::fputs(translate_msg(UNSUPPORTED_FORMAT_MSG), msg_stream());
  }
  if (keypos < 0) {
    // The stop code matters only for a key ID without an entry: a key recorded before the scan
    // stopped is still found.
    if (index.stop != 0) {
      std::fprintf(msg_stream(), translate_msg("\n\aCould not read key from file '%s'.\n"),
                   keyring);
      return index.stop;
    }
    return -1;
  }
  keyring_record rec;
  if (fseeko(f, keypos, SEEK_SET) != 0) {
    return -1;
  }
  int r = read_keyring_packet(f, {READ_KEY_PUBLIC | READ_USER_ID}, &rec);
  if (r != 0 || !is_key_ctb(rec.ctb)) {
    return -1;  // the ring changed under the run
  }
  const int keylen = int(ftello(f) - keypos);
  do {
    r = read_keyring_packet(f, {READ_KEY_PUBLIC | READ_USER_ID}, &rec);
  } while (r == 0 && rec.ctb != CTB_USER_ID_BYTE && !is_key_ctb(rec.ctb));
  if (r != 0 || rec.ctb != CTB_USER_ID_BYTE) {
    return -1;
  }
  int result = 0;
  // The certificate check starts at the key packet, so the stream goes back there. A revoked key
  // still fills out, and only the result differs.
  fseeko(f, keypos, SEEK_SET);
  if ((flags & LOOKUP_REVOKED_ERROR) && has_compromise_certificate(f) != 0) {
    result = KR_REVOKED;
  }
  fill_found_key(out, rec, keypos, keylen);
  return result;
}
