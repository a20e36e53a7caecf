#include "streams/consumer/feed_row_reader.h"

#include <vector>

#include "platform/error_numbers.h"
#include "rowfmt/byte_cursor.h"
#include "rowfmt/doc_key_value.h"
#include "rowfmt/time_codec.h"
#include "rowfmt/value_payload.h"
#include "streams/consumer/feed_row.h"
#include "streams/consumer/feed_row_members.h"
#include "streams/row_keys.h"

namespace tesk {

namespace {

// What a scalar member gives a message: bytes of a text or binary value,
// the number of an integer one.
struct Scalar {
  bool bytes = false;
  bool integer = false;
  DocBytes data;
  int64_t number = 0;
};

struct MessageParts {
  uint64_t found = 0;  // bit k: the member FeedMessageMember k was met
  DocBytes key, value;
  bool hasValue = false;
  int64_t delta = 0, adjust = 0;
  uint32_t firstHeader = 0, headerCount = 0;
};

// The index of the first member among `names` not met yet that `entry` is
// named by (marked met now), or -1.
int Match(const std::string_view *names, uint32_t count, uint64_t *found,
          const DocKeyValue &entry) {
  const std::string_view name(reinterpret_cast<const char *>(entry.key), entry.keyLength);
  for (uint32_t k = 0; k < count; ++k) {
    if ((*found >> k & 1) == 0 && names[k] == name) {
      *found |= uint64_t{1} << k;
      return static_cast<int>(k);
    }
  }
  return -1;
}

// One pass over the entries of a document, checking them as the tree
// decoder does (the same heads, payload bounds, nesting and terminators),
// with a visitor that reads the members a message row is made of.
class RowWalk {
 public:
  // `messages` and `headers` are emptied and filled.
  RowWalk(const FeedRowMemberNames &names, std::vector<MessageParts> *messages,
          std::vector<FeedMessageHeader> *headers)
      : messages(*messages), headers(*headers), names_(names) {
    messages->clear();
    headers->clear();
  }

  // The root's header and entries: 0, 22 or kFeedRowCompressed.
  int Root(ByteReader *r) {
    RowTimestampHeader header;
    int err = header.Decode(r, &ctx_);
    if (err != 0) return kDocMalformed;
    TimeDescriptor times;
    if (times.Decode(r, ctx_) != 0) return kDocMalformed;
    if (header.compressed) return kFeedRowCompressed;
    rowTime = header.time;
    return Children(r, false, [this](DocKeyValue &entry, uint32_t type, ByteReader *in) {
      switch (Match(names_.row, kRowMembers, &rowFound, entry)) {
        case kMessages:
          if (type != TYPE_ARRAY) return kDocMalformed;
          messagesFound = true;
          return Container(in, entry, type, [this](DocKeyValue &e, uint32_t t, ByteReader *m) {
            return Message(e, t, m);
          });
        case kProducer: {
          Scalar s;
          const int err = Value(in, entry, type, &s);
          if (s.bytes) producer = s.data;
          return err;
        }
        case kTimestampType: {
          Scalar s;
          const int err = Value(in, entry, type, &s);
          if (type == TYPE_BYTE)
            timestampType = static_cast<uint8_t>(static_cast<int8_t>(s.number));
          return err;
        }
        default:
          return Skip(in, entry, type);
      }
    });
  }

  uint64_t rowTime = 0;
  uint64_t rowFound = 0;
  bool messagesFound = false;
  DocBytes producer;
  uint8_t timestampType = kLogAppendTimestamps;
  std::vector<MessageParts> &messages;
  std::vector<FeedMessageHeader> &headers;

 private:
  // The entries of a document body up to its 0 byte, each handed to
  // `visit(entry, type, reader)`, which reads its payload.
  template <typename Visit>
  int Children(ByteReader *r, bool array, const Visit &visit) {
    // One entry serves every child (its head is read anew each time, its
    // times cleared: a time of mode 3 is not read).
    DocKeyValue entry;
    ArrayIndexDescriptor index;
    entry.isArrayElement = array;
    if (array) entry.index = &index;
    while (!r->AtEnd() && *r->current() != 0) {
      entry.times = TimeDescriptor();
      uint32_t type = 0;
      if (entry.DecodeHead(r, &ctx_, &type) != 0) return kDocMalformed;
      if (type < TYPE_NULL || type > TYPE_ARRAY) return kDocMalformed;
      if (visit(entry, type, r) != 0 || r->AtEnd()) return kDocMalformed;
    }
    return r->Skip(1);
  }

  // A nested map or array of `valueSize` bytes, its entries handed to `visit`.
  template <typename Visit>
  int Container(ByteReader *r, const DocKeyValue &entry, uint32_t type, const Visit &visit) {
    if (entry.valueSize > r->Remaining() || ctx_.depth >= kMaxDocDecodeDepth) return kDocMalformed;
    ByteReader body = r->Limit(entry.valueSize);
    const DocTimestamp *parent = ctx_.parentTs;
    ctx_.parentTs = &entry.times.UpdateTime();
    ++ctx_.depth;
    const int err = Children(&body, type == TYPE_ARRAY, visit);
    --ctx_.depth;
    ctx_.parentTs = parent;
    if (err != 0 || body.position() - r->position() != entry.valueSize) return kDocMalformed;
    return r->Skip(entry.valueSize);
  }

  // An entry's payload, checked and passed over.
  int Skip(ByteReader *r, const DocKeyValue &entry, uint32_t type) {
    if (type == TYPE_MAP || type == TYPE_ARRAY) {
      return Container(r, entry, type, [this](DocKeyValue &e, uint32_t t, ByteReader *in) {
        return Skip(in, e, t);
      });
    }
    Scalar unused;
    return Value(r, entry, type, &unused);
  }

  // A payload, the bytes or number of a scalar in `*out`.
  int Value(ByteReader *r, const DocKeyValue &entry, uint32_t type, Scalar *out) {
    switch (type) {
      case TYPE_NULL:
      case TYPE_BOOLEAN:
        return 0;
      case TYPE_STRING:
      case TYPE_BINARY: {
        out->data.length = entry.valueSize;
        out->bytes = r->Take(entry.valueSize, &out->data.data) == 0;
        return out->bytes ? 0 : kDocMalformed;
      }
      case TYPE_DECIMAL: {
        if (entry.valueSize > r->Remaining()) return kDocMalformed;
        ByteReader body = r->Limit(entry.valueSize);
        DocDecimal decimal;
        if (ReadDecimalInPlace(&body, &decimal) != 0 ||
            body.position() - r->position() != entry.valueSize) {
          return kDocMalformed;
        }
        return r->Skip(entry.valueSize);
      }
      case TYPE_DATE:
      case TYPE_TIME:
      case TYPE_TIMESTAMP:
      case TYPE_INTERVAL:
        return entry.valueSize > 8 ? kDocMalformed : r->Skip(entry.valueSize);
      case TYPE_MAP:
      case TYPE_ARRAY:
        return Skip(r, entry, type);
      default: {  // BYTE .. DOUBLE
        static const uint32_t kWidth[] = {1, 2, 4, 8, 4, 8};
        uint64_t raw = 0;
        if (r->ReadNumber(kWidth[type - TYPE_BYTE], &raw) != 0) return kDocMalformed;
        out->integer = type <= TYPE_LONG;
        out->number = type == TYPE_BYTE    ? static_cast<int8_t>(raw)
                      : type == TYPE_SHORT ? static_cast<int16_t>(raw)
                      : type == TYPE_INT   ? static_cast<int32_t>(raw)
                                           : static_cast<int64_t>(raw);
        return 0;
      }
    }
  }

  // One element of the message array: a map of a message's members.
  int Message(DocKeyValue &entry, uint32_t type, ByteReader *r) {
    if (type != TYPE_MAP) return kDocMalformed;
    MessageParts parts;
    const int err = Container(r, entry, type, [&](DocKeyValue &e, uint32_t t, ByteReader *in) {
      const int member = Match(names_.message, kMessageMembers, &parts.found, e);
      if (member == kHeaders) {
        if (t != TYPE_ARRAY) return Skip(in, e, t);
        parts.firstHeader = static_cast<uint32_t>(headers.size());
        const int listed = Container(in, e, t, [this](DocKeyValue &h, uint32_t ht, ByteReader *hr) {
          return Header(h, ht, hr);
        });
        parts.headerCount = static_cast<uint32_t>(headers.size()) - parts.firstHeader;
        return listed;
      }
      Scalar s;
      const int read = Value(in, e, t, &s);
      if (member == kKey && s.bytes) parts.key = s.data;
      if (member == kValue && s.bytes) {
        parts.value = s.data;
        parts.hasValue = true;
      }
      if (member == kDelta && s.integer) parts.delta = s.number;
      if (member == kAdjust && s.integer) parts.adjust = s.number;
      return read;
    });
    if (err != 0 || !parts.hasValue) return kDocMalformed;
    messages.push_back(parts);
    return 0;
  }

  // One element of a message's header list: a map with a key.
  int Header(DocKeyValue &entry, uint32_t type, ByteReader *r) {
    if (type != TYPE_MAP) return kDocMalformed;
    uint64_t found = 0;
    FeedMessageHeader header;
    bool hasKey = false;
    const int err = Container(r, entry, type, [&](DocKeyValue &e, uint32_t t, ByteReader *in) {
      const int member = Match(names_.header, kHeaderMembers, &found, e);
      Scalar s;
      const int read = Value(in, e, t, &s);
      if (member == kHeaderKey && s.bytes) {
        header.key = s.data;
        hasKey = true;
      }
      if (member == kHeaderValue && s.bytes) header.value = s.data;
      return read;
    });
    if (err != 0 || !hasKey) return kDocMalformed;
    headers.push_back(header);
    return 0;
  }

  const FeedRowMemberNames &names_;
  DocCodecContext ctx_;
};

// The walked row's messages copied into arrays from `arena`.
DecodedFeedRow *Decoded(const RowWalk &walk, Arena *arena, const FeedRowKeyFields &fields,
                        int64_t seq, std::string_view key) {
  const uint32_t n = static_cast<uint32_t>(walk.messages.size());
  DecodedFeedRow *out = NewDecodedRow(arena, fields, seq, key, n);
  out->timestamp = static_cast<int64_t>(walk.rowTime);
  out->timestampType = walk.timestampType;
  out->producer = walk.producer;
  FeedMessageHeader *headers =
      ArenaArray<FeedMessageHeader>(arena, static_cast<uint32_t>(walk.headers.size()));
  for (size_t h = 0; h < walk.headers.size(); ++h) headers[h] = walk.headers[h];
  for (uint32_t i = 0; i < n; ++i) {
    const MessageParts &m = walk.messages[i];
    out->keys[i] = m.key;
    out->values[i] = m.value;
    out->timestamps[i] = MessageTime(*out, m.delta);
    out->offsetAdjust[i] = m.adjust;
    out->headerCounts[i] = m.headerCount;
    out->headers[i] = m.headerCount != 0 ? headers + m.firstHeader : nullptr;
  }
  return out;
}

}  // namespace

int ReadFeedRowBytes(DocBytes document, std::string_view key, Arena *arena,
                     DecodedFeedRow **decoded) {
  *decoded = nullptr;
  FeedRowKeyFields fields;
  int64_t seq = 0;
  // Refused rows are read again through the tree, which logs why.
  if (ParseFeedRowKeySeq(key, &fields, &seq) != kSeqAssigned) return kInvalid;
  const FeedRowMemberNames &names = FeedRowNames();
  // Messages and headers are gathered in this thread's lists, which serve
  // row after row, and copied out once their numbers are known.
  thread_local std::vector<MessageParts> messages;
  thread_local std::vector<FeedMessageHeader> headers;
  RowWalk walk(names, &messages, &headers);
  ByteReader reader(document.data, document.length);
  const int err = walk.Root(&reader);
  if (err != 0) return err == kFeedRowCompressed ? err : kInvalid;
  if (!walk.messagesFound) return kInvalid;
  if (names.row[kTimestampType].empty()) walk.timestampType = kLogAppendTimestamps;
  *decoded = Decoded(walk, arena, fields, seq, key);
  return 0;
}

}  // namespace tesk
