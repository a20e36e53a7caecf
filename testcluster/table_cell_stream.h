// The server's own reading and writing of a family's cell stream: items of
// a type byte (bit 7: the last cell of its column) and, for every type but
// the column start (4) and the base time (22), a cell time; a qualifier (16-
// bit length and bytes) follows each last cell unless the stream ends.
// Numbers are little-endian. Times are 8 bytes until a base-time item, then
// a code byte and the fields it names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk {
namespace testcluster {

// The time a cell stream gives to a cell sent without one.
constexpr int64_t kSimLatestTime = INT64_MAX;

// One item of a cell stream as sent: a value, a delete of a column (or,
// without a qualifier, of the family) up to its time, or a delete of one
// version.
struct SimStreamItem {
  enum Kind { kValue, kDelete, kVersionDelete };
  Kind kind = kValue;
  bool inColumn = false;  // false: before the first qualifier (family level)
  std::string qualifier;
  int64_t time = kSimLatestTime;
  std::string value;
};

// The items of one family's cell stream; false when it does not read.
bool ReadCellStream(std::string_view bytes, std::vector<SimStreamItem> *items);

// Writes a cell stream item by item, every time in full: first the
// family's delete or, without one, the column start; then per column its
// qualifier and its items, the last of each column flagged.
class CellStreamWriter {
 public:
  void ColumnStart();
  void Qualifier(std::string_view qualifier);
  // Before the first qualifier: the family's delete.
  void Delete(int64_t time, bool last);
  void VersionDelete(int64_t time, bool last);
  void Value(int64_t time, std::string_view value, bool last);
  std::string Take() { return std::move(out_); }

 private:
  void Item(uint8_t type, bool last, int64_t time);
  void PutLittle(uint64_t n, size_t width);

  std::string out_;
};

}  // namespace testcluster
}  // namespace tesk
