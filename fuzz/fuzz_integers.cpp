// Packet lengths and integers: a sequence of CTBs with their length fields,
// each followed by integers in file form, read the way the packet readers
// read them; and the file form converted from a buffer.
#include <cstdio>
#include <cstring>

#include "crypto/mpi.h"
#include "packet/integers.h"
#include "packet/packet.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fuzz_scope scope(false);
  if (size == 0) {
    return 0;
  }
  // The buffer form: at most the file form of the largest integer.
  uint8_t ext[2 + MAX_BYTE_PRECISION] = {};
  std::memcpy(ext, data, size < sizeof ext ? size : sizeof ext);
  unit r[MAX_UNIT_PRECISION];
  mpi_set_precision(MAX_UNIT_PRECISION);
  if (mpi_from_external(r, ext) >= 0) {
    uint8_t back[2 + MAX_BYTE_PRECISION];
    mpi_to_external(back, r);
  }
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!f) {
    return 0;
  }
  const bool adjust = data[0] & 1;
  mpi_set_precision(data[0] & 2 ? MAX_UNIT_PRECISION : 32);
  for (int i = 0; i < 64; ++i) {
    int c = std::fgetc(f);
    if (c == EOF) {
      break;
    }
    int64_t len = read_packet_length(uint8_t(c), f);
    if (len == -2) {
      break;
    }
    int count = (len < 0 ? 3 : int(len & 3));
    for (int k = 0; k < count; ++k) {
      if (read_mpi(r, f, adjust, nullptr) < 0) {
        break;
      }
      uint8_t key_id[KEYFRAGSIZE];
      keyid_from_modulus(key_id, r);
    }
  }
  std::fclose(f);
  mpi_set_precision(MAX_UNIT_PRECISION);
  return 0;
}
