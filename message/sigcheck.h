// Signature checking: verifies a document signature against the signer's
// public key, reports the result and writes the signed data.
#pragma once

#include <cstdint>

// The longest signature packet body a checker reads.
constexpr int64_t SIGNATURE_BODY_MAX = 1051;

// sigcheck_options is what the incoming processing tells a check and learns
// from it.
struct sigcheck_options {
  // split (-b when reading): also write the signature packet alone to a file
  // named like the output with ".sig" forced.
  bool split = false;
  // text_file: the second file named on the command line (the text of a
  // detached signature when it exists), or null.
  const char *text_file = nullptr;
  // charset_retry: 1 while a clear-signed text converted from the character
  // set its armor declared is checked; a digest that does not match then sets
  // it to 2 (asking for one more check without the conversion) and the check
  // fails without a message. 0 otherwise.
  int charset_retry = 0;
};

// check_signaturefile checks the signature packet at the start of infile.
//   outfile: receives the signed data that follows the signature (the
//     literal packet's data, in local form for text, or the rest of the file
//     when no literal packet follows); nothing for a detached signature,
//     whose text is opt->text_file, outfile without the program's extension,
//     or a name the user types (never in BATCHMODE).
//   out_name: null, or LITERAL_NAME_SIZE bytes receiving the literal
//     packet's name ("" when none), or "/dev/null" when the signature came
//     without its text.
// Accepts only a signature packet with CTB 0x89, version 2 or 3, 5 bytes of
// hashed material, class 0x00 or 0x01, RSA and MD5, whose integer ends the
// packet (anything else is refused as badly formed or unsupported). A good
// signature prints "Good signature from user" and sets
// run_state.good_signature_seen; a bad one, or one by a revoked key, prints
// its warnings and sets run_state.bad_signature_seen; a signer not in
// PUBRING only gets the can't-check warning. Every checked signature is
// followed by check_key_validity (checking only, never a question).
// Returns 1 when data that is not a literal packet followed (outfile holds
// further packets); 0 when done (literal data written, or detached); -1 on
// failure after its message: a badly formed or unsupported packet, a
// signature by an encryption-only key or made outside its key's validity
// (nothing written then), a missing text, an output that cannot be written,
// or the charset retry request. A bad or uncheckable signature is not a
// failure: the data is written all the same.
int check_signaturefile(const char *infile, const char *outfile, char *out_name,
                        sigcheck_options *opt);
