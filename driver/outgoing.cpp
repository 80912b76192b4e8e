// Outgoing message pipeline: literal packet (or signature), compression,
// encryption and armor, each stage reading one scratch file and writing the
// next; then the output is named, written and the input optionally wiped.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "armor/armor.h"
#include "driver/dispatch.h"
#include "driver/exit.h"
#include "driver/internal.h"
#include "driver/settings.h"
#include "fileio/fileio.h"
#include "message/compress.h"
#include "message/conventional.h"
#include "message/literal.h"
#include "message/signature.h"
#include "message/pubkey.h"
#include "packet/packet.h"
#include "ui/translate.h"
#include "ui/tty.h"

namespace {

[[noreturn]] void fail_with(int code) {
  run_state.exit_code = code;
  usage_exit();
}

// stage_output creates the scratch file for the next stage (always wiped on
// removal, in the scratch directory when another stage or the armor follows).
std::string stage_output(bool more_follows) {
  const char *name = tempfile(TMP_WIPE | (more_follows ? TMP_TMPDIR : 0));
  if (!name) {
    fail_with(3);
  }
  return name;
}

// already_packets decides whether the input already is a packet sequence.
bool already_packets(int first_byte) {
  bool legal = is_legal_ctb(uint8_t(first_byte));
  if (!run_state.filter_mode && !settings.batchmode && legal) {
    say("\n\aInput file '%s' looks like it may have been created by ZAX. ",
        run_state.input_name.c_str());
    say("\nIs it safe to assume that it was created by ZAX (y/N)? ");
    return ask_yes_no('n');
  }
  return settings.force && settings.makerandom == 0 && legal;
}

// input_is_compressed tests the first bytes of the user's input file.
bool input_is_compressed() {
  if (run_state.filter_mode) {
    return false;
  }
  uint8_t head[8];
  if (read_head(run_state.input_name.c_str(), head, sizeof head) < 0) {
    return false;
  }
  return compressed_format(head, sizeof head) >= 0;
}

// name_output settles the output file name, asking before an existing file
// is replaced. Ends the run when the user gives no name.
std::string name_output(bool sign, bool detached, bool keep_clear_text) {
  char name[NAME_BUF] = {};
  if (run_state.output_given) {
    std::snprintf(name, sizeof name, "%s", run_state.output_name.c_str());
  } else {
    std::snprintf(name, sizeof name, "%s", run_state.input_name.c_str());
    drop_extension(name);
  }
  const char *extension =
      settings.armor ? ASC_EXTENSION : (sign && detached ? SIG_EXTENSION : ZAX_EXTENSION);
  for (;;) {
    if (!run_state.output_given && no_zax_extension(name)) {
      force_extension(name, sizeof name, extension);
    }
    if (!file_exists(name)) {
      return name;
    }
    // The clear-signed text may be the very file named: it is read when the
    // armor is written, so it is not removed here.
    const char *answer = confirm_overwrite(name, true, !keep_clear_text);
    if (!answer) {
      usage_exit();
    }
    if (keep_clear_text && std::strcmp(answer, name) == 0) {
      return name;
    }
    // The answer may be name itself: copy it out before writing name.
    std::string settled = answer;
    std::snprintf(name, sizeof name, "%s", settled.c_str());
  }
}

// same_file is true when both names lead to one existing file.
bool same_file(const char *a, const std::string &b) {
  struct stat sa, sb;
  if (b.empty() || stat(a, &sa) != 0 || stat(b.c_str(), &sb) != 0) {
    return false;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// clear_name is the clear text path for the armor writer, or null.
const char *clear_name(const std::string &clear_text) {
  return clear_text.empty() ? nullptr : clear_text.c_str();
}

// remove_clear_text removes the kept clear-signed text when it is a scratch
// file (the user's own input stays).
void remove_clear_text(const std::string &clear_text) {
  if (!clear_text.empty()) {
    rmtemp(clear_text.c_str());
  }
}

// sign_stage signs the working input (its canonical copy in text mode) and
// returns the signed scratch file. A clear-signed run keeps the unconverted
// input in *clear_text for the armor writer. Ends the run with code 20 when
// signing fails.
std::string sign_stage(const std::string &input, bool packets, bool detached, bool encrypt,
                       bool more_follows, const std::string &literal_name,
                       std::string *clear_text) {
  if (!settings.quiet && !run_state.filter_mode) {
    say("\nA secret key is required to make a signature. ");
  }
  if (!settings.quiet && settings.myname.empty()) {
    say("\nYou specified no user ID to select your secret key,\nso the default user ID and key "
        "will be the most recently\nadded key on your secret keyring.\n");
  }
  std::string to_sign = input;
  if (settings.textmode == 't') {
    const bool clear = !encrypt && !detached && settings.armor && settings.clearsig;
    const char *canon = tempfile(TMP_WIPE | TMP_TMPDIR);
    if (!canon) {
      fail_with(3);
    }
    to_sign = canon;
    strip_trailing_blanks = clear;
    const int r = copy_file_to_canonical(input.c_str(), to_sign.c_str());
    strip_trailing_blanks = false;
    if (r < 0) {
      say("\aSignature error\n");
      fail_with(20);
    }
    if (clear) {
      *clear_text = input;
    } else {
      rmtemp(input.c_str());
    }
  }
  std::string signed_file = stage_output(more_follows);
  const int r =
      signfile(packets, detached || !clear_text->empty(), settings.myname.c_str(), to_sign.c_str(),
               signed_file.c_str(), settings.textmode, literal_name.c_str());
  rmtemp(to_sign.c_str());
  if (r < 0) {
    say("\aSignature error\n");
    fail_with(20);
  }
  return signed_file;
}

}  // namespace

void outgoing_run(const char *working_input, int first_byte, char **recipients) {
  const bool encrypt = run_state.encrypt_flag || run_state.conventional_flag;
  const bool conventional = run_state.conventional_flag;
  const bool detached = run_state.detach_flag;
  const bool sign = run_state.sign_flag;
  const bool to_stdout =
      run_state.filter_mode || (run_state.output_given && run_state.output_name == "-");
  std::string current = working_input;

  const bool packets = already_packets(first_byte);

  std::string literal_name;
  if (run_state.display_only && settings.makerandom == 0) {
    literal_name = CONSOLE_FILENAME;
    settings.textmode = 't';
  } else {
    literal_name = file_tail(run_state.input_name.c_str());
  }
  if (settings.textmode == 't' && !is_text_file(current.c_str())) {
    say("\nNote: '%s' is not a pure text file.\nFile will be treated as binary data.\n",
        current.c_str());
    settings.textmode = 'b';
  }
  if (run_state.display_only && settings.textmode == 'b') {
    say("\n\aError: Only text files may be sent as display-only.\n");
    fail_with(1);
  }
  const bool compress = settings.compress && !detached && !packets && settings.makerandom == 0 &&
                        !input_is_compressed();
  const bool more_follows = settings.armor || to_stdout || encrypt || compress;

  std::string clear_text;  // the text of a clear-signed message, kept for the armor writer
  if (sign) {
    current =
        sign_stage(current, packets, detached, encrypt, more_follows, literal_name, &clear_text);
  } else if (!packets) {
    std::string literal = stage_output(more_follows);
    if (make_literal(current.c_str(), literal.c_str(), settings.textmode, literal_name.c_str()) <
        0) {
      fail_with(3);
    }
    rmtemp(current.c_str());
    current = literal;
  }

  if (encrypt) {
    std::string encrypted = stage_output(settings.armor || to_stdout);
    int r = 0;
    if (conventional) {
      r = idea_encryptfile(current.c_str(), encrypted.c_str(), compress);
    } else {
      if (!settings.quiet && !run_state.filter_mode) {
        say("\n\nRecipients' public key(s) will be used to encrypt. ");
      }
      char typed[NAME_BUF] = {};
      char *typed_list[2] = {typed, nullptr};
      if (!recipients || !recipients[0] || !recipients[0][0]) {
        say("\nA user ID is required to select the recipient's public key. ");
        if (settings.batchmode) {
          usage_exit();
        }
        say("\nEnter the recipient's user ID: ");
        std::fflush(msg_stream());
        read_typed_line(typed, NAME_BUF - 1, true);
        recipients = typed_list;
      }
      r = encryptfile(recipients, current.c_str(), encrypted.c_str(), compress);
    }
    rmtemp(current.c_str());
    if (r < 0) {
      say("\aEncryption error\n");
      fail_with(conventional ? 22 : 21);
    }
    current = encrypted;
  } else if (compress && !detached && clear_text.empty()) {
    std::string squished = stage_output(settings.armor || to_stdout);
    if (squish_file(current.c_str(), squished.c_str()) < 0) {
      fail_with(3);
    }
    rmtemp(current.c_str());
    current = squished;
  }

  std::string written;  // the output file, when one was written
  if (to_stdout) {
    int r = settings.armor ? armor_file(current.c_str(), nullptr, run_state.input_name.c_str(),
                                        clear_name(clear_text), false)
                           : file_to_stdout(current.c_str());
    rmtemp(current.c_str());
    remove_clear_text(clear_text);
    if (r != 0) {
      fail_with(3);
    }
  } else {
    std::string name = name_output(sign, detached, !clear_text.empty());
    written = name;
    if (settings.armor) {
      int r = armor_file(current.c_str(), name.c_str(), run_state.input_name.c_str(),
                         clear_name(clear_text), false);
      rmtemp(current.c_str());
      remove_clear_text(clear_text);
      if (r != 0) {
        fail_with(3);
      }
    } else {
      const char *saved = savetemp(current.c_str(), name.c_str());
      if (!saved) {
        fail_with(3);
      }
      written = saved;
      if (!settings.quiet) {
        if (encrypt) {
          say("\nCiphertext file: %s\n", saved);
        } else if (sign) {
          say("\nSignature file: %s\n", saved);
        }
      }
    }
  }

  // When the user let the output replace the input file, the name now holds
  // the result: wiping it would destroy both.
  if (run_state.wipe_flag && !run_state.filter_mode &&
      !same_file(run_state.input_name.c_str(), written)) {
    const char *input = run_state.input_name.c_str();
    if (wipe_file(input) == 0 && std::remove(input) == 0) {
      say("\nFile %s wiped and deleted. ", input);
      std::fputc('\n', msg_stream());
    }
  }
  exitZAX(0);
}
