// One fetched row of a partition, decoded into its messages: a row holds
// up to 64 consecutive messages of one feed as a document ("m": the
// messages, each with key "k", value "v", time delta "d", offset
// adjustment "e" and headers "h"; "t": the time-stamp type; "p": the
// producer). The scanner keeps the decoded row with the row (in the arena
// of the row's fetch buffer); keys and values point into the received
// bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "rowfmt/doc_value.h"
#include "table/common/api_common_rows.h"

namespace tesk {

class Arena;
class TableHandle;

struct FeedMessageHeader {
  DocBytes key;
  DocBytes value;
};

struct DecodedFeedRow {
  std::string_view topic;  // points into the row key
  int32_t feedId = 0;
  int64_t firstOffset = 0;
  int64_t timestamp = 0;
  uint8_t timestampType = 3;
  DocBytes producer;  // empty without one
  uint32_t messageCount = 0;
  DocBytes *keys = nullptr;
  DocBytes *values = nullptr;
  int64_t *timestamps = nullptr;
  int64_t *offsetAdjust = nullptr;
  uint32_t *headerCounts = nullptr;
  FeedMessageHeader **headers = nullptr;
  uint32_t keyMessageCount = 0;  // the count the row key carries, 0 without
  uint32_t nextMessage = 0;      // the first not yet delivered (poll)
};

// Time-stamp type of a row without "t": times are the row's own.
constexpr uint8_t kLogAppendTimestamps = 3;

// The document of a scanned row of a JSON table (its families placed at
// their paths): 0 or the decoder's error.
int DecodeScannedDocument(TableHandle *table, Arena *arena, const ScannedRow &row,
                          class Document **doc);

// The messages of a row's decoded document `doc` whose row key is `key`,
// each member found in one pass over its document: a DecodedFeedRow from
// `arena` at `*decoded`, 0; or 22 (`*decoded` null) for a key that names
// no message sequence, no messages, a message without a value or a header
// without a key.
int DecodeFeedRowDocument(class Document *doc, std::string_view key, Arena *arena,
                          DecodedFeedRow **decoded);

// Whether every key, value and producer of `decoded` lies in [begin, end)
// (the received bytes of its row); those of a compressed document lie in
// its decoding memory instead.
bool PointsInto(const DecodedFeedRow &decoded, const uint8_t *begin, const uint8_t *end);

// Decodes `row` into a DecodedFeedRow from `arena`, stored at
// row->decoded: 0, or 22 for a row that does not decode. Only the
// decoded row and what it points to are taken from `arena`.
int DecodeFeedRowMessages(TableHandle *table, Arena *arena, ScannedRow *row);

// The decoded row of a scanned row; null when it did not decode (a row of
// change records whose values failed keeps its messages, those values
// empty).
inline DecodedFeedRow *DecodedRowOf(const ScannedRow &row) {
  return static_cast<DecodedFeedRow *>(row.decoded);
}

}  // namespace tesk
