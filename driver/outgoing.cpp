// Outgoing message pipeline: literal packet (or signature), compression,
// encryption and armor, each stage reading one scratch file and writing the
// next; then the output is named, written and the input optionally wiped.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "armor/armor.h"
#include "base/settings.h"
#include "base/translate.h"
#include "driver/dispatch.h"
#include "driver/exit.h"
#include "driver/internal.h"
#include "fileio/fileio.h"
#include "message/compress.h"
#include "message/conventional.h"
#include "message/literal.h"
#include "message/pubkey.h"
#include "message/signature.h"
#include "packet/packet.h"
#include "ui/charset.h"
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
// is replaced. Ends the run when the user gives no name. With keep_clear_text
// the input is the clear-signed text, read when the armor is written: a file
// of that name is replaced but not removed first.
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

// outgoing_plan is what one outgoing run does, settled before the first stage.
struct outgoing_plan {
  bool encrypt;       // -e or -c
  bool conventional;  // -c
  bool detached;      // -b
  bool sign;          // -s
  bool to_stdout;     // filter mode or -o -
  bool packets;       // the input already is packets: no literal stage
  bool compress;      // compress before encrypting or writing
  bool more_follows;  // a stage follows the literal one
  char textmode;      // 't' or 'b' for the literal packet
  std::string literal_name;
};

// plan_outgoing settles the plan for the working input: the literal name and
// text mode (a text file that is not pure text is sent as binary), and
// whether to compress. Ends the run for a display-only binary file.
outgoing_plan plan_outgoing(const char *input, int first_byte) {
  outgoing_plan p{};
  p.encrypt = run_state.encrypt_flag || run_state.conventional_flag;
  p.conventional = run_state.conventional_flag;
  p.detached = run_state.detach_flag;
  p.sign = run_state.sign_flag;
  p.to_stdout = run_state.filter_mode || (run_state.output_given && run_state.output_name == "-");
  p.packets = already_packets(first_byte);
  p.textmode = settings.textmode;
  if (run_state.display_only && settings.makerandom == 0) {
    p.literal_name = CONSOLE_FILENAME;
    p.textmode = 't';
  } else {
    p.literal_name = file_tail(run_state.input_name.c_str());
  }
  if (p.textmode == 't' && !is_text_file(input)) {
    say("\nNote: '%s' is not a pure text file.\nFile will be treated as binary data.\n", input);
    p.textmode = 'b';
  }
  if (run_state.display_only && p.textmode == 'b') {
    say("\n\aError: Only text files may be sent as display-only.\n");
    fail_with(1);
  }
  p.compress = settings.compress && !p.detached && !p.packets && settings.makerandom == 0 &&
               !input_is_compressed();
  p.more_follows = settings.armor || p.to_stdout || p.encrypt || p.compress;
  return p;
}

// sign_stage signs current (its canonical copy in text mode) and returns the
// signed stage. A clear-signed run keeps the unconverted input in
// *clear_text for the armor writer. Ends the run with code 20 when signing
// fails.
std::string sign_stage(const outgoing_plan &p, const std::string &current,
                       std::string *clear_text) {
  if (!settings.quiet && !run_state.filter_mode) {
    say("\nA secret key is required to make a signature. ");
  }
  if (!settings.quiet && settings.myname.empty()) {
    say("\nYou specified no user ID to select your secret key,\nso the default user ID and key "
        "will be the most recently\nadded key on your secret keyring.\n");
  }
  std::string to_sign = current;
  if (p.textmode == 't') {
    const bool clear = !p.encrypt && !p.detached && settings.armor && settings.clearsig;
    const char *canon = tempfile(TMP_WIPE | TMP_TMPDIR);
    if (!canon) {
      fail_with(3);
    }
    to_sign = canon;
    copy_options canonical;
    canonical.convert = to_internal_char;
    canonical.strip_blanks = clear;
    if (copy_file_to_canonical(current.c_str(), to_sign.c_str(), canonical) < 0) {
      say("\aSignature error\n");
      fail_with(20);
    }
    if (clear) {
      *clear_text = current;
    } else {
      rmtemp(current.c_str());
    }
  }
  std::string signed_file = stage_output(p.more_follows);
  const int r = signfile(p.packets, p.detached || !clear_text->empty(), settings.myname.c_str(),
                         to_sign.c_str(), signed_file.c_str(), p.textmode, p.literal_name.c_str());
  rmtemp(to_sign.c_str());
  if (r < 0) {
    say("\aSignature error\n");
    fail_with(20);
  }
  return signed_file;
}

// literal_stage wraps current in a literal packet; returns the new stage.
std::string literal_stage(const outgoing_plan &p, const std::string &current) {
  std::string literal = stage_output(p.more_follows);
  if (make_literal(current.c_str(), literal.c_str(), p.textmode, p.literal_name.c_str()) < 0) {
    fail_with(3);
  }
  rmtemp(current.c_str());
  return literal;
}

// ask_recipient asks for the recipient's user ID when none was named (in
// BATCHMODE, where nobody answers, the run ends) and returns it in typed
// (NAME_BUF bytes).
void ask_recipient(char *typed) {
  say("\nA user ID is required to select the recipient's public key. ");
  if (settings.batchmode) {
    usage_exit();
  }
  say("\nEnter the recipient's user ID: ");
  say_flush();
  read_typed_line(typed, NAME_BUF - 1, true);
}

// encrypt_stage encrypts current, conventionally or to the recipients' public
// keys (compressing first when planned).
std::string encrypt_stage(const outgoing_plan &p, const std::string &current, char **recipients) {
  std::string encrypted = stage_output(settings.armor || p.to_stdout);
  int r = 0;
  if (p.conventional) {
    r = idea_encryptfile(current.c_str(), encrypted.c_str(), p.compress);
  } else {
    if (!settings.quiet && !run_state.filter_mode) {
      say("\n\nRecipients' public key(s) will be used to encrypt. ");
    }
    char typed[NAME_BUF] = {};
    char *typed_list[2] = {typed, nullptr};
    if (!recipients || !recipients[0] || !recipients[0][0]) {
      ask_recipient(typed);
      recipients = typed_list;
    }
    r = encryptfile(recipients, current.c_str(), encrypted.c_str(), p.compress);
  }
  rmtemp(current.c_str());
  if (r < 0) {
    say("\aEncryption error\n");
    fail_with(p.conventional ? 22 : 21);
  }
  return encrypted;
}

// compress_stage compresses current without encrypting it.
std::string compress_stage(const outgoing_plan &p, const std::string &current) {
  std::string squished = stage_output(settings.armor || p.to_stdout);
  if (squish_file(current.c_str(), squished.c_str()) < 0) {
    fail_with(3);
  }
  rmtemp(current.c_str());
  return squished;
}

// remove_clear_text removes the kept clear-signed text (a scratch file: the
// user's own input stays).
void remove_clear_text(const std::string &clear_text) {
  if (!clear_text.empty()) {
    rmtemp(clear_text.c_str());
  }
}

// write_result writes the last stage to standard output or the output file
// (armored when asked; a clear-signed message as clear_text followed by the
// signature in current). Returns the output file's name ("" for standard
// output).
std::string write_result(const outgoing_plan &p, const std::string &current,
                         const std::string &clear_text) {
  armor_write_options armor_opt;
  armor_opt.lines = settings.armorlines;
  const char *input_name = run_state.input_name.c_str();
  const char *clear_name = clear_text.empty() ? nullptr : clear_text.c_str();
  if (p.to_stdout) {
    int r = settings.armor ? armor_file(current.c_str(), nullptr, input_name, clear_name, armor_opt)
                           : file_to_stdout(current.c_str());
    rmtemp(current.c_str());
    remove_clear_text(clear_text);
    if (r != 0) {
      fail_with(3);
    }
    return std::string();
  }
  std::string name = name_output(p.sign, p.detached, clear_name != nullptr);
  if (settings.armor) {
    int r = armor_file(current.c_str(), name.c_str(), input_name, clear_name, armor_opt);
    rmtemp(current.c_str());
    remove_clear_text(clear_text);
    if (r != 0) {
      fail_with(3);
    }
    return name;
  }
  const char *saved = savetemp(current.c_str(), name.c_str());
  if (!saved) {
    fail_with(3);
  }
  if (!settings.quiet) {
    if (p.encrypt) {
      say("\nCiphertext file: %s\n", saved);
    } else if (p.sign) {
      say("\nSignature file: %s\n", saved);
    }
  }
  return saved;
}

// wipe_input_if_asked wipes and deletes the input file for -w, unless the
// output replaced it (the name then holds the result: wiping it would destroy
// both).
void wipe_input_if_asked(const std::string &written) {
  if (run_state.wipe_flag && !run_state.filter_mode &&
      !same_file(run_state.input_name.c_str(), written)) {
    const char *input = run_state.input_name.c_str();
    if (wipe_file(input) == 0 && std::remove(input) == 0) {
      say("\nFile %s wiped and deleted. ", input);
      std::fputc('\n', msg_stream());
    }
  }
}

}  // namespace

void outgoing_run(const char *working_input, int first_byte, char **recipients) {
  const outgoing_plan plan = plan_outgoing(working_input, first_byte);
  std::string current = working_input;
  std::string clear_text;  // the text of a clear-signed message, kept for the armor writer
  if (plan.sign) {
    current = sign_stage(plan, current, &clear_text);
  } else if (!plan.packets) {
    current = literal_stage(plan, current);
  }
  if (plan.encrypt) {
    current = encrypt_stage(plan, current, recipients);
  } else if (plan.compress && !plan.detached && clear_text.empty()) {
    current = compress_stage(plan, current);
  }
  wipe_input_if_asked(write_result(plan, current, clear_text));
  exitZAX(0);
}
