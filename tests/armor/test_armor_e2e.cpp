// The armor writer and reader driven through the program: multi-part output
// read back from its first part, and several blocks in one file.
#include <cstdlib>
#include <string>

#include "test_armor_fixture.h"

namespace {

class ArmorEndToEnd : public ArmorTest {
 protected:
  // run runs the program in the test directory; returns its exit status.
  int run(const std::string &args) {
    std::string cmd = "cd '" + dir_ + "' && ZAXPATH='" + dir_ + "' HOME='" + dir_ + "' '" +
                      ZAX_BINARY + "' " + args + " +batchmode >>'" + dir_ + "/log.txt' 2>&1";
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

TEST_F(ArmorEndToEnd, MultiPartArmorReadFromFirstPart) {
  std::string data = pseudo_bytes(30000, 5);
  write_file(path("data.bin"), data);
  ASSERT_EQ(run("-a data.bin +armorlines=50"), 0) << read_file(path("log.txt"));
  EXPECT_TRUE(exists(path("data.bin.a13")));
  EXPECT_NE(read_file(path("log.txt")).find("Transport armor files: data.bin.a01, data.bin.a02"),
            std::string::npos);
  std::filesystem::remove(path("data.bin"));
  // Reading in batch mode without a good signature ends with code 1.
  ASSERT_EQ(run("-p data.bin.a01"), 1) << read_file(path("log.txt"));
  EXPECT_EQ(read_file(path("data.bin")), data);
}

TEST_F(ArmorEndToEnd, MultiPartArmorSettlesItsOwnPartFiles) {
  // The single-part name is no output of a split armor: it is neither asked
  // about nor removed. An existing later part is refused in BATCHMODE.
  write_file(path("data.bin"), pseudo_bytes(6000, 7));
  write_file(path("data.bin.asc"), "unrelated");
  ASSERT_EQ(run("-a data.bin +armorlines=50"), 0) << read_file(path("log.txt"));
  EXPECT_TRUE(exists(path("data.bin.as3")));
  EXPECT_EQ(read_file(path("data.bin.asc")), "unrelated");
  write_file(path("data.bin.as2"), "keep");
  std::filesystem::remove(path("data.bin.as1"));
  EXPECT_NE(run("-a data.bin +armorlines=50"), 0);
  EXPECT_EQ(read_file(path("data.bin.as2")), "keep");
  EXPECT_FALSE(exists(path("data.bin.as1")));
  EXPECT_NE(read_file(path("log.txt")).find("data.bin.as2"), std::string::npos);
  // The -o name is treated alike.
  write_file(path("out.asc"), "unrelated");
  ASSERT_EQ(run("-a data.bin -o out.asc +armorlines=50"), 0) << read_file(path("log.txt"));
  EXPECT_EQ(read_file(path("out.asc")), "unrelated");
  EXPECT_TRUE(exists(path("out.as1")));
}

TEST_F(ArmorEndToEnd, EveryBlockOfAFileIsProcessed) {
  write_file(path("a.txt"), "first\n");
  write_file(path("b.txt"), "second\n");
  ASSERT_EQ(run("-a a.txt"), 0);
  ASSERT_EQ(run("-a b.txt"), 0);
  write_file(path("both.asc"),
             "intro\n" + read_file(path("a.txt.asc")) + "between\n" + read_file(path("b.txt.asc")));
  std::filesystem::remove(path("a.txt"));
  std::filesystem::remove(path("b.txt"));
  ASSERT_EQ(run("-p both.asc"), 1) << read_file(path("log.txt"));
  EXPECT_EQ(read_file(path("a.txt")), "first\n");
  EXPECT_EQ(read_file(path("b.txt")), "second\n");
  EXPECT_NE(read_file(path("log.txt")).find("Looking for next packet in 'both.asc'"),
            std::string::npos);
}

TEST_F(ArmorEndToEnd, BadChecksumFailsTheRun) {
  write_file(path("a.txt"), "first\n");
  ASSERT_EQ(run("-a a.txt"), 0);
  std::string text = read_file(path("a.txt.asc"));
  size_t sum = text.find("\n=") + 2;
  text[sum] = text[sum] == 'A' ? 'B' : 'A';
  write_file(path("bad.asc"), text);
  EXPECT_EQ(run("-p bad.asc"), 1);
  std::string log = read_file(path("log.txt"));
  EXPECT_NE(log.find("ERROR: Bad ASCII armor checksum\n"), std::string::npos);
  EXPECT_NE(log.find("Error: Transport armor stripping failed for file bad.asc"),
            std::string::npos);
}

}  // namespace
