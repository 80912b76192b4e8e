// The compressed packet reader: the packet at the start of the input
// inflated into a file.
#include "message/compress.h"
#include "support.h"

namespace {

void inflate(void *) {
  decompress_file(fuzz_path("z.in").c_str(), fuzz_path("z.out").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fuzz_scope scope(false);
  fuzz_write_file(fuzz_path("z.in"), data, size);
  fuzz_remove(fuzz_path("z.out"));
  fuzz_guarded(inflate, nullptr, false);
  return 0;
}
