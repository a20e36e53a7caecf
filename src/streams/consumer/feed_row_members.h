// The members a message row's document is read by (their names come from
// the stream vocabulary), shared by the readers of a row's tree and of its
// encoded bytes, and the zeroed arrays they fill from an arena.
#pragma once

#include <cstdint>
#include <new>
#include <string_view>

#include "platform/arena.h"

namespace tesk {

enum FeedRowMember : uint32_t { kMessages, kProducer, kTimestampType, kRowMembers };
enum FeedMessageMember : uint32_t { kKey, kValue, kDelta, kAdjust, kHeaders, kMessageMembers };
enum FeedHeaderMember : uint32_t { kHeaderKey, kHeaderValue, kHeaderMembers };

struct FeedRowMemberNames {
  std::string_view row[kRowMembers];
  std::string_view message[kMessageMembers];
  std::string_view header[kHeaderMembers];
};

const FeedRowMemberNames &FeedRowNames();

struct DecodedFeedRow;
struct FeedRowKeyFields;

// The topic, feed and first offset of a message row's key: false (logged)
// for a key that names no message sequence.
bool ParseMessageRowKey(std::string_view key, FeedRowKeyFields *fields, int64_t *seq);

// A DecodedFeedRow from `arena` for the row of key `key` (its parsed
// `fields` and `seq`) with zeroed room for `n` messages.
DecodedFeedRow *NewDecodedRow(Arena *arena, const FeedRowKeyFields &fields, int64_t seq,
                              std::string_view key, uint32_t n);

// The time stamp of a message of `row` whose time delta is `delta`.
int64_t MessageTime(const DecodedFeedRow &row, int64_t delta);

// `n` value-initialised elements from `arena`; null for none.
template <typename T>
T *ArenaArray(Arena *arena, uint32_t n) {
  if (n == 0) return nullptr;
  void *at = arena->Allocate(sizeof(T) * n);
  return new (at) T[n]();
}

}  // namespace tesk
