// The whole incoming processing of an arbitrary file, as "zax file" runs it
// in batch mode with the fixture keys at hand and alice's pass phrase known:
// armor blocks one after the other, decryption, decompression, signature
// checks, literal data and key files, the plaintext saved under a fixed
// output name. The first byte chooses text display (-m), -p (the recorded
// name), KEEPBINARY and armor removal only; the rest is the file.
#include <cstdio>

#include "base/settings.h"
#include "driver/dispatch.h"
#include "fileio/fileio.h"
#include "support.h"

namespace {

struct run_args {
  const char *input;
  int head;
  bool armor_only;
};

void run(void *arg) {
  auto *a = static_cast<run_args *>(arg);
  incoming_run(a->input, a->head, a->armor_only);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fuzz_scope scope(true);
  if (size == 0) {
    return 0;
  }
  const std::string in = fuzz_path("message.asc");
  const std::string out = fuzz_path("message.out");
  fuzz_write_file(in, data + 1, size - 1);
  fuzz_remove(out);
  fuzz_remove(fuzz_path("message.zax"));
  run_state.display_only = data[0] & 1;
  run_state.preserve_name = data[0] & 2;
  settings.keepbinary = data[0] & 4;
  const bool armor_only = data[0] & 8;
  run_state.input_name = in;
  run_state.output_given = true;
  run_state.output_name = out;
  set_user_input_name(in.c_str());
  set_scratch_base(out.c_str());
  run_args a{in.c_str(), size > 1 ? data[1] : 0, armor_only};
  fuzz_guarded(run, &a, true);
  return 0;
}
