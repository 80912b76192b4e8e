// Process exit for every module.
#pragma once

// exitZAX wipes the pass-phrase keys, removes every registered scratch file,
// rewrites the random seed file and ends the process with code.
[[noreturn]] void exitZAX(int code);

// usage_exit prints the two usage hints on the message stream and ends through
// exitZAX with run_state.exit_code, or 127 when no code was recorded.
[[noreturn]] void usage_exit();
