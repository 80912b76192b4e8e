// Compression layer: packet layout, round trips with zlib as the independent
// reference, and refusals of damaged packets.
#include <zlib.h>

#include "message/compress.h"
#include "tests/message/message_fixture.h"

namespace {

class CompressTest : public MessageTest {};

// raw_inflate restores a raw deflate stream with zlib directly.
bool raw_inflate(const bytes &in, size_t skip, bytes *out) {
  // Negative window bits select raw deflate, with no zlib header or checksum. Fifteen is the
  // largest window, so streams written with a smaller one, such as 13, can be read too.
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) {
    return false;
  }
  // The skip must not exceed the input size, since the unsigned subtraction below would wrap.
  zs.next_in = const_cast<uint8_t *>(in.data() + skip);
  zs.avail_in = uInt(in.size() - skip);
  uint8_t buf[16384];
  int r;
  do {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    r = inflate(&zs, Z_NO_FLUSH);
    // Output is collected before the return code is tested, because the call that returns
    // Z_STREAM_END can deliver the last bytes as well.
    out->insert(out->end(), buf, buf + (sizeof buf - zs.avail_out));
  } while (r == Z_OK);
  inflateEnd(&zs);
  // A stream cut short ends the loop with Z_BUF_ERROR and gives false, even though out already
  // holds the part that was restored.
  return r == Z_STREAM_END;
}

// raw_deflate compresses data with zlib at the given window size.
bytes raw_deflate(const bytes &data, int window_bits) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -window_bits, 9, Z_DEFAULT_STRATEGY);
  // deflateBound covers the worst case, so a single Z_FINISH call completes the stream; the unused
  // tail is cut off afterwards.
  bytes out(deflateBound(&zs, uLong(data.size())) + 16);
  zs.next_in = const_cast<uint8_t *>(data.data());
  zs.avail_in = uInt(data.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

const std::vector<bytes> &samples() {
  static const std::vector<bytes> s = {
      to_bytes("x"),
      sample_text(100000),
      pseudo_random_bytes(200000),
      bytes(300000, 'A'),
  };
  return s;
}

TEST_F(CompressTest, SquishWritesHeaderAndRawDeflate) {
  for (const bytes &data : samples()) {
    write_file("in", data);
    ASSERT_EQ(squish_file(path("in").c_str(), path("out").c_str()), 0);
    bytes packet = read_file("out");
    ASSERT_GE(packet.size(), 3u);
    // The low two bits of this byte give the length form: 0xA0 is followed by one length byte,
    // 0xA2 by four and 0xA3 by none, so the algorithm byte comes next.
    EXPECT_EQ(packet[0], 0xA3);
    EXPECT_EQ(packet[1], 0x01);
    bytes restored;
    ASSERT_TRUE(raw_inflate(packet, 2, &restored));
    EXPECT_EQ(restored, data);
  }
  // Text compresses well; the window and level do their work.
  write_file("in", sample_text(100000));
  ASSERT_EQ(squish_file(path("in").c_str(), path("out").c_str()), 0);
  EXPECT_LT(read_file("out").size(), 40000u);
}

TEST_F(CompressTest, RoundTripThroughDecompressFile) {
  for (const bytes &data : samples()) {
    write_file("in", data);
    ASSERT_EQ(squish_file(path("in").c_str(), path("pkt").c_str()), 0);
    // Success is 1 here, while squish_file reports it as 0.
    ASSERT_EQ(decompress_file(path("pkt").c_str(), path("back").c_str()), 1);
    EXPECT_EQ(read_file("back"), data);
  }
}

TEST_F(CompressTest, CompressStreamStartsAtFirstByteAndAppends) {
  write_file("in", to_bytes("hello hello hello"));
  FILE *in = std::fopen(path("in").c_str(), "rb");
  FILE *out = std::fopen(path("out").c_str(), "wb");
  // Moving the input position shows that compress_stream rewinds: starting where it stood, it
  // would restore only " hello hello".
  std::fseek(in, 5, SEEK_SET);
  std::fputs("HDR", out);
  compress_stream(in, out);
  std::fclose(in);
  std::fclose(out);
  bytes restored;
  ASSERT_TRUE(raw_inflate(read_file("out"), 3, &restored));
  EXPECT_EQ(restored, to_bytes("hello hello hello"));
  // An empty input appends nothing.
  write_file("empty", {});
  in = std::fopen(path("empty").c_str(), "rb");
  out = std::fopen(path("out2").c_str(), "wb");
  compress_stream(in, out);
  std::fclose(in);
  std::fclose(out);
  EXPECT_TRUE(read_file("out2").empty());
}

TEST_F(CompressTest, ReaderAcceptsAnyLengthCodeAndIgnoresTrailingBytes) {
  bytes data = sample_text(5000);
  bytes stream = raw_deflate(data, 13);
  // Each header is put in front of the same stream, so only the framing differs. The length fields
  // are wrong on purpose: they claim 5 or 0 bytes, yet the full 5000 must come back, so the reader
  // has to stop at the end of the deflate stream.
  struct variant {
    const char *label;
    bytes header;
    bytes trailer;
  } cases[] = {
      {"no length", {0xA3, 0x01}, {}},
      {"one-byte length ignored", {0xA0, 0x05, 0x01}, {}},
      {"four-byte length ignored", {0xA2, 0, 0, 0, 0, 0x01}, {}},
      {"garbage after the stream", {0xA3, 0x01}, to_bytes("trailing garbage")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    bytes pkt = c.header;
    pkt.insert(pkt.end(), stream.begin(), stream.end());
    pkt.insert(pkt.end(), c.trailer.begin(), c.trailer.end());
    write_file("pkt", pkt);
    ASSERT_EQ(decompress_file(path("pkt").c_str(), path("out").c_str()), 1);
    EXPECT_EQ(read_file("out"), data);
  }
}

TEST_F(CompressTest, DamagedPacketsAreRefused) {
  bytes text = sample_text(50000);
  bytes good = raw_deflate(text, 13);
  // Half a stream has no final block end, so the inflater runs out of input.
  bytes truncated(good.begin(), good.begin() + long(good.size() / 2));
  bytes corrupt = good;
  // The XOR value is not zero, so every byte it touches really changes.
  for (size_t i = 10; i < corrupt.size(); i += 97) {
    corrupt[i] ^= 0x5A;
  }
  // The body is taken by value, so putting the header in front leaves the caller's vector as it
  // was.
  auto packet = [](bytes body) {
    body.insert(body.begin(), {0xA3, 0x01});
    return body;
  };
  struct bad {
    const char *label;
    bytes pkt;
    const char *message;
  } cases[] = {
      {"not a compressed CTB", {0xA6, 0x01, 0x02}, "Bad or missing CTB_COMPRESSED byte"},
      {"empty file", {}, "Bad or missing CTB_COMPRESSED byte"},
      {"algorithm 2", {0xA3, 0x02, 0x03, 0x00}, "Unrecognized compression algorithm"},
      {"header only", {0xA3, 0x01}, "Decompression error.  Probable corrupted input."},
      {"truncated stream", packet(truncated), "Decompression error.  Probable corrupted input."},
      {"corrupted stream", packet(corrupt), "Decompression error.  Probable corrupted input."},

  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // Several cases expect the same text, so a message left from the case before could hide a
    // missing one.
    clear_messages();
    write_file("pkt", c.pkt);
    EXPECT_EQ(decompress_file(path("pkt").c_str(), path("out").c_str()), -1);
    EXPECT_NE(messages().find(c.message), std::string::npos) << messages();
  }
}

TEST_F(CompressTest, HeaderOnlyReportsUnexpectedEndOnStderr) {
  write_file("pkt", {0xA3, 0x01});
  testing::internal::CaptureStderr();
  EXPECT_EQ(decompress_file(path("pkt").c_str(), path("out").c_str()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "\nERROR: unexpected end of compressed data input.\n"),
            std::string::npos);
}

TEST_F(CompressTest, MissingFilesAreReported) {
  EXPECT_EQ(squish_file(path("none").c_str(), path("out").c_str()), -1);
  EXPECT_NE(messages().find("Can't open file"), std::string::npos);
  write_file("in", to_bytes("abc"));
  // The input exists this time, so the failure can only come from the output's missing directory.
  EXPECT_EQ(squish_file(path("in").c_str(), path("no/dir/out").c_str()), -1);
  EXPECT_NE(messages().find("Can't create compressed file"), std::string::npos);
  EXPECT_EQ(decompress_file(path("none").c_str(), path("out").c_str()), -1);
  EXPECT_NE(messages().find("Can't open compressed file"), std::string::npos);
}

}  // namespace
