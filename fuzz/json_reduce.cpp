// Versions of a JSON row as the table server sends them, reduced into one
// document; the result must encode and decode again.
#include <cstddef>
#include <cstdint>

#include "rowfmt/doc_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return tesk::FuzzJsonReduce(data, size);
}
