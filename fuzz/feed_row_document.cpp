// A fetched message row as a stream server sends it: its row key (a piece
// of the input) and its document (the rest), read into messages. A row
// that reads has one time stamp, offset adjustment and header list per
// message, and every key, value and header it names has its bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "platform/arena.h"
#include "rowfmt/byte_cursor.h"
#include "rowfmt/document.h"
#include "streams/consumer/feed_row.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

void CheckBytes(const tesk::DocBytes &bytes) { Check(bytes.length == 0 || bytes.data != nullptr); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tesk;
  fuzz::FuzzInput in(data, size);
  const std::string key = in.Piece();
  const std::string body = in.Rest();
  Arena arena(TagTolvan);
  Document *doc = Document::New(&arena, true, false);
  ByteReader reader(reinterpret_cast<const uint8_t *>(body.data()),
                    static_cast<uint32_t>(body.size()));
  if (doc->Decode(&reader, nullptr, 0, true) != 0) return 0;
  DecodedFeedRow *row = nullptr;
  const int result = DecodeFeedRowDocument(doc, key, &arena, &row);
  Check((result == 0) == (row != nullptr));
  if (row == nullptr) return 0;
  for (uint32_t i = 0; i < row->messageCount; ++i) {
    CheckBytes(row->keys[i]);
    CheckBytes(row->values[i]);
    for (uint32_t h = 0; h < row->headerCounts[i]; ++h) {
      CheckBytes(row->headers[i][h].key);
      CheckBytes(row->headers[i][h].value);
    }
  }
  CheckBytes(row->producer);
  return 0;
}
