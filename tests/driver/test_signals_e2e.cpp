// Runs ended by a signal, end to end: in the middle of an encryption and at
// the terminal prompts of an encryption and a key generation. Every case
// checks the exit code 6, the message, that no scratch file and no output
// file is left, and that the contents of a wiped scratch file are gone (a
// hard link taken before the signal keeps the file's data reachable after
// the program has unlinked its name). At a terminal the settings must be
// back to echo and line editing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crypto/passphrase.h"
#include "support/e2e.h"
#include "support/keyring_image.h"
#include "support/pty.h"
#include "support/sandbox_pty.h"

namespace {

bool all_zero(const std::string &bytes) {
  return bytes.find_first_not_of('\0') == std::string::npos;
}

// wait_for waits up to timeout_ms for pred to become true.
template <typename F>
bool wait_for(F pred, int timeout_ms = 20000) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (pred()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

long long file_size(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Lines that are easy to find again in a file that still holds them.
std::string marked_text(size_t bytes) {
  std::string s;
  for (int i = 0; s.size() < bytes; i++) {
    s += "plaintext line " + std::to_string(i) + " MARKER\n";
  }
  return s;
}

// link_witnesses makes a hard link "witness-N" in the scratch directory for
// every scratch file that exists now, and returns the links' paths.
std::vector<std::string> link_witnesses(const e2e_sandbox &box) {
  std::vector<std::string> links;
  for (const std::string &name : box.scratch_leftovers()) {
    std::string link = box.tmp_dir() + "/witness-" + std::to_string(links.size());
    if (::link(name.c_str(), link.c_str()) == 0) {
      links.push_back(link);
    }
  }
  return links;
}

struct signal_case {
  int sig;
  const char *message;  // what the run prints for it; "" for nothing
};

std::string signal_name(int sig) {
  return "signal " + std::to_string(sig);
}

}  // namespace

// The handler's wipe of the pass-phrase keys zeroes every key of both lists
// where it lies and leaves the lists themselves alone (nothing is freed in a
// handler).
TEST(SignalsKeyWipe, KeysZeroedInPlace) {
  wipe_passphrase_lists();
  uint8_t key[PASSPHRASE_KEYSIZE];
  for (const char *words : {"first pending", "second pending"}) {
    hash_passphrase(words, std::strlen(words), key);
    ASSERT_EQ(add_pending_passphrase(key), 0);
  }
  for (const char *words : {"known one", "known two", "known three"}) {
    hash_passphrase(words, std::strlen(words), key);
    ASSERT_EQ(add_known_passphrase(key), 0);
  }
  std::vector<passphrase_entry *> before;
  for (passphrase_entry *list : {pending_passphrases, known_passphrases}) {
    for (passphrase_entry *e = list; e; e = e->next) {
      before.push_back(e);
    }
  }
  ASSERT_EQ(before.size(), 5u);

  wipe_passphrase_keys();

  std::vector<passphrase_entry *> after;
  const uint8_t zero[PASSPHRASE_KEYSIZE] = {};
  for (passphrase_entry *list : {pending_passphrases, known_passphrases}) {
    for (passphrase_entry *e = list; e; e = e->next) {
      after.push_back(e);
      EXPECT_EQ(std::memcmp(e->key, zero, PASSPHRASE_KEYSIZE), 0);
    }
  }
  EXPECT_EQ(after, before);
  wipe_passphrase_lists();
  EXPECT_EQ(pending_passphrases, nullptr);
  EXPECT_EQ(known_passphrases, nullptr);
}

// Conventional encryption in filter mode, stopped while it copies standard
// input into its (wiped) scratch file: the pipe stays open, so the run is
// deterministically mid-way when the signal arrives.
TEST(SignalsMidRun, FilterEncryptionStopsCleanly) {
  const signal_case cases[] = {{SIGINT, "\nStopped at user request\n"},
                               {SIGTERM, "\nreceived signal 15\n"},
                               {SIGQUIT, "\nreceived signal 3\n"},
                               {SIGPIPE, ""}};
  const std::string text = marked_text(256 * 1024);
  for (const signal_case &c : cases) {
    SCOPED_TRACE(signal_name(c.sig));
    e2e_sandbox box;
    e2e_options opt;
    opt.stdin_data = text;  // written while the run reads; the pipe stays open
    opt.keep_stdin_open = true;
    e2e_process p = box.start({"-c", "-f", "-z", "pass words"}, opt);
    ASSERT_TRUE(p.started());
    // All of the text has gone into the pipe; wait until most of it has
    // reached the scratch copy.
    std::string scratch;
    ASSERT_TRUE(wait_for([&] {
      std::vector<std::string> live = box.scratch_leftovers();
      if (live.size() == 1 && file_size(live[0]) >= 128 * 1024) {
        scratch = live[0];
        return true;
      }
      return false;
    })) << "the standard input copy did not grow";
    std::vector<std::string> witnesses = link_witnesses(box);
    ASSERT_EQ(witnesses.size(), 1u);
    ASSERT_TRUE(has(e2e_read_file(witnesses[0]), "MARKER"));
    const long long seen = file_size(witnesses[0]);

    p.send_signal(c.sig);
    e2e_result r = p.finish();
    EXPECT_EQ(r.exit_code, 6) << r.err;
    if (*c.message) {
      EXPECT_TRUE(has(r.err, c.message)) << r.err;
    } else {
      EXPECT_FALSE(has(r.err, "received signal")) << r.err;
      EXPECT_FALSE(has(r.err, "Stopped at user request")) << r.err;
    }
    EXPECT_EQ(r.out, "") << "no ciphertext may be written";
    EXPECT_FALSE(e2e_file_exists(scratch));
    EXPECT_EQ(box.scratch_leftovers(), std::vector<std::string>{});
    EXPECT_EQ(e2e_list_dir(box.tmp_dir()), std::vector<std::string>{"witness-0"});
    const std::string left = e2e_read_file(witnesses[0]);
    EXPECT_GE(static_cast<long long>(left.size()), seen) << "the wipe must cover the whole file";
    EXPECT_TRUE(all_zero(left)) << "the scratch copy of the plaintext was not wiped";
  }
}

// zax -c file at a terminal, stopped at the pass-phrase prompt (raw mode,
// echo off) while the literal-data scratch file holds the plaintext. SIGINT
// takes the raw-mode handler's way, SIGTERM the program's own handler.
TEST(SignalsAtTerminal, EncryptionPassPhrasePrompt) {
  const signal_case cases[] = {{SIGINT, "\nStopped at user request\n"},
                               {SIGTERM, "\nreceived signal 15\n"}};
  const std::string text = marked_text(64 * 1024);
  for (const signal_case &c : cases) {
    SCOPED_TRACE(signal_name(c.sig));
    e2e_sandbox box;
    box.write("letter.txt", text);
    pty_session s;
    pty_options opt = sandbox_pty_options(box);
    opt.clear_env = true;
    ASSERT_TRUE(s.start({"-c", "letter.txt"}, opt));
    ASSERT_TRUE(s.expect("Enter pass phrase: "));
    ASSERT_TRUE(s.wait_echo(true));
    ASSERT_FALSE(s.canonical());
    std::vector<std::string> witnesses = link_witnesses(box);
    ASSERT_FALSE(witnesses.empty()) << "no scratch file at the prompt";
    bool plaintext_seen = false;
    for (const std::string &w : witnesses) {
      plaintext_seen = plaintext_seen || has(e2e_read_file(w), "MARKER");
    }
    ASSERT_TRUE(plaintext_seen) << "no scratch file holds the literal data";
    s.send("half typed");

    s.signal(c.sig);
    std::string message = c.message;  // the terminal turns "\n" into "\r\n"
    for (size_t i = 0; (i = message.find('\n', i)) != std::string::npos; i += 2) {
      message.replace(i, 1, "\r\n");
    }
    EXPECT_TRUE(s.expect(message));
    EXPECT_EQ(s.wait_exit(), 6) << s.transcript();
    EXPECT_FALSE(s.echo_off()) << "the terminal was left without echo";
    EXPECT_TRUE(s.canonical()) << "the terminal was left without line editing";
    EXPECT_EQ(box.scratch_leftovers(), std::vector<std::string>{});
    EXPECT_FALSE(box.exists("letter.txt.zax"));
    EXPECT_FALSE(box.exists("letter.zax"));
    EXPECT_EQ(box.read("letter.txt"), text);
    for (const std::string &w : witnesses) {
      EXPECT_TRUE(all_zero(e2e_read_file(w))) << w << " was not wiped";
    }
  }
}

// zax -kg at a terminal, stopped at the second pass-phrase prompt and during
// the keystroke collection: the terminal is given back, no keyring and no
// scratch file is written.
TEST(SignalsAtTerminal, KeyGenerationPrompts) {
  const signal_case signals[] = {{SIGINT, "Stopped at user request"},
                                 {SIGTERM, "received signal 15"}};
  const char *const stops[] = {"Enter same pass phrase again: ", "We need to generate"};
  for (const char *stop : stops) {
    for (const signal_case &c : signals) {
      SCOPED_TRACE(std::string(stop) + " " + signal_name(c.sig));
      e2e_sandbox box;
      pty_session s;
      pty_options opt = sandbox_pty_options(box);
      opt.clear_env = true;
      ASSERT_TRUE(s.start({"-kg", "512", "-u", "Signal Test <sig@example.org>"}, opt));
      ASSERT_TRUE(s.expect("Enter pass phrase: "));
      ASSERT_TRUE(s.wait_echo(true));
      s.send_line("new key words");
      if (std::string(stop) != "Enter same pass phrase again: ") {
        ASSERT_TRUE(s.expect("Enter same pass phrase again: "));
        ASSERT_TRUE(s.wait_echo(true));
        s.send_line("new key words");
      }
      ASSERT_TRUE(s.expect(stop));
      ASSERT_TRUE(s.wait_echo(true));
      ASSERT_FALSE(s.canonical());

      s.signal(c.sig);
      EXPECT_TRUE(s.expect(c.message));
      EXPECT_EQ(s.wait_exit(), 6) << s.transcript();
      EXPECT_FALSE(s.echo_off()) << "the terminal was left without echo";
      EXPECT_TRUE(s.canonical()) << "the terminal was left without line editing";
      EXPECT_EQ(box.scratch_leftovers(), std::vector<std::string>{});
      EXPECT_FALSE(box.exists("pubring.zax"));
      EXPECT_FALSE(box.exists("secring.zax"));
    }
  }
}

namespace {

struct random_stop_op {
  const char *name;
  std::vector<std::string> args;
  const char *output;  // what the final output's names begin with; "" for a keyring change
};

// outputs_of lists the files of box whose names begin with prefix.
std::vector<std::string> outputs_of(const e2e_sandbox &box, const std::string &prefix) {
  std::vector<std::string> found;
  for (const std::string &name : e2e_list_dir(box.dir())) {
    if (!prefix.empty() && name.rfind(prefix, 0) == 0) {
      found.push_back(name);
    }
  }
  return found;
}

// sizes_of gives the name and size of each output.
std::vector<std::pair<std::string, size_t>> sizes_of(const e2e_sandbox &box,
                                                     const std::string &prefix) {
  std::vector<std::pair<std::string, size_t>> out;
  for (const std::string &name : outputs_of(box, prefix)) {
    out.emplace_back(name, box.read(name).size());
  }
  return out;
}

void remove_outputs(const e2e_sandbox &box, const std::string &prefix) {
  for (const std::string &name : outputs_of(box, prefix)) {
    ::unlink(box.path(name).c_str());
  }
}

// SIGINT, SIGTERM and SIGHUP at random moments of a long encryption and of
// a keyring update: the run ends through its handler (exit code 6; or it
// finished first), leaves no scratch file and nothing under the output's
// name, and the keyring is the old one or the finished one, whole.
TEST(SignalsMidRun, RandomMomentsLeaveNoScratchAndAWholeRing) {
  std::mt19937 rng(20261216);
  std::string data(1 << 20, '\0');
  for (char &c : data) {
    c = char(rng() & 0xFF);
  }
  const random_stop_op ops[] = {
      {"encryption", {"-e", "data.bin", "Alice", "+batchmode"}, "data.bin.zax"},
      {"armored encryption",
       {"-ea", "data.bin", "Alice", "+batchmode", "+armorlines=0"},
       "data.bin.a"},
      {"armored in parts", {"-ea", "data.bin", "Alice", "+batchmode"}, "data.bin.a"},
      {"key adding", {"-ka", "bob.zax", "+batchmode"}, ""},
  };
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (const random_stop_op &op : ops) {
    SCOPED_TRACE(op.name);
    e2e_sandbox box;
    const std::string pub = fixture_ring("alice", "pubring.zax");
    box.write("pubring.zax", pub);
    box.write("secring.zax", fixture_ring("alice", "secring.zax"));
    box.write("bob.zax", fixture_ring("bob", "pubring.zax"));
    box.write("data.bin", data);
    const auto t0 = std::chrono::steady_clock::now();
    e2e_result full = box.run(op.args);
    const long took = long(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count());
    ASSERT_EQ(full.exit_code, 0) << full.out << full.err;
    const std::string finished = box.read("pubring.zax");
    const size_t seed_size = box.read("randseed.bin").size();
    const auto whole = sizes_of(box, op.output);  // what a finished run leaves
    remove_outputs(box, op.output);
    int stopped = 0;
    for (int i = 0; i < 24; i++) {
      const int sig = signals[i % 3];
      SCOPED_TRACE(signal_name(sig) + " run " + std::to_string(i));
      box.write("pubring.zax", pub);
      ::unlink(box.path("pubring.bak").c_str());
      std::uniform_int_distribution<long> delay(0, took + took / 4);
      e2e_process p = box.start(op.args);
      ::usleep(useconds_t(delay(rng)));
      p.send_signal(sig);
      e2e_result r = p.finish();
      // 6 from the handler; 128 + sig when the signal came before the
      // handlers were installed; 0 when the run had finished.
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 6 || r.exit_code == 128 + sig)
          << r.exit_code << r.err;
      EXPECT_EQ(box.scratch_leftovers(), std::vector<std::string>{});
      EXPECT_EQ(box.read("randseed.bin").size(), seed_size);
      const std::string ring = box.read("pubring.zax");
      EXPECT_TRUE(ring_reads_to_end(ring));
      EXPECT_TRUE(ring == pub || ring == finished);
      if (r.exit_code == 6) {
        // SIGHUP and SIGTERM alike: the handler names the signal.
        EXPECT_TRUE(has(r.err + r.out, sig == SIGINT ? "Stopped at user request"
                                                     : "received signal " + std::to_string(sig)))
            << r.err;
      }
      if (r.exit_code != 0) {
        stopped++;
        // Nothing under the output's names, or (the signal came once the
        // output was finished) all of it, whole.
        const auto left = sizes_of(box, op.output);
        EXPECT_TRUE(left.empty() || left == whole) << left.size() << " of " << whole.size();
      }
      if (*op.output) {
        EXPECT_EQ(ring, pub);
        remove_outputs(box, op.output);
      }
    }
    EXPECT_GT(stopped, 0);
  }
}

}  // namespace
