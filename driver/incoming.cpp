// Incoming-file processing: the armor loop and the layer-by-layer unwrapping
// of one binary input.
#include "driver/incoming.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "armor/armor.h"
#include "base/settings.h"
#include "base/translate.h"
#include "driver/dispatch.h"
#include "driver/exit.h"
#include "driver/internal.h"
#include "driver/keyfile.h"
#include "fileio/fileio.h"
#include "keys/listing.h"
#include "message/compress.h"
#include "message/conventional.h"
#include "message/literal.h"
#include "message/pubkey.h"
#include "message/sigcheck.h"
#include "packet/packet.h"
#include "ui/pager.h"
#include "ui/tty.h"

namespace {

int fail(int code) {
  run_state.exit_code = code;
  return -1;
}

// new_scratch creates a scratch file and returns a copy of its name ("" when
// none could be made).
std::string new_scratch(int flags) {
  const char *name = tempfile(flags);
  return name ? std::string(name) : std::string();
}

// usable_literal_name is true when the base name recorded in a message can
// serve as a file name here: not empty, not "." or "..", and free of control
// characters.
bool usable_literal_name(const char *tail) {
  if (tail[0] == '\0' || std::strcmp(tail, ".") == 0 || std::strcmp(tail, "..") == 0) {
    return false;
  }
  for (const char *p = tail; *p; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) {
      return false;
    }
  }
  return true;
}

// drop_part_extension cuts name (in place) at its last '.' when it ends in
// the extension of a part file of a multi-part armor (".as1" to ".as9",
// ".a01" to ".a99"), so that the first part file "letter.txt.as1" gives the
// plaintext name "letter.txt" rather than its own name.
void drop_part_extension(char *name) {
  const char *dot = std::strrchr(name, '.');
  if (!dot || dot == name || dot[-1] == '/' || std::strchr(dot, '/')) {
    return;
  }
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  bool one_digit = dot[1] == 'a' && dot[2] == 's' && digit(dot[3]) && dot[3] != '0' && !dot[4];
  bool two_digits = dot[1] == 'a' && digit(dot[2]) && digit(dot[3]) && !dot[4] &&
                    !(dot[2] == '0' && dot[3] == '0');
  if (one_digit || two_digits) {
    name[dot - name] = '\0';
  }
}

// save_output moves a scratch output to wanted, or copies a user's own file
// there (a user's input is never moved away). Returns the name used, or "" on
// failure.
std::string save_output(const std::string &output, bool output_is_scratch, const char *wanted) {
  if (output_is_scratch) {
    const char *saved = savetemp(output.c_str(), wanted);
    return saved ? std::string(saved) : std::string();
  }
  if (output == wanted) {
    return output;
  }
  const char *settled = confirm_overwrite(wanted, false, true);
  if (!settled) {
    return std::string();
  }
  std::string name = settled;
  if (copy_file(output.c_str(), name.c_str()) < 0) {
    say("Can't create output file '%s'\n", name.c_str());
    return std::string();
  }
  return name;
}

// remove_output removes the output when it is a scratch file.
void remove_output(const std::string &output, bool output_is_scratch) {
  if (output_is_scratch) {
    rmtemp(output.c_str());
  }
}

// display shows the plaintext on the screen and offers to keep it.
int display(const std::string &output, bool output_is_scratch, const char *literal_name) {
  bool console = std::strcmp(literal_name, CONSOLE_FILENAME) == 0;
  if (console) {
    say("\n\nThis message is marked \"For your eyes only\".  Display now (Y/n)? ");
    if (settings.batchmode || !isatty(STDOUT_FILENO) || run_state.filter_mode || !ask_yes_no('y')) {
      std::fputc('\n', msg_stream());
      remove_output(output, output_is_scratch);
      return 0;
    }
  }
  if (settings.quiet) {
    std::fputc('\n', msg_stream());
  } else {
    say("\n\nPlaintext message follows...\n");
  }
  std::fputs("------------------------------\n", msg_stream());
  std::fflush(msg_stream());
  show_file_paged(output.c_str(), console);
  if (console) {
    static const char clear_screen[] = "\n\x1b[0;0H\x1b[J\r           \r";
    std::fwrite(clear_screen, 1, sizeof clear_screen - 1, msg_stream());
    std::fflush(msg_stream());
  } else if (!settings.batchmode && !settings.quiet) {
    say("Save this file permanently (y/N)? ");
    if (ask_yes_no('n')) {
      say("Enter filename to save file as: ");
      const char *tail = file_tail(literal_name);
      if (literal_name[0] != '\0') {
        std::fprintf(msg_stream(), "[%s]: ", tail);
      }
      std::fflush(msg_stream());
      char typed[NAME_BUF] = {};
      read_typed_line(typed, NAME_BUF - 1, true);
      if (typed[0] != '\0') {
        save_output(output, output_is_scratch, typed);
        return 0;
      }
      if (literal_name[0] != '\0' && usable_literal_name(tail)) {
        save_output(output, output_is_scratch, tail);
        return 0;
      }
    }
  }
  remove_output(output, output_is_scratch);
  return 0;
}

// check_plaintext_kind prints the "looks like" notes for the plaintext and
// offers a better name. Returns the accepted new name or null.
const char *check_plaintext_kind(const std::string &output, const char *name) {
  uint8_t head[8];
  read_head(output.c_str(), head, sizeof head);
  if (head[0] == CTB_PUBLIC_KEY_BYTE) {
    say("\nPlaintext file '%s' looks like it contains a public key.", name);
    return offer_rename(name, ZAX_EXTENSION);
  }
  int format = compressed_format(head, sizeof head);
  if (format >= 0) {
    say("\nPlaintext file '%s' looks like a %s file.", name, compressed_format_name(format));
    return offer_rename(name, compressed_format_extension(format));
  }
  int kind = head[0] & CTB_TYPE_MASK;
  if ((head[0] & CTB_DESIGNATOR) && (kind == 0x04 || kind == 0x08 || kind == 0x24)) {
    say("\n\aOutput file '%s' may contain more ciphertext or signature.", name);
    return offer_rename(name, ZAX_EXTENSION);
  }
  return nullptr;
}

}  // namespace

const char *offer_rename(const char *name, const char *extension) {
  static char proposed[NAME_BUF];
  if (settings.batchmode || has_suffix(name, extension)) {
    return nullptr;
  }
  if (std::strlen(name) >= sizeof proposed) {
    return nullptr;
  }
  std::strcpy(proposed, name);
  if (force_extension(proposed, sizeof proposed, extension) < 0 || file_exists(proposed)) {
    return nullptr;
  }
  say("\nShould '%s' be renamed to '%s' (Y/n)? ", name, proposed);
  return ask_yes_no('y') ? proposed : nullptr;
}

namespace {

// What a layer's step tells the walk over the layers of a file.
enum layer_outcome {
  LAYER_NEXT = 1,  // the new scratch file is the next layer to take apart
  LAYER_LAST = 2,  // the new scratch file is the plaintext
  LAYER_KEEP = 3,  // the current layer itself is the output (-d leaves it in place)
};

// layer_walk is the state of one walk over the layers of an incoming file.
struct layer_walk {
  std::string input;      // the layer being taken apart
  bool input_is_scratch;  // input is a scratch file (removed when replaced)
  bool first;             // input is the caller's file
  std::string next;       // the scratch file the layer is taken apart into
  char literal_name[LITERAL_NAME_SIZE];
  int *charset_retry;  // see process_incoming_file; may be null
};

// give_up ends a walk after a failing layer: removes what the walk made (the
// first input belongs to the caller) and records code.
int give_up(const layer_walk &w, int code) {
  rmtemp(w.next.c_str());
  if (!w.first) {
    rmtemp(w.input.c_str());
  }
  return fail(code);
}

// The steps, one per kind of layer. Each returns a layer_outcome, or the
// result of the whole walk (0, or -1 with the exit code set) when it ends it.

int take_pk_encrypted(const layer_walk &w) {
  if (!settings.quiet) {
    say("\nFile is encrypted.  Secret key is required to read it. ");
  }
  return decryptfile(w.input.c_str(), w.next.c_str()) < 0 ? give_up(w, 31) : LAYER_NEXT;
}

int take_signature(layer_walk &w) {
  if (run_state.decrypt_only) {
    rmtemp(w.next.c_str());
    if (!settings.quiet) {
      say("\nThis file has a signature, which will be left in place.\n");
    }
    return LAYER_KEEP;
  }
  if (!settings.quiet && !(w.charset_retry && *w.charset_retry == 2)) {
    say("\nFile has signature.  Public key is required to check signature.\n");
  }
  sigcheck_options opt;
  opt.split = run_state.detach_flag;
  opt.text_file = run_state.second_name.empty() ? nullptr : run_state.second_name.c_str();
  opt.charset_retry = w.charset_retry ? *w.charset_retry : 0;
  const int r = check_signaturefile(w.input.c_str(), w.next.c_str(), w.literal_name, &opt);
  if (w.charset_retry) {
    *w.charset_retry = opt.charset_retry;
  }
  if (r < 0) {
    return give_up(w, 30);
  }
  if (std::strcmp(w.literal_name, "/dev/null") == 0) {
    // A signature without its text: nothing to save.
    rmtemp(w.next.c_str());
    if (!w.first) {
      rmtemp(w.input.c_str());
    }
    std::fputc('\n', msg_stream());
    return 0;
  }
  return r == 0 ? LAYER_LAST : LAYER_NEXT;
}

int take_compressed(const layer_walk &w) {
  return decompress_file(w.input.c_str(), w.next.c_str()) < 0 ? give_up(w, 33) : LAYER_NEXT;
}

int take_conventional(const layer_walk &w) {
  if (!settings.quiet) {
    say("\nFile is conventionally encrypted.  ");
  }
  if (int r = idea_decryptfile(w.input.c_str(), w.next.c_str()); r < 0) {
    if (r == -3) {
      say("\n\aThe encrypted data in '%s' are damaged or truncated.\n",
          shown_file_name(w.input.c_str()));
    }
    return give_up(w, 32);
  }
  return LAYER_NEXT;
}

int take_literal(layer_walk &w) {
  char mode = 'b';
  if (strip_literal(w.input.c_str(), w.next.c_str(), w.literal_name, &mode) < 0) {
    return give_up(w, 3);
  }
  return LAYER_LAST;
}

int take_key_file(const layer_walk &w, uint8_t ctb) {
  rmtemp(w.next.c_str());
  if (run_state.decrypt_only) {
    return LAYER_KEEP;
  }
  say("\nFile contains key(s).  Contents follow...");
  if (view_keyring(nullptr, w.input.c_str(), settings.verbose, false) < 0) {
    return fail(15);
  }
  if ((run_state.filter_mode && !run_state.preserve_name) || settings.batchmode) {
    return 0;
  }
  const std::string &ring = ctb == CTB_SECRET_KEY_BYTE ? settings.secring : settings.pubring;
  say("\nDo you want to add this keyfile to keyring '%s' (y/N)? ", ring.c_str());
  if (!ask_yes_no('n')) {
    return 0;
  }
  if (add_key_file(w.input.c_str(), ring.c_str()) < 0) {
    say("\aKeyring add error. ");
    return fail(12);
  }
  return 0;
}

// known_layer is true for the packet types a walk can take apart.
bool known_layer(uint8_t ctb) {
  int type = ctb_type(ctb);
  return (ctb & CTB_DESIGNATOR) &&
         (type == CTB_PK_ENCRYPTED || type == CTB_SIGNATURE || type == CTB_COMPRESSED ||
          type == CTB_CKE || type == CTB_LITERAL10 || type == CTB_LITERAL ||
          ctb == CTB_PUBLIC_KEY_BYTE || ctb == CTB_SECRET_KEY_BYTE);
}

// take_layer runs the step for the layer opened by ctb.
int take_layer(layer_walk &w, uint8_t ctb) {
  switch (ctb_type(ctb)) {
    case CTB_PK_ENCRYPTED:
      return take_pk_encrypted(w);
    case CTB_SIGNATURE:
      return take_signature(w);
    case CTB_COMPRESSED:
      return take_compressed(w);
    case CTB_CKE:
      return take_conventional(w);
    case CTB_LITERAL10:
    case CTB_LITERAL:
      return take_literal(w);
    default:
      return take_key_file(w, ctb);
  }
}

// plaintext is the output of a walk: the file and whether it is a scratch file.
struct plaintext {
  std::string name;
  bool is_scratch = false;
  bool found = false;
};

// The most layers one incoming file may have.
constexpr int MAX_LAYERS = 32;

// walk_layers takes the layers of w.input apart until the plaintext (or a
// layer left in place) is reached. Returns 1 with *out set when the walk
// found its output or the input is not a message (out->found false); otherwise
// the result of the whole walk.
int walk_layers(layer_walk &w, plaintext *out) {
  int layers = 0;
  for (w.first = true;; w.first = false) {
    if (++layers > MAX_LAYERS) {
      // Messages of this system have a handful of layers; more is a file
      // made to keep the reader busy (compression inside compression ...).
      say("\a\nERROR: Nested data has more than %d layers.\n", MAX_LAYERS);
      remove_output(w.input, w.input_is_scratch);
      return fail(3);
    }
    uint8_t ctb = 0;
    if (read_head(w.input.c_str(), &ctb, 1) < 0) {
      say("\n\aCan't open ciphertext file '%s'\n", shown_file_name(w.input.c_str()));
      return fail(2);
    }
    if (w.first && (!(ctb & CTB_DESIGNATOR) || !known_layer(ctb))) {
      return 1;  // not packets, or packet-like but of no type this system reads
    }
    if (!known_layer(ctb)) {
      std::fprintf(msg_stream(), "\a\nERROR: Nested data has unexpected format.  CTB=0x%02X\n",
                   ctb);
      remove_output(w.input, w.input_is_scratch);
      return fail(3);
    }
    w.next = new_scratch(TMP_WIPE | (run_state.display_only ? TMP_TMPDIR : 0));
    if (w.next.empty()) {
      return fail(3);
    }
    int step = take_layer(w, ctb);
    if (step == LAYER_KEEP) {
      *out = plaintext{w.input, w.input_is_scratch, true};
      return 1;
    }
    if (step != LAYER_NEXT && step != LAYER_LAST) {
      return step;
    }
    // The new layer replaces the previous one.
    rmtemp(w.input.c_str());
    w.input = w.next;
    w.input_is_scratch = true;
    if (step == LAYER_LAST) {
      *out = plaintext{w.next, true, true};
      return 1;
    }
  }
}

// plaintext_name settles the name to save the plaintext under: the -o name,
// else the input's name without its extension, or with -p the name recorded
// in the message. Sets filter mode for "-o -".
void plaintext_name(char *out_name, size_t size, const char *literal_name) {
  if (run_state.output_given) {
    run_state.filter_mode = run_state.output_name == "-";
    std::snprintf(out_name, size, "%s", run_state.output_name.c_str());
  } else {
    std::snprintf(out_name, size, "%s", run_state.input_name.c_str());
    drop_extension(out_name);
    drop_part_extension(out_name);
  }
  if (run_state.preserve_name && literal_name[0] != '\0') {
    const char *tail = file_tail(literal_name);
    if (usable_literal_name(tail)) {
      std::snprintf(out_name, size, "%s", tail);
    }
  }
}

// save_plaintext saves the plaintext under out_name (after the notes on what
// it looks like), or writes it to standard output in filter mode.
int save_plaintext(const plaintext &pt, const char *out_name) {
  if (!run_state.preserve_name && run_state.filter_mode) {
    int r = file_to_stdout(pt.name.c_str());
    remove_output(pt.name, pt.is_scratch);
    return r < 0 ? fail(3) : 0;
  }
  const char *wanted = out_name;
  if (!settings.quiet) {
    if (!settings.verbose) {
      say("\nPlaintext filename: %s", out_name);
    }
    if (const char *renamed = check_plaintext_kind(pt.name, out_name)) {
      wanted = renamed;
    }
  }
  if (save_output(pt.name, pt.is_scratch, wanted).empty()) {
    return fail(3);
  }
  if (!settings.quiet) {
    std::fputc('\n', msg_stream());
  }
  return 0;
}

}  // namespace

int process_incoming_file(const char *path, int *charset_retry) {
  layer_walk w{path, is_scratch_name(path), true, {}, {}, charset_retry};
  plaintext pt;
  if (int r = walk_layers(w, &pt); r <= 0) {
    return r;
  }
  if (!pt.found) {
    if (!run_state.display_only && !run_state.filter_mode) {
      say("\a\nError: '%s' is not a ciphertext, signature, or key file.\n", path);
      return fail(3);
    }
    pt = plaintext{w.input, w.input_is_scratch, true};
  }
  if (run_state.display_only || std::strcmp(w.literal_name, CONSOLE_FILENAME) == 0) {
    return display(pt.name, pt.is_scratch, w.literal_name);
  }
  if (run_state.output_given && run_state.output_name == "/dev/null") {
    remove_output(pt.name, pt.is_scratch);
    return 0;
  }
  char out_name[NAME_BUF] = {};
  plaintext_name(out_name, sizeof out_name, w.literal_name);
  return save_plaintext(pt, out_name);
}

namespace {

[[noreturn]] void finish_incoming() {
  // A bad signature, or one by a revoked key, is reported as a failure even
  // though its data was written.
  if (run_state.bad_signature_seen || (settings.batchmode && !run_state.good_signature_seen)) {
    exitZAX(1);
  }
  exitZAX(0);
}

// dearmor_block decodes the next armored block of input into a new scratch
// file, ending the run when that fails.
std::string dearmor_block(const std::string &input, long *position, armor_read_options *opt) {
  std::string scratch = new_scratch(TMP_WIPE);
  if (scratch.empty()) {
    run_state.exit_code = 3;
    usage_exit();
  }
  opt->apply_charset = true;
  if (de_armor_file(input.c_str(), scratch.c_str(), position, opt) != 0) {
    say("\n\aError: Transport armor stripping failed for file %s\n",
        shown_file_name(input.c_str()));
    run_state.exit_code = 1;
    usage_exit();
  }
  return scratch;
}

}  // namespace

void incoming_run(const char *working_input, int first_byte, bool armor_removal_only) {
  std::string input = working_input;
  if ((first_byte & 0x80) || !is_armored(input.c_str(), 0)) {
    if (process_incoming_file(input.c_str(), nullptr) < 0) {
      usage_exit();
    }
    finish_incoming();
  }
  long position = 0;
  long previous = 0;
  int count = 0;
  armor_read_options armor_opt;
  std::string scratch = dearmor_block(input, &position, &armor_opt);
  for (;;) {
    if (!settings.keepbinary && !armor_removal_only) {
      const bool had_charset = armor_opt.charset[0] != '\0';
      int charset_retry = had_charset ? 1 : 0;
      if (process_incoming_file(scratch.c_str(), &charset_retry) >= 0) {
        ++count;
      }
      rmtemp(scratch.c_str());
      if (had_charset && charset_retry == 2) {
        std::string again = new_scratch(TMP_WIPE);
        armor_opt.apply_charset = false;
        position = previous;
        if (!again.empty() &&
            de_armor_file(input.c_str(), again.c_str(), &position, &armor_opt) == 0 &&
            process_incoming_file(again.c_str(), nullptr) >= 0) {
          ++count;
        }
        if (!again.empty()) {
          rmtemp(again.c_str());
        }
      }
    } else {
      char name[NAME_BUF] = {};
      if (armor_removal_only && run_state.output_given) {
        if (run_state.output_name == "-") {
          int r = file_to_stdout(scratch.c_str());
          rmtemp(scratch.c_str());
          if (r < 0) {
            run_state.exit_code = 3;
            usage_exit();
          }
          finish_incoming();
        }
        std::snprintf(name, sizeof name, "%s", run_state.output_name.c_str());
      } else {
        std::snprintf(name, sizeof name, "%s", file_tail(input.c_str()));
        force_extension(name, sizeof name, ZAX_EXTENSION);
      }
      const char *saved = savetemp(scratch.c_str(), name);
      if (!saved) {
        run_state.exit_code = 3;
        usage_exit();
      }
      std::string kept = saved;
      if (!settings.quiet) {
        say("Stripped transport armor from '%s', producing '%s'.\n", input.c_str(), kept.c_str());
      }
      if (armor_removal_only) {
        ++count;
      } else if (process_incoming_file(kept.c_str(), nullptr) >= 0) {
        ++count;
      }
    }
    if (!is_armored(input.c_str(), position)) {
      break;
    }
    say("\nLooking for next packet in '%s'...\n", input.c_str());
    previous = position;
    scratch = dearmor_block(input, &position, &armor_opt);
  }
  if (count == 0) {
    usage_exit();
  }
  finish_incoming();
}
