// Help output for -h / -? and for -k alone.
#pragma once

#include <string>

// find_help_file returns the help file for topic ("" for the general help,
// "key" for key management): the first existing one of, when LANGUAGE is not
// "en", <user dir><language><topic>.hlp and <lib dir><language><topic>.hlp,
// then <user dir>zax<topic>.hlp, else <lib dir>zax<topic>.hlp (not checked).
std::string find_help_file(const char *topic);

// help shows the help file of topic through the pager (converted to the
// external character set first when a conversion table is set); when the file
// cannot be shown it prints builtin_text (translated) on the message stream.
// The banner is shown first. Ends the process with exit_code (5 for -h, -?
// and -k alone; 0 for --help).
[[noreturn]] void help(const char *topic, const char *builtin_text, int exit_code = 5);

// The built-in help texts.
extern const char USAGE_SUMMARY[];
extern const char KEY_USAGE_SUMMARY[];
