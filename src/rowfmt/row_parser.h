// Walks a whole rowcol cell stream and reports each qualifier and item to a
// table of callbacks. In document mode the whole buffer goes to OnDocument
// instead (a JSON table's family holds one binary document).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rowfmt/cell_time.h"

namespace tesk {

// Entries may be null; a null entry is skipped.
struct RowParserCallbacks {
  void (*OnQualifier)(void *context, const uint8_t *bytes, size_t length);
  // Before every item's own entry (not for column-start and base-time items).
  void (*OnCellTime)(void *context, const CellTime &cellTime, bool lastCell);
  void (*OnDelete)(void *context);
  void (*OnTriple)(void *context, uint32_t a, uint32_t b, uint32_t c);
  void (*OnValue)(void *context, const uint8_t *bytes, size_t length);
  void (*OnVersionDelete)(void *context);
  int (*OnDocument)(void *context, const uint8_t *buffer, size_t length);
};

class RowParser {
 public:
  static constexpr uint8_t kDocumentMode = 1;

  void SetCallbacks(const RowParserCallbacks *table, bool documentMode);
  // 0 at the clean end, -1 as soon as the stream turns out malformed (items
  // already reported stay reported); in document mode OnDocument's result.
  int Parse(const uint8_t *buffer, size_t length, void *context) const;

 private:
  const RowParserCallbacks *callbacks_ = nullptr;
  uint8_t mode_ = 0;
};

}  // namespace tesk
