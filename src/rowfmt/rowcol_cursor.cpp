/*
 * Reads a cell stream as a small state machine in which the last-cell flag of the previous item
 * decides whether an item, a qualifier or the end comes next. Bytes are consumed through Take,
 * which checks the remaining length, and results point into the caller's buffer, which must
 * outlive their use.
 */
#include "rowfmt/rowcol_cursor.h"

namespace tesk {

void RowColCursor::Init(const uint8_t *buffer, size_t length) {
  InitWithDefaults(buffer, length, nullptr);
}

void RowColCursor::InitWithDefaults(const uint8_t *buffer, size_t length,
                                    const CellTime *defaults) {
  *this = RowColCursor();
  pos_ = buffer;
  // A null buffer counts as empty. The first Next() then fails, since the end is accepted just
  // after an item flagged as last.
  remaining_ = buffer != nullptr ? length : 0;
  defaults_.time = kNoCellTime;
  if (defaults != nullptr) defaults_ = *defaults;
}

const uint8_t *RowColCursor::Take(size_t n) {
  if (n > remaining_) return nullptr;
  const uint8_t *p = pos_;
  pos_ += n;
  remaining_ -= n;
  return p;
}

int RowColCursor::Next() {
  switch (state_) {
    case kItemRead:
      if (!lastCell_) return ReadItem();
      if (remaining_ == 0) {
        state_ = kEnd;
        return 0;
      }
      return ReadQualifier();
    case kEnd:
      return -1;
    default:
      // After the start, a base time or a qualifier an item must follow, so a qualifier without
      // cells is malformed.
      return ReadItem();
  }
}

int RowColCursor::ReadQualifier() {
  const uint8_t *prefix = Take(2);
  if (prefix == nullptr) return -1;
  const size_t length = size_t(LoadLittleEndian(prefix, 2));
  const uint8_t *bytes = Take(length);
  if (bytes == nullptr) return -1;
  qualifier_ = bytes;
  qualifierLength_ = length;
  state_ = kQualifierRead;
  return 0;
}

int RowColCursor::ReadItem() {
  const uint8_t *typeByte = Take(1);
  if (typeByte == nullptr) return -1;
  const uint8_t type = *typeByte & kRowColTypeMask;
  const bool last = (*typeByte & kRowColLastCell) != 0;

  CellTime time;
  if (type != kRowColColumnStart && type != kRowColBaseTime) {
    // Once a base time has been read, cell times are in the compact form; before that they are
    // full width. Zero means no base time yet, which is why the base-time case refuses values of
    // zero or less.
    if (baseTime_ != 0) {
      const uint8_t *code = Take(1);
      if (code == nullptr) return -1;
      const uint8_t *fields = Take(CompactTimeSize(*code));
      if (fields == nullptr) return -1;
      time = DecodeCompactTime(baseTime_, *code, fields, defaults_.sourceRank);
    } else {
      const uint8_t *full = Take(kFullTimeBytes);
      if (full == nullptr) return -1;
      time = defaults_;
      time.time = int64_t(LoadLittleEndian(full, kFullTimeBytes));
      // The kNoCellTime marker in the stream is replaced by the default time of this input.
      if (time.time == kNoCellTime) time.time = defaults_.time;
      time.isSet = true;
    }
  }

  size_t prefixWidth = 1;
  size_t bodyLength = 0;
  const uint8_t *body = pos_;
  switch (type) {
    case kRowColBaseTime: {
      const uint8_t *base = Take(kFullTimeBytes);
      if (base == nullptr) return -1;
      const int64_t value = int64_t(LoadLittleEndian(base, kFullTimeBytes));
      if (value <= 0) return -1;
      baseTime_ = value;
      state_ = kBaseTimeRead;
      return 0;
    }
    case kRowColDelete:
    case kRowColColumnStart:
    case kRowColVersionDelete:
      break;
    case kRowColTriple:
      if (Take(12) == nullptr) return -1;
      bodyLength = 12;
      break;
    case kRowColValue8:
    case kRowColValue16:
    case kRowColValue32: {
      prefixWidth = type == kRowColValue8 ? 1 : type == kRowColValue16 ? 2 : 4;
      const uint8_t *prefix = Take(prefixWidth);
      if (prefix == nullptr) return -1;
      const uint64_t length = LoadLittleEndian(prefix, prefixWidth);
      // The length is compared at 64 bits before it is narrowed to size_t. A kRowColValue16 item
      // with prefix 05 00 gets prefixWidth 2 and bodyLength 7, and valueLength() is 5.
      if (length > remaining_ || Take(size_t(length)) == nullptr) return -1;
      bodyLength = prefixWidth + size_t(length);
      break;
    }
    default:
      return -1;
  }
  // Stored after all checks, so a failed read leaves the previous item's fields as they were.
  type_ = type;
  lastCell_ = last;
  cellTime_ = time;
  body_ = body;
  prefixWidth_ = prefixWidth;
  bodyLength_ = bodyLength;
  state_ = kItemRead;
  return 0;
}

}  // namespace tesk
