// Key-management commands (-k): turns the arguments into keyring names, user
// IDs and flags, runs the key operation, reports a failure with its exit code
// and ends the process.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "base/translate.h"
#include "driver/dispatch.h"
#include "driver/exit.h"
#include "driver/keyfile.h"
#include "fileio/fileio.h"
#include "keys/keycheck.h"
#include "keys/keyedit.h"
#include "keys/keygen.h"
#include "keys/keys.h"
#include "message/certify.h"
#include "ui/tty.h"

namespace {

// Functions here that fill a name take a bare char pointer and assume NAME_BUF bytes behind it, so
// a buffer passed to them must be declared with this size.
constexpr size_t NAME_BUF = 256;  // keyring, key file and user-ID buffers

// Sets the exit code before usage_exit, which takes no argument and does not return; the callers
// rely on that and have no return after the call.
[[noreturn]] void invalid_arguments() {
  std::fputs(translate_msg("\nInvalid arguments.\n"), msg_stream());
  run_state.exit_code = 5;
  usage_exit();
}

// Prints a translated failure message and ends with code.
[[noreturn]] void fail(const char *msg, int code) {
  std::fputs(translate_msg(msg), msg_stream());
  run_state.exit_code = code;
  usage_exit();
}

// Copies at most 255 characters of src into a 256-byte buffer.
void copy_name(char *dst, const char *src) {
  // snprintf ends the copy with a null byte even when it cuts src short. It cannot see the size of
  // dst, and src must not overlap it.
  std::snprintf(dst, NAME_BUF, "%s", src);
}

// Adds ".zax" when the name has none of the program's extensions.
void add_extension(char *name) {
  default_extension(name, NAME_BUF, ZAX_EXTENSION);
}

// An existing file is taken under the exact name given; only otherwise is the extension tried. For
// example, "ring" stays "ring" when such a file exists and becomes "ring.zax" when it does not.
void add_extension_if_missing(char *name) {
  if (!file_exists(name)) {
    add_extension(name);
  }
}

bool ends_in_zax(const char *name) {
  return has_suffix(name, ZAX_EXTENSION);
}

// Reads a typed user ID after the prompt (echoed, 255 characters).
void ask_user_id(char *userid, const char *prompt) {
  std::fputs(translate_msg(prompt), msg_stream());
  std::fflush(msg_stream());
  read_typed_line(userid, int(NAME_BUF - 1), true);
}

// Requires a user ID argument: when absent prints why, then ends in BATCHMODE
// (when batch_ends) or asks for one.
void require_user_id(char *userid, int nargs, char **args, const char *why, const char *prompt,
                     bool batch_ends) {
  if (nargs >= 1) {
    copy_name(userid, args[0]);
    return;
  }
  std::fputs(translate_msg(why), msg_stream());
  // The reason is printed before this test, so a batch run still shows why it ended. With
  // batch_ends false the caller must itself have ruled out batch mode, or the run would stop at a
  // prompt.
  if (batch_ends && settings.batchmode) {
    usage_exit();
  }
  ask_user_id(userid, prompt);
}

// "*" stands for all keys.
void star_means_all(char *userid) {
  // Only a lone "*" is special; a longer text such as "a*" is passed on unchanged. The empty
  // string is what the key operations get for all keys.
  if (std::strcmp(userid, "*") == 0) {
    userid[0] = '\0';
  }
}

// -kv, -kvv, -kc: [user ID [keyring]].
void view_or_check_arguments(int nargs, char **args, char *userid, char *keyring) {
  userid[0] = '\0';
  copy_name(keyring, settings.pubring.c_str());
  // A single argument is ambiguous, so its ending decides: "friends.zax" is a keyring to list in
  // full, while "friends" is a user ID looked up in the default public ring. With two arguments
  // the order alone counts, and the first is the user ID whatever its ending.
  if (nargs == 1 && ends_in_zax(args[0])) {
    copy_name(keyring, args[0]);
  } else if (nargs >= 1) {
    copy_name(userid, args[0]);
    if (nargs >= 2) {
      copy_name(keyring, args[1]);
    }
  }
  star_means_all(userid);
}

// Trust maintenance after a certification changed: a keyring without trust
// packets is only warned about.
[[noreturn]] void maintenance_after_signing(const char *keyring) {
  const int m = maint_update(keyring, nullptr, 0);
  // Tested before the general failure below, so that a ring without trust packets ends the run
  // with 0 instead of 18: the certification itself has already succeeded by now.
  if (m == KR_NO_TRUST) {
    std::fprintf(msg_stream(), "Warning: '%s' is not a public keyring\n", keyring);
    exitZAX(0);
  }
  if (m < 0) {
    std::fputs(translate_msg("\aMaintenance pass error. "), msg_stream());
    fail("\aKey signature error. ", 18);
  }
  exitZAX(0);
}

// The capital sub_op 'V' is the verbose form of the listing, passed to view_keyring as a flag. A
// result that is not negative becomes the exit code.
[[noreturn]] void key_view(char sub_op, int nargs, char **args) {
  char userid[NAME_BUF], keyring[NAME_BUF];
  view_or_check_arguments(nargs, args, userid, keyring);
  add_extension_if_missing(keyring);
  int r = view_keyring(userid, keyring, sub_op == 'V', run_state.conventional_flag);
  if (r < 0) {
    fail("\aKeyring view error. ", 15);
  }
  exitZAX(r);
}

[[noreturn]] void key_check(int nargs, char **args) {
  char userid[NAME_BUF], keyring[NAME_BUF];
  view_or_check_arguments(nargs, args, userid, keyring);
  // A check that passes for a selected user ID ends the run here. A check of all keys, or one that
  // failed, goes on to the trust pass over the whole ring below.
  if (dokeycheck(userid, keyring, KEYCHECK_COMMAND) < 0) {
    std::fputs(translate_msg("\aKeyring check error.\n"), msg_stream());
    run_state.exit_code = 17;
  } else if (userid[0] != '\0') {
    exitZAX(0);
  }
  int r = verify_ring_trust(keyring, 0);
  if (r == KR_NO_TRUST) {
    exitZAX(0);
  }
  if (r < 0) {
    fail("\aMaintenance pass error. ", 17);
  }
  exitZAX(r);
}

[[noreturn]] void key_maintenance(int nargs, char **args) {
  char keyring[NAME_BUF];
  copy_name(keyring, nargs >= 1 ? args[0] : settings.pubring.c_str());
  add_extension_if_missing(keyring);
  // The value 2 is passed on every run, and conventional_flag adds 1 to it, giving 3.
  int r = verify_ring_trust(keyring, 2 | (run_state.conventional_flag ? 1 : 0));
  if (r == KR_NO_TRUST) {
    std::fprintf(msg_stream(), translate_msg("File '%s' is not a public keyring\n"), keyring);
  }
  if (r < 0) {
    fail("\aMaintenance pass error. ", 17);
  }
  exitZAX(r);
}

// The key comes from a named file or, in filter mode, from standard input by way of a scratch
// file. Either way keyfile names a real file afterwards, and the rest of the method treats both
// cases alike.
[[noreturn]] void key_add(int nargs, char **args) {
  if (!run_state.filter_mode && nargs < 1) {
    invalid_arguments();
  }
  char keyfile[NAME_BUF];
  const char *scratch = nullptr;
  if (run_state.filter_mode) {
    scratch = tempfile(TMP_WIPE | TMP_TMPDIR);
    if (!scratch || stdin_to_file(scratch) != 0) {
      fail("\aKeyring add error. ", 12);
    }
    copy_name(keyfile, scratch);
  } else {
    copy_name(keyfile, args[0]);
    // Dropping the key file leaves the optional keyring at args[0], the place it already has in
    // filter mode, where no key file is named.
    args++;
    nargs--;
    add_extension_if_missing(keyfile);
    if (!file_exists(keyfile)) {
      std::fprintf(msg_stream(), translate_msg("\n\aKey file '%s' does not exist.\n"), keyfile);
      run_state.exit_code = 11;
      usage_exit();
    }
  }
  char keyring[NAME_BUF];
  if (nargs >= 1) {
    copy_name(keyring, args[0]);
    add_extension(keyring);
  } else {
    // Without a keyring argument the first byte of the key file picks the ring:
    // CTB_SECRET_KEY_BYTE selects the secret ring and any other value the public one.
    uint8_t first = 0;
    read_head(keyfile, &first, 1);
    copy_name(keyring,
              first == CTB_SECRET_KEY_BYTE ? settings.secring.c_str() : settings.pubring.c_str());
  }
  const int r = add_key_file(keyfile, keyring);
  // The scratch file goes before the result is looked at, because neither fail nor exitZAX returns
  // to this point.
  if (scratch) {
    rmtemp(scratch);
  }
  if (r < 0) {
    fail("\aKeyring add error. ", 12);
  }
  exitZAX(0);
}

[[noreturn]] void key_extract(int nargs, char **args) {
  char userid[NAME_BUF], keyfile[NAME_BUF] = "", keyring[NAME_BUF];
  require_user_id(userid, nargs, args,
                  "\nA user ID is required to select the key you want to extract. ",
                  "\nEnter the key's user ID: ", true);
  // next is the index of the keyring argument. With "alice out ring" it becomes 2 and args[2] is
  // the ring; in filter mode no output file is named, so it stays 1 and "alice ring" is enough.
  // With "alice" alone, keyfile stays empty and the default public ring is used.
  int next = 1;
  if (!run_state.filter_mode && nargs >= 2) {
    copy_name(keyfile, args[1]);
    next = 2;
  }
  copy_name(keyring, nargs > next ? args[next] : settings.pubring.c_str());
  add_extension(keyring);
  const char *scratch = nullptr;
  if (run_state.filter_mode) {
    scratch = tempfile(TMP_WIPE | TMP_TMPDIR);
    if (!scratch) {
      fail("\aKeyring extract error. ", 13);
    }
    copy_name(keyfile, scratch);
  }
  star_means_all(userid);
  // Armor is applied by extract_key through the callback only when the key goes to a file. In
  // filter mode the callback is null and the scratch file receives the binary key, which is
  // armored further down on its way out.
  const int r = extract_key(userid, keyfile, keyring,
                            settings.armor && !run_state.filter_mode ? armor_key_file : nullptr);
  if (r < 0) {
    if (scratch) {
      rmtemp(scratch);
    }
    fail("\aKeyring extract error. ", 13);
  }
  // The result 1 counts as success, but nothing is passed on from the scratch file.
  if (r == 1) {
    if (scratch) {
      rmtemp(scratch);
    }
    exitZAX(0);
  }
  if (scratch) {
    const int w =
        settings.armor ? armor_key_file(scratch, nullptr, nullptr, false) : file_to_stdout(scratch);
    rmtemp(scratch);
    if (w != 0) {
      run_state.exit_code = 3;
      usage_exit();
    }
  }
  exitZAX(0);
}

[[noreturn]] void key_remove(int nargs, char **args) {
  char userid[NAME_BUF], keyring[NAME_BUF];
  // The sign flag turns the command from removing a key into removing certifying signatures; it
  // changes the prompt, the operation called and the failure code (19 instead of 16).
  const bool signatures = run_state.sign_flag;
  require_user_id(userid, nargs, args,
                  signatures ? "\nA user ID is required to select the public key you want to\n"
                               "remove certifying signatures from. "
                             : "\nA user ID is required to select the key you want to remove. ",
                  "\nEnter the key's user ID: ", true);
  copy_name(keyring, nargs >= 2 ? args[1] : settings.pubring.c_str());
  add_extension_if_missing(keyring);
  if (signatures) {
    if (remove_signatures(userid, keyring) < 0) {
      fail("\aKey signature remove error. ", 19);
    }
  } else if (remove_key(userid, keyring, nargs < 2) < 0) {
    fail("\aKeyring remove error. ", 16);
  }
  exitZAX(0);
}

[[noreturn]] void key_edit(int nargs, char **args) {
  char userid[NAME_BUF], keyring[NAME_BUF];
  copy_name(keyring, nargs >= 2 ? args[1] : settings.pubring.c_str());
  // No batch-mode exit is asked for, because keymgmt_run refuses this command in batch mode before
  // it gets here.
  require_user_id(userid, nargs, args,
                  "\nA user ID is required to select the key you want to edit. ",
                  "\nEnter the key's user ID: ", false);
  std::string edited;
  int r = edit_key(userid, keyring, add_certification, &edited);
  // edit_key reports through edited which ring needs a trust pass; an empty name skips it. A ring
  // without trust packets is accepted, while any other maintenance error turns the edit into a
  // failure with code 14.
  if (r >= 0 && !edited.empty()) {
    const int m = maint_update(edited.c_str(), nullptr, 0);
    if (m < 0 && m != KR_NO_TRUST) {
      std::fputs(translate_msg("\aMaintenance pass error. "), msg_stream());
      r = -1;
    }
  }
  if (r < 0) {
    fail("\aKeyring edit error. ", 14);
  }
  exitZAX(0);
}

[[noreturn]] void key_sign(int nargs, char **args) {
  char userid[NAME_BUF], keyring[NAME_BUF];
  require_user_id(userid, nargs, args,
                  "\nA user ID is required to select the public key you want to sign. ",
                  "\nEnter the public key's user ID: ", true);
  copy_name(keyring, nargs >= 2 ? args[1] : settings.pubring.c_str());
  // Only a notice: the empty name is still passed to certify_key below as the choice of signing
  // key.
  if (settings.myname.empty()) {
    std::fputs(translate_msg("\nA secret key is required to make a signature. "), msg_stream());
    std::fputs(translate_msg("\nYou specified no user ID to select your secret key,\nso the "
                             "default user ID and key will be the most recently\nadded key on "
                             "your secret keyring.\n"),
               msg_stream());
  }
  if (certify_key(userid, settings.myname.c_str(), keyring) < 0) {
    fail("\aKey signature error. ", 18);
  }
  maintenance_after_signing(keyring);
}

[[noreturn]] void key_disable(int nargs, char **args) {
  char userid[NAME_BUF], keyring[NAME_BUF];
  require_user_id(userid, nargs, args,
                  "\nA user ID is required to select the key you want to revoke or disable. ",
                  "\nEnter user ID: ", true);
  copy_name(keyring, nargs >= 2 ? args[1] : settings.pubring.c_str());
  // Both branches report a failure with the same message and code 18, and both need the trust pass
  // that follows.
  const int r = run_state.sign_flag
                    ? revoke_certification(userid, settings.myname.c_str(), keyring)
                    : disable_or_revoke_key(userid, keyring, make_compromise_certificate);
  if (r < 0) {
    fail("\aKey signature error. ", 18);
  }
  maintenance_after_signing(keyring);
}

[[noreturn]] void key_generate(int nargs, char **args) {
  // Each text keeps at most five characters, so "123456" would arrive as "12345".
  char size_text[6] = "", exponent_text[6] = "";
  if (nargs >= 1) {
    std::snprintf(size_text, sizeof size_text, "%s", args[0]);
  }
  if (nargs >= 2) {
    std::snprintf(exponent_text, sizeof exponent_text, "%s", args[1]);
  }
  // The defaults depend on how many arguments came: with fewer than three all four numbers stay 1,
  // but once the third is given the missing last two become -1. A third argument of 3 alone gives
  // 3, 1, -1, -1. Text that is not a number counts as 0.
  int numbers[4] = {1, 1, 1, 1};
  if (nargs >= 3) {
    numbers[0] = std::atoi(args[2]);
    numbers[1] = nargs >= 4 ? std::atoi(args[3]) : 1;
    numbers[2] = nargs >= 5 ? std::atoi(args[4]) : -1;
    numbers[3] = nargs >= 6 ? std::atoi(args[5]) : -1;
  }
  // A name is handed over only when myname_given is set as well; a null userid stands for none
  // given.
  const char *userid =
      run_state.myname_given && !settings.myname.empty() ? settings.myname.c_str() : nullptr;
  if (dokeygen(size_text, exponent_text, userid, add_certification, numbers) < 0) {
    fail("\aKeygen error. ", 10);
  }
  exitZAX(0);
}

}  // namespace

void keymgmt_run(char sub_op, char **args, int nargs) {
  // Editing and generating keys need someone to answer prompts, so both are refused before any
  // work starts.
  if ((sub_op == 'e' || sub_op == 'g') && (run_state.filter_mode || settings.batchmode)) {
    invalid_arguments();
  }
  // In filter mode standard output carries the key data, so messages must stay off it; otherwise
  // they can go there.
  if (!run_state.filter_mode) {
    run_state.message_stream = stdout;
  }
  // The cases need no break, since each function called here is declared noreturn. A new command
  // must end the process too, or control would run on into the next case.
  switch (sub_op) {
    case 'v':
    case 'V':
      key_view(sub_op, nargs, args);
    case 'c':
      key_check(nargs, args);
    case 'm':
      key_maintenance(nargs, args);
    case 'a':
      key_add(nargs, args);
    case 'x':
      key_extract(nargs, args);
    case 'r':
      key_remove(nargs, args);
    case 'e':
      key_edit(nargs, args);
    case 's':
      key_sign(nargs, args);
    case 'd':
      key_disable(nargs, args);
    case 'g':
      key_generate(nargs, args);
    default:
      invalid_arguments();
  }
}
