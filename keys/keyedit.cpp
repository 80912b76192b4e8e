// Keyring editing: remove, extract, edit, disable and revoke.
#include "keys/keyedit.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/say.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/idea.h"
#include "crypto/mpi.h"
#include "crypto/passphrase.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"
#include "keys/internal.h"
#include "keys/keygen.h"
#include "keys/keymaint.h"
#include "keys/keyring.h"
#include "keys/lookup.h"
#include "packet/integers.h"
#include "packet/packet.h"
#include "ui/console.h"
#include "ui/tty.h"

namespace {

// Finds a key with getpublickey and works on its packet group, the run from the key packet to the
// next key packet or the end of the file. Removing packets or adding a user ID copies the ring
// into a scratch file that then replaces it through replace_with_backup, so offsets found earlier
// describe the old file. Trust bytes keep their length and are overwritten in place through an
// "r+b" stream. The public operations that look up a key in order to change the ring call
// lock_keyring first, because the offsets they collect must stay true until the write; extraction
// only reads the ring and takes no lock.
constexpr size_t NAME_BUF = 256;

// Asks a yes/no question (a message literal, translated here) and reads the
// answer; def is the answer taken in batch mode or without a terminal.
bool ask(const char *question, char def) {
  // Passing the translated text through "%s" prints a percent sign in it as it is. Questions that
  // contain a name can't use this helper, so their callers combine say with ask_yes_no.
  say_plain("%s", translate_msg(question));
  say_flush();
  return ask_yes_no(def);
}

void not_found(const char *keyring) {
  say("\n\aKey not found in key ring '%s'.\n", keyring);
}

void cannot_open(const char *keyring) {
  say("\n\aCan't open key ring file '%s'\n", keyring);
}

// The stream has just been opened at offset 0, so what remains is the whole size. An unopenable
// file gives -1.
int64_t size_of_file(const char *name) {
  file_ptr f = file_open(name, "rb");
  return f ? stream_remaining(f.get()) : -1;
}

std::string uid_text(const char *counted) {
  // The first byte is the length. The cast matters where char is signed: a length of 200 would
  // otherwise read as -56 and turn into a huge size.
  return std::string(counted + 1, uint8_t(counted[0]));
}

// Where the key group that begins at keypos ends: the next key packet or the
// end of the file. Returns it, or a negative reader error.
int64_t key_group_end(FILE *f, int64_t keypos) {
  uint8_t ctb = 0;
  // The group's own key packet is passed first; otherwise the loop would take it for the next key
  // and return keypos itself.
  if (fseeko(f, keypos, SEEK_SET) != 0 || skip_keyring_packet(f, &ctb) != 0) {
    return -1;
  }
  for (;;) {
    // Taken before the packet is skipped, so the result is where the next key packet starts, not
    // where it ends.
    const int64_t pos = ftello(f);
    int r = skip_keyring_packet(f, &ctb);
    if (r == KR_EOF) {
      return pos;
    }
    if (r < 0) {
      return r;
    }
    if (is_key_ctb(ctb)) {
      return pos;
    }
  }
}

// Writes keyring without the bytes from `from` to `to` into a scratch file
// beside it. Returns the scratch name, or null.
const char *write_without(FILE *in, const char *keyring, int64_t from, int64_t to) {
  set_scratch_base(keyring);
  const char *scratch = tempfile(0);
  file_ptr out = scratch ? file_open(scratch, "wb") : file_ptr();
  if (!out) {
    if (scratch) {
      rmtemp(scratch);
    }
    return nullptr;
  }
  // Copies the first `from` bytes, jumps to `to`, then copies the rest. With from 300 and to 500,
  // bytes 0 to 299 are followed by everything from 500 on.
  bool ok = copy_bytes_at(in, out.get(), from, 0) == 0 && fseeko(in, to, SEEK_SET) == 0 &&
            copy_bytes(in, out.get(), -1) == 0;
  // The call stands to the left of `&& ok` here and in the next line so that it runs even after a
  // failed copy. The stream has to be closed in any case, since release() gives up the pointer.
  ok = check_write_error(out.get()) == 0 && ok;
  ok = close_file(out.release()) == 0 && ok;
  if (!ok) {
    rmtemp(scratch);
    return nullptr;
  }
  return scratch;
}

// Trust maintenance over a changed public keyring before it is installed;
// a ring without trust packets (a key file) has none. Returns 0 or -1.
int maintain_before_install(const char *scratch) {
  uint8_t first = 0;
  // Only a file that begins with a public key packet is maintained. A secret keyring begins with
  // another byte, and a ring whose only key was just removed has no first byte at all; both pass
  // as success.
  if (read_head(scratch, &first, 1) != 1 || first != CTB_PUBLIC_KEY_BYTE) {
    return 0;
  }
  // A key file can begin with the same public key byte, so KR_NO_TRUST is accepted here while
  // other negative results stop the installation.
  const int m = maint_update(scratch, nullptr, 0);
  return m < 0 && m != KR_NO_TRUST ? -1 : 0;
}

// Installs the scratch file over keyring after maintenance. Returns 0 or -1.
int install(const char *scratch, const char *keyring) {
  // Maintenance runs on the scratch file, so its failure leaves the keyring as it was. On failure
  // the scratch file is already removed, and callers need not remove it again.
  if (maintain_before_install(scratch) != 0 || replace_with_backup(scratch, keyring) != 0) {
    rmtemp(scratch);
    return -1;
  }
  return 0;
}

// Removes the key at keypos of keyring or one of its user IDs, after the
// questions. Returns 0 or -1.
int remove_found_key(const char *keyring, int64_t keypos) {
  file_ptr f = file_open(keyring, "rb");
  if (!f) {
    cannot_open(keyring);
    return -1;
  }
  // Removal works by offsets alone, so a key whose contents can't be read can be removed too, as
  // long as its packets can be skipped.
  const int64_t end = key_group_end(f.get(), keypos);
  if (end < 0) {
    return -1;
  }
  // The key's user IDs and where each one's packets end.
  std::vector<std::pair<int64_t, std::string>> uids;
  keyring_record rec;
  fseeko(f.get(), keypos, SEEK_SET);
  skip_keyring_packet(f.get(), &rec.ctb);
  while (ftello(f.get()) < end) {
    // The start of each user ID also marks the end of the previous one's packets, which is why
    // only starts are stored.
    const int64_t pos = ftello(f.get());
    if (read_keyring_packet(f.get(), {READ_USER_ID}, &rec) == 0 && rec.ctb == CTB_USER_ID_BYTE) {
      uids.emplace_back(pos, uid_text(rec.user_id));
    }
  }
  int64_t from = keypos, to = end;
  bool whole = true;
  if (uids.size() > 1) {
    // This question is asked even with settings.force, which only skips the single confirmation
    // below. In batch mode the answer is 'n' here and for each user ID in turn, so nothing is
    // removed and -1 is returned.
    whole =
        ask("\nKey has more than one user ID.\nDo you want to remove the whole key (y/N)? ", 'n');
    if (!whole) {
      size_t i = 0;
      for (; i < uids.size(); i++) {
        say("Remove \"%s\" (y/N)? ", uids[i].second.c_str());
        say_flush();
        if (ask_yes_no('n')) {
          break;
        }
      }
      if (i == uids.size()) {
        say("\nNo more user ID's\n");
        return -1;
      }
      from = uids[i].first;
      // The trust and signature packets behind a user ID go with it. With user IDs at 200 and 350
      // in a group ending at 500, removing the first cuts 200 to 349 and removing the second cuts
      // 350 to 499.
      to = i + 1 < uids.size() ? uids[i + 1].first : end;
    }
  } else if (!settings.force && !ask("\nAre you sure you want this key removed (y/N)? ", 'n')) {
    return -1;
  }
  const char *scratch = write_without(f.get(), keyring, from, to);
  // The old ring is closed before install puts a new file in its place, since some systems refuse
  // to replace an open file.
  f.reset();
  if (!scratch || install(scratch, keyring) != 0) {
    return -1;
  }
  say(whole ? "\nKey removed from key ring.\n" : "\nUser ID removed from key ring.\n");
  return 0;
}

}  // namespace

// Removes from the named ring first and then, for the default ring only, offers the matching
// secret key. A search without a match prints a message and returns 0; -1 stands for an empty
// search, a refused question or a failure.
int remove_key(const char *search, const char *keyring_name, bool default_ring) {
  char name[NAME_BUF];
  std::snprintf(name, sizeof name, "%s", keyring_name);
  default_extension(name, sizeof name, ZAX_EXTENSION);
  if (!search || !search[0]) {
    return -1;
  }
  if (lock_keyring(name) != 0) {
    return -1;
  }
  say("\nRemoving from key ring: '%s'", name);
  say(", userid \"%s\".\n", search);
  std::string ring = name;
  found_key k;
  int r = getpublickey(LOOKUP_QUIET | LOOKUP_SHOW, ring, nullptr, search, &k);
  // A damaged or unsupported key still has a known position, so it can be removed like a good one.
  if (r != 0 && r != KR_BAD_KEY && r != KR_UNSUPPORTED) {
    not_found(ring.c_str());
    return 0;
  }
  uint8_t keyid[KEYFRAGSIZE] = {};
  // The key ID comes from the modulus, which is usable only after a clean read. Without it the
  // secret keyring is not searched, because no key there could be matched.
  const bool have_id = r == 0;
  if (have_id) {
    keyid_from_modulus(keyid, k.key.n);
  }
  if (lock_keyring(ring.c_str()) != 0 || remove_found_key(ring.c_str(), k.keypos) != 0) {
    return -1;
  }
  if (!default_ring || !have_id) {
    return 0;
  }
  // Only the secret key with the removed key's own key ID is offered.
  std::string sec = settings.secring;
  found_key s;
  if (getpublickey(LOOKUP_QUIET | LOOKUP_SECRET_PROMPT, sec, keyid, nullptr, &s) != 0) {
    return 0;
  }
  if (!ask("\nKey or user ID is also present in secret keyring.\nDo you also want to remove it "
           "from the secret keyring (y/N)? ",
           'n')) {
    return 0;
  }
  say("\nRemoving from key ring: '%s'", sec.c_str());
  say(", userid \"%s\".\n", search);
  if (lock_keyring(sec.c_str()) != 0) {
    return -1;
  }
  std::string sec2 = sec;
  found_key shown;
  // Called for the display that LOOKUP_SHOW gives; its result is not used, and the removal below
  // takes its position from s.
  getpublickey(LOOKUP_QUIET | LOOKUP_SHOW | LOOKUP_SECRET_PROMPT, sec2, keyid, nullptr, &shown);
  return remove_found_key(sec.c_str(), s.keypos) == 0 ? 0 : -1;
}

// Walks the packets behind one user ID, asks about each signature, and rewrites the ring once with
// the chosen ranges left out. Returns 0 also when nothing matches, there are no signatures, or
// none is chosen.
int remove_signatures(const char *search, const char *keyring) {
  if (!search || !search[0]) {
    return -1;
  }
  if (lock_keyring(keyring) != 0) {
    return -1;
  }
  say("\nRemoving signatures from userid '%s' in key ring '%s'\n", search, keyring);
  std::string ring = keyring;
  found_key k;
  if (getpublickey(LOOKUP_QUIET | LOOKUP_SHOW, ring, nullptr, search, &k) != 0) {
    not_found(ring.c_str());
    return 0;
  }
  int64_t uidpos = 0;
  int uidlen = 0;
  if (find_user_id(ring.c_str(), k.keypos, search, &uidpos, &uidlen, false) != 0) {
    not_found(ring.c_str());
    return 0;
  }
  file_ptr f = file_open(ring.c_str(), "rb");
  if (!f) {
    cannot_open(ring.c_str());
    return -1;
  }
  // The signatures of the user ID: where each begins and where its trailing packets end.
  struct sig_at {
    int64_t pos, end;
    // The reader's result. When it is not 0 the signature is listed with '?', its class is ignored
    // and signer stays all zero.
    int status;
    uint8_t cls;
    uint8_t signer[KEYFRAGSIZE];
  };
  std::vector<sig_at> sigs;
  int64_t walk_end = 0;
  fseeko(f.get(), uidpos + uidlen, SEEK_SET);
  keyring_record rec;
  for (;;) {
    const int64_t pos = ftello(f.get());
    walk_end = pos;
    int r = read_keyring_packet(f.get(), {READ_SIGNATURE}, &rec);
    // Damaged and unsupported signatures stay in the walk so that they can be offered for removal.
    // Other reader errors end it just as the end of the file does.
    if (r == KR_EOF || (r != 0 && r != KR_BAD_KEY && r != KR_UNSUPPORTED)) {
      break;
    }
    if (is_key_ctb(rec.ctb) || rec.ctb == CTB_USER_ID_BYTE) {
      break;
    }
    if (is_signature_ctb(rec.ctb)) {
      sig_at s{pos, 0, r, rec.sig_class, {}};
      if (r == 0) {
        std::memcpy(s.signer, rec.signer_keyid, KEYFRAGSIZE);
      }
      sigs.push_back(s);
    }
    // Runs for the signature itself and again for each packet after it, so a trust packet is
    // removed along with its signature. A signature from 400 to 552 with a trust packet up to 555
    // gets end 555. Packets before the first signature, such as the user ID's own trust packet,
    // belong to no entry.
    if (!sigs.empty()) {
      sigs.back().end = ftello(f.get());
    }
    walk_end = ftello(f.get());
  }
  if (sigs.empty()) {
    say("\nKey has no signatures to remove.\n");
    return 0;
  }
  say("\nKey has %d signature(s):\n", int(sigs.size()));
  setkrent(ring.c_str());
  setkrent(nullptr);
  std::vector<std::pair<int64_t, int64_t>> drop;
  for (const sig_at &s : sigs) {
    // Class 0x30 is a certification revocation. The class is looked at only for a signature that
    // was read without error.
    std::fputs(translate_msg(s.cls == 0x30 && s.status == 0 ? "rev" : "sig"), msg_stream());
    say_plain("%c     ", s.status != 0 ? '?' : ' ');
    std::fputs(keyid_string(s.signer).c_str(), msg_stream());
    std::fputs("               ", msg_stream());
    const char *name = lookup_user_name(s.signer);
    if (name) {
      say_plain("%s\n", name);
    } else {
      say("(Unknown signator, can't be checked)\n");
    }
    if (ask("Remove this signature (y/N)? ", 'n')) {
      drop.emplace_back(s.pos, s.end);
    }
  }
  close_user_lookup();
  (void)walk_end;
  if (drop.empty()) {
    say("\nNo key signatures removed.\n");
    return 0;
  }
  set_scratch_base(ring.c_str());
  const char *scratch = tempfile(0);
  file_ptr out = scratch ? file_open(scratch, "wb") : file_ptr();
  if (!out) {
    if (scratch) {
      rmtemp(scratch);
    }
    return -1;
  }
  int64_t from = 0;
  bool ok = true;
  // Works because drop is in file order, as sigs was. With ranges 400 to 555 and 700 to 855, it
  // copies 400 bytes from 0, then 145 bytes from 555, and the copy after the loop takes everything
  // from 855.
  for (const auto &d : drop) {
    ok = ok && copy_bytes_at(f.get(), out.get(), d.first - from, from) == 0;
    from = d.second;
  }
  ok = ok && fseeko(f.get(), from, SEEK_SET) == 0 && copy_bytes(f.get(), out.get(), -1) == 0;
  ok = check_write_error(out.get()) == 0 && ok;
  ok = close_file(out.release()) == 0 && ok;
  f.reset();
  if (!ok) {
    rmtemp(scratch);
    return -1;
  }
  // A failed install has already removed the scratch file, so there is nothing left to clean up
  // here.
  if (install(scratch, ring.c_str()) != 0) {
    return -1;
  }
  say("\n%d key signature(s) removed.\n", int(drop.size()));
  return 0;
}

namespace {

// Whether name reads as a keyring to its end.
bool reads_as_keyring(const char *name) {
  file_ptr f = open_keyring_stream(name);
  if (!f) {
    return false;
  }
  // An empty file, or one that doesn't begin with a key packet, is turned down before any parsing.
  // extract_key then treats it as a file to overwrite, not one to append to.
  const int c = std::getc(f.get());
  if (c == EOF || !is_key_ctb(uint8_t(c))) {
    return false;
  }
  std::rewind(f.get());
  keyring_record rec;
  for (;;) {
    int r = read_keyring_packet(f.get(), {}, &rec);
    if (r == KR_EOF) {
      return true;
    }
    // Only a bad packet type or length means the file is no keyring. Keys or signatures with
    // unreadable contents are passed over, and the walk goes on.
    if (r == KR_BAD_CTB || r == KR_BAD_LENGTH) {
      return false;
    }
  }
}

// Copies the key group at keypos without its trust and comment packets.
// Returns 0, -1 on a damaged ring or a write error.
int copy_key_group(FILE *in, int64_t keypos, FILE *out) {
  if (fseeko(in, keypos, SEEK_SET) != 0) {
    return -1;
  }
  bool first = true;
  for (;;) {
    const int64_t pos = ftello(in);
    uint8_t ctb = 0;
    int r = skip_keyring_packet(in, &ctb);
    // Without `first` the group's own key packet would end the copy at once. When the next key
    // ends the group, the input stream already stands behind that key's packet, so a caller that
    // goes on reading must seek back.
    if (r == KR_EOF || (!first && is_key_ctb(ctb))) {
      return 0;
    }
    if (r != 0) {
      return -1;
    }
    first = false;
    // Trust bytes record the judgements of this ring's owner, so they don't travel with an
    // extracted key.
    if (ctb == CTB_TRUST_BYTE || is_comment_ctb(ctb)) {
      continue;
    }
    const int64_t end = ftello(in);
    if (copy_bytes_at(in, out, end - pos, pos) != 0) {
      return -1;
    }
  }
}

}  // namespace

// Copies one key group, or all enabled ones, into a key file. With armor the binary copy goes to a
// temporary file that armor turns into the final text file; without it the copy is the result.
// Returns 1 when the search finds no key, -1 for a refusal or failure, and 0 on success.
int extract_key(const char *search, const char *keyfile_name, const char *keyring_name,
                key_armor_fn armor) {
  char keyring[NAME_BUF];
  std::snprintf(keyring, sizeof keyring, "%s", keyring_name);
  default_extension(keyring, sizeof keyring, ZAX_EXTENSION);
  // A null or empty search and "*" all select the whole ring; k and keyid are then left unused.
  const bool all = !search || !search[0] || std::strcmp(search, "*") == 0;
  std::string ring = keyring;
  found_key k;
  uint8_t keyid[KEYFRAGSIZE] = {};
  {
    // Opened only to report a missing ring before any question is asked; the stream closes at the
    // end of this block.
    file_ptr probe = file_open(keyring, "rb");
    if (!probe) {
      cannot_open(keyring);
      return -1;
    }
  }
  if (!all) {
    say("\nExtracting from key ring: '%s'", keyring);
    say(", userid \"%s\".\n", search);
    int r = getpublickey(LOOKUP_QUIET | LOOKUP_SHOW, ring, nullptr, search, &k);
    if (r != 0 && r != KR_BAD_KEY && r != KR_UNSUPPORTED) {
      not_found(keyring);
      return 1;
    }
    if (r == 0) {
      keyid_from_modulus(keyid, k.key.n);
    }
  }
  char keyfile[NAME_BUF];
  std::snprintf(keyfile, sizeof keyfile, "%s", keyfile_name ? keyfile_name : "");
  if (!keyfile[0]) {
    std::fputc('\n', msg_stream());
    say("Extract the above key into which file?");
    std::fputc(' ', msg_stream());
    say_flush();
    // Batch mode can't ask for a name, so a missing one is a failure.
    if (settings.batchmode) {
      return -1;
    }
    read_typed_line(keyfile, 252, true);
    if (!keyfile[0]) {
      return -1;
    }
  }
  default_extension(keyfile, sizeof keyfile, ZAX_EXTENSION);
  const char *output = keyfile;
  if (armor) {
    output = tempfile(TMP_TMPDIR);
    if (!output) {
      return -1;
    }
  }
  bool append = false;
  if (file_exists(output)) {
    // Appending is meant for one key going into an existing binary keyring. A whole-ring
    // extraction or any other existing file leads to the overwrite question.
    if (!all && !armor && reads_as_keyring(output)) {
      std::string other = output;
      found_key there;
      int r = getpublickey(LOOKUP_QUIET, other, keyid, nullptr, &there);
      // A damaged or unsupported copy counts as present too, so the key isn't appended a second
      // time.
      if (r == 0 || r == KR_BAD_KEY || r == KR_UNSUPPORTED) {
        say("Key ID %s is already included in key ring '%s'.\n", keyid_string(keyid).c_str(),
            output);
        return -1;
      }
      append = true;
    } else if (!settings.force && !is_scratch_name(output)) {
      // Scratch names skip this question, so an armored extraction never asks about its own
      // temporary file.
      say("\n\aOutput file '%s' already exists.  Overwrite (y/N)? ", output);
      say_flush();
      if (!ask_yes_no('n')) {
        return -1;
      }
    }
  }
  file_ptr out = file_open(output, append ? "ab" : "wb");
  if (!out) {
    say("\n\aUnable to create key file '%s'.\n", output);
    return -1;
  }
  file_ptr in = open_keyring_stream(ring.c_str());
  if (!in) {
    cannot_open(ring.c_str());
    return -1;
  }
  int r = 0;
  if (!all) {
    r = copy_key_group(in.get(), k.keypos, out.get());
  } else {
    keyring_record rec;
    for (;;) {
      const int64_t pos = ftello(in.get());
      int rr = read_keyring_packet(in.get(), {}, &rec);
      if (rr == KR_EOF) {
        break;
      }
      if (rr == KR_BAD_CTB || rr == KR_BAD_LENGTH) {
        r = -1;
        break;
      }
      if (!is_key_ctb(rec.ctb)) {
        // After each copied group the stream returns to just behind its key packet, so the group's
        // user IDs and signatures come by again and are passed over here.
        continue;
      }
      uint8_t t = 0;
      const int64_t after = ftello(in.get());
      // A disabled key is left out when the whole ring is extracted. One chosen by a search
      // doesn't go through this test.
      if (read_optional_trust(in.get(), &t) && (t & KEY_DISABLED)) {
        continue;
      }
      fseeko(in.get(), after, SEEK_SET);
      if (copy_key_group(in.get(), pos, out.get()) != 0) {
        r = -1;
        break;
      }
      // copy_key_group has read past the start of the next key by now; without this seek that key
      // would be missed.
      fseeko(in.get(), after, SEEK_SET);
    }
  }
  if (check_write_error(out.get()) != 0) {
    r = -1;
  }
  if (close_file(out.release()) != 0) {
    r = -1;
  }
  if (r != 0) {
    return -1;
  }
  const char *shown = output;
  char ascname[NAME_BUF];
  if (armor) {
    std::snprintf(ascname, sizeof ascname, "%s", keyfile);
    force_extension(ascname, sizeof ascname, ASC_EXTENSION);
    const char *settled = ascname;
    if (file_exists(ascname)) {
      settled = confirm_overwrite(ascname, true, true);
      if (!settled) {
        rmtemp(output);
        return -1;
      }
      std::snprintf(ascname, sizeof ascname, "%s", settled);
    }
    const int a = armor(output, ascname, keyfile, !all);
    // The binary copy has served its purpose whether or not armor succeeded, so it goes before the
    // result is checked.
    rmtemp(output);
    if (a != 0) {
      return -1;
    }
    shown = ascname;
  }
  say("\nKey extracted to file '%s'.\n", shown);
  return 0;
}

// pos must lie on a packet boundary, because the new packets are put in exactly there. The caller
// holds the lock and chooses the place: before the first user ID to make the new one primary,
// otherwise behind the edited one.
int insert_user_id(const char *keyring, const char *counted_uid, int64_t pos) {
  file_ptr in = file_open(keyring, "rb");
  if (!in) {
    return -1;
  }
  set_scratch_base(keyring);
  const char *scratch = tempfile(0);
  file_ptr out = scratch ? file_open(scratch, "wb") : file_ptr();
  if (!out) {
    if (scratch) {
      rmtemp(scratch);
    }
    return -1;
  }
  // The trust packet must directly follow its user ID packet, as a trust packet belongs to the
  // packet before it. The old bytes from pos on then follow unchanged.
  bool ok = copy_bytes_at(in.get(), out.get(), pos, 0) == 0 &&
            write_user_id_packet(out.get(), counted_uid) == 0 &&
            write_trust_packet(out.get(), TRUST_OWN_USER_ID) == 0 &&
            fseeko(in.get(), pos, SEEK_SET) == 0 && copy_bytes(in.get(), out.get(), -1) == 0;
  ok = check_write_error(out.get()) == 0 && ok;
  ok = close_file(out.release()) == 0 && ok;
  in.reset();
  if (!ok || replace_with_backup(scratch, keyring) != 0) {
    rmtemp(scratch);
    return -1;
  }
  return 0;
}

namespace {

// Indexed by the owner trust bits of a key's trust byte, so the order is fixed: 5 shows as
// "marginal", 7 as "ultimate". Values 3 and 4 have only placeholders.
const char *const OWNER_TRUST_NAMES[8] = {"undefined", "unknown",  "untrusted", "<3>",
                                          "<4>",       "marginal", "complete",  "ultimate"};

// Positions inside the edited key: its trust packet (0: none), the first
// user ID, and the end of the edited user ID's packets.
struct key_places {
  // Zero can mean none because a trust packet stands behind its key packet and so never at offset
  // 0.
  int64_t trustpos = 0;
  int64_t first_uid = 0;
  int64_t after_edited = 0;
};

// Fills p for the key k. With user IDs at 200 and 350 and the group ending at 500, uidpos 200
// gives first_uid 200 and after_edited 350, while uidpos 350 gives after_edited 500. If uidpos
// matches no user ID, after_edited stays at the group's end.
int find_places(FILE *f, const found_key &k, int64_t uidpos, key_places *p) {
  const int64_t end = key_group_end(f, k.keypos);
  if (end < 0) {
    return -1;
  }
  fseeko(f, k.keypos + k.keylen, SEEK_SET);
  uint8_t t;
  if (read_optional_trust(f, &t)) {
    p->trustpos = k.keypos + k.keylen;
  }
  p->first_uid = 0;
  p->after_edited = end;
  bool past_edited = false;
  keyring_record rec;
  while (ftello(f) < end) {
    const int64_t pos = ftello(f);
    if (read_keyring_packet(f, {}, &rec) != 0 && rec.ctb != CTB_USER_ID_BYTE) {
      continue;
    }
    if (rec.ctb != CTB_USER_ID_BYTE) {
      continue;
    }
    if (!p->first_uid) {
      p->first_uid = pos;
    }
    // Tested before past_edited is set below, so the edited user ID isn't taken for its own
    // successor.
    if (past_edited) {
      p->after_edited = pos;
      break;
    }
    past_edited = pos == uidpos;
  }
  if (!p->first_uid) {
    p->first_uid = end;
  }
  return 0;
}

// Used when the key is not one's own. It changes only the owner trust in the key's trust byte, and
// choosing the current value again returns 0 without writing.
int edit_others_trust(FILE *f, const char *keyring, const found_key &k, const key_places &p) {
  say("\nNo secret key available.  Editing public key trust parameter.\n");
  if (!p.trustpos) {
    say("\n\aFile '%s' is not a public keyring.\n", keyring);
    return -1;
  }
  uint8_t t = 0;
  fseeko(f, p.trustpos, SEEK_SET);
  if (read_trust_packet(f, &t) != 0) {
    return -1;
  }
  show_key(msg_stream(), f, k.keypos, SHOW_TRUST | SHOW_SIGNATURES);
  say("Current trust for this key's owner is: %s\n",
      translate_msg(OWNER_TRUST_NAMES[t & OWNER_TRUST_MASK]));
  const std::string text = uid_text(k.user_id);
  const int v = ask_owner_trust(text.c_str(), t);
  if (v == (t & OWNER_TRUST_MASK)) {
    return 0;
  }
  // A result above 6 is refused, so "ultimate" (7) can't be given to someone else's key this way.
  if (v > 6) {
    return -1;
  }
  // Only the owner trust bits are replaced; other flags in the same byte, such as KEY_DISABLED,
  // are kept. The flush brings a write error to light before success is reported.
  if (rewrite_trust_packet(f, uint8_t((t & ~OWNER_TRUST_MASK) | v), p.trustpos) != 0 ||
      std::fflush(f) != 0) {
    return -1;
  }
  say("Public key ring updated.\n");
  return 0;
}

// Asks its questions first, then writes the secret key with its new user ID or protection into a
// temporary file, puts that into the secret keyring, and only then adds the user ID to the public
// one. passkey is the key that unlocked sec and is used again if the pass phrase stays the same.
int edit_own_key(FILE *f, const char *keyring, const found_key &k, const key_places &p,
                 found_key &sec, uint8_t *passkey, int was_protected, keygen_certify_fn certify) {
  if (p.trustpos) {
    uint8_t t = 0;
    fseeko(f, p.trustpos, SEEK_SET);
    if (read_trust_packet(f, &t) == 0 && (t & TRUST_OWN_KEY) != TRUST_OWN_KEY &&
        ask("\nUse this key as an ultimately-trusted introducer (y/N)? ", 'n')) {
      rewrite_trust_packet(f, TRUST_OWN_KEY, p.trustpos);
      std::fflush(f);
    }
  }
  const std::string current = uid_text(k.user_id);
  say("\nCurrent user ID: %s", current.c_str());
  // An empty new_uid means that no user ID is added, and the later steps test it for that.
  char new_uid[USER_ID_BUF_SIZE] = "";
  bool primary = false;
  if (ask("\nDo you want to add a new user ID (y/N)? ", 'n')) {
    say("\nEnter the new user ID: ");
    say_flush();
    read_typed_line(new_uid, int(MAX_USER_ID), true);
    if (!new_uid[0]) {
      return -1;
    }
    primary = ask("\nMake this user ID the primary user ID for this key (y/N)? ", 'n');
  }
  secret_buf newkey(PASSPHRASE_KEYSIZE);
  // Protection stays as it was unless a new pass phrase is requested. Any result but 1 from
  // ask_passphrase then makes the key go out without a cipher.
  bool new_pass = false, protect = was_protected != 0;
  if (ask("\nDo you want to change your pass phrase (y/N)? ", 'n')) {
    new_pass = true;
    protect = ask_passphrase(newkey.data(), 2) == 1;
  }
  if (!new_uid[0] && !new_pass) {
    say("(No changes will be made.)\n");
    return 0;
  }
  cfb_context cfb;
  if (protect) {
    cfb_init(&cfb, new_pass ? newkey.data() : passkey);
  }
  // This file holds secret key material, possibly unprotected, so it is created with TMP_WIPE.
  const char *key_file = tempfile(TMP_WIPE | TMP_TMPDIR);
  if (!key_file) {
    return -1;
  }
  char counted[USER_ID_BUF_SIZE];
  // make_key_file is given a user ID in either case; without a new one, the current text fills the
  // place and is cut off again below through keypart.
  if (new_uid[0]) {
    std::snprintf(counted, sizeof counted, "%s", new_uid);
  } else {
    std::snprintf(counted, sizeof counted, "%s", current.c_str());
  }
  to_counted_string(counted);
  mpi_set_precision(MAX_UNIT_PRECISION);
  // The width is measured at full precision, then rounded up to whole 16-bit units: 1024 bits give
  // 64 units and 1025 give 65.
  mpi_set_precision((mpi_bits(sec.key.n) + 15) / 16);
  int r = make_key_file(key_file, protect ? &cfb : nullptr, sec.created, sec.validity, counted,
                        sec.key, true);
  if (protect) {
    cfb_wipe(&cfb);
  }
  if (r == 0) {
    const int64_t size = size_of_file(key_file);
    // The user ID packet at the file's end takes a type byte, a length byte and the text. In a
    // file of 600 bytes with a 20-byte user ID, the key part is 578. A pass phrase change alone
    // passes just that length, as the ring already has the user ID; a new user ID passes -1
    // instead.
    const int64_t keypart = size - (2 + uint8_t(counted[0]));
    r = insert_key_file(key_file, settings.secring.c_str(), sec.keypos, sec.keylen,
                        new_uid[0] ? -1 : keypart);
  }
  if (r != 0) {
    rmtemp(key_file);
    say("\n\aUnable to update secret key ring.\n");
    return -1;
  }
  say("\nSecret key ring updated...\n");
  // Remembered only once the secret keyring holds the newly protected key, so that a later step
  // such as certify can unlock it without asking.
  if (new_pass && protect) {
    add_known_passphrase(newkey.data());
  }
  if (new_uid[0]) {
    if (insert_user_id(keyring, counted, primary ? p.first_uid : p.after_edited) != 0) {
      rmtemp(key_file);
      say("\n\aUnable to update public key ring.\n");
      return -1;
    }
    if (settings.autosign && certify) {
      std::string ring = keyring;
      found_key again;
      uint8_t keyid[KEYFRAGSIZE];
      keyid_from_modulus(keyid, sec.key.n);
      // The public keyring has just been replaced, so the key's position is looked up afresh
      // before certify uses it.
      if (getpublickey(LOOKUP_QUIET, ring, keyid, nullptr, &again) != 0 ||
          certify(ring.c_str(), again.keypos, again.keylen, new_uid, keyid, new_uid, true) != 0) {
        rmtemp(key_file);
        return -1;
      }
    }
    say("Public key ring updated.\n");
  } else {
    say("(No need to update public key ring)\n");
  }
  rmtemp(key_file);
  return 0;
}

}  // namespace

// Checks the ring and the key, then hands over to edit_own_key if the secret key is at hand, or to
// edit_others_trust if not. edited receives the name of the ring really used, which can differ
// from keyring_name, and is set before the lock is taken.
int edit_key(const char *search, const char *keyring_name, keygen_certify_fn certify,
             std::string *edited) {
  if (!search || !search[0] || !keyring_name || !keyring_name[0]) {
    return -1;
  }
  char keyring[NAME_BUF];
  std::snprintf(keyring, sizeof keyring, "%s", keyring_name);
  if (!file_exists(keyring)) {
    // The extension is forced only when no file has the name as given.
    force_extension(keyring, sizeof keyring, ZAX_EXTENSION);
  }
  // A secret keyring is recognised by its file name alone, whatever its directory: either the
  // standard name or that of the configured ring. The configured public keyring is then edited
  // instead.
  if (std::strcmp(file_tail(keyring), "secring.zax") == 0 ||
      std::strcmp(file_tail(keyring), file_tail(settings.secring.c_str())) == 0) {
    say("\nThis operation may not be performed on a secret keyring.\nDefaulting to public "
        "keyring.");
    std::snprintf(keyring, sizeof keyring, "%s", settings.pubring.c_str());
  }
  if (edited) {
    *edited = keyring;
  }
  if (lock_keyring(keyring) != 0) {
    return -1;
  }
  say("\nEditing userid \"%s\" in key ring: '%s'.\n", search, keyring);
  if (!file_exists(keyring)) {
    say("\nCan't open public key ring file '%s'\n", keyring);
    return -1;
  }
  std::string ring = keyring;
  found_key k;
  if (getpublickey(LOOKUP_QUIET | LOOKUP_SHOW, ring, nullptr, search, &k) != 0) {
    not_found(keyring);
    return -1;
  }
  int64_t uidpos = 0;
  int uidlen = 0;
  find_user_id(keyring, k.keypos, search, &uidpos, &uidlen, false);
  file_ptr f = file_open(keyring, "r+b");
  if (!f) {
    cannot_open(keyring);
    return -1;
  }
  if (std::getc(f.get()) != CTB_PUBLIC_KEY_BYTE) {
    say("\n\aFile '%s' is not a public keyring.\n", keyring);
    return -1;
  }
  // The certificate check reads from the current position, so the stream must stand at the key
  // packet.
  fseeko(f.get(), k.keypos, SEEK_SET);
  if (has_compromise_certificate(f.get()) == 1) {
    say("\n\aThis key has been revoked by its owner.\n");
    return -1;
  }
  key_places p;
  if (find_places(f.get(), k, uidpos, &p) != 0) {
    return -1;
  }
  if (!file_exists(settings.secring.c_str())) {
    say("\nCan't open secret key ring file '%s'\n", settings.secring.c_str());
    return -1;
  }
  uint8_t keyid[KEYFRAGSIZE];
  keyid_from_modulus(keyid, k.key.n);
  std::string secring = settings.secring;
  found_key located;
  found_key sec;
  secret_buf passkey(PASSPHRASE_KEYSIZE);
  int was_protected = 0;
  bool own = false;
  // This lookup only establishes that a secret key with this ID exists. If it does but can't be
  // unlocked, the edit ends with -1 and doesn't fall back to editing owner trust.
  if (getpublickey(LOOKUP_QUIET | LOOKUP_SECRET_PROMPT, secring, keyid, nullptr, &located) == 0) {
    if (find_secret_key(LOOKUP_QUIET, nullptr, keyid, nullptr, true, &sec, passkey.data(),
                        &was_protected) != 0) {
      return -1;
    }
    // Only the secret key that belongs to this very public key makes it one's own.
    mpi_set_precision(MAX_UNIT_PRECISION);
    // A key ID is much shorter than the modulus it is taken from, so two keys can share one. Full
    // precision makes the comparison cover whole numbers.
    own = mpi_compare(sec.key.n, k.key.n) == 0 && mpi_compare(sec.key.e, k.key.e) == 0;
  }
  if (!own) {
    return edit_others_trust(f.get(), keyring, k, p);
  }
  return edit_own_key(f.get(), keyring, k, p, sec, passkey.data(), was_protected, certify);
}

// Offers revocation first, if revoke is given and the secret key is found, and otherwise switches
// the key's disabled flag. Declining the switch returns -1, like a failure.
int disable_or_revoke_key(const char *search, const char *keyring, key_revoke_fn revoke) {
  if (lock_keyring(keyring) != 0) {
    return -1;
  }
  std::string ring = keyring;
  found_key k;
  // LOOKUP_INCLUDE_DISABLED lets an already disabled key be found, without which it could not be
  // enabled again.
  if (getpublickey(LOOKUP_SHOW | LOOKUP_INCLUDE_DISABLED, ring, nullptr, search, &k) != 0) {
    return -1;
  }
  uint8_t keyid[KEYFRAGSIZE];
  keyid_from_modulus(keyid, k.key.n);
  found_key sec;
  if (revoke && find_secret_key(LOOKUP_QUIET, nullptr, keyid, nullptr, false, &sec) == 0) {
    mpi_set_precision(MAX_UNIT_PRECISION);
    if (mpi_compare(sec.key.n, k.key.n) == 0) {
      const std::string text = uid_text(k.user_id);
      say("\nDo you want to permanently revoke your public key\nby issuing "
          "a secret key compromise certificate\nfor \"%s\" (y/N)? ",
          text.c_str());
      say_flush();
      // A yes ends here with revoke's own result; a no goes on to the question about disabling.
      if (ask_yes_no('n')) {
        return revoke(keyid, ring.c_str());
      }
    }
  }
  file_ptr f = file_open(ring.c_str(), "r+b");
  if (!f) {
    cannot_open(ring.c_str());
    return -1;
  }
  uint8_t t = 0;
  const int64_t trustpos = k.keypos + k.keylen;
  // The trust packet is expected directly behind the key packet. A secret keyring or a plain key
  // file has none there and is turned away with the message.
  if (fseeko(f.get(), trustpos, SEEK_SET) != 0 || read_trust_packet(f.get(), &t) != 0) {
    say("\n\aFile '%s' is not a public keyring.\n", ring.c_str());
    say("You can only disable keys on your public keyring.\n");
    return -1;
  }
  const bool disabled = (t & KEY_DISABLED) != 0;
  if (!ask(disabled ? "\nKey is already disabled.\nDo you want to enable this key again (y/N)? "
                    : "\nDisable this key (y/N)? ",
           'n')) {
    return -1;
  }
  // Only the one flag is switched, so the owner trust in the same byte survives disabling and
  // enabling.
  t = disabled ? uint8_t(t & ~KEY_DISABLED) : uint8_t(t | KEY_DISABLED);
  if (rewrite_trust_packet(f.get(), t, trustpos) != 0 || std::fflush(f.get()) != 0) {
    return -1;
  }
  return 0;
}
