// A row rebuilt from the pieces stored per projected path.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/field_path.h"
#include "rowfmt/json_reducer.h"
#include "rowfmt/partial_document.h"

namespace tesk {

namespace {

// The context is the address of the caller's `out` pointer, so a later document would replace an
// earlier one.
void StoreResult(void *context, Document *document) {
  *static_cast<Document **>(context) = document;
}

}  // namespace

// The same paths serve twice: as the key of each piece while decoding, and as the paths handed to
// the reducer. An error at either stage leaves *result null.
int DecodeAndReduceRows(Arena *arena, uint32_t count, const char *const *paths,
                        const uint64_t *lengths, const PartialRowPiece *pieces,
                        const CellTime *rowTime, bool keepFieldOrder, Document **result) {
  *result = nullptr;
  std::vector<Document *> documents(count);
  const uint8_t *buffer = nullptr;
  uint32_t length = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const PartialRowPiece &piece = pieces[i];
    // A reusing piece is read again from the start of the last buffer given, with its own path and
    // entry. Pieces {A, reuse, reuse} decode A three times; the first piece has nothing to reuse.
    if (!piece.reusePrevious) {
      buffer = piece.buffer;
      length = piece.length;
    } else if (i == 0) {
      return kDocMalformed;
    }
    // The key may die with this iteration, since DecodePartialDocument copies it into the arena.
    std::string key = DottedPathToKey(paths[i], static_cast<uint32_t>(lengths[i]));
    ByteReader r(buffer, length);
    int err = DecodePartialDocument(&r, arena, piece.entry,
                                    reinterpret_cast<const uint8_t *>(key.data()),
                                    static_cast<uint32_t>(key.size()), piece.header,
                                    piece.startLevel, &documents[i]);
    if (err != 0) return err;
  }
  JsonRCRV2 reducer;
  reducer.Init(0, 0, INT64_MIN, static_cast<int32_t>(count), paths, lengths, nullptr, false, 0,
               keepFieldOrder, true, true, false);
  Document *out = nullptr;
  ReducerListener listener;
  listener.context = &out;
  listener.OnDocument = StoreResult;
  listener.acceptsInput = true;
  int err = reducer.Reduce(arena, count, documents.data(), nullptr, nullptr, &listener);
  if (err != 0) return err;
  // A reduction that delivers no document still returns 0 with a null result, so there may be no
  // header to stamp.
  if (out != nullptr && rowTime != nullptr) {
    out->RowHeader().time = static_cast<uint64_t>(rowTime->writeTime);
    out->RowHeader().uniq = rowTime->uniq;
    out->InvalidateSize();
  }
  *result = out;
  return 0;
}

}  // namespace tesk
