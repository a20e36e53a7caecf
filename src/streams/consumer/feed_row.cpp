#include "streams/consumer/feed_row.h"

#include <cstdio>
#include <memory>
#include <new>

#include "platform/api_common_error_string.h"
#include "platform/arena.h"
#include "platform/log_escape.h"
#include "platform/trace.h"
#include "rowfmt/document.h"
#include "rowfmt/id_string_map.h"
#include "streams/row_keys.h"
#include "streams/stream_load_time_values.h"
#include "table/info/schema_layout.h"
#include "table/json/json_record.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

template <typename T>
T *ArenaArray(Arena *arena, uint32_t n) {
  if (n == 0) return nullptr;
  void *at = arena->Allocate(sizeof(T) * n);
  return new (at) T[n]();
}

DocValue *Member(Document *doc, const std::string &name) {
  return doc == nullptr ? nullptr : doc->FindValue(name.data(), static_cast<uint32_t>(name.size()));
}

Document *ContainerOf(DocValue *value, uint32_t type) {
  return value != nullptr && value->GetType() == type ? value->GetDocument() : nullptr;
}

// A key or value: binary bytes, or a text's characters.
bool BytesOf(DocValue *value, DocBytes *out) {
  if (value == nullptr) return false;
  if (value->GetType() == TYPE_BINARY) {
    *out = value->GetBinary();
    return true;
  }
  if (value->GetType() == TYPE_STRING) {
    *out = value->GetString();
    return true;
  }
  return false;
}

bool IntegerOf(DocValue *value, int64_t *out) {
  if (value == nullptr || value->GetType() < TYPE_BYTE || value->GetType() > TYPE_LONG) {
    return false;
  }
  *out = value->GetInteger();
  return true;
}

DocValue *Element(Document *array, uint32_t i) {
  DocKeyValue *child = array->GetChild(i);
  return child != nullptr ? child->value : nullptr;
}

std::string KeyText(const ScannedRow &row) {
  char shown[129];
  EscapeBytesForLog(row.buffer, row.keyLength, shown, sizeof shown);
  return shown;
}

// The row's families as the JSON decoder takes them.
FamilyBuffer *FamilyBuffers(Arena *arena, const ScannedRow &row) {
  auto *buffers = ArenaArray<FamilyBuffer>(arena, static_cast<uint32_t>(row.familyCount));
  uint64_t at = row.keyLength;
  for (int32_t i = 0; i < row.familyCount; ++i) {
    buffers[i].familyId = row.familyIds[i];
    buffers[i].data = row.buffer + at;
    buffers[i].length = static_cast<uint32_t>(row.familySizes[i]);
    at += static_cast<uint64_t>(row.familySizes[i]);
  }
  return buffers;
}

}  // namespace

int DecodeScannedDocument(TableHandle *table, Arena *arena, const ScannedRow &row,
                          Document **doc) {
  std::shared_ptr<const SchemaLayout> layout = table->info().Layout();
  if (!layout || !layout->hasJsonLayout) {
    std::fprintf(stderr, "ERROR: Failed to get CF map, err %d\n", 0);
    return 22;
  }
  if (row.familyCount <= 0) return 22;
  JsonRecord *record = JsonRecord::New(arena, row.buffer, row.keyLength, false);
  IdStringMap paths(false, const_cast<IdHashTable *>(layout->idToJsonPath.get()));
  const int err =
      DecodeRowColsToJsonRecord(arena, &paths, FamilyBuffers(arena, row), row.familyCount, record);
  *doc = record->document;
  return err != 0 ? err : (*doc == nullptr ? 22 : 0);
}

namespace {

// Headers of message `i`; false for an element without a key.
bool DecodeHeaders(Document *message, Arena *arena, uint32_t *count,
                   FeedMessageHeader **headers) {
  const auto &v = StreamVocabulary();
  Document *list = ContainerOf(Member(message, v.headersfield()), TYPE_ARRAY);
  *count = list != nullptr ? list->ChildCount() : 0;
  *headers = ArenaArray<FeedMessageHeader>(arena, *count);
  for (uint32_t h = 0; h < *count; ++h) {
    Document *header = ContainerOf(Element(list, h), TYPE_MAP);
    if (!BytesOf(Member(header, v.keyfield()), &(*headers)[h].key)) return false;
    BytesOf(Member(header, v.valuefield()), &(*headers)[h].value);
  }
  return true;
}

}  // namespace

int DecodeFeedRowMessages(TableHandle *table, Arena *arena, ScannedRow *row) {
  const auto &v = StreamVocabulary();
  row->decoded = nullptr;
  Document *doc = nullptr;
  if (const int err = DecodeScannedDocument(table, arena, *row, &doc)) {
    TESK_TRACE(StreamsClient, Error, "Decoder failed with err %s(%d)", ApiCommonErrorString(err),
               err);
    return 22;
  }
  const std::string_view key(reinterpret_cast<const char *>(row->buffer), row->keyLength);
  FeedRowKeyFields fields;
  int64_t seq = 0;
  if (ParseFeedRowKeySeq(key, &fields, &seq) != kSeqAssigned) {
    TESK_TRACE(StreamsClient, Error, "RowKey:[%s] of incorrect format", KeyText(*row));
    return 22;
  }
  Document *messages = ContainerOf(Member(doc, v.msgfield110()), TYPE_ARRAY);
  if (messages == nullptr) return 22;
  auto *out = ArenaArray<DecodedFeedRow>(arena, 1);
  out->topic = fields.topic;
  out->feedId = fields.feed;
  out->firstOffset = seq;
  out->timestamp = static_cast<int64_t>(doc->RowHeader().time);
  int8_t type = 0;
  const std::string &typeName = v.msgfield115();
  out->timestampType =
      !typeName.empty() && doc->GetByte(typeName.data(), static_cast<uint32_t>(typeName.size()),
                                        &type) == 0
          ? static_cast<uint8_t>(type)
          : kLogAppendTimestamps;
  if (const uint32_t count = GetFeedRowMessageCount(key); count != 0) {
    TESK_TRACE(StreamsClient, Debug, "Message count in row key %d messages in row: %u", count,
               messages->ChildCount());
    out->keyMessageCount = count;
  }
  BytesOf(Member(doc, v.msgfield113()), &out->producer);
  const uint32_t n = messages->ChildCount();
  out->messageCount = n;
  out->keys = ArenaArray<DocBytes>(arena, n);
  out->values = ArenaArray<DocBytes>(arena, n);
  out->timestamps = ArenaArray<int64_t>(arena, n);
  out->offsetAdjust = ArenaArray<int64_t>(arena, n);
  out->headerCounts = ArenaArray<uint32_t>(arena, n);
  out->headers = ArenaArray<FeedMessageHeader *>(arena, n);
  for (uint32_t i = 0; i < n; ++i) {
    Document *message = ContainerOf(Element(messages, i), TYPE_MAP);
    if (message == nullptr) return 22;
    BytesOf(Member(message, v.keyfield()), &out->keys[i]);
    if (!BytesOf(Member(message, v.valuefield()), &out->values[i])) return 22;
    int64_t delta = 0;
    IntegerOf(Member(message, v.msgfield116()), &delta);
    out->timestamps[i] =
        out->timestampType == kLogAppendTimestamps ? out->timestamp : static_cast<int64_t>(static_cast<uint64_t>(out->timestamp) -
                                                      static_cast<uint64_t>(delta));
    IntegerOf(Member(message, v.msgfield195()), &out->offsetAdjust[i]);
    if (!DecodeHeaders(message, arena, &out->headerCounts[i], &out->headers[i])) return 22;
  }
  row->decoded = out;
  return 0;
}

}  // namespace tesk
