// Writes the rowcol cell stream of one column family piece by piece through
// an output callback. Operations return 0, or -1 when refused in the
// writer's state (a refused operation writes nothing, except that a first
// qualifier that is too long leaves its column-start item written).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rowfmt/cell_time.h"
#include "rowfmt/rowcol_stream.h"

namespace tesk {

class Arena;
class Document;
class RowIndexBuilder;
struct DocKeyValue;

class RowColWriter {
 public:
  enum State : uint8_t { kInitial = 0, kBetweenColumns = 1, kInColumn = 2 };
  static constexpr uint8_t kModeJson = 1;
  static constexpr uint8_t kModeExplicitTimes = 2;

  void Init(RowColOutput output, void *context, int64_t baseTime, bool compact, bool json,
            bool explicitTimes, Arena *arena);
  // Ready for the next family or row; the JSON bit stays as it was.
  void Reset();

  int AddFamilyDelete(int64_t time);
  int AddQualifier(const void *bytes, size_t length);
  int SetCellTime(int64_t time, bool lastCell);
  int SetCellTimeRecord(const CellTime &cellTime, bool lastCell);
  int AddValue(const void *bytes, uint64_t length);
  int AddColumnDelete();
  int AddVersionDelete();
  int AddTriple(uint32_t a, uint32_t b, uint32_t c);

  // Raw pieces for callers that frame items themselves; no state checks.
  int WriteBytes(const void *bytes, size_t length);
  int WriteUint8(uint8_t v);
  int WriteUint16(uint16_t v);
  int WriteUint32(uint32_t v);
  int WriteUint64(uint64_t v);
  int WriteTypeByte(uint8_t type, bool last);
  int WriteCellTime();
  int EndCell();

  // JSON mode: the family is one binary document, written whole through
  // the same output. The document results are those of its encoder; an
  // output that fails makes them -1.
  void SetArena(Arena *arena);
  void AttachDocument(Document *document) { document_ = document; }
  uint32_t GetDocumentSize();
  int WriteDocument(RowIndexBuilder *builder);
  int WriteDocumentParts(DocKeyValue *const *exclusions, uint32_t count);
  Document *document() const { return document_; }

  State state() const { return state_; }
  uint8_t mode() const { return mode_; }
  Arena *arena() const { return arena_; }

 private:
  // Type byte, cell time and `body`, then `tail` (a value's bytes).
  int WriteCell(uint8_t type, const uint8_t *body, size_t bodyLength, const void *tail,
                size_t tailLength);
  size_t PutCellTime(uint8_t *out) const;
  int Emit(const void *bytes, size_t length);
  static void EmitDocumentBytes(void *writer, const void *bytes, uint32_t length);

  // Qualifiers and values up to this size are copied into the piece that
  // carries their header, so that they cost one output call.
  static constexpr size_t kInlineBytes = 256;

  RowColOutput output_ = nullptr;
  void *context_ = nullptr;
  Arena *arena_ = nullptr;
  Document *document_ = nullptr;
  int documentOutputError_ = 0;
  uint8_t mode_ = 0;
  State state_ = kInitial;
  CellTime cellTime_;
  int64_t baseTime_ = 0;
  bool compact_ = false;
  bool lastCell_ = false;
};

}  // namespace tesk
