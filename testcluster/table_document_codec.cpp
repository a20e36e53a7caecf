/*
 * Turns the bytes of a binary document into a tree of nodes and back. ReadDocument takes the row
 * header and the root's times, unpacks a compressed body, then ReadBody and ReadEntry call each
 * other down the nested maps and arrays. WriteDocument walks the same path with PutBody and
 * PutEntry. Two stamps travel down both walks: the base, which becomes a container's update time
 * for its children, and the row stamp, which stays the same for array indexes. Each reading helper
 * has a writing counterpart, and the two must agree on codes, widths and byte order.
 */
#include "testcluster/table_document_codec.h"

#include <algorithm>

#include "testcluster/programs/data_codecs.h"

namespace tesk {
namespace testcluster {

namespace {

// Indexed by the 3-bit delta type: 0 is the base's own time, 1 to 3 add to it, 4 is a whole 6-byte
// time, 5 to 7 subtract from it.
constexpr uint32_t kDeltaBytes[8] = {0, 1, 2, 4, 6, 4, 2, 1};
// Indexed by a 2-bit uniquifier code. Code 0 takes no bytes, so what it stands for is left to the
// caller: the base's uniquifier in a coded time, zero in the row header.
constexpr uint32_t kUniqBytes[4] = {0, 1, 2, 4};
constexpr int64_t kMask48 = (int64_t{1} << 48) - 1;
constexpr SimStamp kPlaceholder{1, 0};
constexpr uint8_t kChunkMagic = 0x5A;
// Bounds the recursion of ReadEntry and ReadBody, since nesting costs the input only a few bytes a
// level.
constexpr size_t kMaxDepth = 64;

// A cursor over bytes it does not own. A read that fails moves nothing and leaves the output
// untouched; at_ never passes the end, so left() cannot wrap around.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  // A width of 0 succeeds and gives 0, which the zero-width codes rely on. Widths above 8 are
  // refused, which keeps the shift below 64 bits.
  bool Number(uint32_t n, uint64_t *out) {
    if (n > 8 || n > left()) return false;
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
      v |= uint64_t{static_cast<uint8_t>(bytes_[at_ + i])} << (8 * i);
    }
    at_ += n;
    *out = v;
    return true;
  }
  bool Bytes(uint64_t n, std::string_view *out) {
    if (n > left()) return false;
    *out = bytes_.substr(at_, n);
    at_ += n;
    return true;
  }
  size_t left() const { return bytes_.size() - at_; }
  // Needs left() > 0, which ReadBody tests first.
  uint8_t Peek() const { return static_cast<uint8_t>(bytes_[at_]); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// The table follows the enum's order from kDocByte to kDocDouble, so those types must stay
// adjacent and in step with it. 0 means the entry carries its own size, or has no payload.
uint32_t FixedWidth(uint32_t type) {
  static const uint32_t kWidth[] = {1, 2, 4, 8, 4, 8};
  return type >= kDocByte && type <= kDocDouble ? kWidth[type - kDocByte] : 0;
}
bool IsSpan(uint32_t type) { return type >= kDocDate && type <= kDocInterval; }

// Bits of the size byte that hold the value size: all of them for an array
// element (it has no key), else by type.
uint32_t ValueBits(uint32_t type, bool element) {
  if (element) return 8;
  if (type == kDocNull || FixedWidth(type) != 0) return 0;
  return type == kDocBoolean ? 1 : 4;
}

// A number held in a `bits`-wide field: in place up to 2^bits - 5, else the
// field says how many bytes follow.
bool ReadField(Reader *r, uint32_t bits, uint32_t field, uint64_t *n) {
  if (bits < 2) {
    *n = field;
    return true;
  }
  // With 4 bits, 0 to 11 stand for themselves and 12 to 15 announce 1 to 4 more bytes. A size of
  // 300 is thus field 13, followed by the bytes 2C 01.
  const uint32_t inPlace = (1u << bits) - 5;
  if (field <= inPlace) {
    *n = field;
    return true;
  }
  return r->Number(field - inPlace, n);
}

// One coded time against `base`: its delta, then its uniquifier.
bool ReadCoded(Reader *r, const SimStamp &base, uint32_t type, uint32_t uniqCode, SimStamp *t) {
  // Without a base there is nothing to add to or subtract from, so only type 0 (time 0) and a
  // whole time make sense.
  if (!base.Set() && type != 0 && type != 4) return false;
  uint64_t delta = 0;
  if (!r->Number(kDeltaBytes[type], &delta)) return false;
  const auto d = static_cast<int64_t>(delta);
  if (type == 4) {
    t->time = d;
  } else if (type >= 5) {
    // A time before 0 is refused here and one beyond 48 bits below, so a decoded time always fits
    // the 6 bytes that a whole time is written in.
    if (d > base.time) return false;
    t->time = base.time - d;
  } else {
    if (d > kMask48 - base.time) return false;
    t->time = base.time + d;
  }
  // Uniquifier code 0 means "same as the base", so the base's value stands unless bytes follow.
  t->uniq = base.uniq;
  uint64_t uniq = 0;
  if (uniqCode != 0) {
    if (!r->Number(kUniqBytes[uniqCode], &uniq)) return false;
    t->uniq = static_cast<uint32_t>(uniq);
  }
  return true;
}

// A time descriptor: a mode byte (two bits a time: 0 none, 1 the base or,
// without one, the placeholder, 2 coded), then for coded times a size word
// (a delta type and a uniquifier code each) and the coded times.
bool ReadTimes(Reader *r, const SimStamp &base, SimDocTimes *times) {
  uint64_t modes = 0, sizes = 0;
  // Three times use six bits; the top two must be clear. In the size word below, three 5-bit codes
  // leave only the top bit over.
  if (!r->Number(1, &modes) || (modes & 0xC0) != 0) return false;
  SimStamp *slots[3] = {&times->create, &times->update, &times->remove};
  bool coded = false;
  for (int i = 0; i < 3; ++i) {
    const uint64_t mode = (modes >> (2 * i)) & 3;
    *slots[i] = mode == 1 ? (base.Set() ? base : kPlaceholder) : SimStamp();
    coded = coded || mode == 2;
  }
  if (!coded) return true;
  if (!r->Number(2, &sizes) || (sizes & 0x8000) != 0) return false;
  // The second pass is needed because the size word comes after all the modes and the coded times
  // follow it in create, update, remove order.
  for (int i = 0; i < 3; ++i) {
    if (((modes >> (2 * i)) & 3) != 2) continue;
    const auto code = static_cast<uint32_t>(sizes >> (5 * i));
    if (!ReadCoded(r, base, code & 7, (code >> 3) & 3, slots[i])) return false;
  }
  return true;
}

bool ReadIndex(Reader *r, const SimStamp &row, SimDocIndex *index) {
  uint64_t descriptor = 0, position = 0;
  if (!r->Number(1, &descriptor)) return false;
  index->associative = (descriptor & 1) != 0;
  if (!index->associative) {
    if (!r->Number(4, &position)) return false;
    index->stamp = SimStamp{static_cast<int64_t>(position), 0};
    return true;
  }
  const auto d = static_cast<uint32_t>(descriptor);
  if (!ReadCoded(r, row, (d >> 1) & 7, (d >> 4) & 3, &index->stamp)) return false;
  // Codes 0 to 2 give key lengths 1 to 3 directly. Code 3 is an escape: a width byte comes next,
  // then the length in that many bytes, still limited to 4.
  uint64_t length = ((d >> 6) & 3) + 1, width = 0;
  if (length == 4 && (!r->Number(1, &width) || width == 0 || !r->Number(width, &length))) {
    return false;
  }
  std::string_view key;
  if (length == 0 || length > 4 || !r->Bytes(length, &key)) return false;
  index->key.assign(key);
  return true;
}

bool ReadBody(std::string_view body, bool elements, const SimStamp &base, const SimStamp &row,
              size_t depth, std::vector<SimDocNode> *out);

bool ReadEntry(Reader *r, bool element, const SimStamp &base, const SimStamp &row, size_t depth,
               SimDocNode *node) {
  uint64_t typeByte = 0, header = 0, keyLength = 0, valueSize = 0, order = 0;
  if (!r->Number(1, &typeByte) || !r->Number(1, &header)) return false;
  node->type = static_cast<uint32_t>(typeByte) & 0x1F;
  if (node->type < kDocNull || node->type > kDocArray) return false;
  const uint32_t valueBits = ValueBits(node->type, element), keyBits = 8 - valueBits;
  const auto fields = static_cast<uint32_t>(header);
  // The order of these reads is the order of the bytes: the extra bytes of the key length, those
  // of the value size, then the times. The low bits of the size byte belong to the key, the high
  // bits to the value.
  if (!ReadField(r, keyBits, fields & ((1u << keyBits) - 1), &keyLength) ||
      !ReadField(r, valueBits, keyBits == 8 ? 0 : fields >> keyBits, &valueSize) ||
      !ReadTimes(r, base, &node->times)) {
    return false;
  }
  if (element) {
    if (!ReadIndex(r, row, &node->index)) return false;
  } else {
    std::string_view name;
    uint64_t orderByte = 0;
    if (!r->Number(1, &orderByte) || !ReadField(r, 8, static_cast<uint32_t>(orderByte), &order) ||
        !r->Bytes(keyLength, &name)) {
      return false;
    }
    node->order = static_cast<uint32_t>(order);
    node->name.assign(name);
  }
  std::string_view payload;
  const uint32_t width = FixedWidth(node->type);
  if (node->type == kDocNull) return true;
  if (node->type == kDocBoolean) {
    // A boolean has no payload bytes; its value is the top bit of the size byte.
    node->payload.assign(1, valueSize != 0 ? '\1' : '\0');
    return true;
  }
  if (width != 0) {
    if (!r->Bytes(width, &payload)) return false;
    node->payload.assign(payload);
    return true;
  }
  if (IsSpan(node->type)) {
    // The low bytes of a 64-bit number.
    if (valueSize > 8 || !r->Bytes(valueSize, &payload)) return false;
    node->payload.assign(payload);
    // Padding to 8 bytes gives every such value one form in memory: 20000 stored as 20 4E becomes
    // 20 4E and six zero bytes. Negative numbers need all 8 bytes in the stored form.
    node->payload.resize(8, '\0');
    return true;
  }
  if (!r->Bytes(valueSize, &payload)) return false;
  if (node->type != kDocMap && node->type != kDocArray) {
    node->payload.assign(payload);
    return true;
  }
  // The children are coded against this node's update time, so its times must have been read by
  // now. The payload view confines the nested body to the size the entry stated.
  return depth < kMaxDepth && ReadBody(payload, node->type == kDocArray, node->times.update, row,
                                       depth + 1, &node->children);
}

// Entries up to the body's closing 0 byte, which must be its last.
bool ReadBody(std::string_view body, bool elements, const SimStamp &base, const SimStamp &row,
              size_t depth, std::vector<SimDocNode> *out) {
  Reader r(body);
  while (r.left() > 0 && r.Peek() != 0) {
    out->emplace_back();
    // The reference to the last entry stays valid through the recursion, because nested entries go
    // into that node's own children and not into this vector.
    if (!ReadEntry(&r, elements, base, row, depth, &out->back())) return false;
  }
  // No type is 0, so a 0 byte can only be the end. A body without it leaves 0 bytes and one with
  // anything after it leaves more than 1; both fail.
  return r.left() == 1;
}

// A compressed body: a chunk descriptor (magic, flags with the compression
// type in bits 4-5 and the chunk size in 8 KiB units in bits 0-2, the chunk
// count, the size of the last chunk, each chunk's compressed size), then
// the chunks, each holding a whole chunk but the last.
bool Decompress(Reader *r, std::string *body) {
  uint64_t magic = 0, flags = 0, count = 0, last = 0;
  if (!r->Number(1, &magic) || magic != kChunkMagic || !r->Number(1, &flags) ||
      (flags >> 4) > 3 || (flags & 7) == 0 || !r->Number(2, &count) || !r->Number(2, &last)) {
    return false;
  }
  const uint64_t chunk = (flags & 7) * 8192;
  if (count == 0 || last > chunk) return false;
  std::vector<uint64_t> sizes(count);
  for (uint64_t &size : sizes) {
    if (!r->Number(2, &size)) return false;
  }
  for (uint64_t i = 0; i < count; ++i) {
    // With 2 units, a count of 3 and a last size of 100, the body is 16384 + 16384 + 100 = 32868
    // bytes.
    const uint64_t whole = i + 1 == count ? last : chunk;
    std::string_view in;
    if (sizes[i] > whole || !r->Bytes(sizes[i], &in)) return false;
    // A chunk whose compressed size equals its full size is stored as it is and must not go to the
    // decompressor.
    if (sizes[i] == whole) {
      body->append(in);
      continue;
    }
    std::string out;
    // A chunk that unpacks to less than its stated size fails the document; anything beyond that
    // size is dropped by the append below.
    if (!SimDecompressAtMost(static_cast<uint32_t>(flags >> 4), in, chunk, &out) ||
        out.size() < whole) {
      return false;
    }
    body->append(out, 0, whole);
  }
  return r->left() == 0;
}

void PutNumber(std::string *out, uint64_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

uint32_t MinimalWidth(uint64_t n) { return n < 256 ? 1 : n < 65536 ? 2 : 4; }
// Width 4 is code 3, the other widths are their own code. A uniquifier of 0 gets code 1 and a zero
// byte, as code 0 would not say zero in a coded time.
uint32_t UniqCode(uint32_t uniq) {
  const uint32_t width = MinimalWidth(uniq);
  return width == 4 ? 3 : width;
}

// The code of a number in a `bits`-wide field, with the bytes that follow
// the size byte.
uint32_t FieldCode(uint64_t n, uint32_t bits, std::string *extra) {
  // The inverse of ReadField. Callers pass a single `extra` for both fields of a size byte, so
  // they must code the key length before the value size.
  if (bits < 2) return static_cast<uint32_t>(n);
  const uint64_t inPlace = (uint64_t{1} << bits) - 5;
  if (n <= inPlace) return static_cast<uint32_t>(n);
  const uint32_t width = MinimalWidth(n);
  PutNumber(extra, n, width);
  return static_cast<uint32_t>(inPlace) + width;
}

// The delta type of `t` against `base`: its size, whole (4) when too far
// or when there is no base.
uint32_t DeltaType(const SimStamp &t, const SimStamp &base) {
  if (!base.Set()) return t.time == 0 ? 0 : 4;
  const int64_t d = t.time - base.time;
  // The magnitude is taken in unsigned arithmetic, where negating cannot overflow.
  const uint64_t m = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  if (d == 0) return 0;
  if (m > 0xFFFFFFFFull) return 4;
  if (d > 0) return m < 256 ? 1 : m <= 0xFFFF ? 2 : 3;
  // Mirrors the later times with the widths reversed: 300 ms after the base is type 2, 300 ms
  // before it type 6, both with 2 bytes.
  return m < 256 ? 7 : m <= 0xFFFF ? 6 : 5;
}

void PutCoded(std::string *out, const SimStamp &t, const SimStamp &base, uint32_t type,
              uint32_t uniqCode) {
  const uint64_t diff = static_cast<uint64_t>(t.time) - static_cast<uint64_t>(base.time);
  if (type == 4) {
    PutNumber(out, static_cast<uint64_t>(t.time & kMask48), 6);
  } else if (type >= 5) {
    PutNumber(out, 0 - diff, kDeltaBytes[type]);
  } else {
    PutNumber(out, diff, kDeltaBytes[type]);
  }
  PutNumber(out, t.uniq, kUniqBytes[uniqCode]);
}

uint32_t UniqCodeAgainst(const SimStamp &t, const SimStamp &base) {
  return t.uniq == base.uniq ? 0 : UniqCode(t.uniq);
}

// With base (1000, 1), a creation time equal to it, update (1300, 2) and no removal, the modes are
// 09, the size word 40 01 and the coded time 2C 01 02.
void PutTimes(std::string *out, const SimDocTimes &times, const SimStamp &base) {
  const SimStamp *slots[3] = {&times.create, &times.update, &times.remove};
  uint32_t modes = 0, sizes = 0;
  std::string coded;
  for (uint32_t i = 0; i < 3; ++i) {
    const SimStamp &t = *slots[i];
    // Mode 1 reads back as the placeholder only when there is no base. Under a base, a placeholder
    // has to be coded like any other time.
    const bool asBase = base.Set() ? t == base : t == kPlaceholder;
    const uint32_t mode = !t.Set() ? 0 : asBase ? 1 : 2;
    modes |= mode << (2 * i);
    if (mode != 2) continue;
    const uint32_t type = DeltaType(t, base), uniq = UniqCodeAgainst(t, base);
    sizes |= (type | uniq << 3) << (5 * i);
    PutCoded(&coded, t, base, type, uniq);
  }
  out->push_back(static_cast<char>(modes));
  // 0x2A holds the high bit of each mode, set here only for coded times; without one, no size word
  // may follow.
  if ((modes & 0x2A) == 0) return;
  PutNumber(out, sizes, 2);
  *out += coded;
}

void PutIndex(std::string *out, const SimDocIndex &index, const SimStamp &row) {
  if (!index.associative) {
    out->push_back('\0');
    PutNumber(out, static_cast<uint64_t>(index.stamp.time), 4);
    return;
  }
  const uint32_t type = DeltaType(index.stamp, row), uniq = UniqCodeAgainst(index.stamp, row);
  const size_t length = index.key.size();
  const uint32_t lengthCode = length >= 4 ? 3 : static_cast<uint32_t>(length) - 1;
  out->push_back(static_cast<char>(1 | type << 1 | uniq << 4 | lengthCode << 6));
  PutCoded(out, index.stamp, row, type, uniq);
  if (lengthCode == 3) {
    // A key of 4 bytes takes the escape code: a width of 1, then the length itself.
    out->push_back('\1');
    out->push_back(static_cast<char>(length));
  }
  *out += index.key;
}

// The width of a date, time, time stamp or interval: its 64-bit number
// read as unsigned.
uint32_t SpanWidth(uint64_t n) {
  // Widths are powers of two, so 70000 takes 4 bytes, not 3; a negative number read as unsigned
  // takes 8.
  return n < 256 ? 1 : n <= 0xFFFF ? 2 : n <= 0xFFFFFFFFull ? 4 : 8;
}

void PutBody(std::string *out, const std::vector<SimDocNode> &children, bool elements,
             const SimStamp &base, const SimStamp &row);

// The payload is built first because its size goes into the size byte ahead of it.
void PutEntry(std::string *out, const SimDocNode &node, bool element, const SimStamp &base,
              const SimStamp &row) {
  std::string payload;
  uint64_t valueSize = 0;
  if (node.type == kDocMap || node.type == kDocArray) {
    PutBody(&payload, node.children, node.type == kDocArray, node.times.update, row);
    valueSize = payload.size();
  } else if (node.type == kDocBoolean) {
    valueSize = !node.payload.empty() && node.payload[0] != 0 ? 1 : 0;
  } else if (IsSpan(node.type)) {
    uint64_t n = 0;
    // Counts on the 8-byte payload that ReadEntry pads these types to.
    Reader(node.payload).Number(8, &n);
    PutNumber(&payload, n, SpanWidth(n));
    valueSize = payload.size();
  } else {
    // Null and fixed-width types write no size, so their payload must already have exactly the
    // length the reader assumes, or every later entry would be misread.
    payload = node.payload;
    valueSize = payload.size();
  }
  const uint32_t valueBits = ValueBits(node.type, element), keyBits = 8 - valueBits;
  std::string extra;
  uint32_t header = element ? 0 : FieldCode(node.name.size(), keyBits, &extra);
  if (valueBits != 0) header |= FieldCode(valueSize, valueBits, &extra) << keyBits;
  out->push_back(static_cast<char>(node.type));
  out->push_back(static_cast<char>(header));
  *out += extra;
  PutTimes(out, node.times, base);
  if (element) {
    PutIndex(out, node.index, row);
  } else {
    std::string orderExtra;
    out->push_back(static_cast<char>(FieldCode(node.order, 8, &orderExtra)));
    *out += orderExtra;
    *out += node.name;
  }
  *out += payload;
}

void PutBody(std::string *out, const std::vector<SimDocNode> &children, bool elements,
             const SimStamp &base, const SimStamp &row) {
  // Sorting pointers spares copying whole subtrees. The sort is stable, so fields of equal name
  // keep their order; array elements are written in the order given.
  std::vector<const SimDocNode *> sorted;
  for (const SimDocNode &child : children) sorted.push_back(&child);
  if (!elements) {
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SimDocNode *a, const SimDocNode *b) { return a->name < b->name; });
  }
  for (const SimDocNode *child : sorted) PutEntry(out, *child, elements, base, row);
  out->push_back('\0');
}

}  // namespace

// On false, `out` may hold the part read so far and is not to be used.
bool ReadDocument(std::string_view bytes, SimDocument *out) {
  *out = SimDocument();
  Reader r(bytes);
  uint64_t flags = 0, time = 0, uniq = 0;
  if (!r.Number(1, &flags)) return false;
  if ((flags & 1) != 0 && !r.Number(6, &time)) return false;
  if (!r.Number(kUniqBytes[(flags >> 1) & 3], &uniq)) return false;
  out->row = SimStamp{static_cast<int64_t>(time), static_cast<uint32_t>(uniq)};
  out->hasDeletes = (flags & 0x08) != 0;
  if (!ReadTimes(&r, out->row, &out->times)) return false;
  std::string_view body;
  std::string decompressed;
  if ((flags & 0x10) != 0) {
    if (!Decompress(&r, &decompressed)) return false;
    // `body` is only a view, so the unpacked string has to live until ReadBody returns.
    body = decompressed;
  } else {
    r.Bytes(r.left(), &body);
  }
  // The root's fields take the row stamp as their base, not the root's update time.
  return ReadBody(body, false, out->row, out->row, 0, &out->children);
}

std::string WriteDocument(const SimDocument &doc) {
  std::string out;
  // Here code 0 means a uniquifier of zero, as the header has no base. A row stamp of (1000, 1)
  // gives flag byte 03, then E8 03 00 00 00 00, then 01; hasDeletes makes the flag byte 0B.
  const uint32_t uniqCode = doc.row.uniq != 0 ? UniqCode(doc.row.uniq) : 0;
  out.push_back(static_cast<char>((doc.row.time != 0 ? 1 : 0) | uniqCode << 1 |
                                  (doc.hasDeletes ? 0x08 : 0)));
  if (doc.row.time != 0) PutNumber(&out, static_cast<uint64_t>(doc.row.time & kMask48), 6);
  PutNumber(&out, doc.row.uniq, kUniqBytes[uniqCode]);
  PutTimes(&out, doc.times, doc.row);
  PutBody(&out, doc.children, false, doc.row, doc.row);
  return out;
}

}  // namespace testcluster
}  // namespace tesk
