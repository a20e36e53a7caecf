// The chunk descriptor and chunks of a compressed document body, and the
// chunked compression of the input itself with a round-trip check.
#include <cstddef>
#include <cstdint>

#include "rowfmt/doc_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return tesk::FuzzChunkDescriptor(data, size);
}
