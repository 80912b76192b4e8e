// Shared by the libFuzzer harnesses: a private directory made once per
// process, the per-input reset of the run, the fixture keys, and a guard that
// turns the end of a run (exitZAX) into a return to the harness.
//
// Every harness starts each input with a fuzz_scope. It resets the
// settings and the run state to a batch run without a terminal (BATCHMODE,
// FORCE, quiet, messages to /dev/null), empties the scratch table, forgets
// pass phrases, the user lookup and the translation set-up, and points
// PUBRING, SECRING, RANDSEED and TMP into the private directory, which is the
// working directory while the input runs. Standard output goes to /dev/null
// (messages too, unless ZAX_FUZZ_MESSAGES is set in the environment).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The fixture pass phrase of alice (tests/fixtures).
constexpr const char FUZZ_ALICE_PASS[] = "alice fixture pass";

// fuzz_dir returns the private directory (no trailing '/'), created on the
// first call and removed when the process ends.
const std::string &fuzz_dir();

// fuzz_path returns fuzz_dir() + "/" + name.
std::string fuzz_path(const char *name);

// fuzz_scope resets the run for the next input (see above) and makes the
// private directory the working directory until it is destroyed (libFuzzer
// reads the corpus with the names it was given). With keys set
// the public keyring holds alice's and bob's fixture keys, the secret
// keyring alice's key, and alice's pass phrase is known; otherwise both
// keyrings are empty files.
class fuzz_scope {
 public:
  explicit fuzz_scope(bool keys);
  ~fuzz_scope();
  fuzz_scope(const fuzz_scope &) = delete;
  fuzz_scope &operator=(const fuzz_scope &) = delete;
};

// fuzz_write_file creates or truncates the file path with size bytes at data.
// Ends the process when that fails (a broken harness, not a finding).
void fuzz_write_file(const std::string &path, const uint8_t *data, size_t size);

// fuzz_guarded runs fn(arg). When the run ends through exitZAX inside it,
// the scratch files are removed and fuzz_guarded returns the exit code;
// otherwise it returns -1000. With ignore_leaks, memory that the skipped
// frames still held is not reported as leaked.
int fuzz_guarded(void (*fn)(void *), void *arg, bool ignore_leaks);

// fuzz_remove removes path when it exists (files only).
void fuzz_remove(const std::string &path);
