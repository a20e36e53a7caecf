// A change-data message value as a change-data topic delivers it: the
// change's row description (a serialized RawChangeData whose flags the
// first byte sets) and the row bytes it describes, turned into the change
// record's text. The text, when made, is zero-terminated in the arena.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.h"
#include "platform/arena.h"
#include "streams/cdc/cdc_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tesk;
  if (size > (1u << 20)) return 0;
  fuzz::FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  fs::RawChangeData change;
  if (!change.mutable_crow()->ParseFromString(in.Piece())) return 0;
  change.set_isjson((flags & 1) != 0);
  change.set_flag3((flags & 2) != 0);
  const std::string row = in.Rest();
  Arena arena(TagTolvan);
  std::string_view text;
  if (MakeCdcRecordText(&arena, change, nullptr, reinterpret_cast<const uint8_t *>(row.data()),
                        row.size(), &text)) {
    if (text.data()[text.size()] != '\0') __builtin_trap();
  }
  return 0;
}
