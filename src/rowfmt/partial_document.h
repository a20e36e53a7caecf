// Decoding a document from the middle: a buffer cut at a row index entry is
// rebuilt into the chain of documents from the root down to the indexed
// node, each level holding the entries that follow the cut.
#pragma once

#include <cstdint>

#include "dbserver.pb.h"
#include "rowfmt/byte_cursor.h"

namespace tesk {

class Arena;
class Document;

// `key` holds the path of the indexed node, its levels separated by 0
// bytes (empty: the root's own body). `entry` gives the times of the
// key's levels as the row index recorded them (needed when the key is not
// empty). With `startLevel` 0 the reader begins at the document's root
// header, which is decoded first and replaces `header` (which may then be
// null); otherwise it begins at the indexed entry and the root takes its
// row time, times and hasDeletes from `header`. The buffer must run out to
// the root's terminating 0 byte: a cut or garbled one gives 22.
int DecodePartialDocument(ByteReader *r, Arena *arena, const fs::RowIndexEntry *entry,
                          const uint8_t *key, uint32_t keyLength,
                          const fs::RowIndexHeader *header, uint32_t startLevel,
                          Document **document);

}  // namespace tesk
