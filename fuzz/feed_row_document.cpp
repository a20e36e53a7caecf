// A fetched message row as a stream server sends it: its row key (a piece
// of the input) and its document (the rest), read into messages through
// the document tree and straight from the bytes. Both readers take the
// same rows with the same messages and refuse the same rows; a row that
// reads has one time stamp, offset adjustment and header list per
// message, and every key, value and header it names has its bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "platform/arena.h"
#include "streams/consumer/feed_row.h"
#include "streams/consumer/feed_row_agreement.h"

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
  const DocBytes bytes{reinterpret_cast<const uint8_t *>(body.data()),
                       static_cast<uint32_t>(body.size())};
  Check(testing_streams::CompareReaders(bytes, key) != testing_streams::Agreement::kDiffer);
  Arena arena(TagTolvan);
  DecodedFeedRow *row = nullptr;
  const int result = testing_streams::ReadThroughTree(bytes, key, &arena, &row);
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
