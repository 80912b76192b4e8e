// The signature reader: the signature packet at the start of the input,
// checked against the fixture keys, and the signed data after it; the first
// byte chooses a detached check (the text stands beside it), the split-off
// signature file, and the character-set retry.
#include "message/literal.h"
#include "message/sigcheck.h"
#include "support.h"

namespace {

void check(void *arg) {
  auto *opt = static_cast<sigcheck_options *>(arg);
  char name[LITERAL_NAME_SIZE];
  check_signaturefile(fuzz_path("sig.in").c_str(), fuzz_path("sig.out").c_str(), name, opt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fuzz_scope scope(true);
  if (size == 0) {
    return 0;
  }
  const std::string text = fuzz_path("detached.txt");
  fuzz_write_file(fuzz_path("sig.in"), data + 1, size - 1);
  fuzz_remove(fuzz_path("sig.out"));
  fuzz_remove(fuzz_path("sig.sig"));
  // The letter the seed corpus signed (fuzz/make_corpus.sh).
  static const uint8_t plain[] = "Dear Bob,\nthe meeting is at noon.\n-- \nFrom Alice\n";
  fuzz_write_file(text, plain, sizeof plain - 1);
  sigcheck_options opt;
  opt.split = data[0] & 1;
  opt.text_file = (data[0] & 2) ? text.c_str() : nullptr;
  opt.charset_retry = (data[0] & 4) ? 1 : 0;
  fuzz_guarded(check, &opt, false);
  return 0;
}
