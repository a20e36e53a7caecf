// The server's own reading and writing of the binary document format. A
// document is a row header (flag byte: bit 0 a 6-byte row time follows,
// bits 1-2 the width code of the row uniquifier, bit 3 hasDeletes, bit 4 a
// compressed body), the root's time descriptor, then the body: one entry a
// field, ended by a 0 byte. An entry is a type byte, a size byte holding
// the key length and the value size (wider numbers follow it), the node's
// time descriptor, then for a map field its field order and name, for an
// array element its index, then the payload (a map's or array's payload is
// its nested body). Times are coded against a base: the row stamp for the
// root, its fields and every array index, a container's update time for
// what it holds. Numbers are little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {
namespace testcluster {

// A point in a document's history: milliseconds and a uniquifier, ordered
// by both; (0, 0) is no time, (1, 0) the placeholder a client writes.
struct SimStamp {
  int64_t time = 0;
  uint32_t uniq = 0;
  bool Set() const { return time != 0 || uniq != 0; }
  bool operator==(const SimStamp &o) const { return time == o.time && uniq == o.uniq; }
  bool operator!=(const SimStamp &o) const { return !(*this == o); }
  bool operator<(const SimStamp &o) const {
    return time != o.time ? time < o.time : uniq < o.uniq;
  }
};

struct SimDocTimes {
  SimStamp create, update, remove;
};

// Value types of the document format.
enum SimDocType : uint32_t {
  kDocNull = 1, kDocBoolean, kDocString, kDocByte, kDocShort, kDocInt, kDocLong, kDocFloat,
  kDocDouble, kDocDecimal, kDocDate, kDocTime, kDocTimestamp, kDocInterval, kDocBinary,
  kDocMap, kDocArray,
};

// The key of an array element: a position, or an associative key (a stamp
// and 1 to 4 key bytes).
struct SimDocIndex {
  bool associative = false;
  SimStamp stamp;    // positional: the position in `stamp.time`
  std::string key;
};

// One field of a map (by name) or element of an array (by index).
struct SimDocNode {
  std::string name;
  SimDocIndex index;
  uint32_t order = 0;  // the field's place in the order fields were added
  uint32_t type = 0;
  // Scalars: booleans one byte 0 or 1; integers and floats their
  // little-endian bytes; dates, times, time stamps and intervals 8 bytes;
  // strings, binaries and decimals as encoded.
  std::string payload;
  SimDocTimes times;
  std::vector<SimDocNode> children;  // maps and arrays
};

struct SimDocument {
  SimStamp row;             // the row time stamp of the header
  bool hasDeletes = false;  // header flag: the document holds delete markers
  SimDocTimes times;        // the root's
  std::vector<SimDocNode> children;
};

// The binary form: false when the bytes do not read as one whole document
// (compressed bodies are read with Debian's codecs).
bool ReadDocument(std::string_view bytes, SimDocument *out);
// Uncompressed, every time coded against its base; map fields in name
// order.
std::string WriteDocument(const SimDocument &doc);

}  // namespace testcluster
}  // namespace tesk
