// Merges the versions of one JSON row into a single document. Every version
// is a root document whose nodes carry create, update and delete times: per
// field the newest write wins, deletes hide what was written before them,
// versions past their time to live are dropped, and a projection can limit
// the fields produced. Callers watch the reduction through a chain of
// listeners, one of which receives the resulting document.
#pragma once

#include <cstdint>
#include <vector>

#include "dbserver.pb.h"
#include "rowfmt/cell_time.h"
#include "rowfmt/doc_codec_context.h"
#include "rowfmt/doc_timestamp.h"

namespace tesk {

class Arena;
class Document;
struct DocKeyValue;
struct FPTreeNodeV2;

// One observer of a reduction; every callback may be absent.
struct ReducerListener {
  void *context = nullptr;
  ReducerListener *next = nullptr;
  void (*OnTimes)(void *context, const DocTimestamp &earliestCreate,
                  const DocTimestamp &latestUpdate, const DocTimestamp &latestDelete) = nullptr;
  // Non-zero drops the field.
  int (*OnField)(void *context, DocKeyValue *node) = nullptr;
  // Each field decision; `node` is null when no field results.
  void (*OnNode)(void *context, DocKeyValue *node, FPTreeNodeV2 *fpNode,
                 const void *fieldContext) = nullptr;
  void (*OnDocument)(void *context, Document *document) = nullptr;
  // A single input document may be handed on as it is.
  bool acceptsInput = false;
};

// Status bytes a reduction can fill (an array of at least kStatusBytes).
constexpr int kStatusBytes = 3;
constexpr int kStatusRowDeleted = 1;  // a delete time and no create time
constexpr int kStatusHasDeletes = 2;  // the result's row holds delete markers

class RowColReducerV2 {
 public:
  virtual ~RowColReducerV2() {}
  // 0 also when nothing results; the result reaches the caller only
  // through OnDocument.
  virtual int Reduce(Arena *arena, uint32_t count, Document **documents, void *reserved,
                     uint8_t *status, ReducerListener *listeners);
  virtual int Unsupported();
  // Decodes every buffer into a root map document first. The length of
  // buffer i is the low 32 bits of lengths[i]; rowTimes (optional) give
  // each version's row time and uniq.
  virtual int ReduceEncoded(Arena *arena, uint32_t count, const uint8_t *const *buffers,
                            const uint64_t *lengths, const CellTime *rowTimes,
                            ReducerListener *listeners);
};

class JsonRCRV2 : public RowColReducerV2 {
 public:
  static constexpr uint8_t kPositionalArrays = 1;      // bit 0
  static constexpr uint8_t kFieldOrder = 2;            // bit 1
  static constexpr uint8_t kKeepEmpty = 4;             // bit 2
  static constexpr uint8_t kPositionalApplied = 0x10;  // bit 4, during a reduction
  static constexpr uint8_t kRowDeleteFlag = 0x20;      // bit 5

  // Sets everything, clears the time range and drops the reducer's own
  // listeners. `paths`/`lengths` (and `options`, optional) describe
  // `projectionCount` projected field paths; the reducer only points at them.
  void Init(int64_t minTime, int64_t purgeBefore, int64_t minTime2, int32_t projectionCount,
            const char *const *paths, const uint64_t *lengths, const uint8_t *options,
            bool keepDeletes, int32_t ttl, bool fieldOrder, bool positional, bool keepEmpty,
            bool rowDeleteFlag);
  // Shorter forms: without the time range and the flags; without per-path
  // options (minTime2 INT64_MIN); without projection (minTime2 INT64_MIN).
  void Init(int64_t minTime, int64_t purgeBefore, int64_t minTime2, int32_t projectionCount,
            const char *const *paths, const uint64_t *lengths, const uint8_t *options,
            bool keepDeletes, int32_t ttl);
  void Init(int64_t minTime, int64_t purgeBefore, int32_t projectionCount,
            const char *const *paths, const uint64_t *lengths, bool keepDeletes, int32_t ttl);
  void Init(int64_t minTime, int64_t purgeBefore, bool keepDeletes, int32_t ttl);
  // {min, max}, widened with the times of the reduced versions.
  void SetTimeRange(int64_t *range) { timeRange_ = range; }
  void SetTtl(int32_t ttl) { ttl_ = ttl; }
  // The reducer's own listeners run before the caller's.
  void AddListener(const ReducerListener &listener) { listeners_.push_back(listener); }

  int Reduce(Arena *arena, uint32_t count, Document **documents, void *reserved,
             uint8_t *status, ReducerListener *listeners) override;
  int ReduceEncoded(Arena *arena, uint32_t count, const uint8_t *const *buffers,
                    const uint64_t *lengths, const CellTime *rowTimes,
                    ReducerListener *listeners) override;

  int64_t minTime() const { return minTime_; }
  int64_t purgeBefore() const { return purgeBefore_; }
  int64_t minTime2() const { return minTime2_; }
  bool keepDeletes() const { return keepDeletes_; }
  int32_t ttl() const { return ttl_; }
  uint8_t flags() const { return flags_; }
  int64_t *timeRange() const { return timeRange_; }

 private:
  friend struct ReduceCall;

  int64_t minTime_ = 0;
  int64_t purgeBefore_ = 0;
  int64_t minTime2_ = INT64_MIN;
  int32_t projectionCount_ = 0;
  const char *const *paths_ = nullptr;
  const uint64_t *lengths_ = nullptr;
  const uint8_t *options_ = nullptr;
  bool keepDeletes_ = false;
  int64_t *timeRange_ = nullptr;
  int32_t ttl_ = 0;
  uint8_t flags_ = 0;
  std::vector<ReducerListener> listeners_;
};

// Stamps in the order of the reducer: time (signed), then uniq.
int CompareDocStamps(const DocTimestamp &a, const DocTimestamp &b);

// The reduced document of Reduce or ReduceEncoded, or null (nothing
// resulted, or an error).
Document *ReduceToDocument(RowColReducerV2 *reducer, Arena *arena, uint32_t count,
                           Document **documents, uint8_t *status);
Document *ReduceEncodedToDocument(RowColReducerV2 *reducer, Arena *arena, uint32_t count,
                                  const uint8_t *const *buffers, const uint64_t *lengths,
                                  const CellTime *rowTimes);

// One buffer as a new root document; `parseNow` false keeps it lazy. A
// given row time is the document's before decoding; the header's own row
// time replaces it.
int DecodeDocument(Arena *arena, const uint8_t *buffer, uint32_t length, bool parseNow,
                   const CellTime *rowTime, const DocParseCallbacks *const *sets, int count,
                   Document **document);
int DocumentFromRowIndexHeader(Arena *arena, const fs::RowIndexHeader &header,
                               Document **document);
int ReadRowIndexHeader(const uint8_t *buffer, uint32_t length, fs::RowIndexHeader *header);

// One stored piece of a row: the bytes of the row cut at a row index entry
// (see DecodePartialDocument), or the previous piece's bytes again.
struct PartialRowPiece {
  const uint8_t *buffer = nullptr;
  uint32_t length = 0;
  bool reusePrevious = false;
  const fs::RowIndexEntry *entry = nullptr;   // times of the path's levels
  const fs::RowIndexHeader *header = nullptr;  // the row's header
  uint32_t startLevel = 1;                     // 0: the bytes start at the root header
};

// Rebuilds one row from pieces stored per projected path: piece i is
// decoded along paths[i], and the pieces are reduced with the paths as the
// projection. *result is null when nothing results. A given row time
// becomes the result's.
int DecodeAndReduceRows(Arena *arena, uint32_t count, const char *const *paths,
                        const uint64_t *lengths, const PartialRowPiece *pieces,
                        const CellTime *rowTime, bool keepFieldOrder, Document **result);

}  // namespace tesk
