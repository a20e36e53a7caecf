/*
 * Turns calls for qualifiers, cell times and cell bodies into the bytes of a rowcol stream, handed
 * to an output callback. The state enforces the order of calls: a qualifier opens a column, cells
 * follow, and a cell flagged as last closes it for the next qualifier. The time and the last flag
 * are set ahead of the cell and stay stored until set again. The raw writers skip these checks.
 */
#include "rowfmt/rowcol_writer.h"

#include <cstring>

namespace tesk {

void RowColWriter::Init(RowColOutput output, void *context, int64_t baseTime, bool compact,
                        bool json, bool explicitTimes, Arena *arena) {
  output_ = output;
  context_ = context;
  baseTime_ = baseTime;
  compact_ = compact;
  state_ = kInitial;
  lastCell_ = false;
  mode_ = uint8_t((json ? kModeJson : 0) | (explicitTimes ? kModeExplicitTimes : 0));
  // Outside JSON mode the given arena is ignored, and arena_ and document_ stay as they were.
  if (json) {
    arena_ = arena;
    document_ = nullptr;
  }
}

void RowColWriter::Reset() {
  state_ = kInitial;
  mode_ &= uint8_t(~kModeExplicitTimes);
  // The output and context survive a reset but the compact setting does not, so cell times go out
  // in full width until Init is called again.
  compact_ = false;
  lastCell_ = false;
  baseTime_ = 0;
  if (mode_ & kModeJson) {
    arena_ = nullptr;
    document_ = nullptr;
  }
}

int RowColWriter::Emit(const void *bytes, size_t length) {
  return output_(context_, static_cast<const uint8_t *>(bytes), length);
}

int RowColWriter::AddFamilyDelete(int64_t time) {
  if (state_ != kInitial) return -1;
  uint8_t item[1 + kFullTimeBytes];
  item[0] = kRowColDelete | kRowColLastCell;
  // The time of a family delete is written in full width even when compact_ is on.
  StoreLittleEndian(uint64_t(time), kFullTimeBytes, item + 1);
  Emit(item, sizeof(item));
  state_ = kInColumn;
  return 0;
}

int RowColWriter::AddQualifier(const void *bytes, size_t length) {
  if (state_ == kInitial) {
    const uint8_t start = kRowColColumnStart | kRowColLastCell;
    Emit(&start, 1);
    // The state moves on before the length check, so a retry after a refused long qualifier does
    // not write a second start item.
    state_ = kBetweenColumns;
  }
  if (state_ != kBetweenColumns || length > kRowColMaxQualifier) return -1;
  // A short qualifier goes out with its length in one piece.
  uint8_t piece[2 + kInlineBytes];
  StoreLittleEndian(length, 2, piece);
  if (length <= kInlineBytes) {
    // memcpy must not be given a null pointer, even for zero bytes.
    if (length > 0) std::memcpy(piece + 2, bytes, length);
    Emit(piece, 2 + length);
  } else {
    Emit(piece, 2);
    Emit(bytes, length);
  }
  state_ = kInColumn;
  return 0;
}

int RowColWriter::SetCellTime(int64_t time, bool lastCell) {
  CellTime t;
  t.time = time;
  t.isSet = true;
  return SetCellTimeRecord(t, lastCell);
}

int RowColWriter::SetCellTimeRecord(const CellTime &cellTime, bool lastCell) {
  if (state_ != kInColumn) return -1;
  cellTime_ = cellTime;
  lastCell_ = lastCell;
  return 0;
}

size_t RowColWriter::PutCellTime(uint8_t *out) const {
  // Callers size their buffers by kMaxCompactTimeBytes, which has to hold either form.
  if (compact_) return EncodeCompactTime(cellTime_, baseTime_, out);
  StoreLittleEndian(uint64_t(cellTime_.time), kFullTimeBytes, out);
  return kFullTimeBytes;
}

int RowColWriter::WriteCell(uint8_t type, const uint8_t *body, size_t bodyLength,
                            const void *tail, size_t tailLength) {
  if (state_ != kInColumn) return -1;
  // Type, time and body, and a short value with them, go out in one piece.
  uint8_t item[1 + kMaxCompactTimeBytes + 12 + kInlineBytes];
  item[0] = uint8_t(type | (lastCell_ ? kRowColLastCell : 0));
  size_t n = 1 + PutCellTime(item + 1);
  for (size_t i = 0; i < bodyLength; ++i) item[n++] = body[i];
  if (tailLength <= kInlineBytes) {
    if (tailLength > 0) std::memcpy(item + n, tail, tailLength);
    Emit(item, n + tailLength);
  } else {
    Emit(item, n);
    Emit(tail, tailLength);
  }
  // Further cells are refused from here until AddQualifier opens the next column.
  if (lastCell_) state_ = kBetweenColumns;
  return 0;
}

int RowColWriter::AddValue(const void *bytes, uint64_t length) {
  if (length > kRowColMaxValue) return -1;
  uint8_t prefix[4];
  // The type tells a reader the width of the prefix. A value of 300 bytes gets type 17 and the
  // prefix bytes 2C 01; one of 65536 bytes needs type 18.
  const size_t width = length < 256 ? 1 : length <= 65535 ? 2 : 4;
  const uint8_t type = width == 1 ? kRowColValue8 : width == 2 ? kRowColValue16 : kRowColValue32;
  StoreLittleEndian(length, width, prefix);
  return WriteCell(type, prefix, width, bytes, size_t(length));
}

int RowColWriter::AddColumnDelete() { return WriteCell(kRowColDelete, nullptr, 0, nullptr, 0); }

int RowColWriter::AddVersionDelete() {
  return WriteCell(kRowColVersionDelete, nullptr, 0, nullptr, 0);
}

int RowColWriter::AddTriple(uint32_t a, uint32_t b, uint32_t c) {
  uint8_t body[12];
  StoreLittleEndian(a, 4, body);
  StoreLittleEndian(b, 4, body + 4);
  StoreLittleEndian(c, 4, body + 8);
  return WriteCell(kRowColTriple, body, sizeof(body), nullptr, 0);
}

int RowColWriter::WriteBytes(const void *bytes, size_t length) {
  Emit(bytes, length);
  return 0;
}

int RowColWriter::WriteUint8(uint8_t v) { return Emit(&v, 1); }

int RowColWriter::WriteUint16(uint16_t v) {
  uint8_t b[2];
  StoreLittleEndian(v, 2, b);
  return Emit(b, 2);
}

int RowColWriter::WriteUint32(uint32_t v) {
  uint8_t b[4];
  StoreLittleEndian(v, 4, b);
  return Emit(b, 4);
}

int RowColWriter::WriteUint64(uint64_t v) {
  uint8_t b[8];
  StoreLittleEndian(v, 8, b);
  return Emit(b, 8);
}

int RowColWriter::WriteTypeByte(uint8_t type, bool last) {
  return WriteUint8(uint8_t(type | (last ? kRowColLastCell : 0)));
}

int RowColWriter::WriteCellTime() {
  uint8_t out[kMaxCompactTimeBytes];
  return Emit(out, PutCellTime(out));
}

// Takes the state step that WriteCell makes by itself, for callers that framed a cell from raw
// pieces. It goes by the flag given to SetCellTime, not by the `last` passed to WriteTypeByte.
int RowColWriter::EndCell() {
  if (lastCell_) state_ = kBetweenColumns;
  return 0;
}

}  // namespace tesk
