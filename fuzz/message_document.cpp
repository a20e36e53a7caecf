// Message-row documents as the simulated table server reads them from a
// put: any bytes are read or refused, never read past their end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "testcluster/programs/message_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tesk::testcluster::SimMessageFields fields;
  if (tesk::testcluster::ReadMessageFields(
          std::string_view(reinterpret_cast<const char *>(data), size), &fields) &&
      fields.count < 0) {
    __builtin_trap();  // a document taken always names its message count
  }
  return 0;
}
