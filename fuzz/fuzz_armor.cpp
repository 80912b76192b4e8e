// The armor reader: single blocks, multi-part messages (parts within the
// file and in numbered part files next to it) and clear-signed messages, read
// block after block the way the incoming processing does.
//
// The input is the first file "msg.as1"; each "\n#PART#\n" in it starts the
// next part file ("msg.as2", ...).
#include <cstring>
#include <string>

#include "armor/armor.h"
#include "support.h"

namespace {

constexpr char PART_MARK[] = "\n#PART#\n";
constexpr int MAX_FILES = 4;
constexpr int MAX_BLOCKS = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fuzz_scope scope(false);
  const std::string in(reinterpret_cast<const char *>(data), size);
  std::string names[MAX_FILES];
  size_t start = 0;
  for (int i = 0; i < MAX_FILES; ++i) {
    names[i] = fuzz_path(("msg.as" + std::to_string(i + 1)).c_str());
    fuzz_remove(names[i]);
  }
  for (int i = 0; i < MAX_FILES && start <= in.size(); ++i) {
    size_t end = i + 1 < MAX_FILES ? in.find(PART_MARK, start) : std::string::npos;
    if (end == std::string::npos) {
      end = in.size();
    }
    fuzz_write_file(names[i], data + start, end - start);
    start = end + std::strlen(PART_MARK);
  }
  const std::string out = fuzz_path("armor.out");
  long position = 0;
  for (int block = 0; block < MAX_BLOCKS; ++block) {
    if (!is_armored(names[0].c_str(), position)) {
      break;
    }
    armor_read_options opt;
    opt.apply_charset = (block & 1) == 0;
    fuzz_remove(out);
    const long before = position;
    if (de_armor_file(names[0].c_str(), out.c_str(), &position, &opt) != 0 || position <= before) {
      break;
    }
  }
  return 0;
}
