#include "streams/producer/message_row.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/arena.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rowfmt/document_compression.h"
#include "streams/producer/record_batch.h"
#include "streams/stream_load_time_values.h"

namespace tesk {

namespace {

// ---- the document codec's entries, as it writes them ----

// Times of a member or element: create and update time set, no delete
// time (one mode byte, as no time is written out). The root has all three.
constexpr uint8_t kStampedTimes = 0x05;
constexpr uint8_t kRootTimes = 0x15;
// The row header of a row without a row time or flags.
constexpr uint8_t kPlainRowHeader = 0;

// A k-bit field holds up to 2^k - 5 in place; a larger number follows in
// 1, 2 or 4 bytes.
uint32_t ExtraBytes(uint64_t n, uint32_t bits) {
  if (bits < 2 || n <= (uint64_t{1} << bits) - 5) return 0;
  return n < 256 ? 1 : n < 65536 ? 2 : 4;
}

uint32_t FieldCode(uint64_t n, uint32_t bits, uint32_t extra) {
  return extra == 0 ? static_cast<uint32_t>(n) : (1u << bits) - 5 + extra;
}

// Bits of a member's size-info byte that carry its value-size number.
uint32_t ValueBits(uint8_t type) {
  if (type == TYPE_BOOLEAN) return 1;
  return type >= TYPE_BYTE && type <= TYPE_DOUBLE ? 0 : 4;
}

uint32_t PositionKeyWidth(uint64_t arrayLength) {
  return arrayLength < 256 ? 1 : arrayLength <= 65535 ? 2 : arrayLength <= 16777215 ? 3 : 4;
}

// An associative array index: its time is the position, written whole
// against a row without a row time (positions 0 and 1 take no bytes),
// and its key the position's `width` bytes, high byte first.
uint64_t IndexSize(uint64_t position, uint32_t width) {
  return 1 + (position >= 2 ? 6 : 0) + width + (width == 4 ? 2 : 0);
}

// The writers below take the next byte's place and give the place after
// what they wrote.
uint8_t *PutNumber(uint8_t *at, uint64_t value, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) *at++ = static_cast<uint8_t>(value >> (8 * i));
  return at;
}

uint8_t *PutBytes(uint8_t *at, const void *bytes, uint64_t n) {
  if (n > 0) std::memcpy(at, bytes, n);
  return at + n;
}

uint8_t *PutIndex(uint8_t *at, uint64_t position, uint32_t width) {
  const uint32_t keyCode = width - 1;
  const uint32_t deltaType = position >= 2 ? 4 : 0;
  *at++ = static_cast<uint8_t>(1 | deltaType << 1 | keyCode << 6);
  if (deltaType != 0) at = PutNumber(at, position, 6);
  if (keyCode == 3) {
    *at++ = 1;
    *at++ = static_cast<uint8_t>(width);
  }
  for (uint32_t i = 0; i < width; ++i)
    *at++ = static_cast<uint8_t>(position >> (8 * (width - 1 - i)));
  return at;
}

// The head of an array element whose payload is `size` bytes.
uint8_t *PutElementHead(uint8_t *at, uint8_t type, uint64_t size, uint64_t position,
                        uint32_t width) {
  const uint32_t extra = ExtraBytes(size, 8);
  *at++ = type;
  *at++ = static_cast<uint8_t>(FieldCode(size, 8, extra));
  at = PutNumber(at, size, extra);
  *at++ = kStampedTimes;
  return PutIndex(at, position, width);
}

uint64_t ElementHeadSize(uint64_t size, uint64_t position, uint32_t width) {
  return 3 + ExtraBytes(size, 8) + IndexSize(position, width);
}

// One member of a map: absent (TYPE_UNKNOWN), bytes (string, binary), a
// fixed-width number, a boolean, or a map or array of `length` bytes.
// Made whole by the functions below (arrays of them are not zeroed first).
struct Member {
  uint8_t type;
  uint64_t length;  // payload bytes
  const void *bytes;
  uint64_t number;  // a number's, a boolean's 1 or 0

  bool present() const { return type != TYPE_UNKNOWN; }
  uint64_t FieldNumber() const { return type == TYPE_BOOLEAN ? number : length; }
};

constexpr Member kAbsent{TYPE_UNKNOWN, 0, nullptr, 0};

Member BytesMember(uint8_t type, const void *bytes, int64_t length) {
  return Member{type, length > 0 ? static_cast<uint64_t>(length) : 0, bytes, 0};
}

Member NumberMember(uint8_t type, uint64_t width, uint64_t number) {
  return Member{type, width, nullptr, number};
}

Member ContainerMember(uint8_t type, uint64_t length) {
  return Member{type, length, nullptr, 0};
}

// The members of one map: their names in the order they are set, which
// gives each present member its field order, and the order they are
// written in, by name as the codec sorts them (byte-wise, shorter first).
template <size_t N>
class MapLayout {
 public:
  explicit MapLayout(std::array<std::string_view, N> names) : names_(names) {
    for (size_t i = 0; i < N; ++i) written_[i] = i;
    std::sort(written_.begin(), written_.end(),
              [this](size_t a, size_t b) { return names_[a] < names_[b]; });
  }

  // The map's payload: its members and the end byte.
  uint64_t Size(const Member *members) const {
    uint64_t size = 1;
    uint32_t order = 0;
    for (size_t i = 0; i < N; ++i) {
      if (members[i].present()) size += MemberSize(names_[i], order++, members[i]);
    }
    return size;
  }

  // Writes the payload; `nested(at, i)` writes member i's map or array
  // and gives the place after it.
  template <typename Nested>
  uint8_t *Write(uint8_t *at, const Member *members, Nested nested) const {
    std::array<uint32_t, N> orders{};
    uint32_t order = 0;
    for (size_t i = 0; i < N; ++i) {
      if (members[i].present()) orders[i] = order++;
    }
    for (size_t i : written_) {
      const Member &m = members[i];
      if (!m.present()) continue;
      at = PutHead(at, names_[i], orders[i], m);
      switch (m.type) {
        case TYPE_BOOLEAN:
          break;
        case TYPE_STRING:
        case TYPE_BINARY:
          at = PutBytes(at, m.bytes, m.length);
          break;
        case TYPE_MAP:
        case TYPE_ARRAY:
          at = nested(at, i);
          break;
        default:
          at = PutNumber(at, m.number, static_cast<uint32_t>(m.length));
      }
    }
    *at++ = 0;
    return at;
  }

 private:
  static uint64_t MemberSize(std::string_view name, uint32_t order, const Member &m) {
    const uint32_t valueBits = ValueBits(m.type);
    return 4 + ExtraBytes(name.size(), 8 - valueBits) + ExtraBytes(m.FieldNumber(), valueBits) +
           ExtraBytes(order, 8) + name.size() + (m.type == TYPE_BOOLEAN ? 0 : m.length);
  }

  static uint8_t *PutHead(uint8_t *at, std::string_view name, uint32_t order, const Member &m) {
    const uint32_t valueBits = ValueBits(m.type);
    const uint32_t keyBits = 8 - valueBits;
    const uint32_t keyExtra = ExtraBytes(name.size(), keyBits);
    const uint32_t valueExtra = ExtraBytes(m.FieldNumber(), valueBits);
    uint32_t header = FieldCode(name.size(), keyBits, keyExtra);
    if (keyBits < 8) header |= FieldCode(m.FieldNumber(), valueBits, valueExtra) << keyBits;
    *at++ = m.type;
    *at++ = static_cast<uint8_t>(header);
    at = PutNumber(at, name.size(), keyExtra);
    at = PutNumber(at, m.FieldNumber(), valueExtra);
    *at++ = kStampedTimes;
    const uint32_t orderExtra = ExtraBytes(order, 8);
    *at++ = static_cast<uint8_t>(FieldCode(order, 8, orderExtra));
    at = PutNumber(at, order, orderExtra);
    return PutBytes(at, name.data(), name.size());
  }

  std::array<std::string_view, N> names_;
  std::array<size_t, N> written_;
};

const fs::TolvanInternalDefaults &V() { return StreamVocabulary(); }

enum RecordMember { kKey, kValue, kHeaders, kDelta, kRecordMembers };
enum HeaderMember { kHeaderKey, kHeaderValue, kHeaderMembers };
enum RowMember { kMessages, kCount, kClient, kProducerId, kSeq, kType, kExpires, kRowMembers };

const MapLayout<kRecordMembers> &RecordLayout() {
  static const MapLayout<kRecordMembers> layout(std::array<std::string_view, kRecordMembers>{
      V().keyfield(), V().valuefield(), V().headersfield(), V().msgfield116()});
  return layout;
}

const MapLayout<kHeaderMembers> &HeaderLayout() {
  static const MapLayout<kHeaderMembers> layout(
      std::array<std::string_view, kHeaderMembers>{V().keyfield(), V().valuefield()});
  return layout;
}

const MapLayout<kRowMembers> &RowLayout() {
  static const MapLayout<kRowMembers> layout(std::array<std::string_view, kRowMembers>{
      V().msgfield110(), V().msgfield114(), V().msgfield113(), V().msgfield119(),
      V().msgfield120(), V().msgfield115(), V().expireidprodfield()});
  return layout;
}

// ---- the row's maps ----

void HeaderMembers(ProducerRecordCommon *record, int32_t h, Member *m) {
  m[kHeaderKey] = BytesMember(TYPE_BINARY, record->GetHeaderKey(h), record->GetHeaderKeyLength(h));
  const int32_t valueLength = record->GetHeaderValueLength(h);
  m[kHeaderValue] = valueLength != 0
                        ? BytesMember(TYPE_BINARY, record->GetHeaderValue(h), valueLength)
                        : kAbsent;
}

// The payload of a record's header array.
uint64_t HeadersSize(ProducerRecordCommon *record, int32_t count) {
  const uint32_t width = PositionKeyWidth(static_cast<uint64_t>(count));
  uint64_t size = 1;
  for (int32_t h = 0; h < count; ++h) {
    Member m[kHeaderMembers];
    HeaderMembers(record, h, m);
    const uint64_t body = HeaderLayout().Size(m);
    size += ElementHeadSize(body, static_cast<uint64_t>(h), width) + body;
  }
  return size;
}

uint8_t *PutHeaders(uint8_t *at, ProducerRecordCommon *record, int32_t count) {
  const MapLayout<kHeaderMembers> &layout = HeaderLayout();
  const uint32_t width = PositionKeyWidth(static_cast<uint64_t>(count));
  for (int32_t h = 0; h < count; ++h) {
    Member m[kHeaderMembers];
    HeaderMembers(record, h, m);
    at = PutElementHead(at, TYPE_MAP, layout.Size(m), static_cast<uint64_t>(h), width);
    at = layout.Write(at, m, [](uint8_t *nested, size_t) { return nested; });
  }
  *at++ = 0;
  return at;
}

// What the record's map holds: a key unless its length is 0, the value,
// headers when it has any, and the time delta when the batch has one.
void RecordMembers(ProducerRecordCommon *record, bool withDelta, int64_t newest, Member *m) {
  const int32_t keyLength = record->GetKeyLength();
  m[kKey] = keyLength != 0 ? BytesMember(TYPE_BINARY, record->GetKey(), keyLength) : kAbsent;
  m[kValue] = BytesMember(TYPE_BINARY, record->GetValue(), record->GetValueLength());
  const int32_t headers = record->GetHeaderCount();
  m[kHeaders] = headers > 0 ? ContainerMember(TYPE_ARRAY, HeadersSize(record, headers)) : kAbsent;
  m[kDelta] = kAbsent;
  if (withDelta) {
    int16_t delta = 0;
    const bool isByte = MessageTimeDelta(newest, record->GetTimestamp(), &delta);
    m[kDelta] = NumberMember(isByte ? TYPE_BYTE : TYPE_SHORT, isByte ? 1 : 2,
                             static_cast<uint16_t>(delta));
  }
}

bool WithDelta(ProducerRecordBatch *batch) {
  return batch->HasTimestamps() && batch->timestampType() != fs::LogAppendTime;
}

uint8_t *PutMessages(uint8_t *at, ProducerRecordBatch *batch, const uint32_t *recordSizes) {
  const MapLayout<kRecordMembers> &layout = RecordLayout();
  const bool withDelta = WithDelta(batch);
  const uint32_t width = PositionKeyWidth(static_cast<uint64_t>(batch->numRecords()));
  uint64_t position = 0;
  for (RecordCompletion *link = batch->head(); link != nullptr; link = link->next) {
    TESK_TRACE(StreamsProducer, Debug, "PreparePut: Adding record %d", static_cast<int>(position));
    ProducerRecordCommon *record = link->record;
    Member m[kRecordMembers];
    RecordMembers(record, withDelta, batch->maxTimestamp(), m);
    at = PutElementHead(at, TYPE_MAP, recordSizes[position], position, width);
    ++position;
    at = layout.Write(at, m, [record](uint8_t *nested, size_t) {
      return PutHeaders(nested, record, record->GetHeaderCount());
    });
  }
  *at++ = 0;
  return at;
}

void RowMembers(ProducerRecordBatch *batch, const MessageRowProducer &producer,
                uint64_t messagesSize, bool expires, Member *m) {
  m[kMessages] = ContainerMember(TYPE_ARRAY, messagesSize);
  m[kCount] = NumberMember(TYPE_BYTE, 1, static_cast<uint8_t>(batch->numRecords()));
  m[kClient] = BytesMember(TYPE_STRING, producer.clientId->data(),
                           static_cast<int64_t>(producer.clientId->size()));
  m[kProducerId] = m[kSeq] = kAbsent;
  if (producer.idempotent) {
    m[kProducerId] = NumberMember(TYPE_LONG, 8, static_cast<uint64_t>(int64_t{batch->producerId}));
    m[kSeq] = NumberMember(TYPE_LONG, 8, static_cast<uint64_t>(int64_t{batch->seqNum}));
  }
  m[kType] = NumberMember(TYPE_BYTE, 1, static_cast<uint8_t>(batch->timestampType()));
  m[kExpires] = expires ? NumberMember(TYPE_BOOLEAN, 0, 1) : kAbsent;
}

}  // namespace

bool MessageTimeDelta(int64_t newest, int64_t recordTime, int16_t *delta) {
  const uint32_t low =
      static_cast<uint32_t>(static_cast<uint64_t>(newest) - static_cast<uint64_t>(recordTime));
  if (low < 128) {
    *delta = static_cast<int16_t>(low);
    return true;
  }
  *delta = static_cast<int16_t>(static_cast<uint16_t>(low));
  return false;
}

MessageRowWriter::MessageRowWriter(Arena *arena, ProducerRecordBatch *batch,
                                   const MessageRowProducer &producer)
    : batch_(batch), producer_(producer) {
  const MapLayout<kRecordMembers> &layout = RecordLayout();
  const auto records = static_cast<size_t>(batch->numRecords());
  recordSizes_ = static_cast<uint32_t *>(arena->Allocate(sizeof(uint32_t) * (records + 1)));
  if (recordSizes_ == nullptr) {
    error_ = kNoMemory;
    return;
  }
  const bool withDelta = WithDelta(batch);
  const uint32_t width = PositionKeyWidth(records);
  uint64_t size = 1;
  uint64_t position = 0;
  for (RecordCompletion *link = batch->head(); link != nullptr; link = link->next) {
    Member m[kRecordMembers];
    RecordMembers(link->record, withDelta, batch->maxTimestamp(), m);
    expires_ = expires_ || link->record->IsExpiryMarker();
    const uint64_t body = layout.Size(m);
    if (body > UINT32_MAX) return;
    recordSizes_[position] = static_cast<uint32_t>(body);
    size += ElementHeadSize(body, position++, width) + body;
  }
  messagesSize_ = size;
  Member m[kRowMembers];
  RowMembers(batch, producer, messagesSize_, expires_, m);
  const uint64_t row = 2 + RowLayout().Size(m);
  if (row > UINT32_MAX) return;
  size_ = static_cast<uint32_t>(row);
  error_ = 0;
}

void MessageRowWriter::Write(uint8_t *out) const {
  Member m[kRowMembers];
  RowMembers(batch_, producer_, messagesSize_, expires_, m);
  *out++ = kPlainRowHeader;
  *out++ = kRootTimes;
  ProducerRecordBatch *batch = batch_;
  const uint32_t *sizes = recordSizes_;
  RowLayout().Write(out, m, [batch, sizes](uint8_t *at, size_t) {
    return PutMessages(at, batch, sizes);
  });
}

int EncodeMessageRow(Arena *arena, ProducerRecordBatch *batch, const MessageRowProducer &producer,
                     uint32_t compression, DocBytes *out) {
  const MessageRowWriter writer(arena, batch, producer);
  if (writer.error() != 0) return writer.error();
  const uint32_t size = writer.size();
  auto *bytes = static_cast<uint8_t *>(arena->AllocateUnaligned(size));
  if (bytes == nullptr) return kNoMemory;
  writer.Write(bytes);
  const DocBytes encoded{bytes, size};
  if (compression == kNoDocCompression) {
    *out = encoded;
    return 0;
  }
  return CompressDocument(out, encoded, false, compression, arena);
}

}  // namespace tesk
