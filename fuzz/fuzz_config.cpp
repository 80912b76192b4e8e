// The configuration-file reader: the input is a configuration file, read
// and applied; the first byte chooses whether it is also read as command-line
// settings (one "+keyword=value" per line).
#include <cstring>
#include <string>

#include "base/settings.h"
#include "driver/config.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fuzz_scope scope(false);
  if (size == 0) {
    return 0;
  }
  const std::string path = fuzz_path("config.txt");
  fuzz_write_file(path, data + 1, size - 1);
  read_config_file(path.c_str());
  if (data[0] & 1) {
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t start = 0;
    for (int i = 0; i < 64 && start < rest.size(); ++i) {
      size_t end = rest.find('\n', start);
      if (end == std::string::npos) {
        end = rest.size();
      }
      std::string line = rest.substr(start, end - start);
      setting_from_argument(line.data());
      start = end + 1;
    }
  }
  return 0;
}
