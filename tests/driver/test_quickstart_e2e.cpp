// The quick start of README.md, run as written: every command of its shell
// blocks ("alice$ zax ..." or "bob$ zax ...") runs through the built program
// at a terminal in that person's own key directory, the questions are
// answered as a first-time user would, and the files a person gives the
// other (*.asc) are handed over. At the end Bob holds Alice's letter with a
// good signature, so the README cannot drift from the program.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e.h"
#include "support/keyring_image.h"
#include "support/keystrokes.h"
#include "support/sandbox_pty.h"

namespace {

const char LETTER[] = "Dear Bob,\nthe meeting is on Tuesday.\nAlice\n";

struct readme_command {
  std::string who;                // the prompt's name: "alice" or "bob"
  std::vector<std::string> args;  // the words after "zax"
  std::string line;               // as written, for messages
};

// split_words splits a command line at blanks; double quotes group words.
std::vector<std::string> split_words(const std::string &line) {
  std::vector<std::string> words;
  std::string w;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) {
        words.push_back(w);
      }
      w.clear();
      any = false;
    } else {
      w += c;
      any = true;
    }
  }
  if (any) {
    words.push_back(w);
  }
  return words;
}

// quick_start_section returns the README's "## Quick start" section ("" when
// there is none).
std::string quick_start_section(const std::string &readme) {
  const size_t at = readme.find("\n## Quick start\n");
  if (at == std::string::npos) {
    return "";
  }
  const size_t end = readme.find("\n## ", at + 1);
  return readme.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// quick_start_commands collects the command lines of the section's shell
// blocks; a line in such a block that is not "<name>$ zax ..." is reported
// in *bad.
std::vector<readme_command> quick_start_commands(const std::string &section,
                                                 std::vector<std::string> *bad) {
  std::vector<readme_command> out;
  bool in_block = false;
  size_t at = 0;
  while (at < section.size()) {
    size_t nl = section.find('\n', at);
    if (nl == std::string::npos) {
      nl = section.size();
    }
    std::string line = section.substr(at, nl - at);
    at = nl + 1;
    line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size()
                                                                   : line.find_first_not_of(' '));
    if (line.rfind("```", 0) == 0) {
      in_block = !in_block && line == "```sh";
      continue;
    }
    if (!in_block || line.empty()) {
      continue;
    }
    const size_t prompt = line.find("$ ");
    std::vector<std::string> words = prompt == std::string::npos
                                         ? std::vector<std::string>{}
                                         : split_words(line.substr(prompt + 2));
    if (words.empty() || words[0] != "zax") {
      bad->push_back(line);
      continue;
    }
    words.erase(words.begin());
    out.push_back({line.substr(0, prompt), words, line});
  }
  return out;
}

// A person at their own computer: key directory, user ID, pass phrase.
struct person {
  e2e_sandbox box;
  std::string user_id, pass;
  person(std::string id, std::string words) : user_id(std::move(id)), pass(std::move(words)) {}
};

// One question of the program and how the user answers it.
struct answer {
  std::string prompt;
  std::string reply;  // "" with keystrokes: type random keys until enough
  bool keystrokes = false;
};

std::vector<answer> answers_of(const person &p) {
  return {
      {"Choose 1, 2, or 3, or enter desired number of bits (384...8192): ", "512"},
      {"Enter a user ID for your public key: ", p.user_id},
      {"Enter pass phrase: ", p.pass},
      {"Enter same pass phrase again: ", p.pass},
      {"We need to generate", "", true},
      {"Do you want to certify any of these keys yourself (y/N)? ", "y"},
      {"Do you want to certify this key yourself (y/N)? ", "y"},
      {"above user ID (y/N)? ", "y"},
      {"3) Heavy-duty identification efforts, photo ID, direct contact...", "3"},
      {"4=Yes, always.) ? ", "3"},
  };
}

// run_at_terminal runs the program with args in p's key directory at a
// terminal, answering its questions until it ends. Returns the exit code
// (-1 when it hung, e.g. at a question nobody answers); *transcript gets
// what the terminal showed.
int run_at_terminal(const person &p, const std::vector<std::string> &args,
                    std::string *transcript) {
  pty_options opt = sandbox_pty_options(p.box);
  opt.clear_env = true;
  pty_session s;
  if (!s.start(args, opt)) {
    return -2;
  }
  const std::vector<answer> table = answers_of(p);
  for (int rounds = 0; rounds < 600 && !s.ended(); rounds++) {
    s.drain(100);
    const std::string rest = s.rest();
    const answer *next = nullptr;
    size_t first = std::string::npos;
    for (const answer &a : table) {
      const size_t i = rest.find(a.prompt);
      if (i < first) {
        first = i;
        next = &a;
      }
    }
    if (!next) {
      continue;
    }
    if (next->keystrokes) {
      if (!type_until_enough(s)) {
        break;
      }
      continue;
    }
    if (!s.expect(next->prompt, 100) || !s.wait_echo(true, 5000)) {
      break;
    }
    s.send_line(next->reply);
  }
  const int code = s.wait_exit(5000);
  *transcript = s.transcript();
  return code;
}

// hand_over copies every *.asc file in from's directory that is new or
// changed since before to to's directory, as if sent by mail.
void hand_over(const person &from, const person &to,
               const std::map<std::string, std::string> &before) {
  for (const std::string &name : e2e_list_dir(from.box.dir())) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".asc") == 0) {
      const std::string bytes = from.box.read(name);
      auto was = before.find(name);
      if (was == before.end() || was->second != bytes) {
        ASSERT_TRUE(to.box.write(name, bytes)) << name;
      }
    }
  }
}

std::map<std::string, std::string> asc_files(const person &p) {
  std::map<std::string, std::string> m;
  for (const std::string &name : e2e_list_dir(p.box.dir())) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".asc") == 0) {
      m[name] = p.box.read(name);
    }
  }
  return m;
}

TEST(QuickStart, CommandLinesAreRead) {
  std::vector<std::string> bad;
  const std::string section =
      "## Quick start\n\n1. One:\n\n   ```sh\n   alice$ zax -kxa \"Alice A\" alice\n   ```\n\n"
      "    zax -h\n\n```sh\nbob$ zax letter.asc\n\nls -l\n```\n";
  std::vector<readme_command> c = quick_start_commands(section, &bad);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].who, "alice");
  EXPECT_EQ(c[0].args, (std::vector<std::string>{"-kxa", "Alice A", "alice"}));
  EXPECT_EQ(c[1].who, "bob");
  EXPECT_EQ(c[1].args, (std::vector<std::string>{"letter.asc"}));
  EXPECT_EQ(bad, (std::vector<std::string>{"ls -l"}));
}

TEST(QuickStart, EveryCommandRunsAsWritten) {
  const std::string readme = e2e_read_file(std::string(ZAX_SOURCE_DIR) + "/README.md");
  const std::string section = quick_start_section(readme);
  ASSERT_FALSE(section.empty()) << "README.md has no \"## Quick start\" section";
  for (const char *name : {"pubring.zax", "secring.zax", "randseed.bin", "~/.zax", "$ZAXPATH"}) {
    EXPECT_TRUE(has(section, name)) << name;
  }
  std::vector<std::string> bad;
  const std::vector<readme_command> commands = quick_start_commands(section, &bad);
  EXPECT_TRUE(bad.empty()) << "not a \"<name>$ zax ...\" line: " << bad[0];
  ASSERT_GE(commands.size(), 5u);

  // Alice starts with an empty key directory and her letter; Bob has his key
  // already and has given her his exported key.
  person alice{"Alice <alice@example.org>", "alice quick words"};
  person bob{"Bob Fixture <bob@example.org>", "bob fixture pass"};
  ASSERT_TRUE(alice.box.write("letter.txt", LETTER));
  ASSERT_TRUE(bob.box.write("pubring.zax", fixture_ring("bob", "pubring.zax")));
  ASSERT_TRUE(bob.box.write("secring.zax", fixture_ring("bob", "secring.zax")));
  e2e_result r = bob.box.run({"-kxa", "Bob", "bob"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_TRUE(alice.box.write("bob.asc", bob.box.read("bob.asc")));

  std::map<std::string, person *> people{{"alice", &alice}, {"bob", &bob}};
  std::string last;
  for (const readme_command &c : commands) {
    SCOPED_TRACE(c.line);
    auto who = people.find(c.who);
    ASSERT_NE(who, people.end()) << "unknown prompt " << c.who;
    person &me = *who->second;
    person &other = &me == &alice ? bob : alice;
    const auto before = asc_files(me);
    ASSERT_EQ(run_at_terminal(me, c.args, &last), 0) << last;
    hand_over(me, other, before);
  }

  // Alice's key directory holds what the README says.
  for (const char *name : {"pubring.zax", "secring.zax", "randseed.bin"}) {
    EXPECT_TRUE(alice.box.exists(name)) << name;
  }
  EXPECT_TRUE(has(alice.box.read("pubring.zax"), alice.user_id));
  EXPECT_TRUE(has(alice.box.read("pubring.zax"), bob.user_id));
  EXPECT_TRUE(has(bob.box.read("pubring.zax"), alice.user_id));
  // Bob has the letter, and the last command told him who signed it.
  EXPECT_EQ(bob.box.read("letter.txt"), LETTER);
  EXPECT_TRUE(has(last, "Good signature from user \"" + alice.user_id + "\".")) << last;
  EXPECT_TRUE(has(section, "Good signature from user \"" + alice.user_id + "\"."));
  EXPECT_TRUE(alice.box.scratch_leftovers().empty());
  EXPECT_TRUE(bob.box.scratch_leftovers().empty());
}

}  // namespace
