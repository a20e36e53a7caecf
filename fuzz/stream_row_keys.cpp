// Row keys of a stream table as scans and fetches hand them back: every
// parser of feed, topic meta and partition-assignment keys, and the count
// kept after a feed row's sequence.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/arena.h"
#include "streams/row_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tesk;
  const std::string_view key(reinterpret_cast<const char *>(data), size);
  FeedRowKeyFields fields;
  int64_t seq = 0;
  if (ParseFeedRowKeySeq(key, &fields, &seq) != kSeqMalformed) {
    // What parses is a key of the topic's range and advances within it.
    StreamRowKey next;
    if (!AdvanceFeedRowKey(nullptr, key, 1, &next)) __builtin_trap();
    FeedRowKeyFields again;
    if (!ParseFeedRowKey(next.view(), &again) || again.topic != fields.topic ||
        again.feed != fields.feed || again.uniq != fields.uniq) {
      __builtin_trap();
    }
    FreeStreamRowKey(nullptr, &next);
  }
  GetFeedRowMessageCount(key);
  DecodeKeyCount(key.data(), static_cast<uint32_t>(key.size()));
  std::string_view topic;
  ParseTopicMetaRowKey(key, &topic);
  Arena arena(TagTolvan);
  AssignRowKeyFields assign;
  ParseAssignRowKey(&arena, key, &assign);
  return 0;
}
