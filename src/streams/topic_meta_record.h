// The topic meta record: the mapping between TolvanTopicMetaEntry and the
// JSON document of a topic's meta row (family "topicMeta"), the decoding of
// its tag (table upstream and change-data-capture description) and of a
// topic's log-compaction statistics row. Documents live in the caller's
// arena; all field names come from StreamVocabulary().
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "tolvanserver.pb.h"

namespace tesk {

class Arena;
class Document;
class DocValue;
class JsonRecord;

// The offset recorded for feed `feedId` while decoding an entry: the
// client's last-offset query, or its no-offset value.
using FeedOffsetSource = std::function<int64_t(int32_t feedId)>;

// Fills `entry` (cleared first) from the row document's "topicMeta" member;
// one offset per feed id comes from `feedOffset`. False when the row has
// no "topicMeta" document. A tag that does not decode is dropped.
bool DecodeTopicMetaDocument(Document *row, const FeedOffsetSource &feedOffset,
                             fs::TolvanTopicMetaEntry *entry);

// False when the tag is unusable (the caller then drops it).
bool DecodeTopicMetaTag(DocValue *tag, fs::TolvanTopicMetaEntryTag *out);

// A record of the row key whose "topicMeta" document is built from `entry`.
// Column families without a JSON path get an empty text in
// "columnFamilyJsonPaths" when another one has a path.
JsonRecord *EncodeTopicMetaEntry(Arena *arena, std::string_view rowKey,
                                 const fs::TolvanTopicMetaEntry &entry);

// Fills the progress entries (one per feed, feed ids set by the caller)
// from the row document's "partitionAssigns" member. False when unusable.
bool DecodeLcStats(Document *row, fs::LogCompactionProgress *progress);

}  // namespace tesk
