// The hooks a feed's scanner runs on fetched rows: the row decoders (plain,
// or followed by the change-data-capture decoding of each message value
// for the feed's topic) and the rule that makes the next start key from a
// last row key.
#pragma once

#include <cstdint>

namespace tesk {

class Arena;
class FeedBuffer;
class TableHandle;
struct DecodedFeedRow;
struct ScannedRow;

// `arg` is unused.
int32_t DecodeFeedRow(TableHandle *table, Arena *arena, ScannedRow *row, void *arg);
// `feed` is the FeedBuffer whose topic gives the column-family names.
int32_t DecodeFeedRowWithCdc(TableHandle *table, Arena *arena, ScannedRow *row, void *feed);
// The feed's topic carries change-data records that are decoded as JSON.
bool NeedsCdcDecoding(const FeedBuffer *feed);
// Replaces every message value by its change record's text: 0, or 5 when
// a value failed (its message is then empty).
int DecodeCdcRecords(Arena *arena, DecodedFeedRow *row, const FeedBuffer *feed);
// The key after `lastKey` in its partition (a new[] array): 0, or 22.
int AdvancedFeedRowKey(const uint8_t *lastKey, uint64_t length, uint8_t **key,
                       uint64_t *keyLength);

}  // namespace tesk
