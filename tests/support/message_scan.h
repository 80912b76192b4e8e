// A small scanner over the program's C++ sources that finds the messages
// printed through translate_msg: the string literals (adjacent ones joined,
// escapes decoded) and named string constants given as the message argument
// of translate_msg, say, and every routine that passes one of its own
// `const char *` parameters on to them (found by following such calls until
// nothing new turns up).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// scanned_message is one message with the first place it was found.
struct scanned_message {
  std::string text;
  std::string where;  // file:line
};

// scan_messages returns the messages of every .cpp and .h file below the
// given folders of root, in order of first appearance, each text once.
std::vector<scanned_message> scan_messages(const std::string &root,
                                           const std::vector<std::string> &folders);

// scan_messages_in returns the messages of one source text (for tests of the
// scanner itself); name is used in `where`.
std::vector<scanned_message> scan_messages_in(const std::string &name, const std::string &source);

// escape_language_text writes text as the inside of a quoted text of
// "language.txt" (\n, \a, \t, \r, \e, \" and \\ escaped, other control
// bytes in octal).
std::string escape_language_text(const std::string &text);
