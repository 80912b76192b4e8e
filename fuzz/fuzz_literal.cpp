// The literal packet reader: the packet at the start of the input, its data
// written out (back in local form for text).
#include "message/literal.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fuzz_scope scope(false);
  const std::string in = fuzz_path("literal.in");
  const std::string out = fuzz_path("literal.out");
  fuzz_write_file(in, data, size);
  fuzz_remove(out);
  char name[LITERAL_NAME_SIZE];
  char mode = 0;
  strip_literal(in.c_str(), out.c_str(), name, &mode);
  return 0;
}
