// The binary JSON document as a table server sends it: header, times,
// entries, compressed bodies; whatever decodes must encode and decode again
// to the same tree.
#include <cstddef>
#include <cstdint>

#include "rowfmt/doc_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return tesk::FuzzDocumentDecode(data, size);
}
