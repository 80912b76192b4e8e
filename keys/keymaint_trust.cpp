// Trust maintenance: one run reads a public keyring into records, confirms
// the user's own keys against the secret keyring, follows certification
// chains out from them, asks for owner trust where it is needed, and
// rewrites the trust bytes that changed in place. Also the trust listing and
// the maintenance of the keyring check, which first computes on the ring
// and then applies the result to a copy.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/say.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/mpi.h"
#include "fileio/fileio.h"
#include "keys/internal.h"
#include "keys/keymaint.h"
#include "keys/keyring.h"
#include "keys/keysig.h"
#include "packet/integers.h"
#include "packet/packet.h"
#include "ui/pager.h"
#include "ui/tty.h"

namespace {

// ---- run flags and trust arithmetic -------------------------------------------

bool trace_mode = false;
// When set, a run takes no lock and writes nothing back, and ask_owner_trust counts its questions
// instead of asking them. The flag keeps its value between runs, so each caller of maint_final
// sets it beforehand.
bool check_only = false;
// Questions that ask_owner_trust could not put to the user in the current run. maint_final zeroes
// it at the start and adds it to its result; the value stays readable afterwards, and the keyring
// check uses it to tell open questions from mere byte differences.
int deferred_questions = 0;
file_ptr backup_ring;  // BAKRING, open only during the keyring check's first run

int complete_threshold = 2;
int marginal_threshold = 1;
int trust_weight[8] = {0, 0, 0, 0, 0, 1, 2, 2};

// Derives integer weights from the two "needed" settings so that marginal and complete signatures
// can be mixed in one sum. With completes_needed 2 and marginals_needed 4 the threshold is 8, a
// marginal signer weighs 2 and a complete one 4: two completes, four marginals, or one complete
// and two marginals each reach 8. The settings themselves are adjusted too, and the adjusted
// values stay in force after the run.
void fix_trust_arithmetic() {
  if (settings.max_cert_depth > 8) {
    settings.max_cert_depth = 8;
  }
  // Without this a marginal signer could outweigh a complete one, because each weight is the other
  // kind's needed count.
  if (settings.marginals_needed < settings.completes_needed) {
    settings.marginals_needed = settings.completes_needed;
  }
  complete_threshold = settings.completes_needed * settings.marginals_needed;
  marginal_threshold = complete_threshold / 2;
  for (int &w : trust_weight) {
    w = 0;
  }
  trust_weight[OWNER_MARGINAL] = settings.completes_needed;
  trust_weight[OWNER_COMPLETE] = settings.marginals_needed;
  // A signature by one of the user's own keys reaches the threshold by itself.
  trust_weight[OWNER_ULTIMATE] = complete_threshold;
}

// Maps a sum of signature weights to a validity. With a complete threshold of 8 and a marginal
// threshold of 4, a sum of 0 is undefined, 2 is untrusted, 4 to 7 is marginal and 8 or more is
// complete. Zero is tested first, so "no weight at all" stays distinct from "too little weight".
uint8_t validity_for(int sum) {
  if (sum == 0) {
    return VALIDITY_UNDEFINED;
  }
  if (sum < marginal_threshold) {
    return VALIDITY_UNTRUSTED;
  }
  return sum < complete_threshold ? VALIDITY_MARGINAL : VALIDITY_COMPLETE;
}

// ---- records of one run ----------------------------------------------------------

struct sig_rec;
struct uid_rec;

// One record per key ID, made either when the key itself is read or when a signature names it as
// signer, whichever comes first. Records point at each other freely, and all of them live in the
// pool until close_user_lookup.
struct key_rec {
  key_rec *next;         // keyring order
  key_rec *bucket_next;  // same bucket of the key table
  uid_rec *uids, *last_uid;
  sig_rec *signed_list;  // signatures made by this key
  uint8_t keyid[KEYFRAGSIZE];
  // Starts as the byte from the keyring, is corrected by pass 1 and may gain an owner trust in
  // pass 2; pass 3 compares it with the file.
  uint8_t trust;
  // Length of the shortest chain found so far from an own key. 0 means an own key or a key not
  // reached yet; the two are told apart by KEY_AXIOMATIC, not by this field.
  uint8_t depth;
  // False while the key is known only as a signer. Such records are not on the ring_keys list, and
  // a second key packet with the same ID is recognised by this flag being set already.
  bool in_ring;
};

// A user ID with its signatures in keyring order. Pass 3 depends on that order, since it matches
// records to packets by walking both in step.
struct uid_rec {
  uid_rec *next;
  key_rec *key;
  sig_rec *sigs, *last_sig;
  const char *text;  // trace mode only
  uint8_t trust;
};

// A signature sits on two lists at once: the one of the user ID it certifies, used for adding up
// weights, and the one of its signer, used for following chains outwards.
struct sig_rec {
  sig_rec *next;  // on the same user ID
  uid_rec *uid;
  key_rec *from;
  sig_rec *next_by_signer;
  // Holds only the examined mark after pass 1. The signer's owner trust is copied into the low
  // bits when pass 2 reaches the signer, and until then the signature weighs 0.
  uint8_t trust;
  uint8_t sig_class;
  bool revoked;  // the signer revoked this certification
};

// Hands out zero-filled records, which gives null links, depth 0 and cleared flags without a
// constructor. No destructor runs when the pool is released, so a record type must not own memory,
// as a std::string member would.
template <typename T>
T *new_record() {
  auto *p = static_cast<T *>(pool_alloc(sizeof(T)));
  std::memset(static_cast<void *>(p), 0, sizeof(T));
  return p;
}

key_rec **key_table = nullptr;  // 256 buckets
key_rec *ring_keys = nullptr, *last_ring_key = nullptr;
// Every record of the key table by key ID: a lookup costs the same however
// long the bucket chains grow (a ring of many thousand keys).
std::unordered_map<uint64_t, key_rec *> keys_by_id;

inline int bucket_of(const uint8_t *keyid) {
  return keyid[KEYFRAGSIZE - 2];
}

// try_emplace does the search and the insertion in one step: a new ID gets a null slot that is
// filled in below. Nothing else is inserted between, so the iterator stays valid. Because one ID
// has one record, other code may compare key_rec pointers instead of key IDs.
key_rec *find_or_add_key(const uint8_t *keyid) {
  const auto [it, added] = keys_by_id.try_emplace(keyid_word(keyid), nullptr);
  if (!added) {
    return it->second;
  }
  key_rec **b = &key_table[bucket_of(keyid)];
  key_rec *k = new_record<key_rec>();
  std::memcpy(k->keyid, keyid, KEYFRAGSIZE);
  k->bucket_next = *b;
  *b = k;
  it->second = k;
  return k;
}

bool is_certification(uint8_t c) {
  return c >= 0x10 && c <= 0x13;
}

// The weight a signature adds to its user ID: certifications only, and not
// one that its signer has revoked.
int signature_weight(const sig_rec *s) {
  if (!is_certification(s->sig_class) || s->revoked) {
    return 0;
  }
  return trust_weight[s->trust & SIGNER_TRUST_MASK];
}

// The result depends on how far pass 2 has come, because signatures of signers not yet reached
// still weigh 0. It is final only when pass 2 has ended.
int user_id_sum(const uid_rec *u) {
  int sum = 0;
  for (const sig_rec *s = u->sigs; s; s = s->next) {
    sum += signature_weight(s);
  }
  return sum;
}

// A checked certification revocation takes away the signer's certifications
// of the same user ID.
void apply_revocations() {
  for (key_rec *k = ring_keys; k; k = k->next) {
    for (uid_rec *u = k->uids; u; u = u->next) {
      for (sig_rec *r = u->sigs; r; r = r->next) {
        // Class 0x30 is a certification revocation. One without the examined mark has no effect,
        // so an unchecked packet cannot cancel anybody's certification.
        if (r->sig_class != 0x30 || !(r->trust & SIG_EXAMINED)) {
          continue;
        }
        for (sig_rec *s = u->sigs; s; s = s->next) {
          // Position in the ring and dates play no part: every certification by this signer on
          // this user ID is cancelled, whether it stands before or after the revocation.
          if (s->from == r->from && is_certification(s->sig_class)) {
            s->revoked = true;
          }
        }
      }
    }
  }
}

// ---- walking a public keyring ------------------------------------------------------

enum walk_event { EV_END, EV_KEY, EV_COMPROMISE, EV_USER_ID, EV_SIGNATURE };

// Reads a keyring record by record, the same way for reading and for
// writing: secret keys, comments and stray trust packets are passed over,
// and an unreadable packet is passed over with everything up to the next
// public key.
struct ring_walk {
  explicit ring_walk(FILE *stream) : f(stream) {}
  FILE *f;
  keyring_record rec;
  int64_t pos = 0;       // the record's packet
  // Set by walk_trust just before it reads the packet; pass 3 stores this position as the place
  // where the changed byte goes.
  int64_t trustpos = 0;  // its trust packet
  uint8_t trust = 0;
  uint8_t keyid[KEYFRAGSIZE] = {};
  // Start of the current key packet, needed to verify a compromise certificate that follows it.
  int64_t keypos = 0;
  bool skipping = false, have_key = false, have_uid = false;
};

// Reads the trust packet every record must have. Returns 0, KR_NO_TRUST or
// KR_BAD_LENGTH.
int walk_trust(ring_walk &w) {
  w.trustpos = ftello(w.f);
  int r = read_trust_packet(w.f, &w.trust);
  // Running out of file here means the record before it is incomplete, so it must not look like
  // the normal end of the keyring.
  if (r == KR_EOF) {
    return KR_NO_TRUST;
  }
  return r;
}

// Returns 0 with *ev set, or KR_BAD_CTB, KR_BAD_LENGTH or KR_NO_TRUST.
int walk_next(ring_walk &w, walk_event *ev) {
  for (;;) {
    w.pos = ftello(w.f);
    int r = read_keyring_packet(w.f, {READ_KEY_PUBLIC | READ_USER_ID | READ_SIGNATURE}, &w.rec);
    if (r == KR_EOF) {
      *ev = EV_END;
      return 0;
    }
    // These two end the walk, because the start of the next packet can no longer be found. Other
    // errors fall through to the test below and cost only the packets up to the next public key.
    if (r == KR_BAD_CTB || r == KR_BAD_LENGTH) {
      return r;
    }
    const uint8_t ctb = w.rec.ctb;
    // After a secret key the following user IDs and signatures belong to that key. Without
    // skipping they would be attached to the public key before it.
    if (r != 0 || ctb == CTB_SECRET_KEY_BYTE) {
      w.skipping = true;
      w.have_key = w.have_uid = false;
      continue;
    }
    if (ctb == CTB_PUBLIC_KEY_BYTE) {
      w.skipping = false;
      w.have_key = true;
      w.have_uid = false;
      w.keypos = w.pos;
      keyid_from_modulus(w.keyid, w.rec.key.n);
      *ev = EV_KEY;
      return walk_trust(w);
    }
    if (w.skipping || !w.have_key) {
      continue;
    }
    if (ctb == CTB_USER_ID_BYTE) {
      w.have_uid = true;
      *ev = EV_USER_ID;
      return walk_trust(w);
    }
    if (is_signature_ctb(ctb)) {
      // A signature before the first user ID applies to the key itself. It is reported without
      // reading a trust packet, so the trust field still holds the key's byte.
      if (!w.have_uid) {
        *ev = EV_COMPROMISE;
        return 0;
      }
      *ev = EV_SIGNATURE;
      return walk_trust(w);
    }
  }
}

// ---- pass 1: own keys --------------------------------------------------------------

struct own_key_check {
  FILE *secring;  // null when it could not be opened
  const uint8_t *new_keyids;
  size_t count;
  int own_keys = 0;
};

// The IDs lie back to back, entry i at byte offset i * KEYFRAGSIZE, so the third of them starts at
// byte 16. With count 0 the pointer is not touched and may be null.
bool in_new_keys(const own_key_check &c, const uint8_t *keyid) {
  for (size_t i = 0; i < c.count; i++) {
    if (same_keyid(c.new_keyids + i * KEYFRAGSIZE, keyid)) {
      return true;
    }
  }
  return false;
}

// The first user ID after the key just read (the position is restored).
std::string first_user_id_ahead(FILE *f) {
  const int64_t here = ftello(f);
  // A separate record is read into because the caller's record still holds n and e, which
  // confirm_own_key compares after this call.
  keyring_record rec;
  std::string uid;
  for (;;) {
    int r = read_keyring_packet(f, {READ_USER_ID}, &rec);
    // Meeting another key packet ends the search, so a key without a user ID gives an empty string
    // and not the name of its neighbour.
    if (r == KR_EOF || r == KR_BAD_LENGTH || r == KR_BAD_CTB || is_key_ctb(rec.ctb)) {
      break;
    }
    if (r == 0 && rec.ctb == CTB_USER_ID_BYTE) {
      from_counted_string(rec.user_id);
      uid = rec.user_id;
      break;
    }
  }
  fseeko(f, here, SEEK_SET);
  return uid;
}

// Bytes of a key packet from its CTB through the public exponent, read at
// pos of f; empty when they cannot be read.
std::string key_head_bytes(FILE *f, int64_t pos) {
  if (fseeko(f, pos, SEEK_SET) != 0) {
    return {};
  }
  int c = std::getc(f);
  if (c == EOF) {
    return {};
  }
  // The two low bits of the CTB give the size of the length field: 0 means one byte, 1 means two,
  // and other values are read as four. With two length bytes the buffer below is 1 + 2 + 8 = 11
  // bytes, which ends just before n.
  const int lenlen = (c & 3) == 0 ? 1 : (c & 3) == 1 ? 2 : 4;
  std::string out(size_t(1 + lenlen + 8), '\0');
  out[0] = char(c);
  if (std::fread(&out[1], 1, out.size() - 1, f) != out.size() - 1) {
    return {};
  }
  for (int i = 0; i < 2; i++) {  // n, then e
    uint8_t bits[2];
    if (std::fread(bits, 1, 2, f) != 2) {
      return {};
    }
    // The prefix counts bits, so it is rounded up to whole bytes: 1024 and 1023 bits both give 128
    // bytes, 17 bits give 3. A count of 0 gives an empty number, and the read is skipped.
    std::string mag(size_t((fetch_be16(bits) + 7) / 8), '\0');
    if (!mag.empty() && std::fread(&mag[0], 1, mag.size(), f) != mag.size()) {
      return {};
    }
    out += std::string(reinterpret_cast<char *>(bits), 2) + mag;
  }
  return out;
}

// Confirms the key just read (w.rec holds n and e) as one of the user's own
// keys: its secret key must be in the secret keyring with the same n and e,
// a new key needs the user's yes, and the backup keyring must not disagree.
bool confirm_own_key(ring_walk &w, own_key_check &c, bool from_new_list) {
  if (!c.secring) {
    return false;
  }
  const std::string uid = first_user_id_ahead(w.f);
  // find_key_by_id leaves the secret keyring at the CTB of the key it found, which is what the
  // read below relies on. A negative result means there is no such secret key, or that the ring
  // could not be parsed.
  const int64_t secpos = find_key_by_id(c.secring, w.keyid);
  if (secpos < 0) {
    return false;
  }
  keyring_record srec;
  if (read_keyring_packet(c.secring, {READ_KEY_PUBLIC}, &srec) != 0) {
    say("\n\aCannot read from secret keyring.\n");
    return false;
  }
  // Compares at full width, whatever precision earlier reads have set. maint_final restores the
  // caller's precision when the run is over.
  mpi_set_precision(MAX_UNIT_PRECISION);
  if (mpi_compare(srec.key.n, w.rec.key.n) != 0 || mpi_compare(srec.key.e, w.rec.key.e) != 0) {
    // Refused whatever the user would answer: such a key cannot be one of
    // the user's own.
    say("\n\aWARNING: Public key for user ID: \"%s\"\ndoes not match the "
        "corresponding key in the secret keyring.\n",
        uid.c_str());
    say("This is a serious condition, indicating possible keyring tampering.\n");
    return false;
  }
  // Only keys not yet marked as the user's own come here with the flag set. In batch mode nobody
  // can answer, so such a key is not accepted.
  if (from_new_list) {
    if (settings.batchmode) {
      return false;
    }
    say("\nKey for user ID \"%s\"\nalso appears in the secret key ring.", uid.c_str());
    say("\nUse this key as an ultimately-trusted introducer (y/N)? ");
    say_flush();
    if (!ask_yes_no('n')) {
      return false;
    }
  }
  if (backup_ring) {
    const int64_t bakpos = find_key_by_id(backup_ring.get(), w.keyid);
    if (bakpos >= 0) {
      const std::string mine = key_head_bytes(c.secring, secpos);
      const std::string kept = key_head_bytes(backup_ring.get(), bakpos);
      // The kept bytes must begin with exactly the bytes of the secret keyring, packet header
      // included, so a difference in n, e or the fields before them is refused. Failing to read
      // the secret key counts as a mismatch too.
      if (mine.empty() || kept.size() < mine.size() || kept.compare(0, mine.size(), mine) != 0) {
        say("\n\aWARNING: Secret key for: \"%s\"\ndoes not match the key in "
            "the backup keyring '%s'.\n",
            uid.c_str(), settings.bakring.c_str());
        say("This is a serious condition, indicating possible keyring tampering.\n");
        return false;
      }
    } else {
      // Absence from the backup keyring is only reported; the key is still confirmed.
      say("Public key for: \"%s\"\nis not present in the backup keyring '%s'.\n", uid.c_str(),
          settings.bakring.c_str());
    }
  }
  return true;
}

// Builds all records of the run from one walk over the keyring. It must end with 0 before the
// later steps use the records: on an error the lists cover only part of the ring. Returns -1 for a
// duplicate key, or the error of walk_next.
int pass1(FILE *f, own_key_check &c) {
  if (settings.verbose || trace_mode) {
    say("\nPass 1: Looking for the \"ultimately-trusted\" keys...\n");
  }
  ring_walk w(f);
  key_rec *k = nullptr;
  uid_rec *u = nullptr;
  bool trace_line = false, first_uid = false;
  for (;;) {
    walk_event ev = EV_END;
    int r = walk_next(w, &ev);
    if (r != 0) {
      return r;
    }
    if ((ev == EV_KEY || ev == EV_END) && trace_line) {
      if (first_uid) {
        std::fputc('\n', msg_stream());
      }
      trace_line = false;
    }
    switch (ev) {
      case EV_END:
        if (trace_mode && c.own_keys == 0) {
          say("No ultimately-trusted keys.\n");
        }
        return 0;
      case EV_KEY: {
        k = find_or_add_key(w.keyid);
        u = nullptr;
        // The record may exist already because an earlier signature named this key as signer; only
        // the flag shows that the key packet itself was seen.
        if (k->in_ring) {
          say("Keyring contains duplicate key: %s\n", keyid_string(w.keyid).c_str());
          return -1;
        }
        k->in_ring = true;
        (last_ring_key ? last_ring_key->next : ring_keys) = k;
        last_ring_key = k;
        const uint8_t t = w.trust;
        const bool listed = in_new_keys(c, w.keyid);
        // Neither marked as own nor newly added: the byte from the file is kept and the secret
        // keyring is not consulted.
        if (!(t & KEY_AXIOMATIC) && !listed) {
          k->trust = t;
          break;
        }
        const int64_t after = ftello(f);
        const bool mine = confirm_own_key(w, c, !(t & KEY_AXIOMATIC));
        fseeko(f, after, SEEK_SET);
        if (mine) {
          k->trust = t | TRUST_OWN_KEY;
          c.own_keys++;
        } else if ((t & OWNER_TRUST_MASK) == OWNER_ULTIMATE) {
          // A key that claimed ultimate trust but was not confirmed drops to complete. This also
          // clears the other bits, so it is no starting point for pass 2, and as its owner trust
          // is not 0 no question is asked about it.
          k->trust = OWNER_COMPLETE;
        } else {
          k->trust = t & uint8_t(~KEY_AXIOMATIC);
        }
        if (trace_mode) {
          std::fprintf(msg_stream(), mine ? "* %s" : ". %s", keyid_string(w.keyid).c_str());
          trace_line = first_uid = true;
        }
        break;
      }
      case EV_COMPROMISE:
        // Only the key's own, verified certificate revokes it.
        if (verify_compromise_certificate(f, w.keypos, w.pos)) {
          // Replaces the whole byte, so a revoked own key loses its own-key mark too. The
          // certificate comes before the user IDs, so these are already read below as those of an
          // ordinary key.
          k->trust = OWNER_UNTRUSTED;
        }
        break;
      case EV_USER_ID: {
        uid_rec *n = new_record<uid_rec>();
        // An own key's user IDs are complete by definition. Those of other keys lose the validity
        // stored in the file, which is worked out afresh from the signatures.
        n->key = k;
        n->trust = (k->trust & KEY_AXIOMATIC) ? uint8_t(w.trust | VALIDITY_COMPLETE)
                                              : uint8_t(w.trust & ~USER_VALIDITY_MASK);
        (k->last_uid ? k->last_uid->next : k->uids) = n;
        k->last_uid = n;
        u = n;
        if (trace_mode) {
          from_counted_string(w.rec.user_id);
          n->text = store_str(w.rec.user_id);
          if (trace_line) {
            std::fprintf(msg_stream(), first_uid ? "  %s\n" : "          %s\n",
                         n->text ? n->text : "");
            first_uid = false;
          }
        }
        break;
      }
      case EV_SIGNATURE: {
        sig_rec *s = new_record<sig_rec>();
        s->uid = u;
        // The signer may come later in the ring or be absent from it; a record is made in either
        // case, and the key packet fills it in if it turns up.
        s->from = find_or_add_key(w.rec.signer_keyid);
        // The signer trust stored by an earlier run is dropped, so a chain that no longer exists
        // cannot go on lending weight.
        s->trust = w.trust & SIG_EXAMINED;
        s->sig_class = w.rec.sig_class;
        (u->last_sig ? u->last_sig->next : u->sigs) = s;
        u->last_sig = s;
        s->next_by_signer = s->from->signed_list;
        s->from->signed_list = s;
        break;
      }
    }
  }
}

// ---- pass 2: chains -------------------------------------------------------------------

const char *text_of(const uid_rec *u) {
  return u && u->text ? u->text : "";
}

// trace_sig_chain follows the certifications made by k, reached at depth a:
// asks for k's owner trust when k's certification is complete, copies that
// trust into k's checked signatures and reaches the keys they complete.
void trace_sig_chain(key_rec *k, int a) {
  // A second visit goes ahead only when it comes by a shorter chain. Since the depth must shrink
  // each time, circular certifications come to an end.
  if (k->depth != 0 && k->depth <= a) {
    return;
  }
  k->depth = uint8_t(a);
  // Owner trust is settled before the signatures below are weighed, because they copy it. A key
  // whose owner trust is already set is not asked about again.
  if ((k->trust & OWNER_TRUST_MASK) == 0 && k->uids) {
    for (uid_rec *u = k->uids; u; u = u->next) {
      const int sum = user_id_sum(u);
      if ((k->trust & KEY_AXIOMATIC) || sum >= complete_threshold) {
        u->trust = uint8_t((u->trust & ~USER_VALIDITY_MASK) | VALIDITY_COMPLETE);
        // With no question to ask the name is not needed, and the lookup would search the
        // registered keyrings for nothing, since this run builds no table.
        const bool asks = !(check_only || run_state.filter_mode || settings.batchmode);
        const char *name = asks ? lookup_user_name(k->keyid) : nullptr;
        const int owner = ask_owner_trust(name ? name : "", k->trust);
        k->trust = uint8_t((k->trust & ~OWNER_TRUST_MASK) | (owner & OWNER_TRUST_MASK));
        // One complete user ID is enough to settle the owner. The validity of the ones after it is
        // computed in pass 3.
        break;
      }
      u->trust = uint8_t((u->trust & ~USER_VALIDITY_MASK) | validity_for(sum));
    }
  }
  for (sig_rec *s = k->signed_list; s; s = s->next_by_signer) {
    if (s->trust & SIG_EXAMINED) {
      s->trust = uint8_t((k->trust & OWNER_TRUST_MASK) | (s->trust & 0x78) | SIG_CHAINED);
      if (trace_mode) {
        say_plain("%*s  > %s\n", 2 * a, "", text_of(s->uid));
      }
    } else {
      // An unexamined signature gets a trust that weighs 0, so it stays in the records but extends
      // no chain.
      s->trust = uint8_t((s->trust & 0x38) | OWNER_UNTRUSTED);
      if (trace_mode) {
        say_plain("%*s  X %s\n", 2 * a, "", text_of(s->uid));
      }
    }
    if (signature_weight(s) == 0) {
      continue;
    }
    uid_rec *u = s->uid;
    key_rec *t = u->key;
    // Own keys need no support from others, and a key already reached at this distance or nearer
    // gains nothing from another visit.
    if ((t->trust & KEY_AXIOMATIC) || (t->depth != 0 && t->depth <= a + 1)) {
      continue;
    }
    int total = 0;
    // Adds weights by the signer's distance, nearest first, and stops at the distance where the
    // sum becomes complete. With a threshold of 2, two marginal signers at depth 1 weigh 1 each:
    // the total is 0 after i = 0 and 2 after i = 1, so the key is reached at depth 2. Unreached
    // signers also have depth 0 and are met at i = 0, but their signatures still weigh 0. The loop
    // limit keeps depths within max_cert_depth.
    for (int i = 0; i < settings.max_cert_depth; i++) {
      for (const sig_rec *x = u->sigs; x; x = x->next) {
        if (x->from->depth == i) {
          total += signature_weight(x);
        }
      }
      if (total >= complete_threshold) {
        trace_sig_chain(t, i + 1);
        break;
      }
    }
  }
}

void pass2() {
  if (settings.verbose || trace_mode) {
    say("\nPass 2: Tracing signature chains...\n");
  }
  for (key_rec *k = ring_keys; k; k = k->next) {
    if (k->trust & KEY_AXIOMATIC) {
      if (trace_mode) {
        say_plain("* %s\n", text_of(k->uids));
      }
      trace_sig_chain(k, 0);
    }
  }
}

// ---- pass 3: trust bytes ----------------------------------------------------------------

[[nodiscard]] int internal_error() {
  std::fputs("maint_final: internal error\n", msg_stream());
  return -1;
}

// Walks the keyring in step with the records and collects the trust packets
// whose compared bits differ (position, new byte). Returns the count or an
// error.
int pass3(FILE *f, std::vector<std::pair<int64_t, uint8_t>> &changes) {
  // The ring is walked by the same code as in pass 1, so records and packets correspond one to
  // one. A record left over, a packet too many or a different key ID means the file is not what
  // was read, and the run stops before anything is written.
  ring_walk w(f);
  key_rec *k = nullptr;
  uid_rec *next_uid = nullptr;
  sig_rec *next_sig = nullptr;
  auto note = [&](uint8_t in_file, uint8_t mine, uint8_t compared) {
    // Only the compared bits decide. Against mask 0x87, a file byte 0x05 and a new byte 0x06
    // differ by 0x03 and are noted; 0x45 and 0x05 differ by 0x40 alone and are left as they are.
    if ((in_file ^ mine) & compared) {
      changes.emplace_back(w.trustpos, mine);
    }
  };
  for (;;) {
    walk_event ev = EV_END;
    int r = walk_next(w, &ev);
    if (r != 0) {
      return r;
    }
    switch (ev) {
      case EV_END:
        // The walk may end only when the last key's user IDs and signatures are used up and no key
        // record remains.
        if (next_uid || next_sig || (k ? k->next : ring_keys)) {
          return internal_error();
        }
        return int(changes.size());
      case EV_KEY:
        k = k ? k->next : ring_keys;
        if (next_uid || next_sig || !k || !same_keyid(k->keyid, w.keyid)) {
          return internal_error();
        }
        note(w.trust, k->trust, 0x87);
        next_uid = k->uids;
        break;
      case EV_COMPROMISE:
        break;
      case EV_USER_ID: {
        uid_rec *u = next_uid;
        if (next_sig || !u) {
          return internal_error();
        }
        // Validity is computed again here, because pass 2 may have judged this user ID before all
        // its signers were reached, or not looked at it.
        const uint8_t v =
            (k->trust & KEY_AXIOMATIC) ? VALIDITY_COMPLETE : validity_for(user_id_sum(u));
        note(w.trust, uint8_t((u->trust & ~USER_VALIDITY_MASK) | v), USER_VALIDITY_MASK);
        next_uid = u->next;
        next_sig = u->sigs;
        break;
      }
      case EV_SIGNATURE: {
        sig_rec *s = next_sig;
        if (!s || !same_keyid(s->from->keyid, w.rec.signer_keyid)) {
          return internal_error();
        }
        note(w.trust, s->trust, 0x87);
        next_sig = s->next;
        break;
      }
    }
  }
}

// Writes the collected trust bytes into the keyring in place.
int write_trust_bytes(const char *keyring,
                      const std::vector<std::pair<int64_t, uint8_t>> &changes) {
  // The mode r+b opens the existing file for update without truncating it, so the collected
  // positions still fit.
  file_ptr f = file_open(keyring, "r+b");
  if (!f) {
    say("\n\aCan't open key ring file '%s'\n", keyring);
    return -1;
  }
  for (const auto &[pos, trust] : changes) {
    if (write_trust_at(f.get(), trust, pos) != 0) {
      return -1;
    }
  }
  return check_write_error(f.get()) == 0 ? 0 : -1;
}

void reset_run() {
  key_table = nullptr;
  // Swapping with an empty map gives its memory back, which clear() need not do. The records it
  // pointed to belong to the pool and are released by close_user_lookup.
  std::unordered_map<uint64_t, key_rec *>().swap(keys_by_id);
  ring_keys = last_ring_key = nullptr;
}

// ---- listing names ---------------------------------------------------------------------

const char *const OWNER_NAMES[8] = {"undefined", "unknown",  "untrusted", "<3>",
                                    "<4>",       "marginal", "complete",  "ultimate"};
const char *const VALIDITY_NAMES[4] = {"undefined", "untrusted", "marginal", "complete"};

struct listing_names {
  std::string owner[8], validity[4];
  int owner_width = 9, validity_width = 9;
  bool made = false;
};
listing_names names;

// Translates the names once and keeps them. Each is cut to 15 bytes, and the columns are as wide
// as the longest name but at least 9, the length of "undefined".
void make_listing_names() {
  if (names.made) {
    return;
  }
  for (int i = 0; i < 8; i++) {
    names.owner[i] = std::string(translate_msg(OWNER_NAMES[i])).substr(0, 15);
    names.owner_width = std::max(names.owner_width, int(names.owner[i].size()));
  }
  for (int i = 0; i < 4; i++) {
    names.validity[i] = std::string(translate_msg(VALIDITY_NAMES[i])).substr(0, 15);
    names.validity_width = std::max(names.validity_width, int(names.validity[i].size()));
  }
  names.made = true;
}

}  // namespace

int maint_final(const char *keyring, const uint8_t *new_keyids, size_t count) {
  deferred_questions = 0;
  // Trust bytes are rewritten in place: other runs wait meanwhile.
  if (!check_only && lock_keyring(keyring) != 0) {
    return -1;
  }
  fix_trust_arithmetic();
  // A missing secret keyring does not stop the run, but confirm_own_key then refuses every key, so
  // no chain has a starting point.
  file_ptr secring = open_keyring_stream(settings.secring.c_str());
  if (!secring) {
    say("\nCan't open secret key ring file '%s'\n", settings.secring.c_str());
  }
  setkrent(keyring);
  reset_run();
  // 256 pointers take 2048 bytes where pointers have 8 bytes, below the 4000 that pool_alloc can
  // deliver.
  key_table = static_cast<key_rec **>(pool_alloc(256 * sizeof(key_rec *)));
  std::memset(key_table, 0, 256 * sizeof(key_rec *));
  const int saved_precision = working_precision;

  int r = 0;
  {
    file_ptr f = open_keyring_stream(keyring);
    if (!f) {
      say("\n\aCan't open key ring file '%s'\n", keyring);
      r = -1;
    } else {
      own_key_check c{secring.get(), new_keyids, count};
      r = pass1(f.get(), c);
    }
  }
  if (r == 0) {
    apply_revocations();
    pass2();
    trace("\nPass 3: %s keyring...\n", check_only ? "Checking with" : "Updating");
    std::vector<std::pair<int64_t, uint8_t>> changes;
    file_ptr f = open_keyring_stream(keyring);
    if (!f) {
      say("\n\aCan't open key ring file '%s'\n", keyring);
      r = -1;
    } else {
      r = pass3(f.get(), changes);
      // The reading stream is closed before the same file is opened again for writing.
      f.reset();
      if (r > 0 && !check_only && write_trust_bytes(keyring, changes) != 0) {
        r = -1;
      }
    }
    // Check-only and batch runs can thus return more than 0 although no byte differs: 3 differing
    // bytes and 2 deferred questions give 5.
    if (r >= 0) {
      r += deferred_questions;
    }
  }
  mpi_set_precision(saved_precision);
  if (r < 0 && settings.verbose) {
    say_plain("maintenance pass: error exit = %d\n", r);
  }
  // Drops the pointers to the records before close_user_lookup releases the pool beneath them.
  // That call also empties the keyring registry, so a later listing has to register its keyring
  // again.
  reset_run();
  close_user_lookup();
  return r;
}

int maint_update(const char *keyring, const uint8_t *new_keyids, size_t count) {
  trace_mode = false;
  check_only = false;
  return maint_final(keyring, new_keyids, count);
}

namespace {

// The first run only checks and works on the ring itself; if something would change, a second run
// asks its questions and writes into a copy. The real ring is replaced only after the user agrees,
// so a refusal leaves it as it was.
int verify_ring_trust_steps(const char *keyring, int mode) {
  trace_mode = (mode & 2) != 0;
  if (!settings.bakring.empty()) {
    backup_ring = open_keyring_stream(settings.bakring.c_str());
    if (!backup_ring) {
      say("\nCan't open backup key ring file '%s'\n", settings.bakring.c_str());
    }
  }
  check_only = true;
  int r = maint_final(keyring, nullptr, 0);
  backup_ring.reset();
  if (r < 0) {
    return r;
  }
  // Neither differing bytes nor open questions: the listing is printed and no copy is made.
  if (r == 0) {
    list_trust(keyring);
    return 0;
  }
  // If only bytes differ and no question is open, the consent below is not asked for and the
  // second run follows at once.
  if (deferred_questions > 0) {
    if (mode & 1) {
      list_trust(keyring);
      say("\n%d \"trust parameter(s)\" need to be changed.\n", deferred_questions);
      return r;
    }
    say("\n%d \"trust parameter(s)\" need to be changed.\n", deferred_questions);
    say("Continue with '%s' (Y/n)? ", keyring);
    say_flush();
    if (!ask_yes_no('y')) {
      return r;
    }
  }
  if (lock_keyring(keyring) != 0) {
    return -1;
  }
  set_scratch_base(keyring);  // the copy lies beside the ring it replaces
  const char *copy = tempfile(0);
  if (!copy || copy_file(keyring, copy) != 0) {
    if (copy) {
      rmtemp(copy);
    }
    return -1;
  }
  trace_mode = false;
  check_only = false;
  // With check_only cleared the questions deferred by the first run are now put to the user,
  // unless batch or filter mode defers them again.
  r = maint_final(copy, nullptr, 0);
  if (r >= 0) {
    list_trust(copy);
    say("\n%d \"trust parameter(s)\" changed.\n", r);
  }
  if (!(mode & 1) && r > 0) {
    say("Update public keyring '%s' (Y/n)? ", keyring);
    say_flush();
    if (ask_yes_no('y')) {
      return replace_with_backup(copy, keyring);
    }
  }
  rmtemp(copy);
  return r;
}

}  // namespace

// The steps have many ways out; wrapping them here means that paged output, once started, is ended
// after each of them.
int verify_ring_trust(const char *keyring, int mode) {
  // With -m everything the command prints from here on feeds the pager.
  const bool paged = run_state.display_only && start_paged_output() == 0;
  const int r = verify_ring_trust_steps(keyring, mode);
  if (paged) {
    end_paged_output();
  }
  return r;
}

int list_trust(const char *keyring) {
  file_ptr f = open_keyring_stream(keyring);
  if (!f) {
    say("\n\aCan't open key ring file '%s'\n", keyring);
    return -1;
  }
  make_listing_names();
  setkrent(keyring);
  build_user_lookup();
  FILE *out = msg_stream();
  std::fputs(translate_msg("  KeyID    Trust     Validity  User ID\n"), out);
  const int saved_precision = working_precision;
  keyring_record rec;
  char mark = ' ';
  std::string keyid, owner;
  int64_t keypos = 0;
  bool have_key = false, first_uid = false, have_uid = false;
  int result = 0;
  for (;;) {
    const int64_t pos = ftello(f.get());
    // Unlike ring_walk, this loop goes on after an unreadable packet with the current key still in
    // force.
    int r = read_keyring_packet(f.get(), {READ_KEY_PUBLIC | READ_USER_ID | READ_SIGNATURE}, &rec);
    if (r == KR_EOF || r == KR_BAD_CTB || r == KR_BAD_LENGTH) {
      result = r == KR_EOF ? 0 : r;
      break;
    }
    if (r != 0) {
      continue;
    }
    uint8_t t = 0;
    if (rec.ctb == CTB_SECRET_KEY_BYTE) {
      have_key = false;
    } else if (rec.ctb == CTB_PUBLIC_KEY_BYTE) {
      if (read_trust_packet(f.get(), &t) != 0) {
        result = KR_NO_TRUST;
        break;
      }
      have_key = first_uid = true;
      have_uid = false;
      keypos = pos;
      // Mark, key ID and owner trust are only remembered here and printed with the first user ID.
      // That leaves time for a compromise certificate in between to turn the mark into '#'; a key
      // without a user ID prints no line.
      mark = (t & KEY_AXIOMATIC) ? '*' : ' ';
      keyid = modulus_keyid_string(rec.key.n);
      owner = names.owner[t & OWNER_TRUST_MASK];
    } else if (!have_key) {
      continue;
    } else if (rec.ctb == CTB_USER_ID_BYTE) {
      if (read_trust_packet(f.get(), &t) != 0) {
        result = KR_NO_TRUST;
        break;
      }
      if (first_uid) {
        std::fprintf(out, "%c %s ", mark, keyid.c_str());
        std::fprintf(out, "%-*s ", names.owner_width, owner.c_str());
      } else {
        std::fprintf(out, "  %s %*s ", "        ", names.owner_width, "");
      }
      std::fprintf(out, "%-*s ", names.validity_width,
                   names.validity[t & USER_VALIDITY_MASK].c_str());
      if (!first_uid) {
        std::fputc(' ', out);
      }
      from_counted_string(rec.user_id);
      std::fprintf(out, "%s\n", rec.user_id);
      first_uid = false;
      have_uid = true;
    } else if (is_signature_ctb(rec.ctb)) {
      if (!have_uid) {
        if (verify_compromise_certificate(f.get(), keypos, pos)) {
          mark = '#';
        }
        continue;
      }
      // A missing trust packet ends the listing with an error for a key or user ID, but for a
      // signature only its line is left out.
      if (read_trust_packet(f.get(), &t) != 0) {
        continue;
      }
      std::fprintf(out, "%c %s ", (t & SIG_CHAINED) ? 'c' : ' ', "        ");
      // The trust column of a signature line shows the signer's owner trust as stored in the
      // signature's own trust byte, not as read from the signer's key.
      std::fprintf(out, "%-*s ", names.owner_width, names.owner[t & SIGNER_TRUST_MASK].c_str());
      std::fprintf(out, "%*s  ", names.validity_width, "");
      const char *signer = lookup_user_name(rec.signer_keyid);
      if (signer) {
        std::fprintf(out, "%s\n", signer);
      } else {
        std::fprintf(out, translate_msg("(KeyID: %s)\n"), keyid_string(rec.signer_keyid).c_str());
      }
    }
  }
  mpi_set_precision(saved_precision);
  close_user_lookup();
  return result;
}

int ask_owner_trust(const char *user_id, uint8_t key_trust) {
  // Without a user to ask, the question is counted and 0 is returned, which leaves the owner trust
  // undefined.
  if (check_only || run_state.filter_mode || settings.batchmode) {
    deferred_questions++;
    return 0;
  }
  FILE *out = msg_stream();
  std::fputs(
      translate_msg("\nMake a determination in your own mind whether this key actually\n"
                    "belongs to the person whom you think it belongs to, based on available\n"
                    "evidence.  If you think it does, then based on your estimate of\n"
                    "that person's integrity and competence in key management, answer\n"
                    "the following question:\n"),
      out);
  std::fprintf(out,
               translate_msg("\nWould you trust \"%s\"\nto act as an introducer and certify other "
                             "people's public keys to you?\n(1=I don't know. 2=No. 3=Usually. "
                             "4=Yes, always.) ? "),
               user_id);
  std::fflush(out);
  // One byte more than the 7 requested, and zeroed, so that buf[0] is 0 and the default case
  // applies if nothing is typed.
  char buf[8] = {};
  read_typed_line(buf, 7, true);
  switch (buf[0]) {
    case '1':
      return OWNER_UNKNOWN;
    case '2':
      return OWNER_UNTRUSTED;
    case '3':
      return OWNER_MARGINAL;
    case '4':
      return OWNER_COMPLETE;
    default:
      // Any other answer keeps the present owner trust. trace_sig_chain asks only while that is 0,
      // so the key stays undefined and can be asked about in a later run.
      return key_trust & OWNER_TRUST_MASK;
  }
}
