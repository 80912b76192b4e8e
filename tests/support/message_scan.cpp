/*
 * Finds message texts by working on flat token lists instead of a real C++ parse. Tokenizing drops
 * comments, preprocessor lines and the contents of character literals, and scan_sources then goes
 * over the lists in three passes. The first gathers string constants and function definitions, the
 * second widens the set of known message routines until it stops growing, and the third reads the
 * message arguments of calls to them. The order matters, because the last pass needs the finished
 * set and the constants of every file. The escaping routine stands apart and writes a text back in
 * quoted form.
 */
#include "support/message_scan.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Numbers and character literals are kept as PUNCT placeholders, so they still fill their place in
// an argument without passing for a name or a message.
enum token_kind { IDENT, STRING, PUNCT };

struct token {
  token_kind kind;
  std::string text;  // identifier, decoded string, or the punctuation char
  // Position as name:line; literals that were joined keep the place of the first one.
  std::string where;
};

struct source_file {
  std::string name;
  std::vector<token> tokens;
};

// Decodes the escape at s[i] (just after the backslash); advances i.
void decode_escape(const std::string &s, size_t &i, std::string *out) {
  char c = s[i++];
  switch (c) {
    case 'n':
      out->push_back('\n');
      return;
    case 't':
      out->push_back('\t');
      return;
    case 'r':
      out->push_back('\r');
      return;
    case 'a':
      out->push_back('\a');
      return;
    case 'b':
      out->push_back('\b');
      return;
    case 'f':
      out->push_back('\f');
      return;
    case 'v':
      out->push_back('\v');
      return;
    case 'e':
      out->push_back('\x1b');
      return;
    case 'x': {
      unsigned v = 0;
      // Takes every hex digit that follows, as C++ does: \x1b gives 1 * 16 + 11 = 27.
      while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) {
        v = v * 16 + unsigned(std::stoi(std::string(1, s[i++]), nullptr, 16));
      }
      out->push_back(char(v));
      return;
    }
    default:
      if (c >= '0' && c <= '7') {
        unsigned v = unsigned(c - '0');
        // At most two more digits join the first, so \033 gives 0, 3 and then 3 * 8 + 3 = 27, and
        // a fourth digit would be ordinary text.
        for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; k++) {
          v = v * 8 + unsigned(s[i++] - '0');
        }
        out->push_back(char(v));
        return;
      }
      out->push_back(c);  // \" \' \\ \?
  }
}

// Walks the text once with i as the only cursor; each branch consumes one item and restarts the
// loop. Operators come out one character per token, so "==" is two "=" tokens, which scan_sources
// relies on to tell a comparison from an initializer.
std::vector<token> tokenize(const std::string &name, const std::string &s) {
  std::vector<token> out;
  size_t i = 0;
  int line = 1;
  bool line_start = true;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\n') {
      line++;
      line_start = true;
      i++;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      i++;
      continue;
    }
    std::string where = name + ":" + std::to_string(line);
    if (line_start && c == '#') {  // preprocessor line, with continuations
      // Stops on the newline itself, so that the branch at the top of the loop counts it and sets
      // line_start again. Skipping the directive keeps the quoted names of includes out of the
      // string tokens.
      while (i < s.size() && !(s[i] == '\n' && s[i - 1] != '\\')) {
        i++;
      }
      continue;
    }
    line_start = false;
    // Comments are recognized before quotes, otherwise an apostrophe or a quote inside a comment
    // would open a literal and swallow the code after it.
    if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') {
        i++;
      }
      continue;
    }
    if (s.compare(i, 2, "/*") == 0) {
      size_t e = s.find("*/", i + 2);
      e = e == std::string::npos ? s.size() : e + 2;
      // The newlines inside the comment are skipped in one jump, so they are added here to keep
      // later positions right.
      line += int(std::count(s.begin() + long(i), s.begin() + long(e), '\n'));
      i = e;
      continue;
    }
    if (c == '"') {
      std::string v;
      i++;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\') {
          i++;
          decode_escape(s, i, &v);
        } else {
          v.push_back(s[i++]);
        }
      }
      i++;
      // Whitespace and comments leave no token behind, so literals spread over several lines still
      // count as adjacent. A macro name between two literals is an IDENT token and keeps them
      // apart.
      if (!out.empty() && out.back().kind == STRING) {
        out.back().text += v;  // adjacent literals are one string
      } else {
        out.push_back({STRING, v, where});
      }
      continue;
    }
    if (c == '\'') {
      i++;
      while (i < s.size() && s[i] != '\'') {
        // A backslash takes the next character with it, so the quote in '\'' does not end the
        // literal.
        i += s[i] == '\\' ? 2 : 1;
      }
      i++;
      // The character itself is not stored: a literal such as '(' or ',' must not count as a
      // bracket or an argument separator.
      out.push_back({PUNCT, "'", where});
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t b = i;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) {
        i++;
      }
      out.push_back({IDENT, s.substr(b, i - b), where});
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      // Letters cover suffixes and hex digits. The apostrophe is a digit separator here; left
      // alone, the one in 1'000 would start a character literal.
      while (i < s.size() &&
             (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == '\'')) {
        i++;
      }
      out.push_back({PUNCT, "0", where});
      continue;
    }
    out.push_back({PUNCT, std::string(1, c), where});
    i++;
  }
  return out;
}

// Comparing the kind as well keeps a string whose decoded text is "(" from being taken for a
// bracket.
bool is(const token &t, const char *p) {
  return t.kind == PUNCT && t.text == p;
}

// Index of the token closing the bracket opened at open, or the end.
size_t matching(const std::vector<token> &t, size_t open) {
  const std::string o = t[open].text;
  const std::string c = o == "(" ? ")" : o == "[" ? "]" : "}";
  // Only the bracket kind found at open is counted; other kinds in between are passed over.
  int depth = 0;
  for (size_t i = open; i < t.size(); i++) {
    if (t[i].kind == PUNCT && t[i].text == o) {
      depth++;
    } else if (t[i].kind == PUNCT && t[i].text == c && --depth == 0) {
      return i;
    }
  }
  return t.size();
}

// Splits the arguments of the call whose '(' is at open into token ranges.
std::vector<std::pair<size_t, size_t>> arguments(const std::vector<token> &t, size_t open) {
  std::vector<std::pair<size_t, size_t>> args;
  size_t close = matching(t, open);
  size_t b = open + 1;
  int depth = 0;
  // Only commas at depth 0 separate arguments. For f(a, g(b, c)) with f at index 0, the ranges are
  // {2, 3} for a and {4, 10} for the whole inner call; the end index is exclusive.
  for (size_t i = open + 1; i < close; i++) {
    if (is(t[i], "(") || is(t[i], "[") || is(t[i], "{")) {
      depth++;
    } else if (is(t[i], ")") || is(t[i], "]") || is(t[i], "}")) {
      depth--;
    } else if (depth == 0 && is(t[i], ",")) {
      args.push_back({b, i});
      b = i + 1;
    }
  }
  // The last argument has no comma after it. Empty parentheses give no range at all.
  if (close > open + 1) {
    args.push_back({b, close});
  }
  return args;
}

// Words that can stand before a parenthesis without naming a function; without this list "if (x)
// {" would be recorded as a definition.
const std::set<std::string> KEYWORDS = {"if",      "while",         "for",    "switch",
                                        "return",  "sizeof",        "catch",  "decltype",
                                        "alignof", "static_assert", "defined"};

struct function_def {
  std::string name;
  std::vector<std::string> char_params;  // name of each parameter, "" unless const char *
  // Token indexes of the opening and closing brace within the list of the file numbered below.
  size_t body_begin, body_end;
  size_t file;
};

using wrapper_set = std::set<std::pair<std::string, size_t>>;

// Names are matched as bare identifiers, without scope or type. Constants that share a name are
// therefore pooled across files, and overloads share one entry in the wrapper set.
std::vector<scanned_message> scan_sources(const std::vector<source_file> &files) {
  std::map<std::string, std::vector<std::string>> constants;
  std::vector<function_def> functions;
  for (size_t f = 0; f < files.size(); f++) {
    const std::vector<token> &t = files[f].tokens;
    for (size_t i = 0; i + 1 < t.size(); i++) {
      if (t[i].kind != IDENT) {
        continue;
      }
      // NAME[] = "..." / NAME = "..." / NAME[N] = {"...", ...}
      size_t j = i + 1;
      if (is(t[j], "[")) {
        j = matching(t, j) + 1;
      }
      // The bound is checked before t[j] is read, because matching returns the token count for an
      // unclosed bracket and j may then lie past the end.
      if (j + 1 < t.size() && is(t[j], "=")) {
        if (t[j + 1].kind == STRING) {
          constants[t[i].text].push_back(t[j + 1].text);
        } else if (is(t[j + 1], "{")) {
          size_t e = matching(t, j + 1);
          // Runs to the outer closing brace, so strings in nested braces are collected too.
          for (size_t k = j + 2; k < e; k++) {
            if (t[k].kind == STRING) {
              constants[t[i].text].push_back(t[k].text);
            }
          }
        }
      }
      // name ( params ) [const|noexcept] { body }
      if (is(t[i + 1], "(") && !KEYWORDS.count(t[i].text)) {
        size_t close = matching(t, i + 1);
        size_t k = close + 1;
        while (k < t.size() && t[k].kind == IDENT &&
               (t[k].text == "const" || t[k].text == "noexcept")) {
          k++;
        }
        if (k < t.size() && is(t[k], "{")) {
          function_def fn{t[i].text, {}, k, matching(t, k), f};
          for (auto [b, e] : arguments(t, i + 1)) {
            bool is_char = false, star = false;
            std::string last;
            for (size_t m = b; m < e; m++) {
              is_char |= t[m].kind == IDENT && t[m].text == "char";
              star |= is(t[m], "*");
              if (t[m].kind == IDENT) {
                last = t[m].text;
              }
              // Stopping at the default value leaves the parameter's name in last: "const char *m
              // = other" yields m, not other.
              if (is(t[m], "=")) {
                break;
              }
            }
            // An empty entry is stored for other parameters, so that an index here equals the
            // argument position in a call.
            fn.char_params.push_back(is_char && star ? last : "");
          }
          functions.push_back(fn);
        }
      }
    }
  }
  // Pairs of routine name and message argument position, counted from 0; the search grows from
  // these two.
  wrapper_set wrappers = {{"say", 0}, {"translate_msg", 0}};
  auto wrapper_args = [&](const std::string &name) {
    std::vector<size_t> idx;
    for (auto &[n, a] : wrappers) {
      if (n == name) {
        idx.push_back(a);
      }
    }
    return idx;
  };
  // Repeats until a round adds nothing, since a routine may be defined before the wrapper it calls
  // is known. With warn(int n, const char *m) calling say(m), the pair {warn, 1} is added;
  // fail(const char *s) calling warn(2, s) then adds {fail, 0}. Pairs are only added, and there
  // are finitely many, so the loop ends.
  for (bool grew = true; grew;) {
    grew = false;
    for (const function_def &fn : functions) {
      // The printer itself chooses per routine whether to translate; say is
      // known already, say_plain and trace are not wrappers.
      if (files[fn.file].name == "base/say.cpp") {
        continue;
      }
      const std::vector<token> &t = files[fn.file].tokens;
      for (size_t i = fn.body_begin; i + 1 < fn.body_end; i++) {
        if (t[i].kind != IDENT || !is(t[i + 1], "(")) {
          continue;
        }
        std::vector<size_t> idx = wrapper_args(t[i].text);
        if (idx.empty()) {
          continue;
        }
        auto args = arguments(t, i + 1);
        for (size_t a : idx) {
          // A parameter counts as passed on only when it is the whole argument, a single token; an
          // expression that merely contains it does not qualify.
          if (a >= args.size() || args[a].second != args[a].first + 1) {
            continue;
          }
          const token &arg = t[args[a].first];
          for (size_t p = 0; p < fn.char_params.size(); p++) {
            if (arg.kind == IDENT && fn.char_params[p] == arg.text &&
                wrappers.insert({fn.name, p}).second) {
              grew = true;
            }
          }
        }
      }
    }
  }
  std::vector<scanned_message> out;
  std::set<std::string> seen;
  for (const source_file &file : files) {
    const std::vector<token> &t = file.tokens;
    for (size_t i = 0; i + 1 < t.size(); i++) {
      if (t[i].kind != IDENT || !is(t[i + 1], "(")) {
        continue;
      }
      std::vector<size_t> idx = wrapper_args(t[i].text);
      if (idx.empty()) {
        continue;
      }
      auto args = arguments(t, i + 1);
      for (size_t a : idx) {
        if (a >= args.size()) {
          continue;
        }
        // Every token of the argument is looked at, so a choice such as ok ? "yes" : "no" yields
        // both texts.
        for (size_t m = args[a].first; m < args[a].second; m++) {
          std::vector<std::string> texts;
          if (t[m].kind == STRING) {
            texts.push_back(t[m].text);
          } else if (t[m].kind == IDENT && constants.count(t[m].text)) {
            texts = constants[t[m].text];
          }
          for (const std::string &s : texts) {
            if (seen.insert(s).second) {
              // For a named constant the recorded place is where it is used, not where it is
              // defined.
              out.push_back({s, t[m].where});
            }
          }
        }
      }
    }
  }
  return out;
}

}  // namespace

std::vector<scanned_message> scan_messages_in(const std::string &name, const std::string &source) {
  return scan_sources({{name, tokenize(name, source)}});
}

// root must not end in a slash, because one separator is assumed when the prefix is cut off below.
// The folders themselves are listed without descending into subfolders, and a folder that cannot
// be opened makes the directory iterator throw.
std::vector<scanned_message> scan_messages(const std::string &root,
                                           const std::vector<std::string> &folders) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  for (const std::string &d : folders) {
    for (const auto &e : fs::directory_iterator(fs::path(root) / d)) {
      std::string ext = e.path().extension().string();
      if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) {
        paths.push_back(e.path().string());
      }
    }
  }
  // Directory order is unspecified; sorting makes the order of messages and their recorded places
  // repeatable.
  std::sort(paths.begin(), paths.end());
  std::vector<source_file> files;
  for (const std::string &p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // With root "/src", "/src/base/say.cpp" becomes "base/say.cpp", the form that scan_sources
    // compares when it leaves out the printer.
    std::string rel = p.substr(root.size() + 1);
    files.push_back({rel, tokenize(rel, ss.str())});
  }
  return scan_sources(files);
}

std::string escape_language_text(const std::string &text) {
  std::string out;
  // Iterating as unsigned char keeps bytes from 128 up out of the control range below, so they are
  // copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case 27:
        out += "\\e";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 32) {
          char b[8];
          // Always three digits, so a digit that follows in the text cannot be read as part of the
          // escape: byte 1 followed by "2" becomes \0012.
          std::snprintf(b, sizeof b, "\\%03o", c);
          out += b;
        } else {
          out.push_back(char(c));
        }
    }
  }
  return out;
}
