// Incoming-file processing: the armor loop and the layer-by-layer unwrapping
// of one binary input.
#include "driver/incoming.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "armor/armor.h"
#include "driver/dispatch.h"
#include "driver/exit.h"
#include "driver/internal.h"
#include "driver/settings.h"
#include "fileio/fileio.h"
#include "keys/addkey.h"
#include "keys/listing.h"
#include "message/compress.h"
#include "message/conventional.h"
#include "message/literal.h"
#include "packet/packet.h"
#include "ui/pager.h"
#include "ui/translate.h"
#include "ui/tty.h"

int charset_retry_state = 0;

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

// not_available refuses a layer that this build cannot take apart yet.
int not_available(const char *what, int code) {
  say("\n\a%s is not available in this version.\n", what);
  return fail(code);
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

int process_incoming_file(const char *path) {
  std::string input = path;
  bool input_is_scratch = is_scratch_name(path);
  std::string output;
  bool output_is_scratch = false;
  bool have_output = false;
  char literal_name[LITERAL_NAME_SIZE] = {};
  for (bool first = true;; first = false) {
    uint8_t ctb = 0;
    if (read_head(input.c_str(), &ctb, 1) < 0) {
      say("\n\aCan't open ciphertext file '%s'\n", input.c_str());
      return fail(2);
    }
    if (!(ctb & CTB_DESIGNATOR) && first) {
      break;
    }
    int type = ctb_type(ctb);
    bool known = (ctb & CTB_DESIGNATOR) &&
                 (type == CTB_PK_ENCRYPTED || type == CTB_SIGNATURE || type == CTB_COMPRESSED ||
                  type == CTB_CKE || type == CTB_LITERAL10 || type == CTB_LITERAL ||
                  ctb == CTB_PUBLIC_KEY_BYTE || ctb == CTB_SECRET_KEY_BYTE);
    if (!known) {
      if (first) {
        // Packet-like but of no type this system reads: not a message.
        break;
      }
      std::fprintf(msg_stream(), "\a\nERROR: Nested data has unexpected format.  CTB=0x%02X\n",
                   ctb);
      remove_output(input, input_is_scratch);
      return fail(3);
    }
    std::string next = new_scratch(TMP_WIPE | (run_state.display_only ? TMP_TMPDIR : 0));
    if (next.empty()) {
      return fail(3);
    }
    // A failing layer removes what this routine made; the first input
    // belongs to the caller.
    auto give_up = [&](int code) {
      rmtemp(next.c_str());
      if (!first) {
        rmtemp(input.c_str());
      }
      return fail(code);
    };
    bool done = false;
    switch (type) {
      case CTB_PK_ENCRYPTED:
        if (!settings.quiet) {
          say("\nFile is encrypted.  Secret key is required to read it. ");
        }
        not_available("Public-key decryption", 31);
        return give_up(31);
      case CTB_SIGNATURE:
        if (run_state.decrypt_only) {
          rmtemp(next.c_str());
          if (!settings.quiet) {
            say("\nThis file has a signature, which will be left in place.\n");
          }
          output = input;
          output_is_scratch = input_is_scratch;
          have_output = true;
          done = true;
          break;
        }
        if (!settings.quiet && charset_retry_state != 2) {
          say("\nFile has signature.  Public key is required to check signature.\n");
        }
        not_available("Signature checking", 30);
        return give_up(30);
      case CTB_COMPRESSED:
        if (decompress_file(input.c_str(), next.c_str()) < 0) {
          return give_up(33);
        }
        break;
      case CTB_CKE:
        if (!settings.quiet) {
          say("\nFile is conventionally encrypted.  ");
        }
        if (idea_decryptfile(input.c_str(), next.c_str()) < 0) {
          return give_up(32);
        }
        break;
      case CTB_LITERAL10:
      case CTB_LITERAL: {
        char mode = 'b';
        if (strip_literal(input.c_str(), next.c_str(), literal_name, &mode) < 0) {
          return give_up(3);
        }
        done = true;
        break;
      }
      default: {
        // A key file.
        rmtemp(next.c_str());
        if (run_state.decrypt_only) {
          output = input;
          output_is_scratch = input_is_scratch;
          have_output = true;
          done = true;
          break;
        }
        say("\nFile contains key(s).  Contents follow...");
        if (view_keyring(nullptr, input.c_str(), settings.verbose, false) < 0) {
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
        if (add_key_file(input.c_str(), ring.c_str()) < 0) {
          say("\aKeyring add error. ");
          return fail(12);
        }
        return 0;
      }
    }
    if (done && have_output) {
      break;
    }
    // The new layer replaces the previous one.
    rmtemp(input.c_str());
    input = next;
    input_is_scratch = true;
    if (done) {
      output = next;
      output_is_scratch = true;
      have_output = true;
      break;
    }
  }
  if (!have_output) {
    if (!run_state.display_only && !run_state.filter_mode) {
      say("\a\nError: '%s' is not a ciphertext, signature, or key file.\n", path);
      return fail(3);
    }
    output = input;
    output_is_scratch = input_is_scratch;
  }
  if (run_state.display_only || std::strcmp(literal_name, CONSOLE_FILENAME) == 0) {
    return display(output, output_is_scratch, literal_name);
  }
  char out_name[NAME_BUF] = {};
  if (run_state.output_given) {
    if (run_state.output_name == "/dev/null") {
      remove_output(output, output_is_scratch);
      return 0;
    }
    run_state.filter_mode = run_state.output_name == "-";
    std::snprintf(out_name, sizeof out_name, "%s", run_state.output_name.c_str());
  } else {
    std::snprintf(out_name, sizeof out_name, "%s", run_state.input_name.c_str());
    drop_extension(out_name);
    drop_part_extension(out_name);
  }
  if (run_state.preserve_name || !run_state.filter_mode) {
    if (run_state.preserve_name && literal_name[0] != '\0') {
      const char *tail = file_tail(literal_name);
      if (usable_literal_name(tail)) {
        std::snprintf(out_name, sizeof out_name, "%s", tail);
      }
    }
    const char *wanted = out_name;
    if (!settings.quiet) {
      if (!settings.verbose) {
        say("\nPlaintext filename: %s", out_name);
      }
      if (const char *renamed = check_plaintext_kind(output, out_name)) {
        wanted = renamed;
      }
    }
    std::string saved = save_output(output, output_is_scratch, wanted);
    if (saved.empty()) {
      return fail(3);
    }
    if (!settings.quiet) {
      std::fputc('\n', msg_stream());
    }
    return 0;
  }
  int r = file_to_stdout(output.c_str());
  remove_output(output, output_is_scratch);
  return r < 0 ? fail(3) : 0;
}

namespace {

[[noreturn]] void finish_incoming() {
  if (settings.batchmode && !run_state.good_signature_seen) {
    exitZAX(1);
  }
  exitZAX(0);
}

// dearmor_block decodes the next armored block of input into a new scratch
// file, ending the run when that fails.
std::string dearmor_block(const std::string &input, long *position) {
  std::string scratch = new_scratch(TMP_WIPE);
  if (scratch.empty()) {
    run_state.exit_code = 3;
    usage_exit();
  }
  strip_trailing_blanks = false;
  apply_armor_charset = true;
  if (de_armor_file(input.c_str(), scratch.c_str(), position) != 0) {
    say("\n\aError: Transport armor stripping failed for file %s\n", input.c_str());
    run_state.exit_code = 1;
    usage_exit();
  }
  return scratch;
}

}  // namespace

void incoming_run(const char *working_input, int first_byte, bool armor_removal_only) {
  std::string input = working_input;
  strip_trailing_blanks = false;
  if ((first_byte & 0x80) || !is_armored(input.c_str(), 0)) {
    if (process_incoming_file(input.c_str()) < 0) {
      usage_exit();
    }
    finish_incoming();
  }
  long position = 0;
  long previous = 0;
  int count = 0;
  std::string scratch = dearmor_block(input, &position);
  for (;;) {
    if (!settings.keepbinary && !armor_removal_only) {
      bool had_charset = armor_charset[0] != '\0';
      if (had_charset) {
        charset_retry_state = 1;
      }
      if (process_incoming_file(scratch.c_str()) >= 0) {
        ++count;
      }
      rmtemp(scratch.c_str());
      if (had_charset) {
        if (charset_retry_state == 2) {
          std::string again = new_scratch(TMP_WIPE);
          apply_armor_charset = false;
          position = previous;
          if (!again.empty() && de_armor_file(input.c_str(), again.c_str(), &position) == 0 &&
              process_incoming_file(again.c_str()) >= 0) {
            ++count;
          }
          if (!again.empty()) {
            rmtemp(again.c_str());
          }
        }
        charset_retry_state = 0;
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
      } else if (process_incoming_file(kept.c_str()) >= 0) {
        ++count;
      }
    }
    if (!is_armored(input.c_str(), position)) {
      break;
    }
    say("\nLooking for next packet in '%s'...\n", input.c_str());
    previous = position;
    scratch = dearmor_block(input, &position);
  }
  if (count == 0) {
    usage_exit();
  }
  finish_incoming();
}
