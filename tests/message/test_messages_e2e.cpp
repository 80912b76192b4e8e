// End-to-end runs of the outgoing pipeline and the incoming processing for
// literal, compressed, conventionally encrypted and armored messages.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/pty.h"
#include "tests/support/sandbox_pty.h"

namespace {

using args = std::vector<std::string>;

// The number in each line makes lost, repeated or swapped lines show up in a comparison.
std::string sample_lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += "line " + std::to_string(i) + " of the sample text, with some words\n";
  }
  return s;
}

std::string binary_blob(size_t n) {
  std::string s(n, '\0');
  // The seed is fixed, so each run gets the same bytes. The multiplication wraps modulo 2^32, and
  // the top byte is taken because the low bits of such a generator repeat after short cycles.
  uint32_t x = 1;
  for (auto &c : s) {
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);
  }
  return s;
}

void expect_clean(const e2e_sandbox &box) {
  // The first leftover is named only on failure, when there is at least one; googletest does not
  // evaluate the streamed part otherwise.
  EXPECT_TRUE(box.scratch_leftovers().empty()) << box.scratch_leftovers()[0];
}

// answer types a line once the program reads from the terminal: raw mode is
// entered with a flush, so keys typed before then would be discarded.
::testing::AssertionResult answer(pty_session &s, const std::string &line) {
  // The result is returned rather than asserted here, so the calling test can stop at its own line
  // and still print the transcript.
  if (!s.wait_echo(true)) {
    return ::testing::AssertionFailure() << "no terminal read: " << s.transcript();
  }
  s.send_line(line);
  return ::testing::AssertionSuccess();
}

TEST(MessagesE2E, EncryptThenDecryptRoundTrips) {
  // The output name follows from the options: ".zax" for binary, ".asc" for armor and ".as1" for
  // the first of several parts. An empty contains matches any file, since find returns 0 for it.
  struct variant {
    const char *label;
    args options;
    std::string data;
    const char *output;    // name the outgoing run writes
    const char *contains;  // text expected in the output file
  } cases[] = {
      {"conventional binary", {"-c"}, binary_blob(70000), "data.zax", ""},
      {"conventional armored",
       {"-ca"},
       binary_blob(5000),
       "data.asc",
       "-----BEGIN ZAX MESSAGE-----"},
      {"conventional armored text", {"-cat"}, sample_lines(300), "data.asc", "-----BEGIN ZAX"},
      {"multi-part armor",
       {"-ca", "+armorlines=50"},
       binary_blob(20000),
       "data.as1",
       "-----BEGIN ZAX MESSAGE"},
      {"armor only", {"-a"}, sample_lines(50), "data.asc", "-----BEGIN ZAX MESSAGE-----"},
      {"no compression", {"-c", "+compress=off"}, sample_lines(50), "data.zax", ""},
      {"empty file", {"-c"}, "", "data.zax", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own sandbox because they share the names "data" and "back", and a file
    // left by an earlier case could pass for a result.
    e2e_sandbox box;
    box.write("data", c.data);
    args enc = c.options;
    enc.insert(enc.end(), {"data", "-z", "right words"});
    e2e_result r = box.run(enc);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(box.exists(c.output)) << r.out;
    EXPECT_NE(box.read(c.output).find(c.contains), std::string::npos);
    EXPECT_EQ(box.read("data"), c.data) << "the input stays";
    // The input still exists, so the plaintext goes to another name. For multi-part armor only the
    // first part is named, and the program finds the others itself.
    r = box.run({c.output, "-z", "right words", "-o", "back"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(box.read("back"), c.data);
    EXPECT_NE(r.out.find("Plaintext filename: back"), std::string::npos) << r.out;
    expect_clean(box);
  }
}

TEST(MessagesE2E, TextModeUsesCanonicalLinesAndDropsLoneCr) {
  e2e_sandbox box;
  box.write("t.txt", "a\rb\nc\n");
  ASSERT_EQ(box.run({"-ct", "t.txt", "-z", "k"}).exit_code, 0);
  box.write("b.bin", "a\rb\nc\n");
  ASSERT_EQ(box.run({"-c", "b.bin", "-z", "k"}).exit_code, 0);
  e2e_result r = box.run({"t.txt.zax", "-z", "k", "-o", "t.out"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The lone CR is lost because a text packet drops every CR when it is unpacked; the binary run
  // below keeps it.
  EXPECT_EQ(box.read("t.out"), "ab\nc\n");
  r = box.run({"b.bin.zax", "-z", "k", "-o", "b.out"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(box.read("b.out"), "a\rb\nc\n");
  // A binary file asked for in text mode is sent as binary, unchanged.
  box.write("bin", std::string("\x01\x02\n\x00", 4));
  // The zero byte makes this file binary. The request for text mode is dropped with a note, and
  // the run still succeeds.
  r = box.run({"-ct", "bin", "-z", "k"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Note: 'bin' is not a pure text file."), std::string::npos) << r.out;
  r = box.run({"bin.zax", "-z", "k", "-o", "bin.out"});
  EXPECT_EQ(box.read("bin.out"), std::string("\x01\x02\n\x00", 4));
}

TEST(MessagesE2E, AlreadyCompressedInputIsNotCompressedAgain) {
  e2e_sandbox box;
  std::string zeros(100000, '\0');
  box.write("plain", zeros);
  // Only the first two bytes are gzip. The zeros behind them would shrink to almost nothing, so a
  // result above 100000 bytes proves that compression was skipped on the strength of the
  // signature.
  box.write("fake.gz", std::string("\x1f\x8b", 2) + zeros);
  ASSERT_EQ(box.run({"-c", "plain", "-z", "k"}).exit_code, 0);
  ASSERT_EQ(box.run({"-c", "fake.gz", "-z", "k"}).exit_code, 0);
  EXPECT_LT(box.read("plain.zax").size(), 2000u);
  EXPECT_GT(box.read("fake.gz.zax").size(), 100000u);
  // On the way back the format is recognised; in batch mode no rename is offered.
  e2e_result r = box.run({"fake.gz.zax", "-z", "k", "+batchmode", "-o", "got"});
  EXPECT_EQ(r.exit_code, 1) << "batch mode without a good signature";
  EXPECT_NE(r.out.find("Plaintext file 'got' looks like a gzip file."), std::string::npos) << r.out;
  EXPECT_EQ(box.read("got").size(), zeros.size() + 2);
}

TEST(MessagesE2E, FailedDecryptionLeavesNoPlaintext) {
  e2e_sandbox box;
  std::string data = sample_lines(2000);
  box.write("m", data);
  // Compression is off so that the truncated case cuts into plain encrypted data; the second file,
  // encrypted next, holds a compressed packet.
  ASSERT_EQ(box.run({"-c", "m", "-z", "right", "+compress=off"}).exit_code, 0);
  std::string ct = box.read("m.zax");
  ASSERT_EQ(box.run({"-c", "m", "-z", "right", "-o", "mc.zax"}).exit_code, 0);
  std::string compressed = box.read("mc.zax");
  // CFB: a bit flipped in the ciphertext flips the same plaintext bit, here
  // the algorithm byte of the compressed packet inside (the format carries
  // no integrity check, so damage deeper in the data is not always seen).
  std::string flipped = compressed;
  // Five header bytes and ten check bytes come first, so offset 15 holds the compressed packet's
  // 0xA3 and offset 16 its algorithm byte. The flip turns 0x01 into 0x41, which no reader knows.
  flipped[5 + 10 + 1] ^= 0x40;
  ASSERT_EQ(box.run({"-ca", "m", "-z", "right"}).exit_code, 0);
  std::string armored = box.read("m.asc");
  size_t pos = armored.find("\n=");  // the checksum line
  ASSERT_NE(pos, std::string::npos);
  // Swapping between 'A' and 'B' always changes the character and keeps it within the armor
  // alphabet, so the checksum is wrong but still readable.
  armored[pos + 2] = armored[pos + 2] == 'A' ? 'B' : 'A';
  // The exit codes tell the stages apart: 32 for failed decryption, 33 for failed decompression, 1
  // for armor that cannot be stripped and 3 for input that is no known packet.
  struct bad {
    const char *label;
    std::string file;
    args extra;
    int code;
    const char *message;
  } cases[] = {
      {"wrong pass phrase", ct, {"-z", "wrong", "+batchmode"}, 32, "You need a pass phrase"},
      {"truncated", ct.substr(0, ct.size() - 1000), {"-z", "right"}, 32, ""},
      {"corrupted compressed data",
       flipped,
       {"-z", "right"},
       33,
       "Unrecognized compression algorithm"},
      {"bad armor checksum", armored, {"-z", "right"}, 1, "Transport armor stripping failed"},
      {"not a packet", "just some text\n", {}, 3, "is not a ciphertext, signature, or key file"},
      {"unknown packet type", std::string("\xbc\x01\x00", 3), {}, 3, "is not a ciphertext"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    box.write("in.zax", c.file);
    // The plaintext would be called "in", the input name without its suffix, so that is the name
    // that must not appear.
    args a = {"in.zax"};
    a.insert(a.end(), c.extra.begin(), c.extra.end());
    e2e_result r = box.run(a);
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    // Both streams are searched, so the test does not depend on which one carries the message.
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(box.exists("in")) << "no plaintext file may be left";
    EXPECT_TRUE(box.exists("in.zax")) << "the input is never removed";
    expect_clean(box);
  }
}

TEST(MessagesE2E, OutputNamingAndStandardStreams) {
  e2e_sandbox box;
  std::string data = sample_lines(40);
  box.write("a.txt", data);
  // -o names the output exactly; -p restores the name recorded inside.
  ASSERT_EQ(box.run({"-c", "a.txt", "-z", "k", "-o", "x.bin"}).exit_code, 0);
  // The given name is used as it is, without ".zax" added.
  ASSERT_TRUE(box.exists("x.bin"));
  // The file is emptied first, so its old text can only come back out of the packet. It still
  // exists, which is why the next run needs +force to replace it.
  box.write("a.txt", "");
  e2e_result r = box.run({"x.bin", "-z", "k", "-p", "+force"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(box.read("a.txt"), data);
  // -o - writes the message to standard output and messages to stderr.
  r = box.run({"-ca", "a.txt", "-z", "k", "-o", "-"});
  ASSERT_EQ(r.exit_code, 0);
  // rfind with position 0 tests for a prefix: nothing may be printed ahead of the armor, or the
  // output could not be piped on.
  EXPECT_EQ(r.out.rfind("-----BEGIN ZAX MESSAGE-----", 0), 0u) << r.out;
  EXPECT_FALSE(box.exists("a.txt.asc"));
  // Filter mode: standard input to standard output, both ways.
  e2e_options in;
  in.stdin_data = data;
  // With no file named, the program reads standard input and writes the packet to standard output,
  // so r.out can be fed straight into the second run.
  r = box.run({"-c", "-z", "k"}, in);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  e2e_options back;
  back.stdin_data = r.out;
  r = box.run({"-f", "-z", "k"}, back);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, data);
  // Decrypting to /dev/null writes nothing.
  r = box.run({"x.bin", "-z", "k", "-o", "/dev/null"});
  EXPECT_EQ(r.exit_code, 0);
  expect_clean(box);
}

TEST(MessagesE2E, WipeKeepBinaryAndArmorRemoval) {
  e2e_sandbox box;
  std::string data = sample_lines(100);
  box.write("w.txt", data);
  e2e_result r = box.run({"-caw", "w.txt", "-z", "k"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The w option removes the plaintext once the encrypted file has been made.
  EXPECT_FALSE(box.exists("w.txt"));
  EXPECT_NE(r.out.find("File w.txt wiped and deleted."), std::string::npos) << r.out;
  // -da strips the armor only.
  r = box.run({"-da", "w.txt.asc"});
  // No pass phrase is given, because the encryption is left in place; the first byte below is
  // still that of a conventionally encrypted packet.
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Stripped transport armor from 'w.txt.asc', producing 'w.txt.zax'."),
            std::string::npos);
  EXPECT_EQ(box.read("w.txt.zax")[0], '\xa6');
  EXPECT_FALSE(box.exists("w.txt"));
  // KEEPBINARY keeps the binary file and decrypts it as well.
  box.write("k.asc", box.read("w.txt.asc"));
  // The armored file was copied to a new name, so the kept "k.zax" and the plaintext "k" cannot be
  // confused with files from the steps above.
  r = box.run({"k.asc", "-z", "k", "+keepbinary=on"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(box.exists("k.zax"));
  EXPECT_EQ(box.read("k"), data);
  expect_clean(box);
}

TEST(MessagesE2E, DisplayOnlyMessagesAreNeverStored) {
  e2e_sandbox box;
  box.write("note.txt", "for your eyes\n");
  ASSERT_EQ(box.run({"-cm", "note.txt", "-z", "k"}).exit_code, 0);
  // In filter mode nothing is shown and nothing is written.
  e2e_options in;
  in.stdin_data = box.read("note.txt.zax");
  e2e_result r = box.run({"-f", "-z", "k"}, in);
  // Holding back the message is not an error: the exit code stays 0 and the text must simply be
  // missing from the output.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("for your eyes"), std::string::npos);
  EXPECT_FALSE(box.exists("note"));
  box.write("bin", std::string("\x00\x01", 2));
  r = box.run({"-cm", "bin", "-z", "k"});
  // A display-only message has to be text, and unlike plain -ct the program refuses a binary file
  // instead of falling back to binary mode.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Only text files may be sent as display-only."), std::string::npos);
  expect_clean(box);
}

TEST(MessagesE2E, RefusalsExitWithTheirCodes) {
  e2e_sandbox box;
  box.write("f", "data\n");
  struct refusal {
    // Batch mode rules out any question, so each operation fails for want of a pass phrase or key.
    // Two cases share the message "Encryption error", and only the code separates conventional
    // encryption (22) from public-key encryption (21).
    args a;
    int code;
    const char *message;
  } cases[] = {
      {{"-c", "f", "+batchmode"}, 22, "Encryption error"},
      {{"-s", "f", "+batchmode"}, 20, "Signature error"},  // no secret keyring
      {{"-e", "f", "bob", "+batchmode"}, 21, "Encryption error"},
  };
  for (const auto &c : cases) {
    e2e_result r = box.run(c.a);
    EXPECT_EQ(r.exit_code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // A refused run must leave neither a partial output nor a missing input.
    EXPECT_FALSE(box.exists("f.zax"));
    EXPECT_TRUE(box.exists("f"));
  }
  expect_clean(box);
}

TEST(MessagesE2E, InputBeyondFourByteLengthIsRefused) {
  e2e_sandbox box;
  // Sparse: refused from its size, before any byte is read.
  ASSERT_EQ(truncate(box.path("huge").c_str(), 0), -1);
  box.write("huge", "");
  // The size is 2^32 bytes, one more than the largest value of a four-byte length. Both encryption
  // and plain armoring have to refuse it.
  ASSERT_EQ(truncate(box.path("huge").c_str(), off_t(1) << 32), 0);
  for (const args &a : {args{"-c", "huge", "-z", "k"}, args{"-a", "huge"}}) {
    e2e_result r = box.run(a);
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("is too large"), std::string::npos) << r.out;
    EXPECT_FALSE(box.exists("huge.zax"));
    EXPECT_FALSE(box.exists("huge.asc"));
    EXPECT_TRUE(box.exists("huge"));
  }
  expect_clean(box);
}

TEST(MessagesE2E, SeveralArmoredBlocksInOneFile) {
  e2e_sandbox box;
  box.write("a.txt", "first message\n");
  box.write("b.txt", "second message\n");
  ASSERT_EQ(box.run({"-ca", "a.txt", "-z", "k"}).exit_code, 0);
  ASSERT_EQ(box.run({"-ca", "b.txt", "-z", "k"}).exit_code, 0);
  box.write("c.txt", "third message\n");
  // This block uses a phrase that is not given when the file is read, so it is the one that cannot
  // be decrypted.
  ASSERT_EQ(box.run({"-ca", "c.txt", "-z", "other"}).exit_code, 0);
  // The unreadable block stands in the middle, so the second message comes out only if processing
  // goes on after a failure. The mail header and the text between blocks must be skipped.
  box.write("all.asc", "Mail header\n\n" + box.read("a.txt.asc") + "some text between\n" +
                           box.read("c.txt.asc") + box.read("b.txt.asc"));
  // The originals are emptied, so any text found in them later was restored by the run. The third
  // file has to stay empty.
  box.write("a.txt", "");
  box.write("b.txt", "");
  box.write("c.txt", "");
  // One pass phrase per block that can be read; the block that cannot be
  // decrypted does not stop the others (batch mode: no prompt, exit code 1
  // for want of a good signature).
  e2e_result r = box.run({"all.asc", "-p", "+force", "+batchmode", "-z", "k", "-z", "k"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Looking for next packet in 'all.asc'..."), std::string::npos) << r.out;
  EXPECT_EQ(box.read("c.txt"), "");
  // The phrase used on this block is gone from the list. The second one fails on the middle block
  // but stays available, and then opens the last.
  EXPECT_EQ(box.read("a.txt"), "first message\n");
  EXPECT_EQ(box.read("b.txt"), "second message\n");
  expect_clean(box);
}

TEST(MessagesE2E, NestedDataOfUnexpectedFormat) {
  // A compressed packet whose content is not a packet, encrypted as it stands.
  const std::string text = "plain words, not a packet";
  z_stream zs{};
  // The negative window size gives a raw stream, the form that belongs behind the two header bytes
  // added below.
  deflateInit2(&zs, 5, Z_DEFLATED, -13, 8, Z_DEFAULT_STRATEGY);
  // The text has 25 bytes, so 256 are ample and a single Z_FINISH call completes the stream.
  unsigned char buf[256];
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  zs.avail_in = uInt(text.size());
  zs.next_out = buf;
  zs.avail_out = sizeof buf;
  deflate(&zs, Z_FINISH);
  // The string is built with an explicit length because compressed data may contain zero bytes.
  std::string packet =
      "\xa3\x01" + std::string(reinterpret_cast<char *>(buf), sizeof buf - zs.avail_out);
  deflateEnd(&zs);
  e2e_sandbox box;
  box.write("pk", packet);
  // Without a question (batch mode), FORCE takes it for packets as they are.
  e2e_result r = box.run({"-c", "pk", "-z", "k", "+batchmode", "+force"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // After decryption and decompression the program expects another packet but finds the text. The
  // 0x70 in the message is its first letter, 'p'.
  r = box.run({"pk.zax", "-z", "k", "-o", "out"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.out.find("ERROR: Nested data has unexpected format.  CTB=0x70"), std::string::npos)
      << r.out;
  EXPECT_FALSE(box.exists("out"));
  expect_clean(box);
  // In batch mode without FORCE the answer is no: a literal packet is made
  // around the input.
  r = box.run({"-c", "pk", "-z", "k", "+batchmode", "-o", "lit.zax"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The literal packet marks the content as finished data, so the inner compressed packet is
  // handed back byte for byte instead of being opened.
  r = box.run({"lit.zax", "-z", "k", "-o", "back", "+batchmode"});
  EXPECT_EQ(box.read("back"), packet);
  // Plaintext that starts like an encrypted packet is pointed out.
  box.write("ck", "\xa6\x00\x00\x00\x01x");
  ASSERT_EQ(box.run({"-c", "ck", "-z", "k", "+batchmode"}).exit_code, 0);
  r = box.run({"ck.zax", "-z", "k", "-o", "ck.out", "+batchmode"});
  EXPECT_NE(r.out.find("Output file 'ck.out' may contain more ciphertext or signature."),
            std::string::npos)
      << r.out;
}

TEST(MessagesE2E, TypedPassPhrases) {
  e2e_sandbox box;
  std::string data = sample_lines(20);
  box.write("p.txt", data);
  box.write("randseed.bin", binary_blob(1560));  // no keystrokes needed for the session key
  // The settings, home and temporary directories all point into the sandbox, so the user's own
  // files play no part and leftovers can be checked.
  std::vector<std::string> env = {"ZAXPATH=" + box.dir(), "HOME=" + box.dir(),
                                  "TMP=" + box.tmp_dir()};
  {
    pty_session s;
    pty_options o;
    o.env = env;
    o.cwd = box.dir();
    // No -z is given, so the phrase has to be typed, and typed twice, since a slip would leave a
    // file that nobody can read.
    ASSERT_TRUE(s.start({"-c", "p.txt"}, o));
    ASSERT_TRUE(s.expect("You need a pass phrase to encrypt the file. "));
    ASSERT_TRUE(s.expect("Enter pass phrase: "));
    ASSERT_TRUE(answer(s, "typed secret"));
    ASSERT_TRUE(s.expect("Enter same pass phrase again: "));
    ASSERT_TRUE(answer(s, "typed secret"));
    EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
    // The transcript holds what the terminal showed, so finding the phrase there would mean it was
    // echoed.
    EXPECT_EQ(s.transcript().find("typed secret"), std::string::npos) << "no echo";
  }
  ASSERT_TRUE(box.exists("p.txt.zax"));
  {
    // Two wrong pass phrases: exit 32 and no plaintext.
    pty_session s;
    pty_options o;
    o.env = env;
    o.cwd = box.dir();
    ASSERT_TRUE(s.start({"p.txt.zax", "-o", "out"}, o));
    // The program gives up after the second bad phrase, so the loop must not wait for a third
    // prompt.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(s.expect("Enter pass phrase: "));
      ASSERT_TRUE(answer(s, "not it"));
      ASSERT_TRUE(s.expect("Error:  Bad pass phrase."));
    }
    EXPECT_EQ(s.wait_exit(), 32) << s.transcript();
    EXPECT_FALSE(box.exists("out"));
  }
  {
    // A wrong one, then the right one.
    pty_session s;
    pty_options o;
    o.env = env;
    o.cwd = box.dir();
    ASSERT_TRUE(s.start({"p.txt.zax", "-o", "out"}, o));
    ASSERT_TRUE(s.expect("Enter pass phrase: "));
    ASSERT_TRUE(answer(s, "not it"));
    ASSERT_TRUE(s.expect("Enter pass phrase: "));
    ASSERT_TRUE(answer(s, "typed secret"));
    // Decryption goes on in the same run: the first bad phrase costs one attempt and leaves
    // nothing behind that spoils the next.
    ASSERT_TRUE(s.expect("Pass phrase appears good."));
    EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
    EXPECT_EQ(box.read("out"), data);
  }
  expect_clean(box);
}

TEST(MessagesE2E, EyesOnlyMessageShownAtTerminalThenCleared) {
  e2e_sandbox box;
  box.write("note.txt", "meet at noon\n");
  ASSERT_EQ(box.run({"-cm", "note.txt", "-z", "k"}).exit_code, 0);
  pty_session s;
  pty_options o = sandbox_pty_options(box);
  ASSERT_TRUE(s.start({"note.txt.zax", "-z", "k"}, o));
  ASSERT_TRUE(s.expect("This message is marked \"For your eyes only\".  Display now (Y/n)? "));
  // An empty line takes the default, which is yes, as the capital letter in the question shows.
  ASSERT_TRUE(answer(s, ""));
  ASSERT_TRUE(s.expect("Plaintext message follows..."));
  ASSERT_TRUE(s.expect("meet at noon"));
  // These escape sequences move the cursor to the top left and erase to the end of the screen, so
  // the message does not stay visible.
  ASSERT_TRUE(s.expect("\x1b[0;0H\x1b[J"));
  EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
  EXPECT_EQ(box.read("note.txt"), "meet at noon\n");
  // The sender's own file and its encrypted form both start with "note.txt"; the rest of the list
  // is what a sandbox normally holds.
  for (const std::string &name : e2e_list_dir(box.dir())) {
    EXPECT_TRUE(name == ".zaxrc" || name == "tmp" || name == "randseed.bin" ||
                name.rfind("note.txt", 0) == 0)
        << "nothing else is written: " << name;
  }
  expect_clean(box);
}

TEST(MessagesE2E, RenameOfferForRecognisedPlaintext) {
  e2e_sandbox box;
  // The four leading bytes are enough for the file to be recognised; the filler is not a real
  // archive.
  box.write("z", std::string("PK\x03\x04", 4) + std::string(500, 'x'));
  ASSERT_EQ(box.run({"-c", "z", "-z", "k"}).exit_code, 0);
  pty_session s;
  pty_options o = sandbox_pty_options(box);
  // Batch mode is left out here, because the question about renaming is asked only when someone
  // can answer it.
  ASSERT_TRUE(s.start({"z.zax", "-z", "k", "-o", "got"}, o));
  ASSERT_TRUE(s.expect("Plaintext file 'got' looks like a PKZIP file."));
  ASSERT_TRUE(s.expect("Should 'got' be renamed to 'got.zip' (Y/n)? "));
  ASSERT_TRUE(answer(s, "y"));
  EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
  EXPECT_TRUE(box.exists("got.zip"));
  EXPECT_FALSE(box.exists("got"));
}

}  // namespace

namespace {

TEST(MessagesE2E, MultiPartArmorReadFromItsFirstPartFile) {
  // The plaintext is named after the message, not after the part file given;
  // the part files themselves are left as they are.
  struct variant {
    const char *label;
    // Fewer lines for each file mean more parts. From ten parts on the suffix changes from one
    // digit to two, as in ".as1" against ".a01".
    const char *armorlines;
    const char *first_part;
    const char *last_part;
    args extra;
    const char *kept;  // binary file kept beside, or null
  } cases[] = {
      {"up to nine parts", "+armorlines=100", "data.txt.as1", "data.txt.as4", {}, nullptr},
      {"ten parts or more", "+armorlines=30", "data.txt.a01", "data.txt.a13", {}, nullptr},
      {"kept binary",
       "+armorlines=100",
       "data.txt.as1",
       "data.txt.as4",
       {"+keepbinary=on"},
       "data.txt.as1.zax"},
  };
  const std::string data = sample_lines(400);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    e2e_sandbox box;
    box.write("data.txt", data);
    // Compression is off so that the size, and with it the number of parts, stays predictable.
    e2e_result r = box.run({"-ca", c.armorlines, "+compress=off", "data.txt", "-z", "k"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(box.exists(c.last_part)) << r.out;
    // The original is removed, so "data.txt" can only reappear through decryption, and no existing
    // file stands in the way of the output name.
    ASSERT_EQ(std::remove(box.path("data.txt").c_str()), 0);
    std::string first = box.read(c.first_part);
    args dec = {c.first_part, "-z", "k"};
    dec.insert(dec.end(), c.extra.begin(), c.extra.end());
    r = box.run(dec);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The newline is part of the search, so a longer name such as "data.txt.as1" would not match.
    EXPECT_NE(r.out.find("Plaintext filename: data.txt\n"), std::string::npos) << r.out;
    EXPECT_EQ(box.read("data.txt"), data);
    EXPECT_EQ(box.read(c.first_part), first) << "the part file given is left alone";
    EXPECT_TRUE(box.exists(c.last_part));
    if (c.kept) {
      // The kept file is named after the part file that was given, and it holds the encrypted
      // packet without its armor.
      EXPECT_EQ(box.read(c.kept)[0], '\xa6');
    }
    expect_clean(box);
  }
}

TEST(MessagesE2E, MultiPartArmorWithAPartMissing) {
  e2e_sandbox box;
  box.write("m.txt", sample_lines(400));
  ASSERT_EQ(box.run({"-ca", "+armorlines=100", "+compress=off", "m.txt", "-z", "k"}).exit_code, 0);
  ASSERT_EQ(std::remove(box.path("m.txt").c_str()), 0);
  // Part 3 is moved away while part 4 stays, so the program has to notice a gap and not just an
  // early end.
  ASSERT_EQ(std::rename(box.path("m.txt.as3").c_str(), box.path("away").c_str()), 0);
  e2e_result r = box.run({"m.txt.as1", "-z", "k"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Can't find section 3.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Error: Transport armor stripping failed for file m.txt.as1"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(box.exists("m.txt"));
  EXPECT_TRUE(box.exists("m.txt.as1"));
  expect_clean(box);
}

TEST(MessagesE2E, OutputReplacingItsOwnInputKeepsTheResult) {
  // letter.zax given as plaintext: the output name is the input's own name,
  // which FORCE lets the result replace. The result must land there, and -w
  // must then leave it alone.
  for (const char *op : {"-c", "-cw"}) {
    SCOPED_TRACE(op);
    e2e_sandbox box;
    box.write("letter.zax", "dear reader\n");
    // Input and output have the same name here, so the plaintext must be read completely before
    // the result takes its place.
    e2e_result r = box.run({op, "letter.zax", "-z", "k", "+force"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Ciphertext file: letter.zax\n"), std::string::npos) << r.out;
    EXPECT_FALSE(box.exists(".zax"));
    // The w option would normally wipe the input, but that name now belongs to the ciphertext, and
    // wiping it would destroy the only copy.
    EXPECT_EQ(r.out.find("wiped and deleted"), std::string::npos) << r.out;
    r = box.run({"letter.zax", "-z", "k", "-o", "back"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(box.read("back"), "dear reader\n");
    expect_clean(box);
  }
}

TEST(MessagesE2E, EveryCompressedFormatIsSentAsItStands) {
  // Each head is just the signature by which the format is recognised. The two Lha kinds carry
  // theirs from the third byte on, hence the "xx" in front.
  struct format {
    std::string head;
    const char *name;
  } formats[] = {
      {std::string("PK\x03\x04", 4), "PKZIP"},
      {"ZOO ", "Zoo"},
      {"GIF8", "GIF"},
      {"\x60\xea", "Arj"},
      {"Rar!", "RAR"},
      {"HPAK", "Hpack"},
      {"\x1f\x8b", "gzip"},
      {"\x1f\x9d", "compressed"},
      {"\x1a\x0b", "PAK"},
      {"\x1a\x48\x50\x25", "Hyper"},
      {"xx-lh5-", "Lha"},
      {"xx-lz4-", "Lharc"},
  };
  e2e_sandbox box;
  const std::string filler(30000, 'a');
  box.write("plain", filler);
  ASSERT_EQ(box.run({"-c", "plain", "-z", "k"}).exit_code, 0);
  // This is the control: the same filler without a signature shrinks below 1000 bytes, so a large
  // result in the loop is due to the signature alone.
  ASSERT_LT(box.read("plain.zax").size(), 1000u) << "ordinary data is compressed";
  for (const auto &f : formats) {
    SCOPED_TRACE(f.name);
    box.write("in", f.head + filler);
    // The loop reuses its file names, and +force lets each round replace the output of the one
    // before.
    e2e_result r = box.run({"-c", "in", "-z", "k", "+force"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_GT(box.read("in.zax").size(), filler.size()) << "not compressed again";
    r = box.run({"in.zax", "-z", "k", "-o", "got", "+batchmode", "+force"});
    // Exit code 1 comes from batch mode without a good signature, not from a failed decryption;
    // the comparison of "got" shows that the data arrived whole.
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("Plaintext file 'got' looks like a ") + f.name + " file."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(box.read("got"), f.head + filler);
  }
  expect_clean(box);
}

}  // namespace

namespace {

TEST(MessagesE2E, DisplayedMessageSavedOnRequest) {
  // -m shows an ordinary message, then asks whether to keep it; an empty
  // answer to the name question keeps it under the name recorded inside.
  struct variant {
    const char *label;
    const char *save;   // answer to "Save this file permanently"
    // A null name means the question is never reached, because the file is not to be kept.
    const char *name;   // answer to the name question (when asked)
    const char *saved;  // file expected afterwards, or null
  } cases[] = {
      {"not kept", "n", nullptr, nullptr},
      {"kept under the recorded name", "y", "", "memo.txt"},
      {"kept under a typed name", "y", "copy.txt", "copy.txt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    e2e_sandbox box;
    box.write("memo.txt", "see you at eight\n");
    // The packet is called "memo.zax" but records "memo.txt", so the name offered later shows
    // which of the two is used.
    ASSERT_EQ(box.run({"-c", "memo.txt", "-z", "k", "-o", "memo.zax"}).exit_code, 0);
    // Once the original is gone, a "memo.txt" found afterwards must have been saved by the
    // program.
    ASSERT_EQ(std::remove(box.path("memo.txt").c_str()), 0);
    pty_session s;
    pty_options o = sandbox_pty_options(box);
    o.env.push_back("PAGER=");
    ASSERT_TRUE(s.start({"-m", "memo.zax", "-z", "k"}, o));
    ASSERT_TRUE(s.expect("Plaintext message follows..."));
    ASSERT_TRUE(s.expect("see you at eight"));
    ASSERT_TRUE(s.expect("Save this file permanently (y/N)? "));
    ASSERT_TRUE(answer(s, c.save));
    if (c.name) {
      ASSERT_TRUE(s.expect("Enter filename to save file as: [memo.txt]: "));
      ASSERT_TRUE(answer(s, c.name));
    }
    EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
    if (c.saved) {
      EXPECT_EQ(box.read(c.saved), "see you at eight\n");
    }
    // The listing also catches a plaintext copy left under some other name, which matters most
    // when the answer was not to keep it.
    for (const std::string &name : e2e_list_dir(box.dir())) {
      EXPECT_TRUE(name == ".zaxrc" || name == "tmp" || name == "randseed.bin" ||
                  name == "memo.zax" || (c.saved && name == c.saved))
          << "nothing else is written: " << name;
    }
    expect_clean(box);
  }
}

}  // namespace
