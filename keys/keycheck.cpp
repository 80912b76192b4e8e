// The keyring check: every key signature of a public keyring verified,
// its result recorded in the signature's trust byte, listed with a status
// mark, and the bad ones offered for removal.
#include "keys/keycheck.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/say.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/mpi.h"
#include "fileio/fileio.h"
#include "keys/internal.h"
#include "keys/keyindex.h"
#include "keys/keymaint.h"
#include "keys/keyring.h"
#include "keys/listing.h"
#include "keys/lookup.h"
#include "packet/integers.h"
#include "packet/packet.h"
#include "ui/pager.h"
#include "ui/tty.h"

namespace {

// Restores the working precision and a stream position when it goes out of scope.
struct position_keeper {
  FILE *f;
  int64_t pos;
  int precision = working_precision;
  // The position is taken here, so a keeper must exist before the first seek on its stream, and
  // before the precision is raised, since the member initializer saves that too.
  explicit position_keeper(FILE *stream) : f(stream), pos(ftello(stream)) {}
  ~position_keeper() {
    fseeko(f, pos, SEEK_SET);
    mpi_set_precision(precision);
  }
};

void corrupted_message() {
  say("\n\aError: Badly-formed or corrupted signature certificate.\n");
}

// The text the check prints for a result (null for a good signature).
const char *result_text(int code) {
  switch (code) {
    case KSIG_GOOD:
      return nullptr;
    case KSIG_UNKNOWN_SIGNER:
      return translate_msg("(Unknown signator, can't be checked)");
    case KSIG_BAD_ALGORITHM:
      return translate_msg("(Unknown public-key algorithm)");
    case KSIG_BAD_HASH:
      return translate_msg("(Unknown hash algorithm)");
    case KSIG_BAD_VERSION:
      return translate_msg("(Unknown signature packet version)");
    case KSIG_MALFORMED:
      return translate_msg("(Malformed signature)");
    case KSIG_CORRUPT:
      return translate_msg("(Corrupted signature packet)");
    case KSIG_BAD_SIGNATURE:
      return translate_msg("\a**** BAD SIGNATURE! ****");
    case KSIG_SIGNER_INVALID:
      return translate_msg("\a**** Signed with an invalid key ****");
    case KSIG_SIGNER_ENCRYPT:
      return translate_msg("\a**** Signed with an ENCRyption only key ****");
    case KSIG_SIGNER_REVOKED:
      return translate_msg("\a**** Signed with a revoked key ****");
    // A null result for a code without a case makes check_one print the number itself.
    default:
      return nullptr;
  }
}

// The trust byte a checked signature gets. A signature whose signer is
// not at hand is not examined: it counts for nothing until it has really
// been verified.
uint8_t checked_trust(uint8_t t, int code) {
  // A good signature gains the examined bit and keeps its other bits, so an earlier trust value
  // survives.
  if (code == KSIG_GOOD) {
    return uint8_t(t | SIG_EXAMINED);
  }
  // The mask clears bit 6 and the three lowest bits: 0xC5 becomes 0x80. For an unknown signer that
  // is the whole result; for other failures OWNER_UNTRUSTED is then put in.
  const uint8_t kept = uint8_t(t & 0xB8);
  return code == KSIG_UNKNOWN_SIGNER ? kept : uint8_t(kept | OWNER_UNTRUSTED);
}

}  // namespace

// Reads the signature and the key packet raw, looks up the signer by the key ID in the signature,
// verifies, then checks that the signature may stand where it does and that the signer was allowed
// to make it. A null counted_uid means the signature belongs to the key itself rather than to a
// user ID. Both stream positions and the precision are restored on every return.
int check_key_signature(FILE *kf, int64_t keypos, int keylen, const char *counted_uid, FILE *sf,
                        int64_t sigpos, const char *keyring, char *out_signer_uid,
                        uint32_t *out_timestamp, uint8_t *out_class, key_index *index) {
  // kf and sf may be the same stream, as in check_one. Both keepers then hold the same position,
  // and both must be built before the precision changes below, or the second would restore the
  // raised one.
  position_keeper keep_k(kf);
  position_keeper keep_s(sf);
  mpi_set_precision(MAX_UNIT_PRECISION);
  uint8_t sig[KEY_SIGNATURE_BODY_MAX + 8];
  const long siglen = read_whole_packet(sf, sigpos, sig, sizeof sig);
  if (siglen < 3 || !is_signature_ctb(sig[0])) {
    corrupted_message();
    return KSIG_CORRUPT;
  }
  key_sig_fields fields;
  int r = parse_key_signature(sig, size_t(siglen), &fields);
  if (r == KSIG_CORRUPT) {
    // The length form is checked with the integer below; anything else here is unreadable.
    if ((sig[0] & 3) == 1) {
      corrupted_message();
    }
    return KSIG_CORRUPT;
  }
  if (r != KSIG_GOOD) {
    std::fputs(translate_msg(UNSUPPORTED_FORMAT_MSG), msg_stream());
    // With an unknown version the class is not handed out, so the caller's own preset value stays
    // in place.
    if (r != KSIG_BAD_VERSION && out_class) {
      *out_class = fields.sig_class;
    }
    return r;
  }
  if (out_class) {
    *out_class = fields.sig_class;
  }
  if (out_timestamp) {
    *out_timestamp = fields.timestamp;
  }
  // The buffer is static, so each call overwrites the packet of the one before and two calls must
  // not overlap.
  static uint8_t keypkt[MAX_KEYRING_PACKET + 8];
  const long klen = read_whole_packet(kf, keypos, keypkt, sizeof keypkt);
  // The packet must have exactly the length the caller measured; otherwise keypos and keylen do
  // not describe the same key and nothing is hashed.
  if (klen <= 0 || klen != keylen) {
    return -1;
  }
  found_key signer;
  if (index) {
    // The index is built on first use and keyring is ignored after that, so one index must stay
    // with one ring. This is why check_run carries two of them.
    if (!index->built) {
      build_key_index(keyring, index);
    }
    r = find_key_indexed(LOOKUP_QUIET | LOOKUP_REVOKED_ERROR, *index, fields.signer_keyid, &signer);
  } else {
    std::string ring = keyring;
    r = getpublickey(LOOKUP_QUIET | LOOKUP_REVOKED_ERROR, ring, fields.signer_keyid, nullptr,
                     &signer);
  }
  const bool self_revocation = counted_uid == nullptr;
  if (r == KR_REVOKED && self_revocation) {
    r = 0;  // a key revoking itself is, of course, a revoked key
  }
  if (r == KR_REVOKED) {
    return KSIG_SIGNER_REVOKED;
  }
  if (r != 0) {
    return KSIG_UNKNOWN_SIGNER;
  }
  // Copied before the verification, so that a bad signature can still be listed with the name of
  // its supposed signer.
  if (out_signer_uid) {
    std::memcpy(out_signer_uid, signer.user_id, USER_ID_BUF_SIZE);
  }
  // Byte 0 of a counted string is its length: for 5 followed by "Alice", uid points at the A and
  // uidlen is 5. The cast to uint8_t keeps lengths above 127 from turning negative.
  const uint8_t *uid = counted_uid ? reinterpret_cast<const uint8_t *>(counted_uid) + 1 : nullptr;
  const size_t uidlen = counted_uid ? uint8_t(counted_uid[0]) : 0;
  r = verify_key_signature(keypkt, size_t(klen), uid, uidlen, sig, size_t(siglen), signer.key,
                           &fields);
  if (r != KSIG_GOOD) {
    return r;
  }
  // A compromise certificate stands before the user IDs and is the key's
  // own; nothing else may take that place, nor that class elsewhere.
  if (self_revocation != (fields.sig_class == 0x20)) {
    return KSIG_BAD_SIGNATURE;
  }
  // The verification proves that the key named in the signature made it, not that this is the key
  // being revoked. So the key is read again and its own ID, taken from the modulus, must equal the
  // signer's; otherwise one key could revoke another.
  if (self_revocation) {
    uint8_t own[KEYFRAGSIZE];
    keyring_record rec;
    if (fseeko(kf, keypos, SEEK_SET) != 0 ||
        read_keyring_packet(kf, {READ_KEY_PUBLIC}, &rec) != 0) {
      return -1;
    }
    keyid_from_modulus(own, rec.key.n);
    if (std::memcmp(own, fields.signer_keyid, KEYFRAGSIZE) != 0) {
      return KSIG_BAD_SIGNATURE;
    }
  }
  // The signer's user ID options are judged at the time the signature was made, not at today's
  // date. The validity goes in as a local copy because the call receives a pointer to it.
  uint32_t now = fields.timestamp;
  uint16_t days = signer.validity;
  switch (check_user_id_options(signer.user_id, &now, &signer.created, &days)) {
    case -3:
    case -2:
      return KSIG_SIGNER_INVALID;
    case 1:
      return KSIG_SIGNER_ENCRYPT;
    default:
      return KSIG_GOOD;
  }
}

namespace {

// The key being checked.
struct checked_key {
  int64_t pos = 0;
  int len = 0;
  uint8_t ctb = 0;
  int status = 0;
  int bits = 0;
  // Shown for a key that cannot be read, as walk sets an ID only after a successful read.
  std::string keyid = "00000000";
  uint32_t created = 0;
  uint16_t validity = 0;
  bool revoked = false;
  bool line_printed = false;
};

// State carried along one walk over the ring: the key and user ID last met, to which the following
// signatures belong, and the ranges collected for drop_bad.
struct check_run {
  FILE *ring = nullptr;    // read
  FILE *writer = nullptr;  // the same file open for update: trust bytes only
  key_index signers;       // the keys of the keyring, by key ID
  key_index pub_signers;   // those of PUBRING, when it is another ring
  const char *keyring = nullptr;
  const char *search = nullptr;
  int mode = 0;
  uint32_t now = 0;
  checked_key key;
  char uid[USER_ID_BUF_SIZE] = {};  // current user ID, counted
  bool have_uid = false;
  bool uid_considered = false;
  // Each range runs from its first offset up to, but not including, its second. The walk moves
  // forward, so they are in file order and do not overlap, which the copying in drop_bad relies
  // on.
  std::vector<std::pair<int64_t, int64_t>> bad;  // ranges to drop
};

// The key line of the current key with the user ID uid (counted).
void print_key_line(check_run &c) {
  checked_key &k = c.key;
  // from_counted_string converts in place, so it works on a copy: c.uid must stay counted for the
  // option check here and for hashing in check_one.
  char text[USER_ID_BUF_SIZE];
  std::memcpy(text, c.uid, sizeof text);
  uint16_t days = k.validity;
  const int opt = check_user_id_options(c.uid, &c.now, &k.created, &days);
  from_counted_string(text);
  // The end date is the creation time plus whole days in seconds: 30 days add 2592000. Zero days
  // mean no end date.
  const uint32_t end_date = days ? uint32_t(k.created + uint32_t(days) * 86400u) : 0;
  print_listed_key_line(msg_stream(), k.ctb, k.status, k.bits, k.keyid.c_str(), k.created,
                        k.revoked, text, opt, end_date);
  k.line_printed = true;
}

void print_user_id(check_run &c) {
  // The first user ID printed shares the line of its key; later ones get a line of their own below
  // it.
  if (!c.key.line_printed) {
    print_key_line(c);
    return;
  }
  char text[USER_ID_BUF_SIZE];
  std::memcpy(text, c.uid, sizeof text);
  from_counted_string(text);
  std::fprintf(msg_stream(), "          %s            %s\n", "        ", text);
}

// Checks, lists and marks the signature at pos whose trust packet is at trustpos.
void check_one(check_run &c, int64_t pos, int64_t trustpos, uint8_t trust,
               const keyring_record &rec) {
  char signer_uid[USER_ID_BUF_SIZE] = {};
  uint32_t ts = 0;
  // Preset from the record, so the right word is printed even when the check returns before it
  // hands out a class.
  uint8_t cls = rec.sig_class;
  int code = check_key_signature(c.ring, c.key.pos, c.key.len, c.uid, c.ring, pos, c.keyring,
                                 signer_uid, &ts, &cls, &c.signers);
  // A signer absent from this ring may be in PUBRING, so a second try is made there, with its own
  // index, unless this ring already is PUBRING.
  if (code == KSIG_UNKNOWN_SIGNER && std::strcmp(c.keyring, settings.pubring.c_str()) != 0) {
    code = check_key_signature(c.ring, c.key.pos, c.key.len, c.uid, c.ring, pos,
                               settings.pubring.c_str(), signer_uid, &ts, &cls, &c.pub_signers);
  }
  // When added keys are checked, the walk prints no user IDs, so the key line appears just before
  // the first signature that really gets checked. Keys with nothing to check stay unlisted.
  if (c.mode == KEYCHECK_ADDED && !c.key.line_printed) {
    print_key_line(c);
  }
  const char *word = cls == 0x30 ? "rev" : cls == 0x20 ? "com" : "sig";
  std::fputs(translate_msg(word), msg_stream());
  switch (code) {
    case KSIG_GOOD:
      std::fprintf(msg_stream(), "!%c     ",
                   cls == 0x11   ? '-'
                   : cls == 0x12 ? '+'
                   : cls == 0x13 ? '*'
                                 : ' ');
      break;
    case KSIG_UNKNOWN_SIGNER:
      std::fputs("?      ", msg_stream());
      break;
    case KSIG_SIGNER_REVOKED:
    case KSIG_SIGNER_ENCRYPT:
    case KSIG_SIGNER_INVALID:
    case KSIG_BAD_SIGNATURE:
      std::fprintf(msg_stream(), "*%c     ",
                   code == KSIG_SIGNER_REVOKED   ? 'r'
                   : code == KSIG_SIGNER_ENCRYPT ? 'e'
                   : code == KSIG_SIGNER_INVALID ? 't'
                                                 : ' ');
      break;
    default:
      std::fprintf(msg_stream(), "%% %3d  ", code);
      break;
  }
  std::fputs(keyid_string(rec.signer_keyid).c_str(), msg_stream());
  const char *text = result_text(code);
  // These results are shown with date and signer. The name is empty if the check ended before the
  // signer was found.
  if (code == KSIG_GOOD || code == KSIG_MALFORMED || code == KSIG_BAD_SIGNATURE ||
      code == KSIG_SIGNER_INVALID || code == KSIG_SIGNER_ENCRYPT) {
    from_counted_string(signer_uid);
    std::fprintf(msg_stream(), " %s %s%s\n", format_date(ts).c_str(), cls == 0x20 ? "" : " ",
                 signer_uid);
    if (code != KSIG_GOOD) {
      std::fprintf(msg_stream(), "          %s             %s\n", "        ", text);
    }
  } else {
    char unexpected[64];
    if (!text) {
      std::snprintf(unexpected, sizeof unexpected, "(Unexpected signature error %d)", code);
      text = unexpected;
    }
    std::fprintf(msg_stream(), "             %s\n", text);
  }
  const uint8_t t = checked_trust(trust, code);
  // An unchanged byte is not written again. Changes go through the writer, since c.ring is open
  // for reading.
  if (t != trust) {
    write_trust_at(c.writer, t, trustpos);
  }
  if (code != KSIG_GOOD && code != KSIG_UNKNOWN_SIGNER) {
    // A trust packet takes three bytes, so the range covers the signature and its trust packet.
    // With pos 1000 and trustpos 1152 it is 1000 to 1155.
    c.bad.emplace_back(pos, trustpos + 3);
  }
}

// Walks the keyring. Returns 0 or -1 after the message.
int walk(check_run &c) {
  keyring_record rec;
  for (;;) {
    const int64_t pos = ftello(c.ring);
    int r = read_keyring_packet(c.ring, {READ_KEY_PUBLIC | READ_USER_ID | READ_SIGNATURE}, &rec);
    if (r == KR_EOF) {
      return 0;
    }
    const bool key = is_key_ctb(rec.ctb);
    // Keys that are damaged or of an unsupported kind do not end the walk: they are still listed,
    // and their signatures are passed over below.
    if (r != 0 && !(r == KR_BAD_KEY || r == KR_UNSUPPORTED)) {
      say("\n\aCould not read key from file '%s'.\n", c.keyring);
      return -1;
    }
    if (key) {
      checked_key k;
      k.pos = pos;
      k.len = int(ftello(c.ring) - pos);
      k.ctb = rec.ctb;
      k.status = r;
      k.created = rec.created;
      k.validity = rec.validity;
      if (r == 0) {
        k.bits = mpi_bits(rec.key.n);
        k.keyid = modulus_keyid_string(rec.key.n);
        // The search for a compromise certificate starts at the key packet and moves the stream,
        // so the place behind the key is saved and restored.
        const int64_t after = ftello(c.ring);
        fseeko(c.ring, pos, SEEK_SET);
        k.revoked = has_compromise_certificate(c.ring) == 1;
        fseeko(c.ring, after, SEEK_SET);
      }
      c.key = k;
      c.have_uid = false;
      c.uid_considered = false;
      uint8_t t;
      // Steps over the key's own trust packet; its value is not used here.
      read_optional_trust(c.ring, &t);
      continue;
    }
    if (rec.ctb != CTB_USER_ID_BYTE && !is_signature_ctb(rec.ctb)) {
      continue;
    }
    const int64_t trustpos = ftello(c.ring);
    uint8_t trust = 0;
    if (!read_optional_trust(c.ring, &trust)) {
      continue;  // no trust packet (a secret keyring, a compromise certificate)
    }
    if (rec.ctb == CTB_USER_ID_BYTE) {
      std::memcpy(c.uid, rec.user_id, sizeof c.uid);
      c.have_uid = true;
      if (c.mode == KEYCHECK_COMMAND) {
        char text[USER_ID_BUF_SIZE];
        std::memcpy(text, rec.user_id, sizeof text);
        from_counted_string(text);
        // The modulus is passed for matching only if the key was read, because rec.key is not
        // filled reliably otherwise.
        c.uid_considered = match_user_id(text, c.search, c.key.status == 0 ? rec.key.n : nullptr);
        if (c.uid_considered) {
          print_user_id(c);
        }
      }
      continue;
    }
    // Signatures ahead of the first user ID have no user ID to be hashed with, and those of an
    // unreadable key cannot be verified.
    if (!c.have_uid || c.key.status != 0) {
      continue;
    }
    // The command checks every signature under a matching user ID again, even one already
    // examined. After adding keys, a signature is checked only if it is not yet examined, was read
    // without error and its signer has a known name.
    if (c.mode == KEYCHECK_COMMAND
            ? !c.uid_considered
            : (trust & SIG_EXAMINED) || r != 0 || !lookup_user_name(rec.signer_keyid)) {
      continue;
    }
    // The position is already past the trust packet, so the walk goes on with the next record.
    const int64_t next = ftello(c.ring);
    check_one(c, pos, trustpos, trust, rec);
    fseeko(c.ring, next, SEEK_SET);
  }
}

// Writes the keyring without the bad signatures and puts it in place.
int drop_bad(check_run &c, int *removed) {
  // A ring that is itself a scratch file does not become the base for scratch names; its new copy
  // is made with TMP_TMPDIR instead.
  const bool scratch_ring = is_scratch_name(c.keyring);
  if (!scratch_ring) {
    set_scratch_base(c.keyring);
  }
  const char *scratch = tempfile(scratch_ring ? TMP_TMPDIR : 0);
  file_ptr out = scratch ? file_open(scratch, "wb") : file_ptr();
  if (!out) {
    say("\n\aCan't create output file to update key ring.\n");
    if (scratch) {
      rmtemp(scratch);
    }
    return -1;
  }
  // Read afresh: the trust bytes were written through the other stream.
  file_ptr in = open_keyring_stream(c.keyring);
  int64_t from = 0;
  bool ok = in != nullptr;
  // Copies the gaps between the ranges. With 1000 to 1155 and 2000 to 2155 dropped, bytes 0 to
  // 1000 and 1155 to 2000 are copied here, and the rest from 2155 below.
  for (const auto &range : c.bad) {
    ok = ok && copy_bytes_at(in.get(), out.get(), range.first - from, from) == 0;
    from = range.second;
  }
  ok = ok && fseeko(in.get(), from, SEEK_SET) == 0 && copy_bytes(in.get(), out.get(), -1) == 0;
  // The call stands before "&& ok" so that the error check, and the close after it, run even when
  // copying has failed.
  ok = check_write_error(out.get()) == 0 && ok;
  ok = close_file(out.release()) == 0 && ok;
  if (!ok) {
    rmtemp(scratch);
    return -1;
  }
  // BATCHMODE removes without asking. Otherwise the prompt is printed and flushed before the
  // answer is read.
  const bool remove =
      settings.batchmode || (std::fputs(translate_msg("Remove bad signatures (Y/n)? "), stdout),
                             std::fflush(stdout), ask_yes_no('y'));
  // Declining is no error: the ring keeps its signatures, with the trust bytes already recorded,
  // and the removed count stays 0.
  if (!remove) {
    rmtemp(scratch);
    return 0;
  }
  if (replace_with_backup(scratch, c.keyring) != 0) {
    rmtemp(scratch);
    return -1;
  }
  if (removed) {
    *removed = int(c.bad.size());
  }
  return 0;
}

}  // namespace

int dokeycheck(const char *search, const char *keyring, int mode, int *removed) {
  if (removed) {
    *removed = 0;
  }
  if (lock_keyring(keyring) != 0) {
    return -1;
  }
  // Opening with "r+b" needs an existing file and does not truncate it, so single trust bytes can
  // be changed in place.
  file_ptr writer = file_open(keyring, "r+b");
  file_ptr ring = writer ? open_keyring_stream(keyring) : file_ptr();
  if (!ring) {
    say("\n\aCan't open key ring file '%s'\n", keyring);
    return -1;
  }
  // The listing goes to stdout while the walk runs; the former stream must be put back before
  // returning.
  FILE *saved = run_state.message_stream;
  run_state.message_stream = stdout;
  // With -m the check's listing feeds the pager.
  const bool paged =
      mode == KEYCHECK_COMMAND && run_state.display_only && start_paged_output() == 0;
  FILE *out = msg_stream();
  check_run c;
  c.ring = ring.get();
  c.writer = writer.get();
  c.keyring = keyring;
  c.search = search ? search : "";
  c.mode = mode;
  c.now = current_timestamp();
  if (mode == KEYCHECK_ADDED) {
    std::fputs(translate_msg("\nChecking signatures...\n"), out);
  } else {
    if (!settings.quiet) {
      std::fprintf(out, translate_msg("\nKey ring: '%s'"), keyring);
      if (c.search[0]) {
        std::fprintf(out, translate_msg(", looking for user ID \"%s\"."), c.search);
      }
    }
    std::fputc('\n', out);
    std::fputs(translate_msg(KEY_LIST_HEADER), out);
  }
  const int saved_precision = working_precision;
  int r = walk(c);
  mpi_set_precision(saved_precision);
  std::fflush(writer.get());
  if (paged) {
    end_paged_output();  // the removal question is asked after the listing was shown
  }
  run_state.message_stream = saved;
  std::fputc('\n', stdout);
  // Removal needs a complete walk: after a failed one the ranges cover just part of the ring, so
  // nothing is dropped.
  if (r == 0 && !c.bad.empty()) {
    r = drop_bad(c, removed);
  }
  return r;
}
