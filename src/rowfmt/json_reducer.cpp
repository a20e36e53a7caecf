/*
 * Sets up a reduction and runs it from the outside: it takes the settings, turns the projected
 * paths into a tree, hands the versions to ReduceNode as the root level and reports the outcome.
 * Encoded input takes one step more, since each buffer is decoded into a root document before the
 * same Reduce runs. The wrappers that return a document hang a listener on the call to catch the
 * result. Progress is written into the reducer's own flags, so one reducer can serve only one
 * reduction at a time.
 */
#include "rowfmt/json_reducer.h"

#include <algorithm>
#include <cstdio>

#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/json_reducer_call.h"
#include "rowfmt/projection_tree.h"
#include "rowfmt/row_index.h"

namespace tesk {

// Times are compared as signed numbers, so a stored time of all ones reads as -1 and sorts before
// 0. The uniq only decides between equal times: (5, 9) comes before (6, 1), and (5, 1) before (5,
// 9).
int CompareDocStamps(const DocTimestamp &a, const DocTimestamp &b) {
  const auto ta = static_cast<int64_t>(a.time), tb = static_cast<int64_t>(b.time);
  if (ta != tb) return ta < tb ? -1 : 1;
  if (a.uniq != b.uniq) return a.uniq < b.uniq ? -1 : 1;
  return 0;
}

int RowColReducerV2::Reduce(Arena *, uint32_t, Document **, void *, uint8_t *,
                            ReducerListener *) {
  // A reducer that does not override this fails without calling a listener, and ReduceToDocument
  // turns that into null.
  return -1;
}
int RowColReducerV2::Unsupported() { return -1; }
int RowColReducerV2::ReduceEncoded(Arena *, uint32_t, const uint8_t *const *, const uint64_t *,
                                   const CellTime *, ReducerListener *) {
  return -1;
}

void JsonRCRV2::Init(int64_t minTime, int64_t purgeBefore, int64_t minTime2,
                     int32_t projectionCount, const char *const *paths, const uint64_t *lengths,
                     const uint8_t *options, bool keepDeletes, int32_t ttl, bool fieldOrder,
                     bool positional, bool keepEmpty, bool rowDeleteFlag) {
  // The shorter form fills the plain settings. A reducer set up again through a shorter form alone
  // keeps its old time range, flags and listeners.
  Init(minTime, purgeBefore, minTime2, projectionCount, paths, lengths, options, keepDeletes, ttl);
  timeRange_ = nullptr;
  // Assigning the whole byte also clears kPositionalApplied from an earlier run. Positional arrays
  // with keepEmpty, for instance, give 1 | 4 = 5.
  flags_ = uint8_t((positional ? kPositionalArrays : 0) | (fieldOrder ? kFieldOrder : 0) |
                   (keepEmpty ? kKeepEmpty : 0) | (rowDeleteFlag ? kRowDeleteFlag : 0));
  listeners_.clear();
}

void JsonRCRV2::Init(int64_t minTime, int64_t purgeBefore, int64_t minTime2,
                     int32_t projectionCount, const char *const *paths, const uint64_t *lengths,
                     const uint8_t *options, bool keepDeletes, int32_t ttl) {
  minTime_ = minTime;
  purgeBefore_ = purgeBefore;
  minTime2_ = minTime2;
  projectionCount_ = projectionCount;
  paths_ = paths;
  lengths_ = lengths;
  options_ = options;
  keepDeletes_ = keepDeletes;
  ttl_ = ttl;
}

void JsonRCRV2::Init(int64_t minTime, int64_t purgeBefore, int32_t projectionCount,
                     const char *const *paths, const uint64_t *lengths, bool keepDeletes,
                     int32_t ttl) {
  Init(minTime, purgeBefore, INT64_MIN, projectionCount, paths, lengths, nullptr, keepDeletes,
       ttl);
}

void JsonRCRV2::Init(int64_t minTime, int64_t purgeBefore, bool keepDeletes, int32_t ttl) {
  // With a count of 0 the path loop in Reduce never runs, so the null arrays are not read.
  Init(minTime, purgeBefore, INT64_MIN, 0, nullptr, nullptr, nullptr, keepDeletes, ttl);
}

int JsonRCRV2::Reduce(Arena *arena, uint32_t count, Document **documents, void *,
                      uint8_t *status, ReducerListener *listeners) {
  ReduceCall call;
  call.reducer = this;
  call.arena = arena;
  call.status = status;
  call.callerListeners = listeners;

  FPTreeV2 tree;
  const bool projection = projectionCount_ > 0;
  for (int32_t i = 0; i < projectionCount_; ++i) {
    const bool option = options_ != nullptr && options_[i] != 0;
    // The tree is built anew on each call, and the first path that fails ends the reduction before
    // any listener has run. Only the low 32 bits of a length count.
    int err = tree.Insert(paths_[i], static_cast<uint32_t>(lengths_[i]), option, nullptr,
                          nullptr, nullptr, nullptr);
    if (err != 0) return err;
  }
  // ReduceNode raises this bit when it picks array elements by position. Left over from an earlier
  // run, it would mark the next result as positional too.
  flags_ &= uint8_t(~kPositionalApplied);
  std::vector<Document *> inputs(documents, documents + count);
  Document *result = ReduceNode(&call, inputs, true, tree.root(), projection, DocTimestamp{});
  if (call.error != 0) return call.error;
  if (result != nullptr) {
    result->SetPositionalProjection((flags_ & kPositionalApplied) != 0);
    // These lines only write 1 and never reset a byte, and they write nothing when there is no
    // result.
    if (status != nullptr) {
      if (result->Times().MarksDeletion()) status[kStatusRowDeleted] = 1;
      if (result->RowHeader().hasDeletes) status[kStatusHasDeletes] = 1;
    }
  }
  return 0;
}

int JsonRCRV2::ReduceEncoded(Arena *arena, uint32_t count, const uint8_t *const *buffers,
                             const uint64_t *lengths, const CellTime *rowTimes,
                             ReducerListener *listeners) {
  std::vector<Document *> documents(count);
  for (uint32_t i = 0; i < count; ++i) {
    // One buffer that fails ends the call, so the remaining versions are never reduced without it.
    int err = DecodeDocument(arena, buffers[i], static_cast<uint32_t>(lengths[i]), false,
                             rowTimes ? &rowTimes[i] : nullptr, nullptr, 0, &documents[i]);
    if (err != 0) {
      std::printf("Failed to decode the document from rowcol, err %u\n",
                  static_cast<unsigned>(err));
      return err;
    }
  }
  // No status array is passed on, so a caller who needs those bytes has to decode first and call
  // Reduce.
  return Reduce(arena, count, documents.data(), nullptr, nullptr, listeners);
}

namespace {

void StoreDocument(void *context, Document *document) {
  *static_cast<Document **>(context) = document;
}

ReducerListener StoringListener(Document **out) {
  ReducerListener l;
  l.context = out;
  l.OnDocument = StoreDocument;
  // Lets the reduction hand on input documents unchanged, so what the wrappers return may be, or
  // may contain, one of the inputs.
  l.acceptsInput = true;
  return l;
}

}  // namespace

Document *ReduceToDocument(RowColReducerV2 *reducer, Arena *arena, uint32_t count,
                           Document **documents, uint8_t *status) {
  Document *out = nullptr;
  ReducerListener l = StoringListener(&out);
  // The return code decides, whatever the listener has stored: an error gives null.
  return reducer->Reduce(arena, count, documents, nullptr, status, &l) == 0 ? out : nullptr;
}

Document *ReduceEncodedToDocument(RowColReducerV2 *reducer, Arena *arena, uint32_t count,
                                  const uint8_t *const *buffers, const uint64_t *lengths,
                                  const CellTime *rowTimes) {
  Document *out = nullptr;
  ReducerListener l = StoringListener(&out);
  return reducer->ReduceEncoded(arena, count, buffers, lengths, rowTimes, &l) == 0 ? out
                                                                                     : nullptr;
}

int DecodeDocument(Arena *arena, const uint8_t *buffer, uint32_t length, bool parseNow,
                   const CellTime *rowTime, const DocParseCallbacks *const *sets, int count,
                   Document **document) {
  Document *doc = Document::New(arena, true, false);
  if (rowTime != nullptr) {
    doc->RowHeader().time = static_cast<uint64_t>(rowTime->writeTime);
    doc->RowHeader().uniq = rowTime->uniq;
  }
  ByteReader r(buffer, length);
  int err = doc->Decode(&r, sets, count, parseNow);
  // On failure `*document` is left untouched.
  if (err != 0) return err;
  // A stamp still equal to the given one drops the size held for the document. A buffer whose
  // header carries the very same time and uniq passes this test too.
  if (rowTime != nullptr && doc->RowHeader().time == static_cast<uint64_t>(rowTime->writeTime) &&
      doc->RowHeader().uniq == rowTime->uniq) {
    doc->InvalidateSize();
  }
  *document = doc;
  return 0;
}

int DocumentFromRowIndexHeader(Arena *arena, const fs::RowIndexHeader &header,
                               Document **document) {
  Document *doc = Document::New(arena, true, false);
  RowIndexHeaderToDocument(doc, header);
  *document = doc;
  return 0;
}

int ReadRowIndexHeader(const uint8_t *buffer, uint32_t length, fs::RowIndexHeader *header) {
  ByteReader r(buffer, length);
  return DocumentHeaderToRowIndexHeader(&r, header);
}

}  // namespace tesk
