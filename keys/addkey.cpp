// Adding keys from a key file to a keyring: new keys first, then the ring
// with the additions merged into the keys it already holds.
#include "keys/addkey.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/say.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/mpi.h"
#include "fileio/fileio.h"
#include "keys/internal.h"
#include "keys/keycheck.h"
#include "keys/keymaint.h"
#include "keys/keyring.h"
#include "keys/keysig.h"
#include "keys/lookup.h"
#include "packet/integers.h"
#include "packet/packet.h"
#include "ui/charset.h"
#include "ui/tty.h"

namespace {

// ---- packets held as bytes ---------------------------------------------------

struct sig_item {
  std::string bytes;
  bool parsed = false;  // the header fields below could be read
  key_sig_fields fields;
};

struct uid_item {
  std::string bytes;  // the user ID packet
  std::string text;
  std::vector<sig_item> sigs;
};

struct key_group {
  int64_t pos = 0;  // of the key packet in its file
  std::string keypkt;
  uint8_t ctb = 0;
  uint8_t keyid[KEYFRAGSIZE] = {};
  std::vector<sig_item> leading;  // signatures before the first user ID
  std::vector<uid_item> uids;
};

sig_item make_sig(std::string bytes) {
  sig_item s;
  s.bytes = std::move(bytes);
  s.parsed = parse_key_signature(reinterpret_cast<const uint8_t *>(s.bytes.data()), s.bytes.size(),
                                 &s.fields) == KSIG_GOOD;
  return s;
}

// Reads the bytes from `from` to the stream's position.
bool bytes_between(FILE *f, int64_t from, std::string *out) {
  const int64_t to = ftello(f);
  if (to < from) {
    return false;
  }
  out->assign(size_t(to - from), '\0');
  if (fseeko(f, from, SEEK_SET) != 0 ||
      (!out->empty() && std::fread(&(*out)[0], 1, out->size(), f) != out->size())) {
    return false;
  }
  return true;
}

// What the key groups of one key file may hold: the bytes of their packets
// plus a fixed charge for each packet's bookkeeping. A bigger key file (a
// million user IDs on one key, say) is refused rather than read into memory.
constexpr size_t KEY_FILE_BUDGET = size_t(64) << 20;
constexpr size_t PACKET_CHARGE = 256;
constexpr int KEY_FILE_TOO_BIG = -100;

// Reads the key file into key groups: trust and comment packets are left
// out, an unreadable key is passed over with everything up to the next key.
// Returns 0, KR_BAD_CTB / KR_BAD_LENGTH, or KEY_FILE_TOO_BIG when the groups
// would hold more than KEY_FILE_BUDGET.
int read_key_file(FILE *f, std::vector<key_group> &groups) {
  keyring_record rec;
  bool copying = false;
  size_t held = 0;
  for (;;) {
    const int64_t pos = ftello(f);
    int r = read_keyring_packet(f, {READ_KEY_PUBLIC | READ_USER_ID | READ_SIGNATURE}, &rec);
    if (r == KR_EOF) {
      return 0;
    }
    if (r == KR_BAD_CTB || r == KR_BAD_LENGTH) {
      return r;
    }
    if (r != 0) {
      copying = false;
      continue;
    }
    if (!is_key_ctb(rec.ctb) &&
        !(copying && (rec.ctb == CTB_USER_ID_BYTE || is_signature_ctb(rec.ctb)))) {
      continue;  // not held
    }
    held += size_t(ftello(f) - pos) + PACKET_CHARGE;
    if (held > KEY_FILE_BUDGET) {
      return KEY_FILE_TOO_BIG;
    }
    std::string bytes;
    if (!bytes_between(f, pos, &bytes)) {
      return KR_BAD_LENGTH;
    }
    if (is_key_ctb(rec.ctb)) {
      key_group g;
      g.pos = pos;
      g.keypkt = bytes;
      g.ctb = rec.ctb;
      keyid_from_modulus(g.keyid, rec.key.n);
      groups.push_back(std::move(g));
      copying = true;
    } else if (!copying) {
      continue;
    } else if (rec.ctb == CTB_USER_ID_BYTE) {
      uid_item u;
      u.bytes = bytes;
      from_counted_string(rec.user_id);
      u.text = rec.user_id;
      groups.back().uids.push_back(std::move(u));
    } else if (is_signature_ctb(rec.ctb)) {
      key_group &g = groups.back();
      (g.uids.empty() ? g.leading : g.uids.back().sigs).push_back(make_sig(bytes));
    }
  }
}

void too_large(const char *name) {
  say("\n\aKeys in '%s' are too large to be added at once (more than %d MB).\n", name,
      int(KEY_FILE_BUDGET >> 20));
}

// ---- the add command's state --------------------------------------------------------

struct add_run {
  const char *keyfile = nullptr;
  const char *keyring = nullptr;
  FILE *kf = nullptr;    // the key file
  FILE *ring = nullptr;  // the keyring (read)
  FILE *out = nullptr;   // the scratch file
  bool public_ring = true;
  int new_keys = 0, new_sigs = 0, new_uids = 0, new_revocations = 0;
  std::vector<std::string> new_keyids;  // most recent first
  std::unordered_set<uint64_t> to_merge;
  key_certify_fn certify = nullptr;  // offers certification of new keys; may be null
};

bool put(add_run &a, const std::string &bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), a.out) == bytes.size();
}

void put_trust0(add_run &a) {
  if (a.public_ring) {
    write_trust_packet(a.out, TRUST_ADDED);
  }
}

// Reads n and e of the group's key packet into key. Returns false when the
// packet cannot be read again.
bool group_key(const key_group &g, rsa_key &key) {
  FILE *f = fmemopen(const_cast<char *>(g.keypkt.data()), g.keypkt.size(), "rb");
  if (!f) {
    return false;
  }
  file_ptr owner(f);
  keyring_record rec;
  if (read_keyring_packet(f, {READ_KEY_PUBLIC}, &rec) != 0) {
    return false;
  }
  mpi_set_precision(MAX_UNIT_PRECISION);
  mpi_copy(key.n, rec.key.n);
  mpi_copy(key.e, rec.key.e);
  return true;
}

// A compromise certificate counts only when the key itself made it and it
// verifies with that key.
bool is_valid_revocation(const key_group &g, const sig_item &s) {
  key_sig_fields f;
  rsa_key key;
  return group_key(g, key) &&
         verify_key_signature(reinterpret_cast<const uint8_t *>(g.keypkt.data()), g.keypkt.size(),
                              nullptr, 0, reinterpret_cast<const uint8_t *>(s.bytes.data()),
                              s.bytes.size(), key, &f) == KSIG_GOOD &&
         f.sig_class == 0x20 && std::memcmp(f.signer_keyid, g.keyid, KEYFRAGSIZE) == 0;
}

void bad_revocation(const add_run &a) {
  say("\n\aWARNING:  File '%s' contains bad revocation certificate.\n", a.keyfile);
}

void updated_keyid(const uint8_t *keyid) {
  say("Updated keyID: 0x%s\n", keyid_string(keyid).c_str());
}

// Writes a new key with its user IDs and certifications.
bool write_new_key(add_run &a, const key_group &g) {
  bool ok = put(a, g.keypkt);
  put_trust0(a);
  for (const sig_item &s : g.leading) {
    if (is_valid_revocation(g, s)) {
      say("Key has been revoked.\n");
      ok = ok && put(a, s.bytes);
    } else {
      bad_revocation(a);
    }
  }
  for (const uid_item &u : g.uids) {
    ok = ok && put(a, u.bytes);
    put_trust0(a);
    for (const sig_item &s : u.sigs) {
      ok = ok && put(a, s.bytes);
      put_trust0(a);
    }
  }
  return ok;
}

// ---- pass 1: new keys ----------------------------------------------------------

int pass_new_keys(add_run &a, std::vector<key_group> &groups,
                  const std::unordered_map<uint64_t, int64_t> &index) {
  std::unordered_set<uint64_t> seen;
  for (key_group &g : groups) {
    const uint64_t id = keyid_word(g.keyid);
    if (!seen.insert(id).second) {
      // One key twice, or two keys with one key ID: nothing of the file is taken.
      say("\n\aKey file contains duplicate keys: cannot be added to keyring\n");
      return -1;
    }
    const bool secret = g.ctb == CTB_SECRET_KEY_BYTE;
    if (secret == a.public_ring) {
      continue;  // secret keys never enter a public ring, nor public keys a secret one
    }
    auto hit = index.find(id);
    if (hit != index.end()) {
      keyring_record rec;
      fseeko(a.ring, hit->second, SEEK_SET);
      if (read_keyring_packet(a.ring, {READ_KEY_PUBLIC}, &rec) != 0) {
        continue;
      }
      rsa_key own;
      if (!group_key(g, own)) {
        continue;
      }
      if (mpi_compare(rec.key.n, own.n) != 0) {
        say("\n\aWarning: Key ID %s matches key ID of key already on \nkey "
            "ring '%s', but the keys themselves differ.\nThis is highly "
            "suspicious.  This key will not be added to ring.\nAcknowledge "
            "by pressing return: ",
            keyid_string(g.keyid).c_str(), a.keyring);
        say_flush();
        ask_yes_no('n');
      } else {
        a.to_merge.insert(id);
      }
      continue;
    }
    a.new_keys++;
    bool accept;
    if (settings.interactive) {
      accept = show_key(msg_stream(), a.kf, g.pos, SHOW_TRUST | SHOW_SIGNATURES) == 0;
      if (accept) {
        say("\nDo you want to add this key to keyring '%s' (y/N)? ", a.keyring);
        say_flush();
        accept = ask_yes_no('n');
      }
    } else {
      accept = show_key(msg_stream(), a.kf, g.pos, SHOW_ONE_LINE) == 0;
      if (accept && settings.batchmode) {
        show_key(msg_stream(), a.kf, g.pos, SHOW_UPDATED_ID);
      }
    }
    if (!accept) {
      continue;
    }
    a.new_keyids.insert(a.new_keyids.begin(),
                        std::string(reinterpret_cast<char *>(g.keyid), KEYFRAGSIZE));
    if (!write_new_key(a, g)) {
      return -1;
    }
  }
  return 0;
}

// ---- pass 2: merging ----------------------------------------------------------------

// One packet of the ring as bytes. Returns 0, KR_EOF, KR_BAD_CTB or KR_BAD_LENGTH.
int read_raw(FILE *f, uint8_t *ctb, std::string *bytes) {
  const int64_t pos = ftello(f);
  int r = skip_keyring_packet(f, ctb);
  if (r != 0) {
    return r;
  }
  return bytes_between(f, pos, bytes) ? 0 : KR_BAD_LENGTH;
}

// A ring user ID with the packets that follow it.
struct ring_uid {
  std::string bytes, trust, text;
  std::vector<sig_item> sigs;
  std::vector<std::string> sig_trust;  // the trust packet after each signature ("" if none)
  std::string other;                   // packets of another kind, kept in place at the end
};

// text_key is equal for two user IDs exactly when they count as the same:
// of equal length, and equal up to the first NUL (at most MAX_USER_ID
// characters) with the ASCII letters folded to lower case, the comparison of
// match_user_id on whole strings.
std::string text_key(const std::string &text) {
  std::string k = std::to_string(text.size()) + ':';
  for (size_t i = 0; i < text.size() && text[i] && i < size_t(MAX_USER_ID); i++) {
    k += to_lower_char(text[i]);
  }
  return k;
}

void name_signer(const uint8_t *signer, const std::string &uid) {
  const char *name = lookup_user_name(signer);
  if (name) {
    say("New signature from %s\n", name);
    say("on userid \"%s\"\n", uid.c_str());
  } else {
    say("New signature from keyID %s on userid \"%s\"\n", keyid_string(signer).c_str(),
        uid.c_str());
  }
}

// Verifies a newer certification of the ring key's user ID with the
// signer's key from the ring (found by its key ID).
bool verifies(add_run &a, const std::string &keypkt, const std::string &uid, const sig_item &s) {
  std::string ringname = a.keyring;
  found_key signer;
  if (getpublickey(LOOKUP_QUIET, ringname, s.fields.signer_keyid, nullptr, &signer) != 0) {
    return false;
  }
  return verify_key_signature(reinterpret_cast<const uint8_t *>(keypkt.data()), keypkt.size(),
                              reinterpret_cast<const uint8_t *>(uid.data()), uid.size(),
                              reinterpret_cast<const uint8_t *>(s.bytes.data()), s.bytes.size(),
                              signer.key, nullptr) == KSIG_GOOD;
}

// Rebuilds the ring's key group that starts with keypkt (already read) with
// the additions of the key file's group g. The ring is left at the next key.
int merge_key(add_run &a, int64_t keypos, const std::string &keypkt, const key_group &g) {
  std::string leading;
  bool revoked = false;
  std::vector<ring_uid> uids;
  size_t held = 0;
  for (;;) {
    const int64_t pos = ftello(a.ring);
    uint8_t ctb = 0;
    std::string bytes;
    int r = read_raw(a.ring, &ctb, &bytes);
    if (r == KR_EOF) {
      break;
    }
    if (r != 0) {
      return KR_BAD_LENGTH;
    }
    held += bytes.size() + PACKET_CHARGE;
    if (held > KEY_FILE_BUDGET) {
      return KEY_FILE_TOO_BIG;
    }
    if (is_key_ctb(ctb)) {
      fseeko(a.ring, pos, SEEK_SET);
      break;
    }
    if (ctb == CTB_USER_ID_BYTE) {
      ring_uid u;
      u.bytes = bytes;
      u.text = bytes.substr(2);
      uids.push_back(std::move(u));
    } else if (uids.empty()) {
      revoked = revoked || is_signature_ctb(ctb);
      leading += bytes;
    } else if (ctb == CTB_TRUST_BYTE) {
      ring_uid &u = uids.back();
      if (u.sigs.empty() && u.trust.empty()) {
        u.trust = bytes;
      } else if (!u.sigs.empty() && u.sig_trust.back().empty()) {
        u.sig_trust.back() = bytes;
      } else {
        u.other += bytes;
      }
    } else if (is_signature_ctb(ctb)) {
      uids.back().sigs.push_back(make_sig(bytes));
      uids.back().sig_trust.emplace_back();
    } else {
      uids.back().other += bytes;
    }
  }
  bool ok = put(a, keypkt) && put(a, leading);
  // The key file's compromise certificate, when it is the key's own.
  if (!revoked && !g.leading.empty()) {
    const sig_item &s = g.leading.front();
    if (is_valid_revocation(g, s)) {
      const char *name = lookup_user_name(g.keyid);
      say("Key revocation certificate from \"%s\".\n", name ? name : keyid_string(g.keyid).c_str());
      ok = ok && put(a, s.bytes);
      a.new_revocations++;
      if (settings.batchmode) {
        updated_keyid(g.keyid);
      }
    } else {
      bad_revocation(a);
    }
  }
  // The key file's user IDs by their text (the first of equal ones), and
  // the texts the ring has: looked up, not compared pairwise.
  std::unordered_map<std::string, const uid_item *> file_uids;
  for (const uid_item &fu : g.uids) {
    file_uids.emplace(text_key(fu.text), &fu);
  }
  std::unordered_set<std::string> ring_texts;
  for (const ring_uid &ru : uids) {
    ring_texts.insert(text_key(ru.text));
  }
  // New user IDs, in front of the ring's.
  for (const uid_item &fu : g.uids) {
    if (ring_texts.count(text_key(fu.text)) != 0) {
      continue;
    }
    std::fputc('\n', msg_stream());
    say("New userid: \"%s\".\n", fu.text.c_str());
    say("\nWill be added to the following key:\n");
    show_key(msg_stream(), a.ring, keypos, 0);
    say("\nAdd this userid (y/N)? ");
    say_flush();
    bool add;
    if (settings.batchmode) {
      std::fputc('\n', msg_stream());
      updated_keyid(g.keyid);
      add = true;
    } else {
      add = ask_yes_no('n');
    }
    if (!add) {
      continue;
    }
    a.new_uids++;
    ok = ok && put(a, fu.bytes);
    put_trust0(a);
    for (const sig_item &s : fu.sigs) {
      ok = ok && put(a, s.bytes);
      put_trust0(a);
    }
  }
  // The ring's user IDs, with new and newer certifications in front.
  for (ring_uid &ru : uids) {
    ok = ok && put(a, ru.bytes) && put(a, ru.trust);
    const auto hit = file_uids.find(text_key(ru.text));
    const uid_item *fu = hit == file_uids.end() ? nullptr : hit->second;
    std::vector<bool> dropped(ru.sigs.size(), false);
    for (size_t k = 0; fu && k < fu->sigs.size(); k++) {
      const sig_item &s = fu->sigs[k];
      if (!s.parsed) {
        continue;
      }
      int found = -1;
      for (size_t i = 0; i < ru.sigs.size() && found < 0; i++) {
        if (ru.sigs[i].parsed &&
            std::memcmp(ru.sigs[i].fields.signer_keyid, s.fields.signer_keyid, KEYFRAGSIZE) == 0) {
          found = int(i);
        }
      }
      if (found < 0) {
        name_signer(s.fields.signer_keyid, ru.text);
        a.new_sigs++;
        if (settings.batchmode) {
          updated_keyid(g.keyid);
        }
        ok = ok && put(a, s.bytes);
        put_trust0(a);
        continue;
      }
      const uint32_t ring_ts = ru.sigs[size_t(found)].fields.timestamp;
      trace("ring: %lx  key: %lx\n", (unsigned long)ring_ts, (unsigned long)s.fields.timestamp);
      if (s.fields.timestamp <= ring_ts) {
        continue;
      }
      const char *name = lookup_user_name(s.fields.signer_keyid);
      if (!name) {
        say("Replacing signature from keyID %s on userid \"%s\"\n",
            keyid_string(s.fields.signer_keyid).c_str(), ru.text.c_str());
        continue;  // cannot be verified: the ring's certification stays
      }
      say("Verifying signature from %s\n", name);
      say("on userid \"%s\"\n", ru.text.c_str());
      if (!verifies(a, keypkt, ru.text, s)) {
        say("Verification Failed\n");
        continue;
      }
      say("Replacing signature from %s\n", name);
      say("on userid \"%s\"\n", ru.text.c_str());
      a.new_sigs++;
      ok = ok && put(a, s.bytes);
      put_trust0(a);
      dropped[size_t(found)] = true;
    }
    for (size_t i = 0; i < ru.sigs.size(); i++) {
      if (!dropped[i]) {
        ok = ok && put(a, ru.sigs[i].bytes) && put(a, ru.sig_trust[i]);
      }
    }
    ok = ok && put(a, ru.other);
  }
  return ok ? 0 : -1;
}

int pass_merge(add_run &a, const std::vector<key_group> &groups) {
  std::unordered_map<uint64_t, const key_group *> by_id;
  for (const key_group &g : groups) {
    by_id.emplace(keyid_word(g.keyid), &g);
  }
  size_t remaining = a.to_merge.size();
  std::rewind(a.ring);
  keyring_record rec;
  while (remaining > 0) {
    const int64_t pos = ftello(a.ring);
    int r = read_keyring_packet(a.ring, {READ_KEY_PUBLIC}, &rec);
    if (r == KR_EOF) {
      say("\n\aKey file contains duplicate keys: cannot be added to keyring\n");
      return -1;
    }
    if (r == KR_BAD_CTB || r == KR_BAD_LENGTH) {
      say("\n\aCould not read key from file '%s'.\n", a.keyring);
      return -1;
    }
    std::string bytes;
    if (!bytes_between(a.ring, pos, &bytes)) {
      return -1;
    }
    if (r == 0 && is_key_ctb(rec.ctb)) {
      uint8_t id[KEYFRAGSIZE];
      keyid_from_modulus(id, rec.key.n);
      if (a.to_merge.erase(keyid_word(id))) {
        trace("Merging key ID: %s\n", keyid_string(id).c_str());
        remaining--;
        const int merged = merge_key(a, pos, bytes, *by_id.at(keyid_word(id)));
        if (merged == KEY_FILE_TOO_BIG) {
          too_large(a.keyring);
          return -1;
        }
        if (merged != 0) {
          say("\n\aCould not read key from file '%s'.\n", a.keyring);
          return -1;
        }
        continue;
      }
    }
    if (!put(a, bytes)) {
      return -1;
    }
  }
  return copy_bytes(a.ring, a.out, -1) < 0 ? -1 : 0;
}

// Indexes the ring's keys by key ID (the last key with an ID wins) and
// tells the kind of its first key. Returns 0 or -1 after the message.
int index_ring(FILE *ring, const char *name, std::unordered_map<uint64_t, int64_t> &index,
               uint8_t *first_kind) {
  keyring_record rec;
  for (;;) {
    const int64_t pos = ftello(ring);
    int r = read_keyring_packet(ring, {READ_KEY_PUBLIC}, &rec);
    if (r == KR_EOF) {
      return 0;
    }
    if (r == KR_BAD_CTB || r == KR_BAD_LENGTH) {
      say("\n\aCould not read key from file '%s'.\n", name);
      return -1;
    }
    if (is_key_ctb(rec.ctb) && r != KR_BAD_KEY) {
      if (!*first_kind) {
        *first_kind = rec.ctb;
      }
      uint8_t id[KEYFRAGSIZE];
      keyid_from_modulus(id, rec.key.n);
      if (!index.emplace(keyid_word(id), pos).second) {
        say_plain("Warning: duplicate key in keyring '%s'\n", name);
        index[keyid_word(id)] = pos;
      }
    }
  }
}

// Offers to certify a new key that is not fully valid. *asked tells whether
// the general question was asked already. Returns 0 (go on), 1 (the user
// declined to certify any), -1 (error).
int offer_certification(key_certify_fn certify, const uint8_t *keyid, const char *keyring,
                        bool *asked) {
  std::string ring = keyring;
  found_key k;
  if (getpublickey(LOOKUP_QUIET, ring, keyid, nullptr, &k) != 0) {
    return 0;
  }
  file_ptr f = open_keyring_stream(keyring);
  if (!f) {
    return -1;
  }
  fseeko(f.get(), k.keypos, SEEK_SET);
  if (has_compromise_certificate(f.get()) != 0) {
    return 0;
  }
  int64_t uidpos = 0;
  int uidlen = 0;
  if (find_user_id(keyring, k.keypos, "0x", &uidpos, &uidlen, false) != 0) {
    return 0;
  }
  uint8_t t = 0;
  fseeko(f.get(), uidpos + uidlen, SEEK_SET);
  if (read_optional_trust(f.get(), &t) && (t & USER_VALIDITY_MASK) == VALIDITY_COMPLETE) {
    return 0;
  }
  if (!*asked) {
    *asked = true;
    say("\nOne or more of the new keys are not fully certified.\nDo you want "
        "to certify any of these keys yourself (y/N)? ");
    say_flush();
    if (!ask_yes_no('n')) {
      return 1;
    }
  }
  show_key(msg_stream(), f.get(), k.keypos, SHOW_TRUST | SHOW_SIGNATURES | SHOW_FINGERPRINT);
  f.reset();
  say("\nDo you want to certify this key yourself (y/N)? ");
  say_flush();
  if (!ask_yes_no('n')) {
    return 0;
  }
  const std::string search = "0x" + keyid_string(keyid);
  if (certify(search.c_str(), settings.myname.c_str(), keyring) == 0) {
    maint_update(keyring, nullptr, 0);
  }
  return 0;
}

int add_steps(add_run &a, const char *scratch) {
  std::vector<key_group> groups;
  const int read = read_key_file(a.kf, groups);
  if (read == KEY_FILE_TOO_BIG) {
    too_large(a.keyfile);
    return -1;
  }
  if (read != 0) {
    say("\n\aCould not read key from file '%s'.\n", a.keyfile);
    return -1;
  }
  std::unordered_map<uint64_t, int64_t> index;
  uint8_t ring_kind = 0;
  if (index_ring(a.ring, a.keyring, index, &ring_kind) != 0) {
    return -1;
  }
  if (!ring_kind) {
    ring_kind = groups.empty() ? CTB_PUBLIC_KEY_BYTE : groups.front().ctb;
  }
  a.public_ring = ring_kind == CTB_PUBLIC_KEY_BYTE;
  if (pass_new_keys(a, groups, index) != 0 || pass_merge(a, groups) != 0) {
    return -1;
  }
  if (check_write_error(a.out) != 0) {
    return -1;
  }
  if (a.new_keys + a.new_sigs + a.new_uids + a.new_revocations == 0) {
    say("No new keys or signatures in keyfile.\n");
    return 1;
  }
  if (a.public_ring) {
    // Every certification that came in is verified before it can count;
    // the bad ones taken out are not reported as new.
    std::fflush(a.out);
    int dropped = 0;
    const int c = dokeycheck(nullptr, scratch, KEYCHECK_ADDED, &dropped);
    if (c != 0) {
      trace("addto_keyring: dokeycheck returned %d\n", c);
      return -1;
    }
    a.new_sigs = std::max(0, a.new_sigs - dropped);
    if (a.new_keys + a.new_sigs + a.new_uids + a.new_revocations == 0) {
      say("No new keys or signatures in keyfile.\n");
      return 1;
    }
  }
  say("\nKeyfile contains:\n");
  if (a.new_keys) {
    say("%4d new key(s)\n", a.new_keys);
  }
  if (a.new_sigs) {
    say("%4d new signatures(s)\n", a.new_sigs);
  }
  if (a.new_uids) {
    say("%4d new user ID(s)\n", a.new_uids);
  }
  if (a.new_revocations) {
    say("%4d new revocation(s)\n", a.new_revocations);
  }
  if (!a.public_ring) {
    return 0;
  }
  std::string ids;
  for (const std::string &id : a.new_keyids) {
    ids += id;
  }
  const int m =
      maint_update(scratch, reinterpret_cast<const uint8_t *>(ids.data()), a.new_keyids.size());
  if (m != 0 && settings.verbose) {
    say_plain("addto_keyring: maint_update returned %d\n", m);
  }
  // A ring whose trust could not be computed is not installed.
  if (m < 0) {
    return -1;
  }
  if (a.certify && !settings.batchmode && !run_state.filter_mode) {
    bool asked = false;
    for (const std::string &id : a.new_keyids) {
      if (offer_certification(a.certify, reinterpret_cast<const uint8_t *>(id.data()), scratch,
                              &asked) != 0) {
        break;
      }
    }
  }
  return 0;
}

}  // namespace

int addto_keyring(const char *keyfile, const char *keyring, key_certify_fn certify) {
  file_ptr kf = open_keyring_stream(keyfile);
  if (!kf) {
    say("\n\aCan't open key file '%s'\n", keyfile);
    return -1;
  }
  const int first = std::getc(kf.get());
  if (!is_key_ctb(uint8_t(first)) || first == EOF) {
    return -1;
  }
  std::rewind(kf.get());
  if (!file_exists(keyring)) {
    file_ptr made = file_open(keyring, "wb");
    if (!made) {
      say("\nKey ring file '%s' cannot be created.\n", keyring);
      return -1;
    }
  }
  if (lock_keyring(keyring) != 0) {
    return -1;
  }
  set_scratch_base(keyring);
  const char *scratch = tempfile(0);
  if (!scratch) {
    return -1;
  }
  setkrent(keyring);
  setkrent(keyfile);
  build_user_lookup();
  int r = -1;
  {
    file_ptr ring = open_keyring_stream(keyring);
    file_ptr out = file_open(scratch, "wb");
    say("\nLooking for new keys...\n");
    if (ring && out) {
      add_run a;
      a.keyfile = keyfile;
      a.keyring = keyring;
      a.kf = kf.get();
      a.ring = ring.get();
      a.out = out.get();
      a.certify = certify;
      const int saved = working_precision;
      r = add_steps(a, scratch);
      mpi_set_precision(saved);
      if (r == 0 && (std::fflush(out.get()) != 0 || std::ferror(out.get()))) {
        r = -1;
      }
    }
  }
  close_user_lookup();
  if (r == 0 && replace_with_backup(scratch, keyring) == 0) {
    return 0;
  }
  rmtemp(scratch);
  return r == 1 ? 0 : -1;
}
