// The two readers of a fetched message row side by side: the document tree
// (decoded, then read member by member) and the reader of the encoded
// bytes. Shared by the row tests and the row fuzz program.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/arena.h"
#include "rowfmt/byte_cursor.h"
#include "rowfmt/document.h"
#include "streams/consumer/feed_row.h"
#include "streams/consumer/feed_row_reader.h"

namespace tesk::testing_streams {

// The row read through its document tree: 0 with `*row`, or the error.
inline int ReadThroughTree(DocBytes body, std::string_view key, Arena *arena,
                           DecodedFeedRow **row) {
  *row = nullptr;
  Document *doc = Document::New(arena, true, false);
  ByteReader reader(body.data, body.length);
  if (doc->Decode(&reader, nullptr, 0, true) != 0) return 22;
  return DecodeFeedRowDocument(doc, key, arena, row);
}

inline bool SameBytes(const DocBytes &a, const DocBytes &b) {
  return a.length == b.length && (a.length == 0 || a.data == b.data);
}

// Whether two decoded rows hold the same messages, every key, value and
// header at the same place of the received bytes.
inline bool SameRows(const DecodedFeedRow &a, const DecodedFeedRow &b) {
  if (a.topic != b.topic || a.feedId != b.feedId || a.firstOffset != b.firstOffset ||
      a.timestamp != b.timestamp || a.timestampType != b.timestampType ||
      !SameBytes(a.producer, b.producer) || a.messageCount != b.messageCount ||
      a.keyMessageCount != b.keyMessageCount || a.nextMessage != b.nextMessage) {
    return false;
  }
  for (uint32_t i = 0; i < a.messageCount; ++i) {
    if (!SameBytes(a.keys[i], b.keys[i]) || !SameBytes(a.values[i], b.values[i]) ||
        a.timestamps[i] != b.timestamps[i] || a.offsetAdjust[i] != b.offsetAdjust[i] ||
        a.headerCounts[i] != b.headerCounts[i]) {
      return false;
    }
    for (uint32_t h = 0; h < a.headerCounts[i]; ++h) {
      if (!SameBytes(a.headers[i][h].key, b.headers[i][h].key) ||
          !SameBytes(a.headers[i][h].value, b.headers[i][h].value)) {
        return false;
      }
    }
  }
  return true;
}

// How the readers of one row compare.
enum class Agreement { kSameRows, kBothRefuse, kCompressed, kDiffer };

// The row `body` with key `key` read both ways. A compressed body is left
// to the tree; the tree must then read it as one.
inline Agreement CompareReaders(DocBytes body, std::string_view key) {
  Arena treeArena(TagTolvan), bytesArena(TagTolvan);
  DecodedFeedRow *tree = nullptr, *bytes = nullptr;
  const int treeErr = ReadThroughTree(body, key, &treeArena, &tree);
  const int bytesErr = ReadFeedRowBytes(body, key, &bytesArena, &bytes);
  if (bytesErr == kFeedRowCompressed) {
    const bool compressed = body.length > 0 && (body.data[0] & 0x10) != 0;
    return compressed && bytes == nullptr ? Agreement::kCompressed : Agreement::kDiffer;
  }
  if (treeErr != 0 || bytesErr != 0) {
    return treeErr != 0 && bytesErr == 22 && tree == nullptr && bytes == nullptr
               ? Agreement::kBothRefuse
               : Agreement::kDiffer;
  }
  return tree != nullptr && bytes != nullptr && SameRows(*tree, *bytes) ? Agreement::kSameRows
                                                                        : Agreement::kDiffer;
}

}  // namespace tesk::testing_streams
