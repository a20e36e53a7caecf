// The decoder state of one encoded row that the row-result classes read:
// one entry per column and one per cell, with offsets from the start of the
// whole row buffer. RowDecoderCallbacks fills it from a rowcol cell stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rowfmt/row_parser.h"

namespace tesk {

struct RowDecoder {
  struct Column {
    uint32_t qualifierOffset;
    uint32_t qualifierLength;
    uint32_t cellCount;
  };
  struct Cell {
    uint32_t valueOffset;
    uint32_t deleted;
    uint32_t versionDeleted;
    uint32_t valueLength;
    int64_t time;
  };

  // Makes `base` (the start of the row buffer) the origin of the offsets
  // and empties the entries.
  void Reset(const uint8_t *base);

  const uint8_t *base = nullptr;
  std::vector<Column> columns;
  std::vector<Cell> cells;
  int32_t pendingCells = 0;
  bool columnOpen = false;
};

// The callback table that fills a RowDecoder (the parser's context).
extern const RowParserCallbacks kRowDecoderCallbacks;

}  // namespace tesk
