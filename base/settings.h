// Process-wide settings and run state.
//
// `settings` holds every configuration keyword (defaults, then the
// configuration files, then +keyword=value arguments). `run_state` holds the
// flags of the current run. Both are written only by the program entry and
// the operations it dispatches (driver/), during start-up and option
// scanning, and read everywhere else; lower layers take what they must vary
// per call as arguments. Tests call settings_reset() and run_state_reset() in
// SetUp().
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// ZAX_VERSION is the version string shown in the banner and the armor headers.
constexpr const char ZAX_VERSION[] = "1.0";

struct zax_settings {
  bool armor = false;            // ARMOR
  bool compress = true;          // COMPRESS
  bool showpass = false;         // SHOWPASS
  bool keepbinary = false;       // KEEPBINARY
  std::string language = "en";   // LANGUAGE (first 15 characters kept)
  std::string myname;            // MYNAME (also sets myetsid when that is empty)
  char textmode = 'b';           // TEXTMODE: 't' for text, 'b' for binary
  std::string tmp;               // TMP (applied through set_tmp_dir)
  int32_t tzfix = 0;             // TZFIX, stored in seconds (hours * 3600)
  int32_t verbose_level = 1;     // VERBOSE as given
  bool quiet = false;            // VERBOSE <= 0
  bool verbose = false;          // VERBOSE >= 2, or -l
  std::string bakring;           // BAKRING
  int32_t armorlines = 720;      // ARMORLINES
  int32_t completes_needed = 1;  // COMPLETES_NEEDED, clamped to 1..4
  int32_t marginals_needed = 2;  // MARGINALS_NEEDED, at least 1
  std::string pager;             // PAGER
  int32_t max_cert_depth = 4;    // CERT_DEPTH, clamped to 0..8
  std::string charset;           // CHARSET (at most 15 characters)
  bool clearsig = true;          // CLEARSIG
  bool encrypttoself = false;    // ENCRYPTTOSELF
  bool interactive = false;      // INTERACTIVE
  std::string pubring;           // PUBRING
  std::string secring;           // SECRING
  std::string randseed;          // RANDSEED
  std::string comment;           // COMMENT
  bool autosign = true;          // AUTOSIGN
  bool legal_kludge = true;      // LEGAL_KLUDGE (OFF sets version_byte to 2)
  std::string myetsid;           // MYETSID
  bool unknown_certs = false;    // UNKNOWN_CERTS
  bool batchmode = false;        // BATCHMODE (command line only)
  bool force = false;            // FORCE (command line only)
  int32_t makerandom = 0;        // MAKERANDOM (command line only)
};

struct zax_run_state {
  FILE *message_stream = nullptr;  // where user messages go (stderr until options are scanned)
  int exit_code = 0;               // code recorded by a failing operation for usage_exit
  bool filter_mode = false;        // -f, or implied by a pipe on standard input
  bool display_only = false;       // -m
  bool preserve_name = false;      // -p (or implied), cleared by -o
  bool myname_given = false;       // -u was given
  bool good_signature_seen = false;
  bool bad_signature_seen = false;  // a signature was bad or made by a revoked key
  bool banner_shown = false;
  bool armor_requested = false;  // -a on the command line
  bool sign_flag = false;        // -s
  bool encrypt_flag = false;     // -e (public-key encryption)
  bool conventional_flag =
      false;                  // -c (implies encryption: test encrypt_flag || conventional_flag)
  bool detach_flag = false;   // -b
  bool decrypt_only = false;  // -d
  bool wipe_flag = false;     // -w
  bool keymgmt_flag = false;  // -k
  bool output_given = false;  // -o
  std::string output_name;    // -o argument ("-" for standard output)
  std::string input_name;     // the working input's name as given by the user
  std::string second_name;    // incoming: the file named after the input (a detached
                              // signature's text), or ""
  char keymgmt_op = 0;        // letter after -k (folded; 'V' for -kvv), 0 when none
};

extern zax_settings settings;
extern zax_run_state run_state;

// settings_reset restores every setting to its built-in default.
void settings_reset();
// run_state_reset restores the run state to its start values (message stream stderr).
void run_state_reset();

// msg_stream returns the current message stream (stderr when none is set yet).
inline FILE *msg_stream() {
  return run_state.message_stream ? run_state.message_stream : stderr;
}
