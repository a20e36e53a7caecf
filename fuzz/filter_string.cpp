// A filter text as a caller hands it over, copied into a buffer of exactly
// its length (no terminating zero to lean on). A text that parses must
// give an envelope that reads back, and asking again must give the same
// envelope.
#include <cstdint>
#include <cstring>
#include <memory>

#include "dbfilters.pb.h"
#include "table/filter/filter_string_parser.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(text.get(), data, size);
  tesk::FilterStringParser parser(text.get(), static_cast<uint32_t>(size));
  const tesk::fs::FilterMsg *msg = parser.Parse();
  if (msg != nullptr) {
    Check(msg->filtertype().size() == 8);
    tesk::fs::FilterMsg read;
    Check(read.ParseFromString(msg->SerializeAsString()));
    Check(parser.root()->GetFilterMsg() == msg);
  }
  return 0;
}
