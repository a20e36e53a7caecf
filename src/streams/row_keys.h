// Row keys of a stream table. The key's kind is told by its second byte:
// topic meta rows, feed rows (one batch of a partition's messages), cursor
// rows, partition-assignment rows and log-compaction statistics rows. Every
// key starts with the vocabulary's prefix byte; letters and widths come
// from StreamVocabulary(). Builders allocate from the arena when one is
// given, else from the heap (free with FreeStreamRowKey). Feed row keys are
// followed by one zero byte that the length does not count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tesk {

class Arena;

struct StreamRowKey {
  char *data = nullptr;
  uint32_t length = 0;
  std::string_view view() const { return {data, length}; }
};

// Frees a key built without an arena (a key from an arena goes with it).
void FreeStreamRowKey(Arena *arena, StreamRowKey *key);

// Feed indexes that three hex digits hold: 0 to 4095. Builders refuse
// others (they answer false and build nothing).
bool IsValidFeedIndex(int32_t feed);

// Prefix, "T", topic name; as a pattern: prefix, "T", "(", name, ")".
StreamRowKey MakeTopicMetaRowKey(Arena *arena, std::string_view topic, bool asPattern);
// The same key as a text of its own.
std::string TopicMetaRowKeyText(std::string_view topic);
// Prefix + "T" and prefix + "U": every topic meta row sorts between them.
void MakeTopicMetaScanKeys(Arena *arena, StreamRowKey *start, StreamRowKey *stop);
// False for any other key or an empty topic name.
bool ParseTopicMetaRowKey(std::string_view key, std::string_view *topic);

// Prefix, "p", feed index (3 hex), "t", topic, ":", uniquifier (8 hex),
// sequence (16 hex) and, with the slot, two bytes of the slot filler.
bool MakeFeedRowKey(Arena *arena, std::string_view topic, int32_t feed, uint32_t uniq,
                    int64_t seq, bool withCountSlot, StreamRowKey *out);
// The end of a partition's range: sequence maxSeq, no slot.
bool MakeFeedRowKeyDefaultSeq(Arena *arena, std::string_view topic, int32_t feed, uint32_t uniq,
                              StreamRowKey *out);
// The key a producer gives a new row: sequence maxSeq (the server puts the
// row's first offset there).
bool MakeFeedRowKeyWithFiller(Arena *arena, std::string_view topic, int32_t feed, uint32_t uniq,
                              bool withCountSlot, StreamRowKey *out);

struct FeedRowKeyFields {
  std::string_view topic;  // points into the key
  int32_t feed = 0;
  uint32_t uniq = 0;
  uint32_t seqPosition = 0;
};
bool ParseFeedRowKeyPrefix(std::string_view key, int32_t *feed);
bool ParseFeedRowKey(std::string_view key, FeedRowKeyFields *fields);
enum FeedRowSeq : int { kSeqUnassigned = 0, kSeqAssigned = 1, kSeqMalformed = 2 };
// kSeqAssigned with the sequence; kSeqUnassigned with maxSeq when the
// sequence is the placeholder text; kSeqMalformed otherwise.
int ParseFeedRowKeySeq(std::string_view key, FeedRowKeyFields *fields, int64_t *seq);
// The message count kept after the sequence; 0 when none or malformed.
uint32_t GetFeedRowMessageCount(std::string_view key);
// The key of the same partition whose sequence is this one's plus delta
// (64-bit two's complement), without slot; false when the key does not
// parse.
bool AdvanceFeedRowKey(Arena *arena, std::string_view key, int32_t delta, StreamRowKey *out);
// Stops the process unless the ":" before the uniquifier sits where a key
// with slot has it (for keys the producer built itself).
void CheckFeedRowKeyColon(std::string_view key);

// Prefix, "c", "t", topic, ":", uniquifier, "p", feed index, "G", group.
bool MakeCursorRowKey(Arena *arena, std::string_view topic, uint32_t uniq, int32_t feed,
                      std::string_view group, StreamRowKey *out);

// Prefix + "a" and prefix + "b".
void MakeAssignScanKeys(Arena *arena, StreamRowKey *start, StreamRowKey *stop);
struct AssignRowKeyFields {
  std::string_view topic;      // points into the key
  std::string_view uniqText;   // points into the key
  StreamRowKey group;          // a copy from the arena or the heap
};
bool ParseAssignRowKey(Arena *arena, std::string_view key, AssignRowKeyFields *fields);

// Prefix, "L", "t", topic, ":", uniquifier (8 hex).
StreamRowKey MakeLcStatsRowKey(Arena *arena, std::string_view topic, uint32_t uniq);

// A count written as pairs of characters '0' + low nibble, '0' + high
// nibble per byte, 7 bits per byte from the least significant, bit 7 set
// while more bytes follow.
uint32_t DecodeKeyCount(const char *chars, uint32_t length);

}  // namespace tesk
