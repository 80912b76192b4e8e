// File names and extensions, scratch directory and base.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fileio_fixture.h"

namespace {

using NamesTest = FileioTest;

TEST_F(NamesTest, SuffixAndScratchNameTests) {
  // A scratch name ends in ".$" and exactly two digits, so one digit, three digits or a letter
  // disqualify it. Scratch names count as having a known extension, like .asc, .zax and .sig,
  // whereas .bak and .txt do not. Comparison is case-sensitive, and a name that is nothing but
  // ".asc" has no extension.
  struct {
    const char *name;
    bool has_asc;     // has_suffix(name, ".asc")
    bool scratch;     // is_scratch_name
    bool no_zax_ext;  // no_zax_extension
  } cases[] = {
      {"letter.asc", true, false, false},
      {".asc", false, false, true},  // suffix must be shorter than the name
      {"letter.ASC", false, false, true},
      {"ring.zax", false, false, false},
      {"doc.sig", false, false, false},
      {"dir/zaxtemp.$07", false, true, false},
      {"zaxtemp.$7", false, false, true},
      {"zaxtemp.$071", false, false, true},
      {"zaxtemp.$0a", false, false, true},
      {"a.$12/b", false, false, true},  // the last '.' decides
      {"notes.txt", false, false, true},
      {"ring.bak", false, false, true},
      {"", false, false, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(has_suffix(c.name, ".asc"), c.has_asc) << c.name;
    EXPECT_EQ(is_scratch_name(c.name), c.scratch) << c.name;
    EXPECT_EQ(no_zax_extension(c.name), c.no_zax_ext) << c.name;
  }
}

TEST_F(NamesTest, FileTail) {
  const char *a = "dir/sub/file.txt";
  EXPECT_STREQ(file_tail(a), "file.txt");
  // The result points into the argument and is not a copy: "dir/sub/" is 8 characters long. It is
  // therefore valid only as long as the argument is.
  EXPECT_EQ(file_tail(a), a + 8);
  const char *b = "plain";
  EXPECT_EQ(file_tail(b), b);
  EXPECT_STREQ(file_tail("dir/"), "");
}

TEST_F(NamesTest, ExtensionHelpers) {
  // Only known extensions are dropped or replaced; others are treated as part of the name. So
  // "notes.txt" becomes "notes.txt.asc", and forcing .bak on "ring.bak" gives "ring.bak.bak".
  // default_extension leaves a name with a known extension alone, even when it differs from the
  // one asked for.
  struct {
    const char *name;
    const char *ext;
    const char *dropped;  // drop_extension(name)
    const char *deflt;    // default_extension(name, ext)
    const char *forced;   // force_extension(name, ext)
  } cases[] = {
      {"letter.zax", ".asc", "letter", "letter.zax", "letter.asc"},
      {"notes.txt", ".asc", "notes.txt", "notes.txt.asc", "notes.txt.asc"},
      {"ring", ".zax", "ring", "ring.zax", "ring.zax"},
      {"ring.sig", ".zax", "ring", "ring.sig", "ring.zax"},
      {"d.x/zaxtemp.$03", ".zax", "d.x/zaxtemp", "d.x/zaxtemp.$03", "d.x/zaxtemp.zax"},
      {"keys/pubring.zax", ".bak", "keys/pubring", "keys/pubring.zax", "keys/pubring.bak"},
      {"keys.d/ring.bak", ".bak", "keys.d/ring.bak", "keys.d/ring.bak.bak", "keys.d/ring.bak.bak"},
  };
  for (const auto &c : cases) {
    char buf[300];
    // The helpers edit the buffer in place, so the name is copied in afresh before each of the
    // three calls.
    std::strcpy(buf, c.name);
    drop_extension(buf);
    EXPECT_STREQ(buf, c.dropped) << c.name;
    std::strcpy(buf, c.name);
    EXPECT_EQ(default_extension(buf, sizeof buf, c.ext), 0);
    EXPECT_STREQ(buf, c.deflt) << c.name;
    std::strcpy(buf, c.name);
    EXPECT_EQ(force_extension(buf, sizeof buf, c.ext), 0);
    EXPECT_STREQ(buf, c.forced) << c.name;
  }
  EXPECT_EQ(messages(), "");  // nothing was shortened
}

TEST_F(NamesTest, ExtensionsNeverOverrunTheBuffer) {
  // "notes.txt.asc" takes 13 characters and the terminating NUL, 14 bytes in all. It is refused
  // for 12 bytes, with the name left unchanged, and just fits the 14 bytes of the second buffer.
  char buf[12] = "notes.txt";
  EXPECT_EQ(default_extension(buf, sizeof buf, ".asc"), -1);
  EXPECT_STREQ(buf, "notes.txt");
  EXPECT_EQ(force_extension(buf, sizeof buf, ".asc"), -1);
  EXPECT_STREQ(buf, "notes.txt");
  char fits[14] = "notes.txt";
  EXPECT_EQ(force_extension(fits, sizeof fits, ".asc"), 0);
  EXPECT_STREQ(fits, "notes.txt.asc");
}

TEST_F(NamesTest, ForceExtensionShortensTheLastComponentTo255) {
  settings.verbose = true;
  std::string longname = "dir/" + std::string(300, 'n') + ".zax";
  char buf[600];
  std::strcpy(buf, longname.c_str());
  ASSERT_EQ(force_extension(buf, sizeof buf, ".asc"), 0);
  // The limit applies to the last component with its new extension: 251 + 4 = 255, and "dir/" is
  // not counted. The old .zax is gone before the cut, which is why the message shows the
  // 300-letter name without it.
  std::string want = "dir/" + std::string(251, 'n') + ".asc";
  EXPECT_EQ(std::string(buf), want);
  EXPECT_EQ(messages(),
            "Truncating filename 'dir/" + std::string(300, 'n') + "' to '" + want + "'\n");
  // Exactly 255 characters is kept as it is.
  std::string exact = std::string(251, 'm');
  std::strcpy(buf, exact.c_str());
  ASSERT_EQ(force_extension(buf, sizeof buf, ".sig"), 0);
  EXPECT_EQ(std::string(buf), exact + ".sig");
}

TEST_F(NamesTest, SetTmpDirAddsOneSeparator) {
  // The added separator is the last one already used in the name, or '/' if there is none: "a\b"
  // gets a backslash and "a\b/c" a slash. Nothing is added to an empty name or after a separator,
  // ':' or ']'.
  struct {
    const char *in;
    const char *want;
  } cases[] = {
      {"/var/tmp", "/var/tmp/"}, {"/var/tmp/", "/var/tmp/"}, {"C:", "C:"},    {"a\\b", "a\\b\\"},
      {"a\\b/c", "a\\b/c/"},     {"disk:[x]", "disk:[x]"},   {"tmp", "tmp/"}, {"", ""},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(set_tmp_dir(c.in), 0);
    EXPECT_STREQ(fileio.tmp_dir, c.want) << c.in;
  }
  set_tmp_dir("/x");
  set_tmp_dir(nullptr);
  EXPECT_STREQ(fileio.tmp_dir, "");
  std::string too_long(300, 'd');
  set_tmp_dir("/keep");
  // A directory that does not fit is refused as a whole, and the previous setting stays in force.
  EXPECT_EQ(set_tmp_dir(too_long.c_str()), -1);
  EXPECT_STREQ(fileio.tmp_dir, "/keep/");
}

TEST_F(NamesTest, SetScratchBaseSplitsDirectoryAndStem) {
  // The directory keeps its trailing slash, so a scratch name is made by simple joining. The stem
  // loses a known extension and is cut to 10 characters: "verylongname" becomes "verylongna".
  struct {
    const char *in;
    const char *dir;
    const char *stem;
  } cases[] = {
      {"dir/a.zax", "dir/", "a"},
      {"verylongname.asc", "", "verylongna"},
      {"/home/u/.zax/pubring.zax", "/home/u/.zax/", "pubring"},
      {"x/zaxtemp.$04", "x/", "zaxtemp"},
      {"notes.txt", "", "notes.txt"},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(set_scratch_base(c.in), 0);
    EXPECT_STREQ(fileio.base_dir, c.dir) << c.in;
    EXPECT_STREQ(fileio.stem, c.stem) << c.in;
  }
  set_tmp_dir("/scratch");
  // Null selects the scratch directory as the base directory but leaves the stem from the last
  // table case alone.
  set_scratch_base(nullptr);
  EXPECT_STREQ(fileio.base_dir, "/scratch/");
  EXPECT_STREQ(fileio.stem, "notes.txt");  // the last stem stays
  std::string deep = std::string(600, 'd') + "/f.txt";
  // An overlong directory fails without touching the base that was set before.
  EXPECT_EQ(set_scratch_base(deep.c_str()), -1);
  EXPECT_STREQ(fileio.base_dir, "/scratch/");
}

}  // namespace
