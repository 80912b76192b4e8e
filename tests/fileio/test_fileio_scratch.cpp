// The scratch-file table: creation, removal with wiping, saving, replacing
// with a backup, and the overwrite question.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "fileio_fixture.h"
#include "support/pty.h"

namespace {

using ScratchTest = FileioTest;

// The mask removes the file-type bits and keeps the permission, set-id and sticky bits, so the
// result can be compared directly with values such as 0600.
mode_t mode_of(const std::string &name) {
  struct stat st;
  EXPECT_EQ(stat(name.c_str(), &st), 0) << name;
  return st.st_mode & 07777;
}

TEST_F(ScratchTest, TempfileCreatesPrivateEmptyFilesWithFreshNumbers) {
  // Only the directory and the stem "out" are used from this name; out.zax itself is not created.
  ASSERT_EQ(set_scratch_base((dir_ + "/out.zax").c_str()), 0);
  write_file(path("out.$01"), "someone else's");
  const char *a = tempfile(0);
  const char *b = tempfile(TMP_WIPE);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(a), path("out.$00"));
  EXPECT_EQ(std::string(b), path("out.$02"));  // an existing file's number is skipped
  EXPECT_EQ(mode_of(a), 0600u);
  EXPECT_EQ(read_file(a), "");
  // The second entry holds number 02, so table positions and file numbers are independent.
  // tempfile adds the in-use bit to the caller's flags.
  EXPECT_EQ(fileio.slots[1].flags, TMP_WIPE | TMP_INUSE);
  // A number held by a live entry is skipped even when its file is gone.
  ASSERT_EQ(unlink(a), 0);
  const char *c = tempfile(0);
  ASSERT_NE(c, nullptr);
  // 00 and 02 belong to live entries and 01 is someone else's file, so 03 is the first number free
  // on both counts.
  EXPECT_EQ(std::string(c), path("out.$03"));
  EXPECT_EQ(read_file(path("out.$01")), "someone else's");
}

TEST_F(ScratchTest, NinthScratchFileIsRefused) {
  set_scratch_base((dir_ + "/f").c_str());
  for (int i = 0; i < MAX_SCRATCH; i++) {
    ASSERT_NE(tempfile(0), nullptr) << i;
  }
  // This message goes to standard error and not to the message stream, so the fixture's messages()
  // would not show it.
  testing::internal::CaptureStderr();
  EXPECT_EQ(tempfile(0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n\aOut of temporary files\n");
  // Freeing an entry in the middle of the table shows that tempfile looks for any free entry and
  // does not merely count upwards.
  rmtemp(fileio.slots[3].name);
  EXPECT_NE(tempfile(0), nullptr);  // a freed entry is reused
}

TEST_F(ScratchTest, AllHundredNamesTaken) {
  set_scratch_base((dir_ + "/f").c_str());
  // The two-digit suffix allows 100 names per stem, .$00 to .$99. They are all made by hand here,
  // so the table itself is empty and only the names run out.
  for (int i = 0; i < 100; i++) {
    char n[16];
    std::snprintf(n, sizeof n, "f.$%02d", i);
    write_file(path(n), "");
  }
  EXPECT_EQ(tempfile(0), nullptr);
  EXPECT_EQ(messages(), "\n\atempfile: cannot find unique name\n");
}

TEST_F(ScratchTest, UncreatableBaseFallsBackToScratchDirectoryThenTmp) {
  std::string scratch_dir = path("scratch");
  ASSERT_EQ(mkdir(scratch_dir.c_str(), 0700), 0);
  ASSERT_EQ(set_tmp_dir(scratch_dir.c_str()), 0);
  // Setting the base succeeds although the directory does not exist; the problem appears only when
  // tempfile tries to create the file.
  ASSERT_EQ(set_scratch_base(path("missing/out.asc").c_str()), 0);
  const char *a = tempfile(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(a), scratch_dir + "/out.$00");
  // The extra flag marks an entry whose file was made in the scratch directory instead of next to
  // the output.
  EXPECT_EQ(fileio.slots[0].flags, TMP_INUSE | TMP_TMPDIR);

  // No scratch directory: "/tmp/" is taken and kept.
  set_tmp_dir(nullptr);
  const char *b = tempfile(TMP_WIPE);
  ASSERT_NE(b, nullptr);
  // Only the 10 characters up to the '$' are compared, because the number depends on what is
  // already in /tmp. The file lies outside the test directory, so it is the table clean-up in
  // TearDown that removes it.
  EXPECT_EQ(std::strncmp(b, "/tmp/out.$", 10), 0) << b;
  EXPECT_STREQ(fileio.tmp_dir, "/tmp/");
  EXPECT_TRUE(file_exists(b));
  EXPECT_EQ(mode_of(b), 0600u);
}

TEST_F(ScratchTest, RmtempLeavesOtherFilesAndFreesEntries) {
  set_scratch_base((dir_ + "/f").c_str());
  write_file(path("user.txt"), "mine");
  // rmtemp acts only on names found in its table, so a user's file given by mistake survives.
  rmtemp(path("user.txt").c_str());
  EXPECT_EQ(read_file(path("user.txt")), "mine");
  const char *a = tempfile(0);
  ASSERT_NE(a, nullptr);
  // The name is copied before the call, because the entry it points into is freed by it.
  std::string name = a;
  rmtemp(a);  // a points into the table itself
  EXPECT_FALSE(file_exists(name.c_str()));
  EXPECT_EQ(fileio.slots[0].flags, 0);
}

// Expected wipe pattern for a file of len bytes when the shared buffer
// starts out zero, written out from the generator's definition.
std::string wipe_pattern(size_t len) {
  // 2048 words of 4 bytes make up the 8192-byte buffer. It starts at zero, so the pattern depends
  // on the length alone.
  std::vector<uint32_t> w(2048, 0);
  // The complement of the length is the seed, so files of different lengths get different
  // patterns.
  uint32_t x = ~uint32_t(len);
  // Fills words 54 down to 0, each being the state of a shift register after 32 more steps. These
  // 55 words are what the generator below starts from.
  for (int i = 54; i >= 0; i--) {
    for (int k = 0; k < 32; k++) {
      bool top = x >> 31;
      x <<= 1;
      if (top) {
        x ^= 0x04C11DB7u;
      }
    }
    w[i] = x;
  }
  std::string out;
  while (out.size() < len) {
    // The downward order is essential, since later words are built from earlier ones. Word 2047 is
    // the sum of words 54 and 23, both from the seed, while word 1992 already uses the new word
    // 2047. Sums wrap at 32 bits, and the next block goes on from the words of this one.
    for (int i = 2047; i >= 0; i--) {
      w[i] = w[(i + 55) % 2048] + w[(i + 24) % 2048];
    }
    // The last block is cut to what is left: for 10000 bytes, 8192 and then 1808.
    size_t n = std::min<size_t>(8192, len - out.size());
    out.append(reinterpret_cast<const char *>(w.data()), n);
  }
  return out;
}

TEST_F(ScratchTest, RmtempWipesFilesMarkedForWipingBeforeDeleting) {
  set_scratch_base((dir_ + "/f").c_str());
  const std::string secret(10000, 'S');
  const char *wiped = tempfile(TMP_WIPE);
  ASSERT_NE(wiped, nullptr);
  std::string wiped_name = wiped;
  write_file(wiped, secret);
  const char *plain = tempfile(0);
  ASSERT_NE(plain, nullptr);
  std::string plain_name = plain;
  write_file(plain, secret);
  // Second links keep the inodes readable after the names are deleted.
  ASSERT_EQ(link(wiped, path("wiped.link").c_str()), 0);
  ASSERT_EQ(link(plain, path("plain.link").c_str()), 0);

  rmtemp(wiped_name.c_str());
  rmtemp(plain_name.c_str());
  EXPECT_FALSE(file_exists(wiped_name.c_str()));
  EXPECT_FALSE(file_exists(plain_name.c_str()));
  // Reading through the second link shows that the data was overwritten in place. A wipe that
  // wrote a new file under the old name would leave the secret here.
  std::string after = read_file(path("wiped.link"));
  EXPECT_EQ(after.size(), secret.size());
  // An exact match needs the shared buffer to be zero when the wipe starts, so anything that
  // leaves data in it before the removal breaks this check.
  EXPECT_TRUE(after == wipe_pattern(secret.size()));
  EXPECT_EQ(read_file(path("plain.link")), secret);  // not marked: not wiped
}

TEST_F(ScratchTest, RemoveAllScratchRemovesEveryLiveEntry) {
  set_scratch_base((dir_ + "/f").c_str());
  std::vector<std::string> names;
  for (int flags : {0, TMP_WIPE, 0, TMP_WIPE}) {
    const char *n = tempfile(flags);
    ASSERT_NE(n, nullptr);
    names.push_back(n);
    write_file(n, "data");
  }
  rmtemp(names[1].c_str());
  // Switched on only now, so that the single removal above leaves no message and the stream shows
  // remove_all_scratch alone.
  settings.verbose = true;
  remove_all_scratch();
  for (const std::string &n : names) {
    EXPECT_FALSE(file_exists(n.c_str())) << n;
  }
  for (const scratch_slot &s : fileio.slots) {
    EXPECT_EQ(s.flags, 0);
  }
  // Messages come in table order, and the entry already freed by rmtemp is skipped without one.
  EXPECT_EQ(messages(), "rmtemp: removing '" + names[0] + "'\nrmtemp: removing '" + names[2] +
                            "'\nrmtemp: removing '" + names[3] + "'\n");
}

TEST_F(ScratchTest, SavetempMovesIntoPlaceAndFreesTheEntry) {
  set_scratch_base((dir_ + "/f").c_str());
  const char *s = tempfile(0);
  ASSERT_NE(s, nullptr);
  // A copy is needed for the check after the move, as savetemp frees the entry that s points into.
  std::string sname = s;
  write_file(s, "result");
  std::string want = path("final.txt");
  const char *got = savetemp(s, want.c_str());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), want);
  EXPECT_EQ(read_file(want), "result");
  EXPECT_FALSE(file_exists(sname.c_str()));
  EXPECT_EQ(fileio.slots[0].flags, 0);
  // Equal names: nothing happens.
  EXPECT_EQ(savetemp(want.c_str(), want.c_str()), want.c_str());
  EXPECT_EQ(read_file(want), "result");
}

TEST_F(ScratchTest, SavetempOverExistingFileHonoursBatchmodeAndForce) {
  set_scratch_base((dir_ + "/f").c_str());
  std::string target = path("out.txt");
  write_file(target, "old");
  // In batch mode no question can be asked, so an existing target means refusal: null is returned
  // and neither file is touched.
  settings.batchmode = true;
  const char *s = tempfile(0);
  ASSERT_NE(s, nullptr);
  write_file(s, "new");
  EXPECT_EQ(savetemp(s, target.c_str()), nullptr);
  EXPECT_EQ(messages(), "\n\aOutput file '" + target + "' already exists.\n");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_TRUE(file_exists(s));  // the scratch file stays registered
  // Batch mode is still on, so this also shows that force takes precedence. The same pointer can
  // be used again because the refusal left the entry in place.
  settings.force = true;
  const char *got = savetemp(s, target.c_str());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(read_file(target), "new");
}

TEST_F(ScratchTest, MovingAcrossFileSystemsCopiesAndWipesTheSource) {
  struct stat a, b;
  // rename cannot cross file systems, so the copying path is reached only if the two directories
  // are on different devices; otherwise the test would check a plain rename and is skipped.
  if (stat("/dev/shm", &b) != 0 || stat(dir_.c_str(), &a) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system";
  }
  char tmpl[] = "/dev/shm/zaxfileio.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string other = std::string(tmpl) + "/moved";
  std::string src = path("src");
  std::string data(20000, 'P');
  write_file(src, data);
  ASSERT_EQ(link(src.c_str(), path("src.link").c_str()), 0);
  EXPECT_EQ(move_file(src.c_str(), other.c_str()), 0);
  EXPECT_EQ(read_file(other), data);
  EXPECT_FALSE(file_exists(src.c_str()));
  // The source is wiped after it has been copied, and the pattern matches only if the wipe again
  // starts from a zero buffer. The 20000 bytes take three rounds: 8192, 8192 and 3616.
  EXPECT_TRUE(read_file(path("src.link")) == wipe_pattern(data.size()));
  // This directory is outside the fixture's own, so TearDown would not remove it.
  unlink(other.c_str());
  rmdir(tmpl);
}

TEST_F(ScratchTest, ReplaceWithBackupKeepsTheOldFileAndItsMode) {
  set_scratch_base((dir_ + "/pubring.zax").c_str());
  std::string ring = path("pubring.zax");
  write_file(ring, "old ring");
  // Scratch files are created with mode 0600, so 0640 at the end can only have been carried over
  // from the old ring.
  ASSERT_EQ(chmod(ring.c_str(), 0640), 0);
  write_file(path("pubring.bak"), "older ring");
  const char *s = tempfile(0);
  ASSERT_NE(s, nullptr);
  write_file(s, "new ring");
  EXPECT_EQ(replace_with_backup(s, ring.c_str()), 0);
  EXPECT_EQ(read_file(ring), "new ring");
  // The previous backup is overwritten: only one generation is kept, and "older ring" is gone.
  EXPECT_EQ(read_file(path("pubring.bak")), "old ring");
  EXPECT_EQ(mode_of(ring), 0640u);
  EXPECT_EQ(fileio.slots[0].flags, 0);

  // A target that does not exist yet is simply created.
  std::string fresh = path("secring.zax");
  s = tempfile(0);
  write_file(s, "secret ring");
  EXPECT_EQ(replace_with_backup(s, fresh.c_str()), 0);
  EXPECT_EQ(read_file(fresh), "secret ring");
  EXPECT_FALSE(file_exists(path("secring.bak").c_str()));

  // A scratch-named target is replaced without a backup.
  const char *t = tempfile(0);
  // t is both the target and a live table entry, so its name is copied before the replacement can
  // change that entry.
  std::string tname = t;
  write_file(t, "first");
  s = tempfile(0);
  write_file(s, "second");
  EXPECT_EQ(replace_with_backup(s, tname.c_str()), 0);
  EXPECT_EQ(read_file(tname), "second");
}

TEST_F(ScratchTest, ReplaceWithBackupRestoresTheTargetWhenTheMoveFails) {
  std::string ring = path("pubring.zax");
  write_file(ring, "old ring");
  std::string missing = path("f.$00");  // a scratch file that does not exist
  // The replacement fails because its source was never created. Whatever was done to the target
  // before that point has to be undone, so that the old ring is again found under its own name.
  EXPECT_EQ(replace_with_backup(missing.c_str(), ring.c_str()), -1);
  EXPECT_EQ(read_file(ring), "old ring");
}

TEST_F(ScratchTest, ConfirmOverwriteWithoutQuestions) {
  std::string free_name = path("free.txt");
  // These checks compare pointers, not text: when the name is accepted, the caller gets back the
  // very pointer it passed in.
  EXPECT_EQ(confirm_overwrite(free_name.c_str(), false, true), free_name.c_str());

  std::string taken = path("taken.txt");
  write_file(taken, "x");
  settings.force = true;
  EXPECT_EQ(confirm_overwrite(taken.c_str(), false, false), taken.c_str());
  EXPECT_TRUE(file_exists(taken.c_str()));  // kept without remove-old
  EXPECT_EQ(confirm_overwrite(taken.c_str(), false, true), taken.c_str());
  EXPECT_FALSE(file_exists(taken.c_str()));
  EXPECT_EQ(messages(), "");

  // Not a regular file: refused under FORCE.
  std::string d = path("adir");
  ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  // Force answers the question only for regular files. A directory is refused even with remove-old
  // set, and it stays in place.
  EXPECT_EQ(confirm_overwrite(d.c_str(), false, true), nullptr);
  EXPECT_EQ(messages(), "\n\aOutput file '" + d + "' already exists.\n");
  EXPECT_TRUE(file_exists(d.c_str()));
}

TEST_F(ScratchTest, ConfirmOverwriteAsksOnTheTerminal) {
  std::string taken = path("taken.txt");
  std::string other = path("other.txt");
  struct {
    std::string answer;    // to the overwrite question
    std::string new_name;  // typed when the answer is no ("" = empty line)
    int want;              // child's exit: 0 same name, 1 other name, 2 none
    bool removed;
  } cases[] = {
      {"y", "", 0, true},
      {"n", other, 1, false},
      {"", "", 2, false},
  };
  for (const auto &c : cases) {
    // Written anew in each round, since the "y" case removes it.
    write_file(taken, "old");
    pty_session s;
    ASSERT_TRUE(s.start_function([&] {
      // The fixture sends messages to a temporary file; the child needs them on its terminal,
      // where the parent waits for the prompt.
      run_state.message_stream = stdout;
      const char *r = confirm_overwrite(taken.c_str(), false, true);
      std::fflush(nullptr);
      if (!r) {
        return 2;
      }
      // Compared by content, because a name typed by the user is not the pointer that was passed
      // in.
      return std::string(r) == taken ? 0 : 1;
    }));
    ASSERT_TRUE(s.expect("Output file '" + taken + "' already exists.  Overwrite (y/N)? "));
    ASSERT_TRUE(s.wait_echo(true));  // raw mode on: typed keys are not discarded
    s.send_line(c.answer);
    // An empty answer counts as no, the default shown in capitals in the prompt. An empty new name
    // then gives up, and the child sees null and exits with 2.
    if (c.answer != "y") {
      ASSERT_TRUE(s.expect("\nEnter new file name: "));
      ASSERT_TRUE(s.wait_echo(true));
      s.send_line(c.new_name);
    }
    EXPECT_EQ(s.wait_exit(), c.want) << s.transcript();
    EXPECT_EQ(file_exists(taken.c_str()), !c.removed) << c.answer;
  }
}

// When the terminal goes away at the overwrite question, the question ends
// with no name (or the run ends because the terminal cannot be read); it is
// never asked again and again, and the old file stays.
TEST_F(ScratchTest, ConfirmOverwriteEndsWhenTheTerminalGoesAway) {
  std::string taken = path("taken.txt");
  write_file(taken, "old");
  pty_session s;
  ASSERT_TRUE(s.start_function([&] {
    // Hanging up sends SIGHUP, whose default action would kill the child before the question could
    // notice that its input has ended.
    std::signal(SIGHUP, SIG_IGN);
    run_state.message_stream = stdout;
    const char *r = confirm_overwrite(taken.c_str(), false, true);
    // 3 stands for any name returned, which would let the caller overwrite a file without an
    // answer; it is not among the accepted results.
    return r ? 3 : 2;
  }));
  ASSERT_TRUE(s.expect("Overwrite (y/N)? "));
  ASSERT_TRUE(s.wait_echo(true));
  s.hang_up();
  // The wait has a limit, so a child that keeps asking fails the test instead of blocking it.
  int rc = s.wait_exit(5000);
  // 2 means the question returned no name, and 1 that the run ended itself because the terminal
  // could not be read.
  EXPECT_TRUE(rc == 2 || rc == 1) << rc;
  EXPECT_TRUE(file_exists(taken.c_str()));
}

}  // namespace
