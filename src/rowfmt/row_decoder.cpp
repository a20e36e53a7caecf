/*
 * Collects the parser's callbacks for one row into two flat lists, columns and cells. Cells carry
 * no column reference: they belong to columns by order, each column taking the next cellCount
 * cells. Reset comes first, as it sets the base that offsets are measured from. Delete and value
 * callbacks fill in the newest cell, so they must follow its OnCellTime.
 */
#include "rowfmt/row_decoder.h"

namespace tesk {

void RowDecoder::Reset(const uint8_t *rowBase) {
  base = rowBase;
  columns.clear();
  cells.clear();
  columns.reserve(10);
  cells.reserve(10);
  pendingCells = 0;
  columnOpen = false;
}

namespace {

RowDecoder &Decoder(void *context) { return *static_cast<RowDecoder *>(context); }

uint32_t OffsetOf(const RowDecoder &d, const uint8_t *p) {
  return uint32_t(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(d.base));
}

void OnQualifier(void *context, const uint8_t *bytes, size_t length) {
  RowDecoder &d = Decoder(context);
  // The count stays 0 until the last cell arrives.
  d.columns.push_back({OffsetOf(d, bytes), uint32_t(length), 0});
  d.columnOpen = true;
  d.pendingCells = 0;
}

void OnCellTime(void *context, const CellTime &cellTime, bool lastCell) {
  RowDecoder &d = Decoder(context);
  d.cells.push_back({0, 0, 0, 0, cellTime.time});
  ++d.pendingCells;
  if (!d.columnOpen) {
    // A cell before the first qualifier (a family delete) is a column of
    // its own with an empty qualifier.
    d.columns.push_back({0, 0, uint32_t(d.pendingCells)});
    d.pendingCells = 0;
  } else if (lastCell) {
    // A qualifier followed by two cells, the second flagged last, gets cellCount 2; closing the
    // column makes a cell without a new qualifier start its own.
    d.columns.back().cellCount = uint32_t(d.pendingCells);
    d.columnOpen = false;
    d.pendingCells = 0;
  }
}

void OnDelete(void *context) { Decoder(context).cells.back().deleted = 1; }

void OnValue(void *context, const uint8_t *bytes, size_t length) {
  RowDecoder &d = Decoder(context);
  d.cells.back().valueOffset = OffsetOf(d, bytes);
  d.cells.back().valueLength = uint32_t(length);
}

void OnVersionDelete(void *context) { Decoder(context).cells.back().versionDeleted = 1; }

}  // namespace

const RowParserCallbacks kRowDecoderCallbacks = {
    OnQualifier, OnCellTime, OnDelete, nullptr, OnValue, OnVersionDelete, nullptr,
};

}  // namespace tesk
