// Program entry: start-up, option scanning and the choice of the operation.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/translate.h"
#include "crypto/passphrase.h"
#include "crypto/random.h"
#include "crypto/wipe.h"
#include "driver/config.h"
#include "driver/dispatch.h"
#include "driver/driver.h"
#include "driver/exit.h"
#include "driver/help.h"
#include "driver/hooks.h"
#include "driver/options.h"
#include "fileio/fileio.h"
#include "ui/charset.h"

namespace {

constexpr size_t MYNAME_MAX = 255;      // characters kept of a -u user ID
constexpr size_t INPUT_NAME_MAX = 251;  // longest accepted input file name
constexpr size_t PASSFD_MAX = 255;      // bytes kept of the ZAXPASSFD line

// The sub-operation letters of -k ('V' is -kvv).
constexpr const char KEY_OPERATIONS[] = "vVcmaxresdg";

[[noreturn]] void invalid_arguments() {
  show_banner();
  std::fputs(translate_msg("\nInvalid arguments.\n"), msg_stream());
  run_state.exit_code = 5;
  usage_exit();
}

// read_passfd reads one line from descriptor fd, one byte at a time, up to a
// newline, end of file or a read error. The first 255 bytes are kept in buf;
// the rest of an over-long line is read and discarded, so the descriptor is
// left just after the line either way. Returns the number of bytes kept.
size_t read_passfd(int fd, uint8_t *buf) {
  size_t n = 0;
  char ch = 0;
  for (;;) {
    ssize_t r = read(fd, &ch, 1);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r <= 0 || ch == '\n') {
      break;
    }
    if (n < PASSFD_MAX) {
      buf[n++] = static_cast<uint8_t>(ch);
    }
  }
  secure_wipe(&ch, sizeof ch);
  return n;
}

// collect_passphrases hashes ZAXPASS into known_passphrases, then every -z
// argument and the ZAXPASSFD line into pending_passphrases. The text of each
// -z pass phrase is blanked in argv and ZAXPASS is wiped from the environment.
void collect_passphrases(int argc, char **argv) {
  uint8_t key[PASSPHRASE_KEYSIZE];
  wipe_guard<uint8_t[PASSPHRASE_KEYSIZE]> key_guard(key);

  if (char *zp = std::getenv("ZAXPASS")) {
    size_t n = std::strlen(zp);
    hash_passphrase(zp, n, key);
    add_known_passphrase(key);
    secure_wipe(zp, n);
    unsetenv("ZAXPASS");
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-z", 2) != 0) {
      continue;
    }
    char *p = argv[i] + 2;
    if (*p == '\0') {
      if (i + 1 >= argc) {
        break;
      }
      p = argv[++i];
    }
    size_t n = std::strlen(p);
    hash_passphrase(p, n, key);
    add_pending_passphrase(key);
    std::memset(p, ' ', n);
  }
  const char *fdv = std::getenv("ZAXPASSFD");
  if (fdv && *fdv) {
    char *end = nullptr;
    errno = 0;
    long fd = std::strtol(fdv, &end, 10);
    if (errno == 0 && *end == '\0' && fd >= 0 && fd <= INT_MAX) {
      secret_buf line(PASSFD_MAX + 1);
      size_t n = read_passfd(static_cast<int>(fd), line.data());
      hash_passphrase(reinterpret_cast<const char *>(line.data()), n, key);
      add_pending_passphrase(key);
    }
  }
}

// scan_options handles every option of argv and collects the other arguments
// in *args. Help and invalid arguments end the process here.
void scan_options(int argc, char **argv, std::vector<char *> *args) {
  option_scanner sc;
  bool k_pending = false;  // -k seen, its sub-operation letter not yet
  bool v_pending = false;  // sub-operation v, a second v makes it -kvv
  while (sc.index < argc) {
    char *a = argv[sc.index];
    if (sc.pos == 1 && std::strncmp(a, "-@", 2) == 0) {
      args->push_back(a);
      ++sc.index;
      continue;
    }
    int c = next_option(&sc, argc, argv, ZAX_OPTIONS);
    if (c == -1) {
      // After "--" (consumed by the scanner) the following argument is a file name.
      if (sc.index < argc) {
        args->push_back(argv[sc.index]);
        ++sc.index;
      }
      continue;
    }
    if (c == 0) {
      invalid_arguments();
    }
    if (c != '+') {
      c = to_lower_char(static_cast<char>(c));
    }
    if (k_pending) {
      k_pending = false;
      run_state.keymgmt_op = static_cast<char>(c);
      v_pending = c == 'v';
      continue;
    }
    if (v_pending) {
      v_pending = false;
      if (c == 'v') {
        run_state.keymgmt_op = 'V';
        continue;
      }
    }
    switch (c) {
      case 'a':
        settings.armor = true;
        run_state.armor_requested = true;
        break;
      case 'b':
        run_state.detach_flag = true;
        break;
      case 'c':
        run_state.conventional_flag = true;
        break;
      case 'd':
        run_state.decrypt_only = true;
        break;
      case 'e':
        run_state.encrypt_flag = true;
        break;
      case 'f':
        run_state.filter_mode = true;
        break;
      case 'h':
      case '?':
        help("", USAGE_SUMMARY);
      case 'k':
        run_state.keymgmt_flag = true;
        k_pending = true;
        break;
      case 'l':
        settings.verbose = true;
        break;
      case 'm':
        run_state.display_only = true;
        break;
      case 'o':
        run_state.output_given = true;
        run_state.output_name = sc.optarg;
        break;
      case 'p':
        run_state.preserve_name = true;
        break;
      case 's':
        run_state.sign_flag = true;
        break;
      case 't':
        settings.textmode = 't';
        break;
      case 'u':
        settings.myname.assign(sc.optarg, strnlen(sc.optarg, MYNAME_MAX));
        run_state.myname_given = true;
        break;
      case 'w':
        run_state.wipe_flag = true;
        break;
      case 'z':
        // Hashed at start-up when the argument began with -z; a pass phrase
        // grouped after other letters (-fztext) is not used, but it is blanked
        // all the same so that it does not stay visible in the argument list.
        std::memset(sc.optarg, ' ', std::strlen(sc.optarg));
        break;
      case '+':
        if (setting_from_argument(sc.optarg) < 0) {
          std::fputc('\n', stderr);
          invalid_arguments();
        }
        if (std::strncmp(sc.optarg, "CH", 2) == 0) {
          init_charset();
        }
        break;
      default:
        invalid_arguments();
    }
  }
}

[[noreturn]] void wipe_only(const std::vector<char *> &args) {
  if (args.size() != 1) {
    invalid_arguments();
  }
  const char *name = args[0];
  if (wipe_file(name) == 0 && std::remove(name) == 0) {
    std::fprintf(msg_stream(), translate_msg("\nFile %s wiped and deleted. "), name);
    std::fputc('\n', msg_stream());
    exitZAX(0);
  }
  if (file_exists(name)) {
    std::fprintf(msg_stream(),
                 translate_msg("\n\aError: Can't wipe out file '%s' - read only, maybe?\n"), name);
  } else {
    std::fprintf(msg_stream(), translate_msg("\n\aFile '%s' does not exist.\n"), name);
  }
  exitZAX(3);
}

[[noreturn]] void no_argument_at_terminal() {
  if (settings.quiet) {
    settings.quiet = false;
    show_banner();
  }
  std::fputs(translate_msg("\nNothing to do: name a file, or pipe the input into zax.\n"),
             msg_stream());
  const char *credit = translate_msg("@translator@");
  if (std::strcmp(credit, "@translator@") != 0) {
    std::fputs(credit, msg_stream());
  }
  std::fputs(translate_msg("\nFor a usage summary, type:  zax -h\n"), msg_stream());
  std::fflush(nullptr);
  exit_direct(5);
}

[[noreturn]] void input_name_too_long(const std::string &name) {
  std::fprintf(msg_stream(), translate_msg("\aInvalid filename: '%s' too long\n"), name.c_str());
  run_state.exit_code = 1;
  usage_exit();
}

// select_operation chooses between the wipe-only command, MAKERANDOM and the
// incoming and outgoing runs, prepares the working input and hands it over.
[[noreturn]] void select_operation(std::vector<char *> &args) {
  zax_run_state &rs = run_state;
  bool armor_only = false;
  if (rs.decrypt_only && rs.detach_flag) {
    rs.decrypt_only = false;
  } else if (rs.decrypt_only && rs.armor_requested) {
    armor_only = true;
  }
  if (rs.output_given) {
    rs.preserve_name = false;
  }
  const bool no_operation =
      !rs.conventional_flag && !rs.encrypt_flag && !rs.sign_flag && !rs.armor_requested;
  const bool incoming = no_operation || armor_only;
  if (no_operation && rs.wipe_flag) {
    wipe_only(args);
  }

  std::string input;
  std::vector<char *> recipients_in;
  if (args.empty()) {
    if (!rs.filter_mode && !isatty(STDIN_FILENO)) {
      rs.filter_mode = true;
    }
    if (!rs.filter_mode) {
      no_argument_at_terminal();
    }
    if (!rs.display_only) {
      rs.message_stream = stderr;
      if (isatty(STDOUT_FILENO)) {
        rs.preserve_name = true;
      }
    }
    input = "stdin";
  } else if (rs.filter_mode) {
    recipients_in = args;
    input = "stdin";
  } else {
    input = args[0];
    recipients_in.assign(args.begin() + 1, args.end());
  }
  std::deque<std::string> id_storage;
  std::vector<char *> recipients;
  if (expand_include_args(recipients_in, &id_storage, &recipients) < 0) {
    exitZAX(3);
  }

  if (!rs.filter_mode) {
    if (settings.makerandom > 0) {
      if (input.size() > INPUT_NAME_MAX) {
        input_name_too_long(input);
      }
      if (randWriteFile(input.c_str(), nullptr, settings.makerandom) < 0) {
        std::fprintf(stderr, "Error writing file \"%s\"\n", input.c_str());
        exitZAX(1);
      }
      std::fprintf(msg_stream(), translate_msg("File %s created containing %d random bytes.\n"),
                   input.c_str(), static_cast<int>(settings.makerandom));
      if (incoming) {
        exitZAX(0);
      }
      settings.textmode = 'b';
    } else {
      if (incoming && no_zax_extension(input.c_str())) {
        for (const char *ext : {ASC_EXTENSION, ZAX_EXTENSION, SIG_EXTENSION}) {
          std::string candidate = input + ext;
          if (file_exists(candidate.c_str())) {
            input = candidate;
            break;
          }
        }
      }
      if (!file_exists(input.c_str())) {
        std::fprintf(msg_stream(), translate_msg("\n\aFile '%s' does not exist.\n"), input.c_str());
        rs.exit_code = 2;
        usage_exit();
      }
    }
    if (input.size() > INPUT_NAME_MAX) {
      input_name_too_long(input);
    }
  }

  rs.input_name = input;
  std::string working = input;
  if (rs.filter_mode) {
    set_scratch_base(nullptr);
    const char *t = tempfile(TMP_WIPE | TMP_TMPDIR);
    if (!t) {
      rs.exit_code = 3;
      usage_exit();
    }
    working = t;
    if (stdin_to_file(working.c_str()) < 0) {
      rs.exit_code = 3;
      usage_exit();
    }
  } else if (set_scratch_base(rs.output_given ? rs.output_name.c_str() : input.c_str()) != 0) {
    // The output's directory is too long to hold scratch files beside it:
    // they go to the scratch directory rather than the current one.
    set_scratch_base(nullptr);
  }
  uint8_t head = 0;
  read_head(working.c_str(), &head, 1);

  if (incoming) {
    if (!rs.filter_mode && args.size() > 1) {
      rs.second_name = args[1];
    }
    incoming_run(working.c_str(), head, armor_only);
  }
  outgoing_run(working.c_str(), head, recipients.data());
}

}  // namespace

int zax_main(int argc, char **argv) {
  install_run_hooks();
  settings_reset();
  run_state_reset();  // the message stream starts as standard error
  collect_passphrases(argc, argv);
  if (load_configuration() < 0) {
    exit_direct(5);
  }
  init_charset();
  if (const char *tmp = std::getenv("TMP"); tmp && *tmp) {
    settings.tmp = tmp;
    set_tmp_dir(tmp);
  }

  std::vector<char *> args;
  args.reserve(static_cast<size_t>(argc) + 2);
  scan_options(argc, argv, &args);

  if (run_state.keymgmt_flag && run_state.keymgmt_op == 0) {
    show_banner();
    help("key", KEY_USAGE_SUMMARY);
  }
  show_banner();
  if ((run_state.output_given && run_state.output_name != "-") ||
      (!run_state.output_given && !run_state.filter_mode)) {
    run_state.message_stream = stdout;
  }
  umask(077);
  install_signal_handlers();
  poolMixOsRandom();
  timerNoise();

  if (run_state.keymgmt_flag) {
    if (!std::strchr(KEY_OPERATIONS, run_state.keymgmt_op)) {
      invalid_arguments();
    }
    keymgmt_run(run_state.keymgmt_op, args.data(), static_cast<int>(args.size()));
  }
  select_operation(args);
}
