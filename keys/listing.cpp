// Key listings (the key view command, the listing in front of key files)
// and key fingerprints.
#include "keys/listing.h"

#include <cstring>

#include "base/settings.h"
#include "base/translate.h"
#include "crypto/md5.h"
#include "fileio/fileio.h"
#include "keys/internal.h"
#include "keys/keymaint.h"
#include "keys/keyring.h"
#include "keys/lookup.h"
#include "packet/integers.h"
#include "packet/packet.h"
#include "ui/pager.h"

const char KEY_LIST_HEADER[] = "Type Bits/KeyID    Date       User ID\n";

namespace {

// Indent of a line that continues a key line in the user ID column.
constexpr char EIGHT_SPACES[] = "        ";

// State of the key being listed.
struct listed_key {
  uint8_t ctb = 0;
  int status = 0;  // read result: 0, KR_BAD_KEY, KR_UNSUPPORTED
  bool revoked = false;
  bool disabled = false;
  uint32_t created = 0;
  uint16_t validity = 0;
  int bits = 0;
  char keyid[KEYFRAGSIZE + 1] = "00000000";
  int64_t pos = 0;  // where the key packet begins
  bool line_printed = false;
  bool uid_printed = false;  // the last user ID was printed (its certifications follow)
};

void print_key_line(FILE *out, const listed_key &k, const char *uid, int opt, int64_t end_date) {
  const char *type = key_type_text(k.ctb);
  const char *mark = k.status != 0 ? "? "
                     : k.disabled  ? "- "
                     : opt == -2   ? "< "
                     : opt == -3   ? "> "
                                   : "  ";
  std::fprintf(out, "%s%s%4d/%s %s ", type, mark, k.bits, k.keyid,
               format_date(k.status == 0 ? k.created : 0).c_str());
  if (k.revoked) {
    std::fputs(translate_msg("*** KEY REVOKED ***\n"), out);
    std::fprintf(out, "     %s                 ", EIGHT_SPACES);
  }
  std::fprintf(out, "%s\n", uid);
  if (end_date != 0 || opt == 1 || opt == 2) {
    if (end_date != 0) {
      std::fprintf(out, translate_msg("           Expire: %s%s"), format_date(end_date).c_str(),
                   " ");
    } else {
      std::fputs(translate_msg("                    no expire "), out);
    }
    print_key_use(out, opt);
  }
}

void print_certification(FILE *out, int r, uint8_t sigclass, const uint8_t *sigkeyid,
                         const char *name) {
  std::fputs(translate_msg(sigclass == 0x30 ? "rev" : "sig"), out);
  char mark = ' ';
  if (r != 0) {
    mark = '?';
  } else if (sigclass == 0x11) {
    mark = '-';
  } else if (sigclass == 0x12) {
    mark = '+';
  } else if (sigclass == 0x13) {
    mark = '*';
  }
  std::fprintf(out, "%c      ", mark);
  std::fprintf(out, "%s             ", keyid_string(sigkeyid).c_str());
  if (name) {
    std::fprintf(out, "%s\n", name);
  } else {
    std::fputs(translate_msg("(Unknown signator, can't be checked)\n"), out);
  }
}

// The listing in progress: where it goes, what it looks for, and the key
// being listed (its n and e stay in rec while the packets after it are read).
struct listing {
  FILE *ring;
  FILE *out;
  const char *search;
  bool verbose;
  bool fingerprint;
  int *io_count;
  uint32_t now;
  keyring_record rec{};
  listed_key k{};
};

// A key packet (r: its read result) and its trust packet start a new key.
void list_key_packet(listing &l, int r, int64_t pos) {
  listed_key &k = l.k;
  k = listed_key{};
  k.ctb = l.rec.ctb;
  k.status = r;
  k.created = l.rec.created;
  k.validity = l.rec.validity;
  k.pos = pos;
  if (r != 0) {
    mpi_set_precision(MAX_UNIT_PRECISION);
    mpi_wipe(l.rec.key.n);
    mpi_wipe(l.rec.key.e);
  }
  uint8_t trust = 0;
  if (read_optional_trust(l.ring, &trust)) {
    k.disabled = (trust & KEY_DISABLED) != 0;
  }
}

// The key line for the key's first matching user ID (text), with its
// validity line and fingerprint.
void list_key_line(listing &l, const char *text) {
  listed_key &k = l.k;
  const unit *n = l.rec.key.n;
  // What only the key line shows is worked out when it is printed.
  if (k.status == 0) {
    k.bits = mpi_bits(n);
    std::snprintf(k.keyid, sizeof k.keyid, "%s", modulus_keyid_string(n));
  }
  const int64_t after = ftello(l.ring);
  fseeko(l.ring, k.pos, SEEK_SET);
  k.revoked = has_compromise_certificate(l.ring) != 0;
  fseeko(l.ring, after, SEEK_SET);
  uint16_t days = k.validity;
  int opt = check_user_id_options(l.rec.user_id, &l.now, &k.created, &days);
  const int64_t end_date = key_end_date(k.created, days);
  (*l.io_count)++;
  print_key_line(l.out, k, text, opt, k.status == 0 ? end_date : 0);
  k.line_printed = true;
  if (l.fingerprint && k.status == 0) {
    uint8_t fp[16];
    key_fingerprint(fp, n, l.rec.key.e);
    print_fingerprint(l.out, fp, true);
  }
}

// A user ID packet: listed when it matches the search.
void list_user_id(listing &l) {
  listed_key &k = l.k;
  char text[USER_ID_BUF_SIZE];
  std::memcpy(text, l.rec.user_id, sizeof text);
  from_counted_string(text);
  if (k.ctb == 0 || !match_user_id(text, l.search, l.rec.key.n)) {
    k.uid_printed = false;
    return;
  }
  if (!k.line_printed) {
    list_key_line(l, text);
  } else {
    std::fprintf(l.out, "     %s                 %s\n", EIGHT_SPACES, text);
  }
  k.uid_printed = true;
}

// A signature packet (r: its read result) after a listed user ID, in the
// verbose view.
void list_signature(listing &l, int r) {
  if (r != 0) {
    std::memset(l.rec.signer_keyid, 0, sizeof l.rec.signer_keyid);
  }
  const char *name = lookup_user_name(l.rec.signer_keyid);
  if (!name && !settings.unknown_certs) {
    return;
  }
  print_certification(l.out, r, l.rec.sig_class, l.rec.signer_keyid, name);
}

}  // namespace

const char *key_type_text(uint8_t ctb) {
  return ctb == CTB_PUBLIC_KEY_BYTE   ? translate_msg("pub")
         : ctb == CTB_SECRET_KEY_BYTE ? translate_msg("sec")
                                      : "???";
}

void print_key_use(FILE *out, int opt) {
  if (opt == 2) {
    std::fputs(translate_msg("SIGNature only\n"), out);
  } else if (opt == 1) {
    std::fputs(translate_msg("ENCRyption only\n"), out);
  } else {
    std::fputs("\n", out);
  }
}

void key_fingerprint(uint8_t *out, const unit *n, const unit *e) {
  uint8_t buf[2 + MAX_BYTE_PRECISION];
  md5_context ctx;
  md5_init(&ctx);
  int len = mpi_to_external(buf, n);
  md5_update(&ctx, buf + 2, uint32_t(len));
  len = mpi_to_external(buf, e);
  md5_update(&ctx, buf + 2, uint32_t(len));
  md5_final(out, &ctx);
}

void print_fingerprint(FILE *out, const uint8_t *fp, bool padded) {
  const char *label = translate_msg("Key fingerprint =");
  if (padded) {
    std::fprintf(out, "%29s", label);
  } else {
    std::fputs(label, out);
  }
  for (int i = 0; i < 16; i++) {
    if (i == 8) {
      std::fputc(' ', out);
    }
    std::fprintf(out, " %02X", fp[i]);
  }
  std::fputc('\n', out);
}

void show_fingerprint(const unit *n, const unit *e) {
  uint8_t fp[16];
  key_fingerprint(fp, n, e);
  print_fingerprint(msg_stream(), fp, true);
}

int list_keys(FILE *ring, FILE *out, const char *search, const char *keyring_name, bool verbose,
              bool fingerprint, int *io_count) {
  listing l{ring, out, search, verbose, fingerprint, io_count, current_timestamp()};
  const keyring_read_options opts{READ_KEY_PUBLIC | READ_USER_ID | (verbose ? READ_SIGNATURE : 0u)};
  for (;;) {
    const int64_t here = ftello(ring);
    int r = read_keyring_packet(ring, opts, &l.rec);
    if (r == KR_EOF && std::ferror(ring)) {
      std::fprintf(out, translate_msg("\n\aCould not read key from file '%s'.\n"), keyring_name);
      return -1;  // a read error is no end of the ring
    }
    if (r == KR_EOF) {
      return 0;
    }
    if (r != 0 && r != KR_BAD_KEY && r != KR_UNSUPPORTED) {
      std::fprintf(out, translate_msg("\n\aCould not read key from file '%s'.\n"), keyring_name);
      return r;
    }
    if (is_key_ctb(l.rec.ctb)) {
      list_key_packet(l, r, here);
    } else if (l.rec.ctb == CTB_USER_ID_BYTE) {
      list_user_id(l);
    } else if (verbose && is_signature_ctb(l.rec.ctb) && l.k.uid_printed) {
      list_signature(l, r);
    }
    // Trust and comment packets are passed over.
  }
}

int view_keyring(const char *search, const char *keyring, bool verbose, bool fingerprint) {
  file_ptr f = open_keyring_stream(keyring);
  if (!f) {
    std::fprintf(msg_stream(), translate_msg("\n\aCan't open key ring file '%s'\n"), keyring);
    return -1;
  }
  if (verbose) {
    setkrent(keyring);
    setkrent(nullptr);
    build_user_lookup();
  }
  // With -m the listing, and every message printed meanwhile, feeds the pager.
  const bool paged = run_state.display_only && start_paged_output() == 0;
  FILE *out = paged ? msg_stream() : stdout;
  const bool searching = search && *search;
  if (!settings.quiet) {
    std::fprintf(out, translate_msg("\nKey ring: '%s'"), shown_file_name(keyring));
    if (searching) {
      std::fprintf(out, translate_msg(", looking for user ID \"%s\"."), search);
    }
    std::fputs("\n", out);
    std::fputs(translate_msg(KEY_LIST_HEADER), out);
  }
  int count = 0;
  int r = list_keys(f.get(), out, search, keyring, verbose, fingerprint, &count);
  f.reset();
  if (verbose) {
    std::fflush(out);  // the lookup's closing note follows the listing
    close_user_lookup();
  }
  if (count == 1) {
    std::fputs(translate_msg("1 matching key found.\n"), out);
  } else {
    std::fprintf(out, translate_msg("%d matching keys found.\n"), count);
  }
  std::fflush(out);
  if (paged) {
    end_paged_output();
  }
  if (r < 0) {
    return r;
  }
  if (!searching) {
    return 0;
  }
  return count == 0 ? 67 : count > 1 ? 1 : 0;
}

void print_listed_key_line(FILE *out, uint8_t ctb, int status, int bits, const char *keyid,
                           uint32_t created, bool revoked, const char *uid, int opt,
                           uint32_t end_date) {
  listed_key k;
  k.ctb = ctb;
  k.status = status;
  k.bits = bits;
  std::snprintf(k.keyid, sizeof k.keyid, "%s", status == 0 ? keyid : "00000000");
  k.created = created;
  k.revoked = revoked;
  print_key_line(out, k, uid, opt, status == 0 ? end_date : 0);
}
