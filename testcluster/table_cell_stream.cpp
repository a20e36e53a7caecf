/*
 * Turns the bytes of a cell stream into items and writes items back as bytes. ReadCellStream steps
 * through the stream with a bounds-checked Cursor, using the last-cell flag to tell whether a
 * qualifier or another type byte comes next, and hands times to CompactTime once a base time has
 * been seen. A failed read leaves the items decoded so far in the output. CellStreamWriter only
 * appends to one buffer, so its caller must supply the order and the flags that the reader relies
 * on.
 */
#include "testcluster/table_cell_stream.h"

namespace tesk {
namespace testcluster {

namespace {

enum : uint8_t {
  kDeleteItem = 1, kColumnStart = 4, kTriple = 8, kShortValue = 16, kValue16 = 17,
  kValue32 = 18, kVersionDeleteItem = 20, kBaseTime = 22,
};
constexpr uint8_t kLastCell = 0x80;

// Reads forward over bytes it does not own, so they must outlive it. A read that would pass the
// end returns false and leaves the position where it was.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  size_t left() const { return bytes_.size() - at_; }
  bool Unsigned(size_t width, uint64_t *out) {
    if (left() < width) return false;
    uint64_t n = 0;
    for (size_t i = 0; i < width; ++i) {
      // The inner cast to uint8_t stops a byte of 0x80 or more from being sign-extended over the
      // higher bits. The bytes 34 12 give 0x1234.
      n |= static_cast<uint64_t>(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
    }
    at_ += width;
    *out = n;
    return true;
  }
  // A signed field of `width` bytes, sign-extended.
  bool Signed(size_t width, int64_t *out) {
    uint64_t n = 0;
    if (!Unsigned(width, &n)) return false;
    // The bytes FE FF at width 2 give 0xFFFE; bit 15 is set, so the upper 48 bits are filled and
    // the result is -2. Width 8 is left out because shifting by 64 is undefined.
    if (width < 8 && (n >> (8 * width - 1)) != 0) n |= ~uint64_t{0} << (8 * width);
    *out = static_cast<int64_t>(n);
    return true;
  }
  bool Bytes(size_t n, std::string *out) {
    if (left() < n) return false;
    out->assign(bytes_.substr(at_, n));
    at_ += n;
    return true;
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// The compact time after a base time: bits 5-4 the write time, 3-2 the
// cell time, 1-0 the uniquifier. The cell's time is what is kept.
bool CompactTime(Cursor *in, int64_t base, int64_t *time) {
  // For example, code 0x15 takes the base as write time, then reads a 2-byte cell offset and a
  // 1-byte uniquifier. Offsets are subtracted: base 1000 and offset 5 give 995, and a negative
  // offset gives a later time.
  uint64_t code = 0;
  if (!in->Unsigned(1, &code) || (code & 0xC0) != 0) return false;
  int64_t writeTime = 0, field = 0;
  switch ((code >> 4) & 3) {
    case 0: break;
    case 1: writeTime = base; break;
    case 2:
      if (!in->Signed(4, &field)) return false;
      writeTime = base - field;
      break;
    default:
      if (!in->Signed(8, &writeTime)) return false;
  }
  switch ((code >> 2) & 3) {
    case 0: *time = writeTime; break;
    case 1:
      if (!in->Signed(2, &field)) return false;
      *time = base - field;
      break;
    case 2:
      if (!in->Signed(4, &field)) return false;
      *time = base - field;
      break;
    default:
      if (!in->Signed(8, time)) return false;
  }
  static const size_t kUniqWidth[] = {0, 1, 2, 4};
  uint64_t uniq = 0;
  // The value is dropped, but its bytes must be consumed or the next item would start in the wrong
  // place.
  return in->Unsigned(kUniqWidth[code & 3], &uniq);
}

}  // namespace

bool ReadCellStream(std::string_view bytes, std::vector<SimStreamItem> *items) {
  Cursor in(bytes);
  if (in.left() == 0) return false;
  int64_t base = 0;
  bool inColumn = false, afterLast = false;
  std::string qualifier;
  while (true) {
    if (afterLast) {
      // The one place where a stream may end; running out of bytes anywhere else makes the read
      // fail.
      if (in.left() == 0) return true;
      uint64_t length = 0;
      if (!in.Unsigned(2, &length) || !in.Bytes(length, &qualifier)) return false;
      inColumn = true;
      afterLast = false;
    }
    uint64_t type = 0;
    if (!in.Unsigned(1, &type)) return false;
    const bool last = (type & kLastCell) != 0;
    type &= 0x7F;
    if (type == kBaseTime) {
      // Zero stands for no base time seen yet, so a base that is not positive is refused.
      if (!in.Signed(8, &base) || base <= 0) return false;
      continue;  // a base time never ends a column
    }
    if (type == kColumnStart) {
      // The flag on a column start is what makes the first qualifier follow it; without the flag
      // another type byte is expected.
      afterLast = last;
      continue;
    }
    SimStreamItem item;
    item.inColumn = inColumn;
    item.qualifier = qualifier;
    if (base != 0) {
      if (!CompactTime(&in, base, &item.time)) return false;
    } else if (!in.Signed(8, &item.time)) {
      return false;
    }
    uint64_t length = 0;
    switch (type) {
      case kDeleteItem: item.kind = SimStreamItem::kDelete; break;
      case kVersionDeleteItem: item.kind = SimStreamItem::kVersionDelete; break;
      case kTriple:
        // This type has no length field; its value is a fixed 12 bytes.
        if (!in.Bytes(12, &item.value)) return false;
        break;
      case kShortValue:
      case kValue16:
      case kValue32:
        if (!in.Unsigned(type == kShortValue ? 1 : type == kValue16 ? 2 : 4, &length) ||
            !in.Bytes(length, &item.value)) {
          return false;
        }
        break;
      default: return false;
    }
    // Cells before the first qualifier are the family's deletes.
    if (!inColumn && item.kind != SimStreamItem::kDelete) return false;
    items->push_back(std::move(item));
    afterLast = last;
  }
}

void CellStreamWriter::ColumnStart() {
  out_.push_back(static_cast<char>(kColumnStart | kLastCell));
}

void CellStreamWriter::Qualifier(std::string_view qualifier) {
  PutLittle(qualifier.size(), 2);
  out_.append(qualifier);
}

void CellStreamWriter::Delete(int64_t time, bool last) { Item(kDeleteItem, last, time); }

void CellStreamWriter::VersionDelete(int64_t time, bool last) {
  Item(kVersionDeleteItem, last, time);
}

void CellStreamWriter::Value(int64_t time, std::string_view value, bool last) {
  const size_t n = value.size();
  // The smallest length field that fits is chosen: 255 bytes take a 1-byte length, 256 take a
  // 2-byte one written as 00 01.
  const uint8_t type = n < 256 ? kShortValue : n < 65536 ? kValue16 : kValue32;
  Item(type, last, time);
  PutLittle(n, type == kShortValue ? 1 : type == kValue16 ? 2 : 4);
  out_.append(value);
}

void CellStreamWriter::Item(uint8_t type, bool last, int64_t time) {
  // If the flag is missing on a column's final item, the reader takes the next qualifier's length
  // for a type byte.
  out_.push_back(static_cast<char>(type | (last ? kLastCell : 0)));
  PutLittle(static_cast<uint64_t>(time), 8);
}

void CellStreamWriter::PutLittle(uint64_t n, size_t width) {
  for (size_t i = 0; i < width; ++i) out_.push_back(static_cast<char>(n >> (8 * i)));
}

}  // namespace testcluster
}  // namespace tesk
