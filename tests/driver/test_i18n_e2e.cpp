// The shipped help files, the German translation through the program, and
// the installed layout: the program, its help files and translations where
// the installed program looks for them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "base/paths.h"
#include "support/e2e.h"
#include "support/streams.h"

namespace {

const std::string SOURCE = ZAX_SOURCE_DIR;

TEST(ShippedHelp, DashHAndDashKShowTheHelpFiles) {
  e2e_sandbox box;
  const std::string general = e2e_read_file(SOURCE + "/doc/zax.hlp");
  const std::string key = e2e_read_file(SOURCE + "/doc/zaxkey.hlp");
  ASSERT_TRUE(has(general, "-z phrase") && has(key, "zax -kds"));
  box.write("zax.hlp", general);
  box.write("zaxkey.hlp", key);
  const struct {
    std::vector<std::string> args;
    const std::string &want;
  } cases[] = {{{"-h"}, general}, {{"-?"}, general}, {{"-k"}, key}};
  for (const auto &c : cases) {
    e2e_result r = box.run(c.args);
    EXPECT_EQ(r.exit_code, 5) << c.args[0];
    EXPECT_EQ(r.out, c.want) << c.args[0] << r.err;
  }
}

// Every option letter of the scanner and every key command appears in the
// help files.
TEST(ShippedHelp, NamesEveryOptionAndKeyCommand) {
  const std::string general = e2e_read_file(SOURCE + "/doc/zax.hlp");
  const std::string key = e2e_read_file(SOURCE + "/doc/zaxkey.hlp");
  for (char c : std::string("abcdefhklmopstuwz")) {
    EXPECT_TRUE(has(general, std::string("  -") + c)) << c;
  }
  for (const char *k : {"-kg", "-ka", "-kx", "-kv ", "-kvv", "-kvc", "-kc", "-km", "-kr ", "-krs",
                        "-ke", "-ks", "-kd ", "-kds"}) {
    EXPECT_TRUE(has(key, std::string("zax ") + k)) << k;
  }
}

TEST(German, MessagesAppearInGermanAndTheIndexIsKept) {
  e2e_sandbox box;
  ASSERT_TRUE(box.write("language.txt", e2e_read_file(SOURCE + "/lang/language.txt")));
  ASSERT_TRUE(box.write(".zaxrc", "LANGUAGE = de\n"));
  for (int run = 0; run < 2; run++) {
    e2e_result r = box.run({"missing.txt"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(has(r.err, "Aktuelle Zeit: ")) << r.err;
    EXPECT_TRUE(has(r.out, "\n\aDie Datei 'missing.txt' existiert nicht.\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\nEine Kurzanleitung zeigt:  zax -h\n")) << r.out;
    // The index is built on the first run, silently (every message has its
    // German line), and reused afterwards.
    EXPECT_FALSE(has(r.err, "language.")) << r.err;
    EXPECT_FALSE(has(r.err, "translations")) << r.err;
    EXPECT_TRUE(box.exists("language.idx"));
  }
  e2e_result r = box.run({"+language=en", "missing.txt"});
  EXPECT_TRUE(has(r.out, "\n\aFile 'missing.txt' does not exist.\n")) << r.out;
  // The translator's credit line when started without arguments at a
  // terminal is covered by the pseudo-terminal tests of the entry; here the
  // usage hints of an invalid argument are German too.
  r = box.run({"-j"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_TRUE(has(r.err, "\nUngueltige Argumente.\n")) << r.err;
}

// cmake --install into a staging directory (DESTDIR): the program lands in
// <prefix>/bin, the help files and translations in the library directory the
// program was built to read, the manual page in share/man/man1; the installed
// program shows the installed help file and speaks German from the installed
// translations.
TEST(Install, PutsFilesWhereTheProgramLooks) {
  std::string stage = make_temp_dir("zaxinst");
  ASSERT_FALSE(stage.empty());
  std::string cmd = std::string("DESTDIR='") + stage + "' '" + ZAX_CMAKE + "' --install '" +
                    ZAX_BUILD_DIR + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string prefix = stage + ZAX_INSTALL_PREFIX;
  const std::string lib = stage + ZAX_LIB_DIR;
  for (const std::string &f : {lib + "zax.hlp", lib + "zaxkey.hlp", lib + "language.txt",
                               prefix + "/share/man/man1/zax.1", prefix + "/bin/zax"}) {
    EXPECT_TRUE(e2e_file_exists(f)) << f;
  }
  EXPECT_EQ(e2e_read_file(lib + "zax.hlp"), e2e_read_file(SOURCE + "/doc/zax.hlp"));
  // The staged library directory stands in for the real one through the
  // user directory, which is searched first.
  e2e_sandbox box;
  std::string installed = prefix + "/bin/zax";
  cmd = "ZAXPATH='" + lib + "' TMP='" + box.tmp_dir() + "' '" + installed + "' -h </dev/null >'" +
        box.path("out") + "' 2>/dev/null";
  int status = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_EQ(box.read("out"), e2e_read_file(SOURCE + "/doc/zax.hlp"));
  cmd = "ZAXPATH='" + lib + "' TMP='" + box.tmp_dir() + "' '" + installed +
        "' +language=de -j </dev/null 2>'" + box.path("out") + "'";
  status = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_TRUE(has(box.read("out"), "Ungueltige Argumente")) << box.read("out");
  remove_tree(stage);
}

}  // namespace
