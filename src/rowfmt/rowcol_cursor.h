// Steps through a rowcol cell stream item by item. Every length, count and
// cell-time code is checked against the bytes that remain: a malformed
// buffer makes Next() fail with -1 and nothing past the end is ever read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rowfmt/cell_time.h"
#include "rowfmt/rowcol_stream.h"

namespace tesk {

class RowColCursor {
 public:
  enum State : uint8_t {
    kStart = 0,
    kBaseTimeRead = 1,
    kQualifierRead = 2,
    kItemRead = 3,
    kEnd = 4,
  };

  // Default cell time: writeTime 0, time INT64_MAX, uniq 0, rank 0.
  void Init(const uint8_t *buffer, size_t length);
  // The same with the defaults of `defaults` when it is given.
  void InitWithDefaults(const uint8_t *buffer, size_t length, const CellTime *defaults);

  // Moves to the next item or qualifier: 0, or -1 for a malformed buffer.
  // state() then tells what was read.
  int Next();
  // The item step of Next().
  int ReadItem();
  // The qualifier step of Next(), without its checks of the state.
  int ReadQualifier();

  State state() const { return state_; }
  size_t remaining() const { return remaining_; }
  int64_t baseTime() const { return baseTime_; }
  const CellTime &defaults() const { return defaults_; }

  // The item just read.
  uint8_t type() const { return type_; }
  bool lastCell() const { return lastCell_; }
  const CellTime &cellTime() const { return cellTime_; }
  // The body with its length prefix (if any), and its length.
  const uint8_t *body() const { return body_; }
  size_t bodyLength() const { return bodyLength_; }
  size_t prefixWidth() const { return prefixWidth_; }
  // A value item's bytes after its length prefix; the whole body of any
  // other item.
  const uint8_t *value() const { return IsValue() ? body_ + prefixWidth_ : body_; }
  size_t valueLength() const { return IsValue() ? bodyLength_ - prefixWidth_ : bodyLength_; }
  // A triple item's numbers (0 to 2).
  uint32_t TriplePart(int i) const { return uint32_t(LoadLittleEndian(body_ + 4 * i, 4)); }

  // The qualifier just read.
  const uint8_t *qualifier() const { return qualifier_; }
  size_t qualifierLength() const { return qualifierLength_; }

 private:
  bool IsValue() const {
    return type_ == kRowColValue8 || type_ == kRowColValue16 || type_ == kRowColValue32;
  }
  const uint8_t *Take(size_t n);

  State state_ = kStart;
  const uint8_t *pos_ = nullptr;
  size_t remaining_ = 0;
  CellTime defaults_;
  int64_t baseTime_ = 0;
  CellTime cellTime_;
  bool lastCell_ = false;
  uint8_t type_ = 0;
  const uint8_t *body_ = nullptr;
  size_t prefixWidth_ = 1;
  size_t bodyLength_ = 0;
  const uint8_t *qualifier_ = nullptr;
  size_t qualifierLength_ = 0;
};

}  // namespace tesk
