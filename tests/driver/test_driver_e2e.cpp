// The program entry end to end: help, invalid arguments, the wipe-only
// command, settings and configuration files, MAKERANDOM, pass-phrase
// sources, the banner and message streams, signals and the exit codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/pty.h"
#include "support/sandbox_pty.h"

namespace {

const char kUsageTail[] =
    "\nFor a usage summary, type:  zax -h\nFor more detailed help, consult the ZAX User's "
    "Guide.\n";

// wait_for waits up to timeout_ms for pred to become true.
template <typename F>
bool wait_for(F pred, int timeout_ms = 10000) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (pred()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

TEST(DriverHelp, BuiltInTextsWhenNoHelpFile) {
  struct {
    std::vector<std::string> args;
    const char *first_line;
  } cases[] = {
      {{"-h"}, "\nUsage summary:\nTo encrypt a plaintext file"},
      {{"-?"}, "\nUsage summary:\n"},
      {{"-e", "-H", "-j"}, "\nUsage summary:\n"},  // help is served while scanning
      {{"-k"}, "\nKey management functions:\nTo generate your own"},
      {{"-K"}, "\nKey management functions:\n"},
  };
  e2e_sandbox box;
  for (const auto &c : cases) {
    e2e_result r = box.run(c.args);
    EXPECT_EQ(r.exit_code, 5) << ::testing::PrintToString(c.args) << r.err;
    EXPECT_TRUE(has(r.out + r.err, c.first_line)) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "Quillon(tm) 1.0 - Public-key encryption for the masses.\n"));
    EXPECT_FALSE(has(r.out + r.err, "Invalid arguments"));
  }
}

TEST(DriverHelp, LongHelpAndVersionOptions) {
  e2e_sandbox box;
  e2e_result r = box.run({"--help"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "\nUsage summary:\nTo encrypt a plaintext file")) << r.out << r.err;
  EXPECT_FALSE(has(r.out + r.err, "illegal option"));
  // Also after other options, as -h is.
  r = box.run({"-e", "--help"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "\nUsage summary:\n")) << r.out << r.err;

  r = box.run({"--version"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "zax 1.0\n");
  EXPECT_EQ(r.err, "");
}

TEST(DriverHelp, HelpFilesAreFoundByTopicAndLanguage) {
  e2e_sandbox box;
  box.write("zax.hlp", "general help text\n");
  box.write("zaxkey.hlp", "key help text\n");
  box.write("dekey.hlp", "Schluesselhilfe\n");
  struct {
    std::vector<std::string> args;
    const char *want;
  } cases[] = {
      {{"-h"}, "general help text\n"},
      {{"-k"}, "key help text\n"},
      {{"+language=de", "-k"}, "Schluesselhilfe\n"},
      {{"+language=de", "-h"}, "general help text\n"},  // no "de.hlp": falls back
  };
  for (const auto &c : cases) {
    e2e_result r = box.run(c.args);
    EXPECT_EQ(r.exit_code, 5) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.want) << ::testing::PrintToString(c.args) << r.err;
    EXPECT_FALSE(has(r.err, "Usage summary")) << r.err;
  }
}

TEST(DriverArgs, InvalidArgumentsEndWithCode5) {
  e2e_sandbox box;
  box.write("f", "data");
  struct {
    std::vector<std::string> args;
    const char *extra;  // further text expected on stderr, or ""
  } cases[] = {
      {{"-j", "f"}, "illegal option -- j\n"},
      {{"-q"}, "illegal option -- q\n"},
      {{"-Z", "x"}, "illegal option -- Z\n"},
      {{"-x", "f"}, ""},
      {{"-v", "f"}, ""},
      {{"-kq"}, "illegal option -- q\n"},
      {{"-kh"}, ""},
      {{"-k+armor"}, ""},
      {{"-e", "-o"}, "option requires an argument -- o\n"},
      {{"+arm=on", "f"}, "zax: \"arm\" is ambiguous\n\n"},
      {{"+armorlines=x", "f"}, "zax: numeric argument required for \"armorlines\"\n\n"},
      {{"-w"}, ""},
      {{"-w", "f", "g"}, ""},
  };
  for (const auto &c : cases) {
    e2e_result r = box.run(c.args);
    std::string all = r.out + r.err;
    EXPECT_EQ(r.exit_code, 5) << ::testing::PrintToString(c.args) << all;
    EXPECT_TRUE(has(all, std::string("\nInvalid arguments.\n") + kUsageTail))
        << ::testing::PrintToString(c.args) << all;
    EXPECT_TRUE(has(r.err, c.extra)) << ::testing::PrintToString(c.args) << r.err;
    EXPECT_FALSE(has(all, "not available")) << all;
  }
  EXPECT_EQ(box.read("f"), "data");  // nothing was wiped
}

TEST(DriverWipe, WipeOnlyCommand) {
  e2e_sandbox box;
  box.write("secret.txt", std::string(10000, 'S'));
  box.write("later.txt", "x");
  e2e_result r = box.run({"-w", "secret.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(box.exists("secret.txt"));
  EXPECT_TRUE(has(r.out, "\nFile secret.txt wiped and deleted. \n")) << r.out;
  // The banner (with the time) comes before the message stream is switched.
  EXPECT_TRUE(has(r.err, "Current time: ")) << r.err;

  // Options may follow the file name.
  r = box.run({"later.txt", "-w"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(box.exists("later.txt"));

  r = box.run({"-w", "missing.txt"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_TRUE(has(r.out, "\n\aFile 'missing.txt' does not exist.\n")) << r.out;
  EXPECT_FALSE(has(r.out, "usage summary"));  // ends without the usage lines
}

// The data are overwritten in place before the name goes: a second hard link
// to the file keeps its length but none of its bytes.
TEST(DriverWipe, ContentsAreOverwrittenBeforeDeletion) {
  e2e_sandbox box;
  const std::string secret(10000, 'S');
  box.write("secret.txt", secret);
  ASSERT_EQ(link(box.path("secret.txt").c_str(), box.path("other-name").c_str()), 0);
  e2e_result r = box.run({"-w", "secret.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(box.exists("secret.txt"));
  const std::string left = box.read("other-name");
  EXPECT_EQ(left.size(), secret.size());
  EXPECT_EQ(left.find("SSSS"), std::string::npos);
}

// Something that is not a regular file is neither overwritten nor deleted.
TEST(DriverWipe, OnlyRegularFilesAreWiped) {
  e2e_sandbox box;
  ASSERT_EQ(mkfifo(box.path("pipe").c_str(), 0600), 0);
  std::vector<std::string> names = {"pipe"};
  // A character device node like /dev/null (can be made by root only).
  if (mknod(box.path("device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    names.push_back("device");
  }
  for (const std::string &name : names) {
    e2e_result r = box.run({"-w", name});
    EXPECT_EQ(r.exit_code, 3) << name << r.out;
    EXPECT_TRUE(has(r.out, "\n\aError: Can't wipe out file '" + name)) << r.out;
    EXPECT_TRUE(box.exists(name)) << name;
  }
}

TEST(DriverWipe, ReadOnlyFileIsReported) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "permissions do not stop root";
  }
  e2e_sandbox box;
  box.write("ro.txt", "keep");
  chmod(box.path("ro.txt").c_str(), 0400);
  e2e_result r = box.run({"-w", "ro.txt"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_TRUE(has(r.out, "\n\aError: Can't wipe out file 'ro.txt' - read only, maybe?\n"));
  EXPECT_EQ(box.read("ro.txt"), "keep");
}

TEST(DriverArgs, DoubleDashMakesNextArgumentAFileName) {
  e2e_sandbox box;
  e2e_result r = box.run({"--", "-x", "-w"});  // -x is a name; -w is still scanned
  EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "\n\aFile '-x' does not exist.\n")) << r.out;
}

TEST(DriverInput, MissingInputAndOverlongName) {
  e2e_sandbox box;
  e2e_result r = box.run({"nofile"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(has(r.out, std::string("\n\aFile 'nofile' does not exist.\n") + kUsageTail)) << r.out;

  std::string n252(252, 'n');
  box.write(n252, "x");
  r = box.run({n252});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has(r.out, "\aInvalid filename: '" + n252 + "' too long\n")) << r.out;
}

TEST(DriverInput, OverlongOutputNameIsRefusedNotCut) {
  // Cut to the name buffer the output name would be that of another file.
  e2e_sandbox box;
  ASSERT_EQ(mkdir(box.path("sub").c_str(), 0700), 0);
  const std::string prefix = "sub/" + std::string(251, 'p');  // 255 characters
  const std::string longer = prefix + "qqqq";
  box.write(prefix, "precious");
  box.write("f.txt", "hello\n");
  ASSERT_EQ(box.run({"-c", "f.txt", "-z", "k"}).exit_code, 0);
  for (const std::vector<std::string> &run :
       {std::vector<std::string>{"-c", "f.txt", "-z", "k", "-o", longer, "+force"},
        {"f.txt.zax", "-z", "k", "-o", longer, "+force"}}) {
    e2e_result r = box.run(run);
    EXPECT_EQ(r.exit_code, 1) << run[0] << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\aInvalid filename: '" + longer + "' too long\n")) << r.out;
    EXPECT_EQ(box.read(prefix), "precious");
  }
}

TEST(DriverConfig, FileMessagesAndStartupOrder) {
  {
    e2e_sandbox box(false);
    e2e_result r = box.run({"-w", "x"});
    EXPECT_TRUE(has(r.err, "\aNo configuration file found.\n")) << r.err;
  }
  {
    // config.txt is used when there is no .zaxrc; VERBOSE 0 silences the banner.
    e2e_sandbox box(false);
    box.write("config.txt", "verbose = 0\n");
    box.write("f", "x");
    e2e_result r = box.run({"-w", "f"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(has(r.err, "Quillon")) << r.err;
    EXPECT_FALSE(has(r.out, "Current time")) << r.out;
    EXPECT_FALSE(has(r.err, "No configuration file")) << r.err;
    // The command line overrides the file.
    box.write("f", "x");
    r = box.run({"+verbose=1", "-w", "f"});
    EXPECT_TRUE(has(r.err, "Quillon")) << r.err;
  }
  {
    // An error in the user's file ends the run with code 5 before anything else.
    e2e_sandbox box;
    box.write(".zaxrc", "armor = on\ncompress\n");
    box.write("f", "x");
    e2e_result r = box.run({"-w", "f"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_TRUE(has(r.err, ".zaxrc: expected '=' in line 2\n")) << r.err;
    EXPECT_TRUE(has(r.err, box.path(".zaxrc") + ": 1 error(s) detected\n\n")) << r.err;
    EXPECT_TRUE(box.exists("f"));
    EXPECT_FALSE(has(r.err, "Quillon"));
  }
}

TEST(DriverConfig, VerboseTracesExit) {
  e2e_sandbox box;
  box.write("f", "x");
  e2e_result r = box.run({"-l", "-w", "f"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, "exitZAX: exitcode = 0\n")) << r.out;
}

TEST(DriverMakeRandom, WritesFileOfRequestedSize) {
  e2e_sandbox box;
  e2e_result r = box.run({"+makerandom=1000", "rnd.bin"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(box.read("rnd.bin").size(), 1000u);
  EXPECT_TRUE(has(r.out, "File rnd.bin created containing 1000 random bytes.\n")) << r.out;
  struct stat st;
  ASSERT_EQ(stat(box.path("rnd.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);  // created under umask 077

  r = box.run({"+makerandom=10", "nodir/rnd.bin"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has(r.err, "Error writing file \"nodir/rnd.bin\"\n")) << r.err;
}

TEST(DriverMakeRandom, ExistingFileIsReplacedOnlyAsAnyOutput) {
  e2e_sandbox box;
  struct {
    std::vector<std::string> args;
    const char *says;
    bool replaced;
  } cases[] = {
      {{"precious.txt", "+makerandom=10"},
       "Overwrite (y/N)? n (no terminal: the default answer)\n",
       false},
      {{"precious.txt", "+makerandom=10", "+batchmode"}, "precious.txt", false},
      {{"precious.txt", "+makerandom=10", "+force"}, "created containing 10 random bytes", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.back());
    box.write("precious.txt", "keep me");
    e2e_result r = box.run(c.args);
    EXPECT_TRUE(has(r.out, c.says)) << r.out << r.err;
    if (c.replaced) {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(box.read("precious.txt").size(), 10u);
    } else {
      EXPECT_NE(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(box.read("precious.txt"), "keep me");
    }
  }
}

TEST(DriverPassphrase, OverlongPassfdLineIsCutSafely) {
  e2e_sandbox box;
  box.write("f", "x");
  for (const std::string &line :
       {std::string(300, 'p'), std::string(100000, 'q') + "\nrest", std::string(255, 'r') + "\n"}) {
    e2e_options via_fd3;
    via_fd3.env = {{"ZAXPASSFD", "3"}};
    via_fd3.fd3_data = line;
    e2e_result r = box.run({"-w", "f"}, via_fd3);
    EXPECT_EQ(r.exit_code, 0) << line.size() << r.err;
    box.write("f", "x");
    e2e_options via_stdin;
    via_stdin.env = {{"ZAXPASSFD", "0"}};
    via_stdin.stdin_data = line;
    r = box.run({"-w", "f"}, via_stdin);
    EXPECT_EQ(r.exit_code, 0) << line.size() << r.err;
    box.write("f", "x");
  }
}

// A run blocked reading standard input in filter mode: the pass phrase of -z
// is no longer in its argument vector, ZAXPASS not in its environment, and a
// signal ends it with code 6 after removing the scratch copy of stdin.
TEST(DriverSignals, SignalEndsRunAndRemovesScratch) {
  struct {
    int sig;
    const char *message;
  } cases[] = {{SIGTERM, "\nreceived signal 15\n"},
               {SIGHUP, "\nreceived signal 1\n"},
               {SIGINT, "\nStopped at user request\n"}};
  for (const auto &c : cases) {
    e2e_sandbox box;
    e2e_options opt;
    opt.stdin_data = "partial input";
    opt.keep_stdin_open = true;
    opt.env = {{"ZAXPASS", "opensesame"}};
    e2e_process p = box.start({"-fzthird", "-z", "hunter2", "-zswordfish"}, opt);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(wait_for([&] { return !e2e_list_dir(box.tmp_dir()).empty(); }))
        << "no scratch file appeared";
    // Let the run settle into reading standard input.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string proc = "/proc/" + std::to_string(p.pid());
    std::string cmdline = e2e_read_file(proc + "/cmdline");
    std::string environ_text = e2e_read_file(proc + "/environ");
    EXPECT_TRUE(has(cmdline, "-z")) << cmdline;
    EXPECT_FALSE(has(cmdline, "hunter2"));
    EXPECT_FALSE(has(cmdline, "swordfish"));
    EXPECT_FALSE(has(cmdline, "third"));
    EXPECT_FALSE(has(environ_text, "opensesame"));
    EXPECT_TRUE(has(e2e_read_file(proc + "/status"), "Umask:\t0077\n"));
    p.send_signal(c.sig);
    e2e_result r = p.finish();
    EXPECT_EQ(r.exit_code, 6) << r.err;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_EQ(e2e_list_dir(box.tmp_dir()), std::vector<std::string>{});
  }
}

TEST(DriverStreams, FilterModeMessagesGoToStderr) {
  e2e_sandbox box;
  e2e_options opt;
  opt.stdin_data = "not a message";
  e2e_result r = box.run({}, opt);
  EXPECT_TRUE(has(r.err, "Current time: ")) << r.err;
  EXPECT_FALSE(has(r.out, "Current time: ")) << r.out;
  EXPECT_TRUE(box.scratch_leftovers().empty());
}

TEST(DriverStreams, MessageStreamFollowsOutputAndFilterOptions) {
  struct {
    std::vector<std::string> extra;
    bool on_stdout;
  } cases[] = {
      {{}, true},
      {{"-o", "-"}, false},
      {{"-f"}, false},
      {{"-f", "-o", "out"}, true},
  };
  e2e_sandbox box;
  for (const auto &c : cases) {
    box.write("f", "x");
    std::vector<std::string> args = {"-w", "f"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    e2e_result r = box.run(args);
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(args) << r.err;
    const char *msg = "\nFile f wiped and deleted. \n";
    EXPECT_EQ(has(r.out, msg), c.on_stdout) << ::testing::PrintToString(args);
    EXPECT_EQ(has(r.err, msg), !c.on_stdout) << ::testing::PrintToString(args);
  }
}

TEST(DriverTerminal, NoArgumentAtTerminal) {
  e2e_sandbox box;
  pty_session s;
  pty_options opt = sandbox_pty_options(box);
  ASSERT_TRUE(s.start({}, opt));
  ASSERT_TRUE(s.expect("For a usage summary, type:  zax -h"));
  EXPECT_EQ(s.wait_exit(), 5) << s.transcript();
  EXPECT_TRUE(has(s.transcript(), "Quillon(tm)")) << s.transcript();
}

// A run ended by a signal other than SIGINT while it waits for a pass phrase
// (echo off) gives the user's terminal back with echo on, removes its scratch
// files and leaves the input alone.
TEST(DriverTerminal, SignalAtPassPhrasePromptRestoresEcho) {
  for (int sig : {SIGTERM, SIGQUIT, SIGHUP}) {
    e2e_sandbox box;
    box.write("plain.txt", "keep me\n");
    pty_session s;
    pty_options opt = sandbox_pty_options(box);
    ASSERT_TRUE(s.start({"-c", "plain.txt"}, opt));
    ASSERT_TRUE(s.expect("Enter pass phrase: "));
    ASSERT_TRUE(s.wait_echo(true));
    s.send("half typed");
    s.signal(sig);
    EXPECT_TRUE(s.expect("received signal " + std::to_string(sig))) << sig;
    EXPECT_EQ(s.wait_exit(), 6) << s.transcript();
    EXPECT_FALSE(s.echo_off()) << "signal " << sig << " left the terminal without echo";
    EXPECT_TRUE(s.canonical()) << sig;
    EXPECT_EQ(box.read("plain.txt"), "keep me\n");
    EXPECT_TRUE(box.scratch_leftovers().empty()) << sig;
  }
}

// Pass phrases from -z (alone or joined) and from the ZAXPASSFD line key the
// same conventional encryption: a file encrypted with one source opens with
// another that carries the same words, and not with different words. Only the
// line before the newline counts, and of an over-long line the first 255
// bytes. (In BATCHMODE a wrong pass phrase fails instead of prompting.)
TEST(DriverPassphrase, SourcesGiveTheSameKey) {
  struct source {
    std::vector<std::string> args;
    const char *passfd;  // ZAXPASSFD value, or null
    std::string fd_data;
  };
  const std::string long_line = std::string(255, 'L') + "tail beyond the buffer";
  struct {
    const char *name;
    source enc, dec;
    int code;
  } cases[] = {
      {"fd3 line, then -z",
       {{}, "3", "open sesame\nnext line"},
       {{"-z", "open sesame"}, nullptr, ""},
       0},
      {"joined -z, then stdin without newline",
       {{"-zopen sesame"}, nullptr, ""},
       {{}, "0", "open sesame"},
       0},
      {"over-long fd line keeps 255 bytes",
       {{}, "3", long_line + "\n"},
       {{"-z", std::string(255, 'L')}, nullptr, ""},
       0},
      {"different words",
       {{"-z", "open sesame"}, nullptr, ""},
       {{"+batchmode"}, "3", "open sesam\n"},
       32},
  };
  for (const auto &c : cases) {
    e2e_sandbox box;
    box.write("m.txt", "the message\n");
    auto options = [](const source &src) {
      e2e_options o;
      if (src.passfd) {
        o.env = {{"ZAXPASSFD", src.passfd}};
        if (std::string(src.passfd) == "0") {
          o.stdin_data = src.fd_data;
        } else {
          o.fd3_data = src.fd_data;
        }
      }
      return o;
    };
    std::vector<std::string> enc = {"-c", "m.txt", "+batchmode"};
    enc.insert(enc.end(), c.enc.args.begin(), c.enc.args.end());
    e2e_result r = box.run(enc, options(c.enc));
    ASSERT_EQ(r.exit_code, 0) << c.name << r.out << r.err;
    std::vector<std::string> dec = {"m.txt.zax", "-o", "back.txt"};
    dec.insert(dec.end(), c.dec.args.begin(), c.dec.args.end());
    r = box.run(dec, options(c.dec));
    EXPECT_EQ(r.exit_code, c.code) << c.name << r.out << r.err;
    EXPECT_EQ(box.exists("back.txt"), c.code == 0) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(box.read("back.txt"), "the message\n") << c.name;
    }
    EXPECT_EQ(box.read("m.txt"), "the message\n") << c.name;
    EXPECT_TRUE(box.scratch_leftovers().empty()) << c.name;
  }
}

}  // namespace

// An output whose directory alone is longer than a file name may be: cut to
// the name buffer it would name a new file inside the existing tree. The run
// is refused before any scratch file is made, and nothing is written.
TEST(DriverInput, OverlongOutputDirectoryIsRefusedBeforeAnyScratchFile) {
  e2e_sandbox box;
  box.write("letter.txt", "Dear Bob\n");
  std::string deep = "d";
  for (int i = 0; i < 4; i++) {
    deep += "/" + std::string(150, char('a' + i));
  }
  ASSERT_EQ(system(("mkdir -p '" + box.path(deep) + "'").c_str()), 0);
  const std::string out = box.path(deep + "/out");
  e2e_result r = box.run({"-cl", "-z", "pass phrase", "letter.txt", "-o", out});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "\aInvalid filename: '" + out + "' too long\n")) << r.out;
  EXPECT_FALSE(has(r.out, "tempfile: created")) << r.out;
  size_t files = 0;
  for (const auto &e : std::filesystem::recursive_directory_iterator(box.path("d"))) {
    files += e.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, 0u);
}
