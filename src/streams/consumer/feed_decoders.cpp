/*
 * Supplies the callbacks that turn a fetched row into messages and a last row key into the next
 * start key. Both row decoders go through DecodeFeedRowMessages; the CDC one then rewrites the
 * values of the resulting DecodedFeedRow in place, taking the family names from the feed passed as
 * its untyped argument. NeedsCdcDecoding tells from the topic entry and the configuration whether
 * a feed calls for that second step.
 */
#include "streams/consumer/feed_decoders.h"

#include <cstring>
#include <string_view>

#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/cdc/cdc_record.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/feed_row.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/row_keys.h"
#include "table/stream/change_data_record.h"

namespace tesk {

int32_t DecodeFeedRow(TableHandle *table, Arena *arena, ScannedRow *row, void *) {
  return DecodeFeedRowMessages(table, arena, row);
}

int32_t DecodeFeedRowWithCdc(TableHandle *table, Arena *arena, ScannedRow *row, void *feed) {
  const int32_t result = DecodeFeedRowMessages(table, arena, row);
  // A failed row has a null row->decoded, which DecodeCdcRecords would dereference.
  if (result != 0) return result;
  return DecodeCdcRecords(arena, static_cast<DecodedFeedRow *>(row->decoded),
                          static_cast<const FeedBuffer *>(feed));
}

bool NeedsCdcDecoding(const FeedBuffer *feed) {
  return feed->topicEntry_->cdcVersion.load() > 0 &&
         feed->listener_->config().cdcOpenFormatType() != 1;
}

int DecodeCdcRecords(Arena *arena, DecodedFeedRow *row, const FeedBuffer *feed) {
  const TolvanTopicFeed &partition = *feed->topicFeed_;
  // Holding the shared_ptr keeps the families alive for the whole loop, which passes on only the
  // raw pointer.
  std::shared_ptr<const CdcFamilies> families = feed->topicEntry_->cdcFamilies();
  int result = 0;
  for (uint32_t i = 0; i < row->messageCount; ++i) {
    DocBytes &value = row->values[i];
    ChangeDataRecord change;
    const ChangeDataStatus status = ParseChangeDataRecord(value.data, value.length, &change);
    if (status == ChangeDataStatus::kCorruptedLength) {
      // Only the length words that fit are read for the log: a value of 10 bytes gives 8, one of 6
      // gives 4 and leaves dataLength 0, one of 3 gives 0.
      const uint32_t header = value.length >= 8 ? 8 : (value.length >= 4 ? 4 : 0);
      uint32_t rawLength = 0, dataLength = 0;
      if (header >= 4) std::memcpy(&rawLength, value.data, 4);
      if (header == 8) std::memcpy(&dataLength, value.data + 4, 4);
      TESK_TRACE(StreamsClient, Error,
                 "Corrupted length, Feed Stream [%s] Topic: [%s] feedid %d: curLoc %d rawLen %d "
                 "iovecLen %d totalSize %d",
                 partition.streamName(), partition.topicName(), partition.feedId(), header,
                 rawLength, dataLength, value.length);
      value = DocBytes();
      // One bad value does not stop the loop: the remaining messages are still converted, and the
      // error stays in result even when later ones succeed.
      result = kEio;
      continue;
    }
    if (status != ChangeDataStatus::kOk) {
      TESK_TRACE(StreamsClient, Error,
                 "Failed to parse RawChangeData, Feed Stream [%s] Topic: [%s] feedid %d",
                 partition.streamName(), partition.topicName(), partition.feedId());
      value = DocBytes();
      result = kEio;
      continue;
    }
    std::string_view text;
    if (!MakeCdcRecordText(arena, change.header, families.get(), change.row_data,
                           change.row_data_len, &text)) {
      TESK_TRACE(StreamsClient, Debug,
                 "Fetched a NULL cdc record, Feed Stream [%s] Topic: [%s] feedid %d",
                 partition.streamName(), partition.topicName(), partition.feedId());
      value = DocBytes();
      result = kEio;
      continue;
    }
    value.data = reinterpret_cast<const uint8_t *>(text.data());
    value.length = static_cast<uint32_t>(text.size());
  }
  return result;
}

int AdvancedFeedRowKey(const uint8_t *lastKey, uint64_t length, uint8_t **key,
                       uint64_t *keyLength) {
  StreamRowKey next;
  if (!AdvanceFeedRowKey(nullptr, std::string_view(reinterpret_cast<const char *>(lastKey), length),
                         1, &next)) {
    return kInvalid;
  }
  *key = new uint8_t[next.length];
  // The key is copied because next has its own release function, FreeStreamRowKey, while the
  // caller is promised a plain new[] array.
  std::memcpy(*key, next.data, next.length);
  *keyLength = next.length;
  FreeStreamRowKey(nullptr, &next);
  return 0;
}

}  // namespace tesk
