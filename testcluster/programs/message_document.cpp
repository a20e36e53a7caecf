#include "testcluster/programs/message_document.h"

#include <cstdio>
#include <map>
#include <string>

namespace tesk {
namespace testcluster {

namespace {

// Value types of the document form that the reader tells apart.
enum : uint32_t {
  kNull = 1, kBoolean = 2, kString = 3, kByte = 4, kShort = 5, kInt = 6, kLong = 7, kDouble = 9,
  kBinary = 15, kMap = 16, kArray = 17,
};

class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  // A little-endian number of `n` (0..8) bytes.
  bool Number(uint32_t n, uint64_t *out) {
    if (n > 8 || n > bytes_.size() - at_) return false;
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
      v |= uint64_t{static_cast<uint8_t>(bytes_[at_ + i])} << (8 * i);
    at_ += n;
    *out = v;
    return true;
  }
  bool Skip(uint64_t n) {
    if (n > bytes_.size() - at_) return false;
    at_ += n;
    return true;
  }
  bool Text(uint64_t n, std::string *out) {
    if (n > bytes_.size() - at_) return false;
    out->assign(bytes_.substr(at_, n));
    at_ += n;
    return true;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }
  size_t Position() const { return at_; }
  uint8_t Peek() const { return static_cast<uint8_t>(bytes_[at_]); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// A size held in a `bits`-wide header field: in place up to 2^bits - 5,
// else the field says how many bytes follow.
bool SizeField(Cursor *c, uint32_t bits, uint32_t field, uint64_t *n) {
  const uint32_t inPlace = bits < 2 ? ~0u : (1u << bits) - 5;
  if (field <= inPlace) {
    *n = field;
    return true;
  }
  return c->Number(field - inPlace, n);
}

// A node's time descriptor: a mode byte (2 bits per time), and for coded
// times a size word and the coded times themselves.
bool SkipTimes(Cursor *c) {
  static const uint32_t kDeltaBytes[8] = {0, 1, 2, 4, 6, 4, 2, 1};
  static const uint32_t kUniqBytes[4] = {0, 1, 2, 4};
  uint64_t modes = 0, sizes = 0;
  if (!c->Number(1, &modes) || (modes & 0xC0) != 0) return false;
  if ((modes & 0x2A) == 0) return true;
  if (!c->Number(2, &sizes)) return false;
  for (int i = 0; i < 3; ++i) {
    if (((modes >> (2 * i)) & 3) != 2) continue;
    const uint64_t type = (sizes >> (5 * i)) & 7, uniq = (sizes >> (5 * i + 3)) & 3;
    if (!c->Skip(kDeltaBytes[type] + kUniqBytes[uniq])) return false;
  }
  return true;
}

// The payload width of a fixed-size value type; 0 for the sized ones.
uint32_t FixedWidth(uint32_t type) {
  static const uint32_t kWidth[] = {1, 2, 4, 8, 4, 8};
  return type >= kByte && type <= kDouble ? kWidth[type - kByte] : 0;
}

int64_t SignExtended(uint64_t value, uint32_t width) {
  if (width >= 8) return static_cast<int64_t>(value);
  const uint64_t sign = uint64_t{1} << (8 * width - 1);
  return static_cast<int64_t>((value ^ sign) - sign);
}

// One field of a document as the walk hands it out.
struct Field {
  std::string key;
  uint32_t type = 0;
  int64_t number = 0;        // integral types; booleans 0 or 1
  std::string_view payload;  // maps, arrays and sized values
};

// The fields of one level of a document (its entries up to a 0 byte) in
// order; false when they do not read.
template <typename Visit>
bool WalkEntries(Cursor *c, std::string_view bytes, Visit visit) {
  while (!c->AtEnd() && c->Peek() != 0) {
    uint64_t typeByte = 0, header = 0, keyLength = 0, valueSize = 0, order = 0, ignored = 0;
    if (!c->Number(1, &typeByte) || !c->Number(1, &header)) return false;
    Field field;
    field.type = static_cast<uint32_t>(typeByte) & 0x1F;
    if (field.type < kNull || field.type > kArray) return false;
    const uint32_t width = FixedWidth(field.type);
    const uint32_t valueBits = field.type == kNull || width != 0 ? 0
                               : field.type == kBoolean          ? 1
                                                                 : 4;
    const uint32_t keyBits = 8 - valueBits;
    const uint32_t keyField = static_cast<uint32_t>(header) & ((1u << keyBits) - 1);
    const uint32_t valueField = static_cast<uint32_t>(header) >> keyBits;
    if (!SizeField(c, keyBits, keyField, &keyLength) ||
        !SizeField(c, valueBits, valueField, &valueSize) || !SkipTimes(c) ||
        !c->Number(1, &order) || !SizeField(c, 8, static_cast<uint32_t>(order), &ignored) ||
        !c->Text(keyLength, &field.key)) {
      return false;
    }
    uint64_t value = 0;
    if (width != 0) {
      if (!c->Number(width, &value)) return false;
      if (field.type <= kLong) field.number = SignExtended(value, width);
    } else if (field.type == kBoolean) {
      field.number = valueSize != 0;
    } else if (field.type != kNull) {
      const size_t at = c->Position();
      if (!c->Skip(valueSize)) return false;
      field.payload = bytes.substr(at, valueSize);
    }
    if (!visit(field)) return false;
  }
  return !c->AtEnd();
}

// The elements of an array's payload in order (keys empty): an element's
// header holds only its size, and an index descriptor stands where a
// map entry has its key.
template <typename Visit>
bool WalkElements(std::string_view bytes, Visit visit) {
  static const uint32_t kDeltaBytes[8] = {0, 1, 2, 4, 6, 4, 2, 1};
  static const uint32_t kUniqBytes[4] = {0, 1, 2, 4};
  Cursor c(bytes);
  while (!c.AtEnd() && c.Peek() != 0) {
    uint64_t typeByte = 0, header = 0, valueSize = 0, descriptor = 0, keyLength = 0;
    if (!c.Number(1, &typeByte) || !c.Number(1, &header)) return false;
    Field field;
    field.type = static_cast<uint32_t>(typeByte) & 0x1F;
    if (field.type < kNull || field.type > kArray) return false;
    if (!SizeField(&c, 8, static_cast<uint32_t>(header), &valueSize) || !SkipTimes(&c) ||
        !c.Number(1, &descriptor)) {
      return false;
    }
    if ((descriptor & 1) == 0) {
      if (!c.Skip(4)) return false;  // a position
    } else {
      const uint32_t keyCode = static_cast<uint32_t>(descriptor >> 6);
      if (!c.Skip(kDeltaBytes[(descriptor >> 1) & 7] + kUniqBytes[(descriptor >> 4) & 3])) {
        return false;
      }
      keyLength = keyCode + 1;
      if (keyCode == 3 && (!c.Skip(1) || !c.Number(1, &keyLength))) return false;
      if (!c.Skip(keyLength)) return false;
    }
    const uint32_t width = FixedWidth(field.type);
    if (width != 0) {
      uint64_t value = 0;
      if (!c.Number(width, &value)) return false;
      if (field.type <= kLong) field.number = SignExtended(value, width);
    } else if (field.type == kBoolean) {
      field.number = valueSize != 0;
    } else if (field.type != kNull) {
      const size_t at = c.Position();
      if (!c.Skip(valueSize)) return false;
      field.payload = bytes.substr(at, valueSize);
    }
    if (!visit(field)) return false;
  }
  return !c.AtEnd();
}

// The top-level fields of a whole document (row header, root times, then
// the entries); compressed bodies are not read.
template <typename Visit>
bool WalkDocument(std::string_view document, Visit visit) {
  Cursor c(document);
  uint64_t flags = 0;
  static const uint32_t kUniqBytes[4] = {0, 1, 2, 4};
  if (!c.Number(1, &flags) || (flags & 0x10) != 0) return false;  // compressed body
  if ((flags & 1) != 0 && !c.Skip(6)) return false;               // row time
  if (!c.Skip(kUniqBytes[(flags >> 1) & 3]) || !SkipTimes(&c)) return false;
  return WalkEntries(&c, document, visit);
}

bool IsIntegral(uint32_t type) { return type >= kByte && type <= kLong; }

// Skips an array element's index descriptor: a position (0, then four
// bytes) or an associative key with its own time (descriptor bits: 0 set,
// 1-3 delta type, 4-5 uniquifier width code, 6-7 key length code).
bool SkipIndexDescriptor(Cursor *c) {
  static const uint32_t kDeltaBytes[8] = {0, 1, 2, 4, 6, 4, 2, 1};
  static const uint32_t kUniqBytes[4] = {0, 1, 2, 4};
  uint64_t descriptor = 0;
  if (!c->Number(1, &descriptor)) return false;
  if ((descriptor & 1) == 0) return c->Skip(4);
  if (!c->Skip(kDeltaBytes[(descriptor >> 1) & 7] + kUniqBytes[(descriptor >> 4) & 3])) {
    return false;
  }
  uint64_t keyLength = ((descriptor >> 6) & 3) + 1;
  if (keyLength == 4) {
    uint64_t marker = 0;
    if (!c->Number(1, &marker) || !c->Number(1, &keyLength)) return false;
  }
  return c->Skip(keyLength);
}

// The integers of an array's payload, in order.
bool ReadIntegerArray(std::string_view payload, std::vector<int32_t> *out) {
  Cursor c(payload);
  while (!c.AtEnd() && c.Peek() != 0) {
    uint64_t typeByte = 0, header = 0, size = 0, value = 0;
    if (!c.Number(1, &typeByte) || !c.Number(1, &header)) return false;
    const uint32_t type = static_cast<uint32_t>(typeByte) & 0x1F;
    const uint32_t width = FixedWidth(type);
    if (!IsIntegral(type) || !SizeField(&c, 8, static_cast<uint32_t>(header), &size) ||
        !SkipTimes(&c) || !SkipIndexDescriptor(&c) || !c.Number(width, &value)) {
      return false;
    }
    out->push_back(static_cast<int32_t>(SignExtended(value, width)));
  }
  return !c.AtEnd();
}

void PutNumber(std::string *out, uint64_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// A size in a `bits`-wide field: its code and the extra bytes after the
// header.
uint32_t SizeCode(uint64_t n, uint32_t bits, std::string *extra) {
  const uint64_t inPlace = (uint64_t{1} << bits) - 5;
  if (n <= inPlace) return static_cast<uint32_t>(n);
  const uint32_t bytes = n < 256 ? 1 : n < 65536 ? 2 : 4;
  PutNumber(extra, n, bytes);
  return static_cast<uint32_t>(inPlace) + bytes;
}

// One map member: its type, key and payload (`size` is the value-size
// number of sized types).
// A node's times byte: none, or created and updated at the row's time.
constexpr char kNoTimes = 0x00;
constexpr char kRowTimes = 0x05;

void PutEntry(std::string *out, uint32_t type, const std::string &key, uint32_t order,
              const std::string &payload, char times = kNoTimes) {
  const uint32_t valueBits = FixedWidth(type) != 0 || type == kNull ? 0 : 4;
  const uint32_t keyBits = 8 - valueBits;
  std::string extra;
  uint32_t headerByte = SizeCode(key.size(), keyBits, &extra);
  if (valueBits != 0) headerByte |= SizeCode(payload.size(), valueBits, &extra) << keyBits;
  out->push_back(static_cast<char>(type));
  out->push_back(static_cast<char>(headerByte));
  *out += extra;
  out->push_back(times);
  out->push_back(static_cast<char>(order));
  *out += key;
  *out += payload;
}

// One array element at `index`: its type, its size (fixed-width ones
// too), a descriptor keyed by the index and the payload.
void PutElement(std::string *out, uint32_t type, uint32_t index, const std::string &payload,
                char times) {
  std::string extra;
  const uint32_t headerByte = SizeCode(payload.size(), 8, &extra);
  out->push_back(static_cast<char>(type));
  out->push_back(static_cast<char>(headerByte));
  *out += extra;
  out->push_back(times);
  out->push_back('\1');  // keyed by its index, in one byte
  out->push_back(static_cast<char>(index));
  *out += payload;
}

std::string LongPayload(int64_t value) {
  std::string payload;
  PutNumber(&payload, static_cast<uint64_t>(value), 8);
  return payload;
}

// The members of one level: stored in key order (readers look keys up
// that way), each with its place in the order they were added; ended.
class Level {
 public:
  // `stamped`: every node (and the whole document) carries the row's time
  // as its creation and update time.
  explicit Level(bool stamped = false) : times_(stamped ? kRowTimes : kNoTimes) {}
  Level &Field(uint32_t type, const std::string &key, const std::string &payload) {
    return Add(type, key, payload);
  }
  Level &Long(const std::string &key, int64_t value) { return Add(kLong, key, LongPayload(value)); }
  Level &Text(const std::string &key, const std::string &value) { return Add(kString, key, value); }
  Level &Binary(const std::string &key, const std::string &value) {
    return Add(kBinary, key, value);
  }
  Level &Map(const std::string &key, const Level &level) { return Add(kMap, key, level.Bytes()); }
  Level &Array(const std::string &key, uint32_t type, const std::vector<std::string> &payloads) {
    std::string elements;
    for (size_t i = 0; i < payloads.size(); ++i) {
      PutElement(&elements, type, static_cast<uint32_t>(i), payloads[i], times_);
    }
    elements.push_back('\0');
    return Add(kArray, key, elements);
  }
  std::string Bytes() const {
    std::string out;
    for (const auto &[key, entry] : entries_) out += entry;
    return out + '\0';
  }
  // As a whole document: no row time, no uniquifier; root times as the
  // nodes' (deleted at the row time too when stamped).
  std::string Document() const {
    return std::string(1, '\0') + (times_ == kNoTimes ? kNoTimes : '\x15') + Bytes();
  }

 private:
  Level &Add(uint32_t type, const std::string &key, const std::string &payload) {
    const auto order = static_cast<uint32_t>(entries_.size());
    PutEntry(&entries_[key], type, key, order, payload, times_);
    return *this;
  }
  char times_;
  std::map<std::string, std::string> entries_;
};

}  // namespace

bool ReadMessageFields(std::string_view document, SimMessageFields *out) {
  *out = SimMessageFields();
  const bool read = WalkDocument(document, [&](const Field &f) {
    if (f.key == "c" && IsIntegral(f.type)) out->count = f.number;
    if (f.key == "i" && f.type == kLong) {
      out->hasProducer = true;
      out->producerId = f.number;
    }
    if (f.key == "s" && f.type == kLong) out->seq = f.number;
    if (f.key == "expireIdProd" && f.type == kBoolean) out->expiresProducer = f.number != 0;
    return true;
  });
  return read && out->count >= 0;
}

bool ReadMessages(std::string_view document, std::vector<SimMessage> *out, int32_t *type) {
  out->clear();
  *type = -1;
  return WalkDocument(document, [&](const Field &f) {
    if (f.key == "t" && IsIntegral(f.type)) *type = static_cast<int32_t>(f.number);
    if (f.key != "m" || f.type != kArray) return true;
    return WalkElements(f.payload, [&](const Field &element) {
      if (element.type != kMap) return false;
      SimMessage message;
      Cursor fields(element.payload);
      const bool read = WalkEntries(&fields, element.payload, [&](const Field &g) {
        if (g.key == "k") message.key.assign(g.payload);
        if (g.key == "v") message.value.assign(g.payload);
        if (g.key == "h" && g.type == kArray) {
          WalkElements(g.payload, [&](const Field &) { return ++message.headers > 0; });
        }
        if (g.key == "d" && IsIntegral(g.type)) {
          message.hasDelta = true;
          message.delta = g.number;
          message.deltaType = g.type;
        }
        return true;
      });
      out->push_back(std::move(message));
      return read;
    });
  });
}

// A row header, the root time descriptor, then at once the body's
// closing 0. Times coded explicitly are not expected.
bool IsFamilyDeleteDocument(std::string_view value) {
  size_t at = 0;
  if (value.empty()) return false;
  const auto flag = static_cast<uint8_t>(value[at++]);
  if ((flag & 0x10) != 0) return false;  // a compressed body
  if ((flag & 0x01) != 0) at += 6;       // the row time
  static const size_t kUniqWidth[] = {0, 1, 2, 4};
  at += kUniqWidth[(flag >> 1) & 3];
  if (at >= value.size()) return false;
  const auto modes = static_cast<uint8_t>(value[at++]);
  const int create = modes & 3, update = (modes >> 2) & 3, remove = (modes >> 4) & 3;
  if (create == 2 || update == 2 || remove == 2 || remove == 0) return false;
  return at + 1 == value.size() && value[at] == 0;
}

bool ReadDocumentInteger(std::string_view document, const std::string &path, int64_t *out) {
  bool found = false;
  std::string_view rest = path;
  auto visit = [&](auto &self, const Field &f) -> bool {
    const size_t dot = rest.find('.');
    const std::string_view name = rest.substr(0, dot);
    if (f.key != name) return true;
    if (dot == std::string_view::npos) {
      found = IsIntegral(f.type);
      *out = f.number;
      return true;
    }
    if (f.type != kMap) return true;
    rest.remove_prefix(dot + 1);
    Cursor nested(f.payload);
    return WalkEntries(&nested, f.payload, [&](const Field &g) { return self(self, g); });
  };
  return WalkDocument(document, [&](const Field &f) { return visit(visit, f); }) && found;
}

}  // namespace testcluster
}  // namespace tesk

namespace tesk {
namespace testcluster {

std::string WithRowTime(std::string_view document, int64_t timeMs) {
  if (document.empty()) return std::string();
  const bool timed = (static_cast<uint8_t>(document[0]) & 1) != 0;
  if (timed && document.size() < 7) return std::string(document);
  std::string out;
  out.reserve(document.size() + (timed ? 0 : 6));
  out.push_back(static_cast<char>(document[0] | 1));
  PutNumber(&out, static_cast<uint64_t>(timeMs), 6);
  out.append(document.substr(timed ? 7 : 1));
  return out;
}

bool ReadTopicMeta(std::string_view familyDocument, SimTopicMeta *out) {
  *out = SimTopicMeta();
  bool found = false;
  const bool read = WalkDocument(familyDocument, [&](const Field &v) {
    if (v.key != "v" || v.type != kMap) return true;
    found = true;
    Cursor nested(v.payload);
    return WalkEntries(&nested, v.payload, [&](const Field &f) {
      if (f.key == "topicUniq" && IsIntegral(f.type)) out->uniq = f.number;
      if (f.key == "isDeleted" && f.type == kBoolean) out->deleted = f.number != 0;
      if (f.key == "feedIds" && f.type == kArray) return ReadIntegerArray(f.payload, &out->feeds);
      return true;
    });
  });
  return read && found;
}

std::string EncodeAssignDocument(const std::vector<std::string> &members) {
  Level assign;
  assign.Long("nF", static_cast<int64_t>(members.size()));
  for (size_t k = 0; k < members.size(); ++k) {
    if (members[k].empty()) continue;
    char name[8];
    std::snprintf(name, sizeof name, "p%03x", static_cast<unsigned>(k));
    assign.Text(name, members[k]);
  }
  return Level().Map("v", assign).Document();
}

std::string EncodeLcStatsDocument(const std::vector<SimLcFeed> &feeds) {
  Level stats;
  stats.Long("lcNumFeeds", static_cast<int64_t>(feeds.size()));
  for (const SimLcFeed &feed : feeds) {
    char name[8];
    std::snprintf(name, sizeof name, "\x03p%03x", static_cast<unsigned>(feed.feed) & 0xfffu);
    Level one;
    one.Long("lcFeedId", feed.feed)
        .Long("lastLcTime", feed.lastTimeMs)
        .Long("lastLcCompactTime", feed.compactTimeMs)
        .Field(kByte, "lcStatus", std::string(1, static_cast<char>(feed.status)));
    stats.Map(name, one);
  }
  return Level().Map("v", Level().Map("lcStats", stats)).Document();
}

std::string EncodeMessageBatch(const std::vector<std::string> &values) {
  std::vector<std::string> messages;
  for (const std::string &value : values) {
    messages.push_back(Level().Binary("v", value).Long("d", 0).Bytes());
  }
  return Level()
      .Array("m", kMap, messages)
      .Long("c", static_cast<int64_t>(values.size()))
      .Document();
}

std::string EncodeChangeTopicMeta(const SimChangeTopic &topic) {
  std::vector<std::string> feeds, ids, names, paths;
  for (int32_t feed : topic.feeds) feeds.push_back(LongPayload(feed));
  for (const SimChangeFamily &family : topic.families) {
    ids.push_back(LongPayload(family.id));
    names.push_back(family.name);
    paths.push_back(family.jsonPath);
  }
  Level tag;
  tag.Map("upstreamDesc", Level().Text("tablePath", topic.sourceTable))
      .Array("columnFamilyIds", kLong, ids)
      .Array("columnFamilyNames", kString, names);
  if (topic.json) tag.Array("columnFamilyJsonPaths", kString, paths);
  // Changed rows arrive whole (newDataType 4) where none came before (1).
  tag.Map("cdcInfo",
          Level().Long("version", topic.version).Long("prevDataType", 1).Long("newDataType", 4));
  Level meta;
  meta.Long("topicUniq", topic.uniq)
      .Long("updateSeq", topic.updateSeq)
      .Array("feedIds", kLong, feeds)
      .Map("tag", tag);
  return Level().Map("v", meta).Document();
}

std::string EncodeChangedDocument(const std::vector<SimField> &fields) {
  Level document(true);
  for (const SimField &field : fields) document.Field(field.type, field.name, field.payload);
  return Level(true).Map("v", document).Document();
}

std::string FrameChangeRecord(const std::string &rawChangeData, const std::string &rowData) {
  std::string out;
  PutNumber(&out, rawChangeData.size(), 4);
  PutNumber(&out, rowData.size(), 4);
  return out + rawChangeData + rowData;
}

}  // namespace testcluster
}  // namespace tesk
