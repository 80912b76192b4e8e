// Conventional encryption: session keys, the CTB_CKE packet and the IDEA
// stream over files.
#include "message/conventional.h"

#include <cstring>

#include "base/progress.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/idea.h"
#include "crypto/passphrase.h"
#include "crypto/random.h"
#include "crypto/wipe.h"
#include "fileio/fileio.h"
#include "message/compress.h"
#include "message/internal.h"
#include "packet/packet.h"
#include "ui/console.h"

// Encrypts and decrypts whole files with IDEA in CFB mode under a session key record. For
// encryption, idea_encryptfile obtains a pass phrase key, make_session_key adds a random prefix,
// and write_cke_packet frames the output of cke_stream. idea_decryptfile parses the packet header
// and runs cke_stream the other way, once per candidate key. A check block built from the prefix
// exposes a wrong key before any plaintext is written. last_message_digest is shared state that
// make_session_key uses as a cipher key and then wipes, so it serves one call only.
uint8_t last_message_digest[MESSAGE_DIGEST_SIZE];
bool digest_ready = false;

void message_digest_reset() {
  secure_wipe(last_message_digest, sizeof last_message_digest);
  digest_ready = false;
}

namespace {

constexpr size_t CKE_BUFFER = 4096;

// build_check_block writes prefix bytes 0-7, 6, 7 into out.
void build_check_block(const session_key *rec, uint8_t out[CKE_CHECK_SIZE]) {
  const uint8_t *prefix = rec->bytes + SESSION_PREFIX_OFFSET;
  std::memcpy(out, prefix, 8);
  out[8] = prefix[6];
  out[9] = prefix[7];
}

}  // namespace

// Fills the record from index first to its end and leaves earlier bytes alone. idea_encryptfile
// passes SESSION_PREFIX_OFFSET to keep its pass phrase key and get only a fresh prefix; 0 would
// generate the whole record.
void make_session_key(session_key *rec, size_t first) {
  cfb_context ctx;
  wipe_guard<cfb_context> ctx_guard(ctx);
  cfb_init(&ctx, last_message_digest);
  secure_wipe(last_message_digest, sizeof last_message_digest);
  // The seeded generator needs a seed before the loop below draws from it; a nonzero result means
  // one has to be collected and created first.
  if (seedLoad(&ctx) != 0) {
    say("Preparing random session key...");
    trueRandCollect(192);
    seedCreate(&ctx);
  }
  for (size_t i = first; i < SESSION_KEY_SIZE; ++i) {
    uint8_t generated = seededRandByte();
    // Two sources are XORed, so a byte stays unpredictable as long as either independent source
    // is.
    rec->bytes[i] = generated ^ trueRandGetByte();
  }
  // Runs the same init, check block and resync as cke_stream, leaving the context keyed by the new
  // record for seedSave. The record must be complete by now, since the check block reads its
  // prefix; the encrypted block itself is discarded.
  cfb_init(&ctx, rec->bytes);
  uint8_t check[CKE_CHECK_SIZE];
  build_check_block(rec, check);
  cfb_encrypt(&ctx, check, check, sizeof check);
  secure_wipe(check, sizeof check);
  cfb_resync(&ctx);
  seedSave(&ctx);
  cfb_wipe(&ctx);
}

// Returns 0 when exactly length bytes were processed, -2 when the check block shows a wrong key,
// and -3 on a short read or failed write. When decrypting, length counts the check block; when
// encrypting, it counts the data only.
int cke_stream(const session_key *rec, bool decrypt, FILE *in, FILE *out, int64_t length) {
  cfb_context ctx;
  wipe_guard<cfb_context> ctx_guard(ctx);
  secret_buf buf(CKE_BUFFER);
  cfb_init(&ctx, rec->bytes);
  uint8_t *b = buf.data();
  if (decrypt) {
    if (std::fread(b, 1, CKE_CHECK_SIZE, in) != CKE_CHECK_SIZE) {
      return -3;
    }
    cfb_decrypt(&ctx, b, b, CKE_CHECK_SIZE);
    // The last two bytes repeat bytes 6 and 7, so the key can be tested without knowing the
    // prefix. A wrong key still passes about once in 65536 tries.
    if (b[8] != b[6] || b[9] != b[7]) {
      return -2;
    }
    if (length >= 0) {
      // With the 10-byte check block, a length of 110 leaves 100 bytes of data. A length of 6
      // becomes -1, which is never counted down, so the loop can end only with -3.
      length = length < int64_t(CKE_CHECK_SIZE) ? -1 : length - int64_t(CKE_CHECK_SIZE);
    }
  } else {
    build_check_block(rec, b);
    cfb_encrypt(&ctx, b, b, CKE_CHECK_SIZE);
    if (std::fwrite(b, 1, CKE_CHECK_SIZE, out) != CKE_CHECK_SIZE) {
      return -3;
    }
  }
  // Both directions must resync at this same point, right after the check block, or the data would
  // decrypt to garbage.
  cfb_resync(&ctx);
  progress_scope progress(length >= 0 ? length : stream_remaining(in));
  int result = 0;
  while (length != 0) {
    // A length of 5000 is read as 4096 and then 904 bytes, so nothing after the packet is
    // consumed.
    size_t want = (length < 0 || length > int64_t(CKE_BUFFER)) ? CKE_BUFFER : size_t(length);
    size_t got = std::fread(b, 1, want, in);
    if (got == 0) {
      result = -3;
      break;
    }
    if (decrypt) {
      cfb_decrypt(&ctx, b, b, got);
    } else {
      cfb_encrypt(&ctx, b, b, got);
    }
    if (std::fwrite(b, 1, got, out) != got) {
      result = -3;
      break;
    }
    progress.add(got);
    if (length > 0) {
      length -= int64_t(got);
    }
  }
  cfb_wipe(&ctx);
  return result;
}

int write_cke_packet(const session_key *rec, FILE *in, FILE *out, bool compress) {
  std::rewind(in);
  FILE *source = in;
  file_ptr scratch;
  const char *scratch_name = nullptr;
  // If no scratch file can be opened, scratch stays empty and the input is encrypted uncompressed.
  if (compress) {
    scratch_name = tempfile(TMP_WIPE | TMP_TMPDIR);
    if (scratch_name) {
      scratch.reset(std::fopen(scratch_name, "w+b"));
    }
  }
  // The table entry may be reused once the scratch file is removed; keep a copy.
  char scratch_copy[SCRATCH_NAME_SIZE] = {};
  if (scratch) {
    std::strncpy(scratch_copy, scratch_name, sizeof scratch_copy - 1);
    if (settings.verbose) {
      say_plain("\nCompressing [%s] ", run_state.input_name.c_str());
    }
    std::fputc(CTB_COMPRESSED_BYTE, scratch.get());
    std::fputc(COMPRESS_ALG_DEFLATE, scratch.get());
    compress_stream(in, scratch.get());
    if (check_write_error(scratch.get()) < 0) {
      scratch.reset();
      rmtemp(scratch_copy);
      return -1;
    }
    if (settings.verbose) {
      say("compressed.  ");
    } else if (!settings.quiet) {
      std::fputc('.', msg_stream());
    }
    // Encryption must start at the compressed packet's header, and a stream opened for update
    // needs a repositioning call between writing and reading.
    std::rewind(scratch.get());
    source = scratch.get();
  }
  // Closes the scratch file before removing it. Returns from here on must go through this, or the
  // compressed plaintext stays on disk.
  auto finish = [&](int r) {
    if (scratch) {
      scratch.reset();
      rmtemp(scratch_copy);
    }
    return r;
  };
  int64_t data_len = stream_remaining(source);
  if (data_len < 0) {
    return finish(-1);
  }
  // Tested before anything reaches out, so an oversized input adds nothing to it. The cast is
  // sound because negative lengths have already left.
  if (uint64_t(data_len) + CKE_CHECK_SIZE > MAX_PACKET_LENGTH) {
    report_packet_too_large(run_state.input_name.c_str());
    return finish(-1);
  }
  off_t start = ftello(out);
  const uint8_t header[5] = {CTB_CKE_BYTE, 0, 0, 0, 0};
  if (start < 0 || std::fwrite(header, 1, sizeof header, out) != sizeof header) {
    return finish(-1);
  }
  if (cke_stream(rec, false, source, out, data_len) != 0) {
    return finish(-1);
  }
  if (std::fflush(out) != 0 || fseeko(out, 0, SEEK_END) != 0) {
    return finish(-1);
  }
  off_t end = ftello(out);
  // The length is patched in afterwards, so out must be seekable. For 100 data bytes the packet
  // spans 115, and 115 - 5 = 110 is stored as 00 00 00 6E; the last seek puts the position back at
  // the end.
  uint8_t patched[5] = {CTB_CKE_BYTE};
  store_be32(patched + 1, uint32_t(end - start - 5));
  if (fseeko(out, start, SEEK_SET) != 0 || std::fwrite(patched, 1, 5, out) != 5 ||
      fseeko(out, 0, SEEK_END) != 0) {
    return finish(-1);
  }
  return finish(0);
}

int idea_encryptfile(const char *infile, const char *outfile, bool compress) {
  trace("idea_encryptfile: infile = '%s', outfile = '%s'\n", infile, outfile);
  file_ptr in(std::fopen(infile, "rb"));
  if (!in) {
    say("\n\aCan't open plaintext file '%s'\n", infile);
    return -1;
  }
  file_ptr out(std::fopen(outfile, "wb"));
  if (!out) {
    say("\n\aCan't create ciphertext file '%s'\n", outfile);
    return -1;
  }
  session_key rec;
  wipe_guard<session_key> rec_guard(rec);
  // A pending pass phrase is preferred and used up, its key being copied before the entry is
  // unlinked. Without one, batch mode fails instead of asking.
  if (pending_passphrases) {
    passphrase_entry *entry = pending_passphrases;
    std::memcpy(rec.bytes, entry->key, PASSPHRASE_KEYSIZE);
    unlink_pending_passphrase(entry);
  } else {
    if (!settings.quiet) {
      say("\nYou need a pass phrase to encrypt the file. ");
    }
    if (settings.batchmode || ask_passphrase(rec.bytes, 2) == 0) {
      return -1;
    }
  }
  make_session_key(&rec, SESSION_PREFIX_OFFSET);
  if (!settings.quiet) {
    say("Just a moment...");
    std::fflush(msg_stream());
  }
  int r = write_cke_packet(&rec, in.get(), out.get(), compress);
  secure_wipe(&rec, sizeof rec);
  in.reset();
  // Closing comes first in the test so that it happens even when encryption has failed.
  if (msg_close_output(out) < 0 || r < 0) {
    return -1;
  }
  return 0;
}

int idea_decryptfile(const char *infile, const char *outfile) {
  trace("idea_decryptfile: infile = %s, outfile = %s\n", infile, outfile);
  file_ptr in(std::fopen(infile, "rb"));
  if (!in) {
    say("\n\aCan't open ciphertext file '%s'\n", shown_file_name(infile));
    return -1;
  }
  file_ptr out(std::fopen(outfile, "wb"));
  if (!out) {
    say("\n\aCan't create plaintext file '%s'\n", outfile);
    return -1;
  }
  session_key rec;
  wipe_guard<session_key> rec_guard(rec);
  passphrase_entry *candidate = pending_passphrases;
  int typed = 0;
  int result = -1;
  for (;;) {
    int ctb = std::fgetc(in.get());
    if (ctb == EOF || (ctb & CTB_TYPE_MASK_DESIG) != 0xA4) {
      say_plain("\a\nBad or missing CTB_CKE byte.\n");
      return -1;
    }
    int64_t length = read_packet_length(uint8_t(ctb), in.get());
    passphrase_entry *used = nullptr;
    // Pending pass phrases are tried in list order, and only the one that works is unlinked; the
    // rest stay for later use.
    if (candidate) {
      used = candidate;
      candidate = candidate->next;
      std::memcpy(rec.bytes, used->key, PASSPHRASE_KEYSIZE);
    } else {
      say("\nYou need a pass phrase to decrypt this file. ");
      if (settings.batchmode || ask_passphrase(rec.bytes, 1) == 0) {
        return -1;
      }
    }
    if (!settings.quiet) {
      say("Just a moment...");
      std::fflush(msg_stream());
    }
    result = cke_stream(&rec, true, in.get(), out.get(), length);
    if (result == 0) {
      if (used) {
        unlink_pending_passphrase(used);
      }
      if (!settings.quiet) {
        std::fputc('.', msg_stream());
      }
      break;
    }
    if (!used) {
      ++typed;
      say("\n\aError:  Bad pass phrase.\n");
    }
    std::rewind(in.get());
    std::rewind(out.get());
    // Only a wrong key is worth another attempt, and the rewinds above let the next pass read the
    // header again. Pending entries do not count towards the limit: three wrong ones followed by
    // two wrong typed phrases make five attempts.
    if (result != -2 || typed == 2) {
      break;
    }
  }
  secure_wipe(&rec, sizeof rec);
  if (result < 0) {
    // Partial plaintext may have been written: overwrite it before deleting.
    wipe_stream(out.get());
    out.reset();
    in.reset();
    rmtemp(outfile);
    // Deletes the output directly if it still exists after rmtemp.
    if (file_exists(outfile)) {
      std::remove(outfile);
    }
    return result;
  }
  if (msg_close_output(out) < 0) {
    return -1;
  }
  in.reset();
  if (!settings.quiet) {
    say("Pass phrase appears good. ");
  }
  return 1;
}
