// A fetched message row read straight from its encoded document (the
// row's one family, at the document's root), without building the
// document's tree: it takes exactly the rows and messages that decoding
// the tree and reading it with DecodeFeedRowDocument take.
#pragma once

#include <cstdint>
#include <string_view>

#include "rowfmt/doc_value.h"

namespace tesk {

class Arena;
struct DecodedFeedRow;

// The reader's answer for a document whose body is compressed: nothing
// is read, the tree decoder reads it.
constexpr int kFeedRowCompressed = -1;

// The messages of the encoded document `document` of the row whose key is
// `key`: a DecodedFeedRow from `arena` at `*decoded` (keys and values point
// into `document`), 0; 22 (`*decoded` null, nothing logged) for a document
// that does not decode or a row the tree reading refuses;
// kFeedRowCompressed.
int ReadFeedRowBytes(DocBytes document, std::string_view key, Arena *arena,
                     DecodedFeedRow **decoded);

}  // namespace tesk
