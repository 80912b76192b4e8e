/*
 * Shows a help topic and then ends the process with code 5. The topic's file is chosen by language
 * and directory, converted to the external character set through a scratch copy when needed, and
 * paged. If paging fails, the translated built-in text is printed instead, so a missing help file
 * is not an error.
 */
#include "driver/help.h"

#include <cstdio>
#include <cstring>

#include "base/settings.h"
#include "base/translate.h"
#include "driver/config.h"
#include "driver/exit.h"
#include "fileio/fileio.h"
#include "ui/charset.h"
#include "ui/pager.h"

const char USAGE_SUMMARY[] =
    "\nUsage summary:\nTo encrypt a plaintext file with recipent's public key, type:\n"
    "   zax -e textfile her_userid [other userids] (produces textfile.zax)\n"
    "To sign a plaintext file with your secret key:\n"
    "   zax -s textfile [-u your_userid]           (produces textfile.zax)\n"
    "To sign a plaintext file with your secret key, and then encrypt it\n"
    "   with recipent's public key, producing a .zax file:\n"
    "   zax -es textfile her_userid [other userids] [-u your_userid]\n"
    "To encrypt with conventional encryption only:\n   zax -c textfile\n"
    "To decrypt or check a signature for a ciphertext (.zax) file:\n"
    "   zax ciphertextfile [-o plaintextfile]\n"
    "To produce output in ASCII for email, add the -a option to other options.\n"
    "To generate your own unique public/secret key pair:  zax -kg\n"
    "For help on other key management functions, type:   zax -k\n";

const char KEY_USAGE_SUMMARY[] =
    "\nKey management functions:\nTo generate your own unique public/secret key pair:\n"
    "   zax -kg\nTo add a key file's contents to your public or secret key ring:\n"
    "   zax -ka keyfile [keyring]\n"
    "To remove a key or a user ID from your public or secret key ring:\n"
    "   zax -kr userid [keyring]\nTo edit your user ID or pass phrase:\n"
    "   zax -ke your_userid [keyring]\n"
    "To extract (copy) a key from your public or secret key ring:\n"
    "   zax -kx userid keyfile [keyring]\nTo view the contents of your public key ring:\n"
    "   zax -kv[v] [userid] [keyring]\nTo check signatures on your public key ring:\n"
    "   zax -kc [userid] [keyring]\n"
    "To sign someone else's public key on your public key ring:\n"
    "   zax -ks her_userid [-u your_userid] [keyring]\n"
    "To remove selected signatures from a userid on a keyring:\n"
    "   zax -krs userid [keyring]\n";

namespace {

// help_name returns dir + stem + topic with ".hlp" forced.
std::string help_name(const std::string &dir, const std::string &stem, const char *topic) {
  std::string base = dir + stem + topic;
  char buf[512];
  // The array must also hold the terminating NUL, so 511 characters is the longest name that goes
  // through force_extension; a longer one simply gets the suffix appended.
  if (base.size() >= sizeof buf) {
    return base + ".hlp";
  }
  std::memcpy(buf, base.c_str(), base.size() + 1);
  if (force_extension(buf, sizeof buf, ".hlp") < 0) {
    return base + ".hlp";
  }
  return buf;
}

}  // namespace

// Tries the language's file in the user directory, then in the library directory, then the "zax"
// file in the same order. With language "de" and topic "key" the stem is "dekey" first and
// "zaxkey" last. Language "en" goes straight to the "zax" names.
std::string find_help_file(const char *topic) {
  const std::string user = user_directory();
  if (settings.language != "en") {
    for (const std::string &dir : {user, std::string(ZAX_LIB_DIR)}) {
      std::string name = help_name(dir, settings.language, topic);
      if (file_exists(name.c_str())) {
        return name;
      }
    }
  }
  std::string name = help_name(user, "zax", topic);
  if (file_exists(name.c_str())) {
    return name;
  }
  // The last candidate is returned unchecked, so the result may name a file that does not exist;
  // help relies on the pager call failing then.
  return help_name(ZAX_LIB_DIR, "zax", topic);
}

void help(const char *topic, const char *builtin_text) {
  show_banner();
  std::string name = find_help_file(topic);
  std::string copy;
  if (charset_has_to_external()) {
    const char *t = tempfile(TMP_TMPDIR);
    // Without a scratch file the help text is still shown, only unconverted.
    if (t) {
      copy = t;
      copy_options to_external;
      to_external.convert = to_external_char;
      int rc = copy_file(name.c_str(), copy.c_str(), to_external);
      // A failed copy is removed and its name cleared, which makes the pager call below fall back
      // to the original file.
      if (rc < 0) {
        rmtemp(copy.c_str());
        copy.clear();
      }
    }
  }
  if (show_file_paged(copy.empty() ? name.c_str() : copy.c_str()) < 0) {
    std::fputs(translate_msg(builtin_text), msg_stream());
  }
  // The copy has to go before exit_direct, which does not return and skips the scratch clean-up.
  if (!copy.empty()) {
    rmtemp(copy.c_str());
  }
  std::fflush(nullptr);
  exit_direct(5);
}
