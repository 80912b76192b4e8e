// The operations the program entry hands a run to. Each ends the process
// (exitZAX or usage_exit); none returns.
#pragma once

// incoming_run takes the working input apart layer by layer (armor, decryption,
// decompression, signatures, literal data, key files). working_input is the
// input file, or in filter mode a scratch copy of standard input; first_byte is
// its first byte (0 when unreadable); armor_removal_only is set for -da.
// The input name, -o name and option flags are in run_state.
[[noreturn]] void incoming_run(const char *working_input, int first_byte, bool armor_removal_only);

// outgoing_run turns the working input into a message (literal, signature,
// compression, encryption, armor). recipients is the null-terminated list of
// user IDs after include expansion (may be empty).
[[noreturn]] void outgoing_run(const char *working_input, int first_byte, char **recipients);

// keymgmt_run performs one key-management command. sub_op is the letter after
// -k (case-folded; 'V' for -kvv); args/nargs are the non-option arguments.
[[noreturn]] void keymgmt_run(char sub_op, char **args, int nargs);
