// Pass-phrase keys and the two key lists, and the pass-phrase prompt driven
// through a real pseudo-terminal: echo, confirmation rounds, SHOWPASS, the
// newline in quiet and filter mode, empty and over-long entries, and a
// terminal that goes away during confirmation.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "crypto/md5.h"
#include "crypto/passphrase.h"
#include "support/pty.h"
#include "ui/console.h"

namespace {

using key_bytes = std::vector<uint8_t>;

key_bytes key_of(const std::string &text) {
  uint8_t k[PASSPHRASE_KEYSIZE];
  hash_passphrase(text.data(), text.size(), k);
  return key_bytes(k, k + PASSPHRASE_KEYSIZE);
}

std::string hex(const key_bytes &k) {
  std::string s;
  char b[3];
  for (uint8_t x : k) {
    std::snprintf(b, sizeof b, "%02x", x);
    s += b;
  }
  return s;
}

TEST(Passphrase, KeyIsTheMd5OfExactlyTheCharacters) {
  EXPECT_EQ(hex(key_of("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hex(key_of(" ")), "7215ee9c7d9dc229d2921a40e899ec5f");  // one space is valid
  EXPECT_EQ(hex(key_of("")), "d41d8cd98f00b204e9800998ecf8427e");
  // No trimming, no terminator: these all differ.
  EXPECT_NE(key_of("abc"), key_of("abc "));
  EXPECT_NE(key_of("abc"), key_of(std::string("abc\0", 4)));
  EXPECT_NE(key_of("abc"), key_of("abc\n"));
}

// ---- The lists ----

class PassphraseLists : public ::testing::Test {
 protected:
  void SetUp() override { wipe_passphrase_lists(); }
  void TearDown() override { wipe_passphrase_lists(); }

  static std::vector<key_bytes> contents(passphrase_entry *list) {
    std::vector<key_bytes> v;
    for (passphrase_entry *e = list; e; e = e->next) {
      v.emplace_back(e->key, e->key + PASSPHRASE_KEYSIZE);
    }
    return v;
  }
};

TEST_F(PassphraseLists, PendingAppendsKnownPushes) {
  key_bytes a = key_of("first -z"), b = key_of("second -z"), c = key_of("fd line");
  key_bytes env = key_of("from ZAXPASS"), unlocked = key_of("typed later");
  ASSERT_EQ(add_pending_passphrase(a.data()), 0);
  ASSERT_EQ(add_pending_passphrase(b.data()), 0);
  ASSERT_EQ(add_pending_passphrase(c.data()), 0);
  ASSERT_EQ(add_known_passphrase(env.data()), 0);
  ASSERT_EQ(add_known_passphrase(unlocked.data()), 0);
  EXPECT_EQ(contents(pending_passphrases), (std::vector<key_bytes>{a, b, c}));
  EXPECT_EQ(contents(known_passphrases), (std::vector<key_bytes>{unlocked, env}));

  EXPECT_TRUE(passphrase_is_listed(b.data()));
  EXPECT_TRUE(passphrase_is_listed(env.data()));
  EXPECT_FALSE(passphrase_is_listed(key_of("never given").data()));
}

TEST_F(PassphraseLists, ConsumersTakeEntriesOut) {
  key_bytes a = key_of("one"), b = key_of("two"), c = key_of("three");
  add_pending_passphrase(a.data());
  add_pending_passphrase(b.data());
  add_pending_passphrase(c.data());
  add_known_passphrase(key_of("known").data());

  // Decryption worked with the middle key: it leaves, the others stay.
  passphrase_entry *second = pending_passphrases->next;
  EXPECT_EQ(unlink_pending_passphrase(second), 0);
  EXPECT_EQ(contents(pending_passphrases), (std::vector<key_bytes>{a, c}));

  // Unlocking worked with the last pending key: it moves to the front of known.
  passphrase_entry *last = pending_passphrases->next;
  EXPECT_EQ(move_pending_to_known(last), 0);
  EXPECT_EQ(contents(pending_passphrases), (std::vector<key_bytes>{a}));
  EXPECT_EQ(contents(known_passphrases), (std::vector<key_bytes>{c, key_of("known")}));

  // Entries that are not pending are refused and nothing changes.
  EXPECT_EQ(unlink_pending_passphrase(known_passphrases), -1);
  EXPECT_EQ(move_pending_to_known(known_passphrases), -1);
  EXPECT_EQ(unlink_pending_passphrase(nullptr), -1);
  EXPECT_EQ(contents(known_passphrases).size(), 2u);
  EXPECT_EQ(contents(pending_passphrases).size(), 1u);

  // The first entry, as conventional encryption takes it.
  EXPECT_EQ(unlink_pending_passphrase(pending_passphrases), 0);
  EXPECT_EQ(pending_passphrases, nullptr);
}

TEST_F(PassphraseLists, WipeEmptiesBoth) {
  for (int i = 0; i < 5; i++) {
    add_pending_passphrase(key_of(std::to_string(i)).data());
    add_known_passphrase(key_of("k" + std::to_string(i)).data());
  }
  wipe_passphrase_lists();
  EXPECT_EQ(pending_passphrases, nullptr);
  EXPECT_EQ(known_passphrases, nullptr);
  wipe_passphrase_lists();  // again on empty lists
  EXPECT_FALSE(passphrase_is_listed(key_of("0").data()));
}

// ---- The prompt ----

struct ask_setup {
  int mode;
  bool showpass = false;
  bool quiet = false;
  bool filter = false;
};

// ask_child runs ask_passphrase in the terminal child and reports through its
// exit code, so no key ever appears in the transcript: 0 when the result was
// 1 and the key is that of want; 1 when the result was 0 and the key was left
// alone; 2 otherwise. "DONE" on stderr marks the end of the prompt's output.
int ask_child(const ask_setup &a, const std::string &want) {
  std::signal(SIGHUP, SIG_IGN);
  settings_reset();
  run_state_reset();
  settings.showpass = a.showpass;
  settings.quiet = a.quiet;
  run_state.filter_mode = a.filter;
  uint8_t key[PASSPHRASE_KEYSIZE];
  std::memset(key, 0xAB, sizeof key);
  int r = ask_passphrase(key, a.mode);
  std::fputs("DONE", stderr);
  std::fflush(stderr);
  key_bytes got(key, key + sizeof key);
  if (r == 1 && got == key_of(want)) {
    return 0;
  }
  if (r == 0 && got == key_bytes(PASSPHRASE_KEYSIZE, 0xAB)) {
    return 1;
  }
  return 2;
}

const char kPrompt[] = "\nEnter pass phrase: ";
const char kAgain[] = "\nEnter same pass phrase again: ";
const char kDiffer[] = "\n\aError: Pass phrases were different.  Try again.";

// The terminal turns "\n" into "\r\n" on output.
std::string on_tty(const std::string &s) {
  std::string t;
  for (char c : s) {
    if (c == '\n') {
      t += '\r';
    }
    t += c;
  }
  return t;
}

// answer waits for a prompt and for the line input to be ready (raw mode
// discards keys typed before it starts), then types the line.
::testing::AssertionResult answer(pty_session &s, const char *prompt, const std::string &line) {
  ::testing::AssertionResult seen = s.expect(on_tty(prompt));
  if (!seen) {
    return seen;
  }
  if (!s.wait_echo(true)) {
    return ::testing::AssertionFailure() << "line input never started after " << prompt + 1;
  }
  s.send_line(line);
  return ::testing::AssertionSuccess();
}

TEST(AskPassphrase, HiddenOnceUnlocks) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] { return ask_child({1}, "secret words"); }));
  ASSERT_TRUE(answer(s, kPrompt, "secret words"));
  EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
  EXPECT_EQ(s.transcript().find("secret"), std::string::npos) << "pass phrase shown";
  EXPECT_EQ(s.transcript().find(kAgain + 1), std::string::npos) << "asked twice in mode 1";
}

TEST(AskPassphrase, EchoedInModeZero) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] { return ask_child({0}, "visible"); }));
  ASSERT_TRUE(answer(s, kPrompt, "visible"));
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_NE(s.transcript().find("visible"), std::string::npos) << s.transcript();
}

TEST(AskPassphrase, ConfirmationRepeatsUntilEqual) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] { return ask_child({2}, "third time"); }));
  ASSERT_TRUE(answer(s, kPrompt, "first try"));
  ASSERT_TRUE(answer(s, kAgain, "first tyr"));
  ASSERT_TRUE(s.expect(on_tty(kDiffer)));
  ASSERT_TRUE(answer(s, kPrompt, "third time"));
  ASSERT_TRUE(answer(s, kAgain, "third time"));
  EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
  EXPECT_EQ(s.transcript().find("third"), std::string::npos);
}

TEST(AskPassphrase, TwoEmptyEntriesEndTheLoopWithNoKey) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] { return ask_child({2}, ""); }));
  ASSERT_TRUE(answer(s, kPrompt, ""));
  ASSERT_TRUE(answer(s, kAgain, ""));
  EXPECT_EQ(s.wait_exit(), 1) << s.transcript();
}

TEST(AskPassphrase, ShowpassEchoesAndAsksOnce) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] {
    ask_setup a{2};
    a.showpass = true;
    return ask_child(a, "shown once");
  }));
  ASSERT_TRUE(answer(s, kPrompt, "shown once"));
  ASSERT_TRUE(s.expect("DONE"));
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_NE(s.transcript().find("shown once"), std::string::npos);
  EXPECT_EQ(s.transcript().find(kAgain + 1), std::string::npos);
}

struct entry_case {
  const char *name;
  std::string typed;
  std::string hashed;  // what the key must be made of
  int exit_code;
};

TEST(AskPassphrase, EntriesTable) {
  const entry_case cases[] = {
      {"one space", " ", " ", 0},
      {"empty", "", "", 1},
      {"backspaced away", "ab\x7f\x7f", "", 1},
      {"252 characters", std::string(252, 'q'), std::string(252, 'q'), 0},
      {"the line ends at 253", std::string(253, 'r'), std::string(253, 'r'), 0},
  };
  for (const entry_case &c : cases) {
    pty_session s;
    std::string want = c.hashed;
    ASSERT_TRUE(s.start_function([&] { return ask_child({1}, want); }));
    ASSERT_TRUE(s.expect(on_tty(kPrompt)));
    ASSERT_TRUE(s.wait_echo(true));
    if (c.typed.size() == 253) {
      s.send(c.typed);  // the line ends by itself here, with "\a*\n"
    } else {
      s.send_line(c.typed);
    }
    EXPECT_EQ(s.wait_exit(), c.exit_code) << c.name << "\n" << s.transcript();
    if (c.typed.size() == 253) {
      EXPECT_NE(s.transcript().find("\a*\r\n"), std::string::npos) << s.transcript();
    }
  }
}

struct newline_case {
  ask_setup setup;
  int newlines;  // line ends between the prompt and the end of the prompt's output
};

TEST(AskPassphrase, NewlineAfterHiddenEntryInQuietOrFilterMode) {
  ask_setup hidden{1}, quiet_hidden{1}, filter_hidden{1}, quiet_echo{0}, plain_echo{0};
  quiet_hidden.quiet = true;
  filter_hidden.filter = true;
  quiet_echo.quiet = true;
  const newline_case cases[] = {
      {hidden, 0}, {quiet_hidden, 1}, {filter_hidden, 1}, {quiet_echo, 1}, {plain_echo, 1},
  };
  for (const newline_case &c : cases) {
    pty_session s;
    ASSERT_TRUE(s.start_function([&] { return ask_child(c.setup, "pw"); }));
    ASSERT_TRUE(answer(s, kPrompt, "pw"));
    ASSERT_TRUE(s.expect("DONE"));
    EXPECT_EQ(s.wait_exit(), 0);
    const std::string &t = s.transcript();
    size_t from = t.find(on_tty(kPrompt)) + on_tty(kPrompt).size();
    std::string between = t.substr(from, t.find("DONE") - from);
    int n = 0;
    for (char ch : between) {
      n += ch == '\n';
    }
    EXPECT_EQ(n, c.newlines) << "mode " << c.setup.mode << " quiet " << c.setup.quiet << " filter "
                             << c.setup.filter << ": [" << between << "]";
  }
}

TEST(AskPassphrase, TerminalGoneDuringConfirmationGivesNoKey) {
  pty_session s;
  ASSERT_TRUE(s.start_function([] { return ask_child({2}, "unused"); }));
  ASSERT_TRUE(answer(s, kPrompt, "half done"));
  ASSERT_TRUE(s.expect(on_tty(kAgain)));
  ASSERT_TRUE(s.wait_echo(true));
  s.hang_up();
  EXPECT_EQ(s.wait_exit(), 1);
}

}  // namespace
