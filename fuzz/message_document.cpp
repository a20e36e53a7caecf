// Row documents as the simulated table server reads them: message rows of
// a put (their counts and their messages) and integers at field paths of
// write conditions. Any bytes are
// read or refused, never read past their end.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "testcluster/programs/message_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  tesk::testcluster::SimMessageFields fields;
  if (tesk::testcluster::ReadMessageFields(bytes, &fields) && fields.count < 0) {
    __builtin_trap();  // a document taken always names its message count
  }
  int64_t value = 0;
  tesk::testcluster::ReadDocumentInteger(bytes, "v.updateSeq", &value);
  std::vector<tesk::testcluster::SimMessage> messages;
  int32_t type = 0;
  tesk::testcluster::ReadMessages(bytes, &messages, &type);
  return 0;
}
