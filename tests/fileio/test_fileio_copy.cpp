// Copies (plain, canonical text), wiping, the text-file test, compressed
// formats and the small stream helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fileio_fixture.h"
#include "support/pty.h"

namespace {

using CopyTest = FileioTest;

// Scans both shared work buffers of the global state to their last element. A buffer that was
// never used passes too, so the result says something only after a copy has run.
bool buffers_clear() {
  for (uint8_t b : fileio.read_buf) {
    if (b) {
      return false;
    }
  }
  for (uint32_t w : fileio.out_words) {
    if (w) {
      return false;
    }
  }
  return true;
}

enum class copy_kind { bytes, to_canonical, from_canonical };

// Returns the bytes that reached a temporary output file, while the copy's own return code goes
// out through result, so a caller can check both. Without opt the copy runs with default options,
// which means no conversion and no stripping.
std::string run_copy(copy_kind kind, const std::string &in, int64_t count, int *result,
                     const copy_options &opt = {}) {
  file_ptr src(stream_of(in));
  file_ptr dst(std::tmpfile());
  switch (kind) {
    case copy_kind::bytes:
      *result = copy_bytes(src.get(), dst.get(), count, opt);
      break;
    case copy_kind::to_canonical:
      *result = copy_to_canonical(src.get(), dst.get(), count, opt);
      break;
    case copy_kind::from_canonical:
      *result = copy_from_canonical(src.get(), dst.get(), count, opt);
      break;
  }
  return stream_text(dst.get());
}

TEST_F(CopyTest, CopiesHonourTheCountAndClearTheBuffers) {
  std::string big(10000, 'a');
  // The 26-letter cycle does not divide 4096 (the remainder is 14), so blocks that are swapped or
  // written twice change the text; a run of one letter would hide that.
  for (size_t i = 0; i < big.size(); i++) {
    big[i] = char('a' + i % 26);
  }
  // A count of -1 copies to the end of the input and 0 copies nothing. The counts 4096 and 4097
  // end exactly on a block edge and one byte into the next block.
  struct {
    std::string in;
    int64_t count;
    std::string want;
  } cases[] = {
      {big, -1, big},
      {big, 4096, big.substr(0, 4096)},
      {big, 4097, big.substr(0, 4097)},
      {big, 9999, big.substr(0, 9999)},
      {big, 20000, big},  // fewer bytes than asked: what is there
      {"short", 0, ""},
      {"", -1, ""},
  };
  for (const auto &c : cases) {
    int r = -9;
    EXPECT_EQ(run_copy(copy_kind::bytes, c.in, c.count, &r), c.want) << c.count;
    EXPECT_EQ(r, 0);
    // The buffers must be clear after every case, also when the count cuts the copy short or
    // nothing is copied.
    EXPECT_TRUE(buffers_clear());
  }
}

TEST_F(CopyTest, CopyBytesAtStartsAtTheOffset) {
  file_ptr src(stream_of("0123456789"));
  file_ptr dst(std::tmpfile());
  // The count comes before the offset: 3 bytes from position 4 are "456". Read the other way
  // round, 4 bytes from position 3, the result would be "3456".
  ASSERT_EQ(copy_bytes_at(src.get(), dst.get(), 3, 4), 0);
  EXPECT_EQ(stream_text(dst.get()), "456");
}

TEST_F(CopyTest, CanonicalTextConversion) {
  // 4093 letters and 3 spaces fill the first 4096 bytes, so the newline opens the next block. The
  // copy has to carry the pending spaces over the edge before it can tell that they are trailing.
  std::string block_edge = std::string(4093, 'x') + "   \nend  ";  // spaces across a block edge
  // The blanks are followed by b, so they are not trailing and must all come out even with
  // stripping on. Holding them back in a fixed buffer and dropping the excess would fail here.
  std::string long_run = "a" + std::string(20000, ' ') + "b\n";    // longer than the output buffer
  // The CR is byte 4096 and the LF byte 4097, so the pair is recognised only if the CR is
  // remembered across the read. The blanks before y lead the line and stay; those after it end the
  // input and go.
  std::string cr_lf_edge = std::string(4095, 'x') + "\r\n  y  ";   // CR and LF in two blocks
  // A bare LF gains a CR, and a CR is part of a line end only when an LF follows at once. In
  // "\r\r\n" the first CR is therefore a lone one and the rest is a finished line end, so nothing
  // is added.
  struct {
    std::string in;
    bool strip;
    std::string want;
  } cases[] = {
      {"a\nb\n", false, "a\r\nb\r\n"},
      {"a\r\nb", false, "a\r\nb"},  // a CR LF already there is one line end
      {"lone\rcr", false, "lone\rcr"},
      {"a\r", false, "a\r"},       // a lone CR at the end stays too
      {"a \r", true, "a \r"},      // blanks before a lone CR are not trailing
      {"a  \r\n", true, "a\r\n"},  // blanks before CR LF are
      {"\r\r\n", false, "\r\r\n"},
      {cr_lf_edge, true, std::string(4095, 'x') + "\r\n  y"},
      {"a  \n", false, "a  \r\n"},
      {"a  \n", true, "a\r\n"},
      {"a \tb\n", true, "a \tb\r\n"},
      {"a\t \n", true, "a\t\r\n"},  // tabs are not stripped
      {"end   ", true, "end"},      // dropped at the end of the input
      {" \n \n", true, "\r\n\r\n"},
      {"a b  c\n", true, "a b  c\r\n"},
      {block_edge, true, std::string(4093, 'x') + "\r\nend"},
      {long_run, true, "a" + std::string(20000, ' ') + "b\r\n"},
      {std::string(5000, '\n'), false,
       [] {
         // 5000 line feeds become 10000 bytes, the largest growth this conversion can give: the
         // output is twice as long as the input and must not be sized by it.
         std::string s;
         for (int i = 0; i < 5000; i++) {
           s += "\r\n";
         }
         return s;
       }()},
      {"", true, ""},
  };
  for (const auto &c : cases) {
    copy_options opt;
    opt.strip_blanks = c.strip;
    int r = -9;
    std::string got = run_copy(copy_kind::to_canonical, c.in, -1, &r, opt);
    EXPECT_EQ(r, 0);
    // Comparing inside EXPECT_TRUE keeps a failure readable: it prints 40 bytes of input and the
    // output size instead of two strings of up to 20000 characters.
    EXPECT_TRUE(got == c.want) << "in: " << c.in.substr(0, 40) << " strip " << c.strip
                               << " got size " << got.size();
    EXPECT_TRUE(buffers_clear());
  }
}

TEST_F(CopyTest, CanonicalCopyStopsAtTheCount) {
  int r = -9;
  // The count is in input bytes, not output bytes. Here 3 bytes are read ("ab\n") and 4 written;
  // in the opposite direction below, 4 are read and 3 written.
  EXPECT_EQ(run_copy(copy_kind::to_canonical, "ab\ncd\n", 3, &r), "ab\r\n");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(run_copy(copy_kind::from_canonical, "ab\r\ncd\r\n", 4, &r), "ab\n");
}

TEST_F(CopyTest, FromCanonicalDropsEveryCr) {
  // A CR is dropped wherever it stands, so a lone CR that the conversion to canonical text keeps
  // does not survive the way back. The 9000 CRs fill whole blocks that yield no output, and the
  // copy must still go on to reach the x.
  struct {
    std::string in, want;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"lone\rcr\r", "lonecr"},
      {"\r\r\r", ""},
      {"no crs\n", "no crs\n"},
      {std::string(9000, '\r') + "x", "x"},
  };
  for (const auto &c : cases) {
    int r = -9;
    EXPECT_EQ(run_copy(copy_kind::from_canonical, c.in, -1, &r), c.want);
    EXPECT_EQ(r, 0);
  }
}

// Every copy applies the options' conversion to each byte it reads, and
// only the copy it is given to: the options are per call.
TEST_F(CopyTest, ConversionAppliesToEachByteOfThatCopyOnly) {
  copy_options upper;
  // Lower-case ASCII letters move down by 32 and other bytes pass unchanged, so line ends are
  // still recognised and the added CR is unaffected.
  upper.convert = [](uint8_t c) -> uint8_t { return c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c; };
  struct {
    copy_kind kind;
    std::string in, want;
  } cases[] = {
      {copy_kind::bytes, "ab\ncd", "AB\nCD"},
      {copy_kind::to_canonical, "ab\ncd", "AB\r\nCD"},
      {copy_kind::from_canonical, "ab\r\ncd", "AB\nCD"},
  };
  for (const auto &c : cases) {
    int r = -9;
    EXPECT_EQ(run_copy(c.kind, c.in, -1, &r, upper), c.want);
    EXPECT_EQ(r, 0);
    // Running with default options straight after a converting copy shows that no conversion
    // lingers in the shared state.
    EXPECT_EQ(run_copy(c.kind, "ab", -1, &r), "ab") << "no conversion without the option";
  }
  std::string src = path("in.txt"), dst = path("out.txt");
  write_file(src, "mixed Case\n");
  ASSERT_EQ(copy_file(src.c_str(), dst.c_str(), upper), 0);
  EXPECT_EQ(read_file(dst), "MIXED CASE\n");
  // The same target is written again, so its earlier contents must be replaced, not added to.
  ASSERT_EQ(copy_file_to_canonical(src.c_str(), dst.c_str(), upper), 0);
  EXPECT_EQ(read_file(dst), "MIXED CASE\r\n");
}

TEST_F(CopyTest, FileCopies) {
  std::string src = path("in.txt"), dst = path("out.txt"), canon = path("canon.txt");
  write_file(src, "line one\nline two\n");
  EXPECT_EQ(copy_file(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(read_file(dst), "line one\nline two\n");
  EXPECT_EQ(copy_file_to_canonical(src.c_str(), canon.c_str(), {}), 0);
  EXPECT_EQ(read_file(canon), "line one\r\nline two\r\n");
  EXPECT_EQ(copy_file(path("missing").c_str(), dst.c_str()), -1);
  EXPECT_EQ(copy_file_to_canonical(path("missing").c_str(), dst.c_str(), {}), -1);
  // The parent directory does not exist, so here it is the output that cannot be opened, unlike
  // the missing sources above.
  EXPECT_EQ(copy_file(src.c_str(), path("no/such/dir").c_str()), -1);
}

TEST_F(CopyTest, WriteErrorsAreReported) {
  struct {
    const char *device;
    const char *msg;
  } cases[] = {{"/dev/full", "\nDisk full.\n"}};
  for (const auto &c : cases) {
    FILE *f = std::fopen(c.device, "w");
    ASSERT_NE(f, nullptr);
    // On Linux /dev/full can be opened, but writes to it fail for lack of space. These four bytes
    // only reach the stdio buffer, so the error shows up when check_write_error has them flushed.
    std::fputs("data", f);
    EXPECT_EQ(check_write_error(f), -1);
    EXPECT_EQ(messages(), c.msg);
    std::fclose(f);
  }
  file_ptr ok(std::tmpfile());
  std::fputs("data", ok.get());
  EXPECT_EQ(check_write_error(ok.get()), 0);
  EXPECT_EQ(copy_file(path("x").c_str(), "/dev/full"), -1);  // missing source
  write_file(path("x"), "data");
  EXPECT_EQ(copy_file(path("x").c_str(), "/dev/full"), -1);
  EXPECT_EQ(copy_file_to_canonical(path("x").c_str(), "/dev/full", {}), -1);
  // Three messages: one from the loop above and one from each of the two copies that had a source.
  // The copy with the missing source returned -1 without printing any.
  EXPECT_EQ(messages(), "\nDisk full.\n\nDisk full.\n\nDisk full.\n");
}

TEST_F(CopyTest, WipeStreamWritesExactlyTheLength) {
  struct {
    // The wipe buffer holds 8192 bytes, so the lengths cover an empty file, a full buffer, one
    // byte more, and files ending in a partly used buffer.
    size_t len;
  } cases[] = {{0}, {1}, {8192}, {8193}, {10000}, {20000}};
  for (const auto &c : cases) {
    fileio_reset();  // generator state starts from a clear buffer
    std::string name = path("w" + std::to_string(c.len));
    write_file(name, std::string(c.len, 'Q'));
    EXPECT_EQ(wipe_file(name.c_str()), 0);
    std::string after = read_file(name);
    EXPECT_EQ(after.size(), c.len);
    // A single Q may occur in the pattern by chance, so a run of four is searched for. The pattern
    // depends only on the length once the buffer is reset, so the outcome is the same in each run.
    EXPECT_EQ(after.find("QQQQ"), std::string::npos) << c.len;
  }
  EXPECT_EQ(wipe_file(path("nope").c_str()), -1);
}

TEST_F(CopyTest, WipeStreamLeavesTheStreamOpenAtItsEnd) {
  FILE *f = std::tmpfile();
  std::fputs("plaintext", f);
  EXPECT_EQ(wipe_stream(f), 0);
  // The stream was at position 9 before the wipe as well, so this is checked together with the
  // contents below: the wipe has to go back to the start, overwrite 9 bytes and not add to them.
  EXPECT_EQ(std::ftell(f), 9);
  std::string after = stream_text(f);
  EXPECT_EQ(after.size(), 9u);
  EXPECT_NE(after, "plaintext");
  std::fclose(f);
}

// Whether the stream's own buffer still holds needle.
bool buffer_holds(FILE *f, const std::string &needle) {
  // Uses glibc's private FILE fields and looks at the whole allocated buffer, not only at pending
  // bytes, so text that has already been flushed is still found. Some read or write must come
  // first, because stdio allocates the buffer then.
  const std::string buf(f->_IO_buf_base, size_t(f->_IO_buf_end - f->_IO_buf_base));
  return buf.find(needle) != std::string::npos;
}

TEST_F(CopyTest, StreamBuffersAreWipedBeforeTheyAreFreed) {
  // Output: the text reaches the file, and the buffer it went through is clear.
  file_ptr out = file_open(path("out").c_str(), "wb");
  ASSERT_TRUE(out);
  std::fputs("secret plaintext", out.get());
  // Without this check the later one would prove nothing, as it would also pass if the text had
  // never gone through this buffer.
  ASSERT_TRUE(buffer_holds(out.get(), "secret plaintext"));
  EXPECT_EQ(flush_and_wipe_buffer(out.get()), 0);
  EXPECT_FALSE(buffer_holds(out.get(), "secret plaintext"));
  // release gives up ownership, so close_file is the only one to close the stream.
  EXPECT_EQ(close_file(out.release()), 0);
  EXPECT_EQ(read_file(path("out")), "secret plaintext");
  // Input: what was read ahead into the buffer is cleared as well.
  file_ptr in = file_open(path("out").c_str(), "rb");
  ASSERT_TRUE(in);
  // Asking for one byte makes stdio read ahead, which puts all 16 bytes of the file into the
  // buffer.
  EXPECT_EQ(std::fgetc(in.get()), 's');
  ASSERT_TRUE(buffer_holds(in.get(), "secret plaintext"));
  EXPECT_EQ(flush_and_wipe_buffer(in.get()), 0);
  EXPECT_FALSE(buffer_holds(in.get(), "secret plaintext"));
  // A failed flush is reported (and the buffer still cleared).
  file_ptr full = file_open("/dev/full", "wb");
  ASSERT_TRUE(full);
  std::fputs("secret plaintext", full.get());
  EXPECT_EQ(flush_and_wipe_buffer(full.get()), EOF);
  EXPECT_FALSE(buffer_holds(full.get(), "secret plaintext"));
  EXPECT_EQ(close_file(nullptr), 0);
}

TEST_F(CopyTest, TextFileTest) {
  // Holds each control character from 0x07 to 0x0d, along with 0x1a, 0x1b, 0x7f and bytes with the
  // high bit set; none of them makes a file binary.
  std::string letters = "Dear Bob,\r\n\tsee you.\f\a\b\v\x1a\x1b \x7f\x80\xff";
  std::string nul_after_512 = std::string(512, 'a') + std::string(1, '\0');
  // The cases 0x06, 0x07, 0x0d and 0x0e sit on both sides of the accepted control range. A NUL at
  // index 511 is the last byte examined and rejects the file; at index 512 it goes unseen. An
  // empty file does not count as text.
  struct {
    std::string data;
    bool text;
  } cases[] = {
      {letters, true},
      {"", false},
      {nul_after_512, true},  // only 512 bytes are examined
      {std::string(511, 'a') + std::string(1, '\0'), false},
      {"\x1f\x8bplain words", false},  // gzip
      {"PK\x03\x04words", false},
      {std::string("x\x06y"), false},
      {"x\x0ey", false},
      {"x\x1fy", false},
      {"x\x07y", true},
      {"x\x0dy", true},
  };
  int i = 0;
  for (const auto &c : cases) {
    std::string name = path("t" + std::to_string(i++));
    write_file(name, c.data);
    EXPECT_EQ(is_text_file(name.c_str()), c.text) << i - 1;
  }
  EXPECT_FALSE(is_text_file(path("missing").c_str()));
}

TEST_F(CopyTest, CompressedFormatsInTableOrder) {
  // want is the index in the format table, the same number that the name and extension lookups
  // take. Order matters for the last two entries: "-lh5-" would also match entry 11, which ignores
  // byte 5, so entry 10 has to be tried first.
  struct {
    std::string head;
    int want;
  } cases[] = {
      {"PK\x03\x04", 0},    {"ZOO 2.10", 1},
      {"GIF89a", 2},        {"\x60\xea", 3},
      {"Rar!\x1a", 4},      {"HPAK", 5},
      {"\x1f\x8b\x08", 6},  {"\x1f\x9d", 7},
      {"\x1a\x0b", 8},      {"\x1a\x48\x50\x25", 9},
      {"xx-lh5-", 10},      {"xx-lh0-y", 11},
      {"xx-lz4-y", 11},     {"xx-lhX-", 11},  // byte 5 is not examined
      {"xx-lx4-y", -1},     {"xx-lh0+y", -1},
      {"PK\x03\x05", -1},   {"GIF7", -1},
      {"\x1a\x48\x50", -1}, {"", -1},
      {"hello world", -1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(compressed_format(reinterpret_cast<const uint8_t *>(c.head.data()), c.head.size()),
              c.want)
        << c.head;
  }
  EXPECT_STREQ(compressed_format_name(10), "Lha");
  EXPECT_STREQ(compressed_format_extension(7), ".Z");
  EXPECT_EQ(compressed_format_name(12), nullptr);
  EXPECT_EQ(compressed_format_name(-1), nullptr);
}

TEST_F(CopyTest, ReadHeadAndStreamRemaining) {
  std::string name = path("head");
  write_file(name, "abc");
  uint8_t buf[8];
  // The filler is nonzero so that the zeros expected after the 3 bytes read can only come from
  // read_head.
  std::memset(buf, 0x77, sizeof buf);
  EXPECT_EQ(read_head(name.c_str(), buf, sizeof buf), 3);
  const uint8_t want[8] = {'a', 'b', 'c', 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buf, want, 8), 0);
  EXPECT_EQ(read_head(path("missing").c_str(), buf, sizeof buf), -1);

  file_ptr f(stream_of("0123456789"));
  std::fseek(f.get(), 4, SEEK_SET);
  EXPECT_EQ(stream_remaining(f.get()), 6);
  // Finding the end must not move the reader: the stream is back at 4 after 10 - 4 = 6 was worked
  // out.
  EXPECT_EQ(std::ftell(f.get()), 4);
}

TEST_F(CopyTest, CheckedAllocGivesUsableMemory) {
  // malloc may return null for a size of 0; checked_alloc must still give a pointer that can be
  // passed to free.
  void *p = checked_alloc(0);
  ASSERT_NE(p, nullptr);
  std::free(p);
  p = checked_alloc(4000);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 4000);
  std::free(p);
}

TEST_F(CopyTest, StandardStreamCopies) {
  std::string data;
  for (int i = 0; i < 3000; i++) {
    // Since 7 is odd, the products run through all 256 byte values, including NUL, CR and LF, so a
    // copy that treats its data as text would be noticed.
    data.push_back(char(i * 7));
  }
  std::string in = path("stdin.bin"), out = path("copy.bin"), sout = path("stdout.bin");
  write_file(in, data);
  {
    pty_session s;
    pty_options o;
    o.stdin_file = in;
    // The copy runs in a child whose standard input is the file, so the test's own streams stay as
    // they are. The child's exit code carries the result, 0 only if the copy returned 0.
    ASSERT_TRUE(s.start_function([&] { return stdin_to_file(out.c_str()) == 0 ? 0 : 1; }, o));
    EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
    EXPECT_TRUE(read_file(out) == data);
  }
  {
    pty_session s;
    pty_options o;
    o.stdout_file = sout;
    ASSERT_TRUE(s.start_function([&] { return file_to_stdout(in.c_str()) == 0 ? 0 : 1; }, o));
    EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
    EXPECT_TRUE(read_file(sout) == data);
  }
  EXPECT_EQ(file_to_stdout(path("missing").c_str()), -1);
  EXPECT_EQ(stdin_to_file(path("no/such/dir").c_str()), -1);
}

}  // namespace
