/*
 * Turns a scanned row into a DecodedFeedRow whose arrays come from the row's arena while keys and
 * values mostly stay in the received buffer, so that buffer must outlive the decoded row.
 * DecodeFeedRowMessages is the entry: a row that is one family at the root goes to the byte reader
 * first, and any other row, or one the byte reader refuses, is built into a document tree and read
 * by DecodeFeedRowDocument. Both readers share the member names, NewDecodedRow and MessageTime, so
 * a change to those affects both paths.
 */
#include "streams/consumer/feed_row.h"

#include <cstdio>
#include <memory>
#include <new>

#include "platform/api_common_error_string.h"
#include "platform/arena.h"
#include "platform/error_numbers.h"
#include "platform/log_escape.h"
#include "platform/trace.h"
#include "rowfmt/document.h"
#include "rowfmt/id_string_map.h"
#include "streams/consumer/feed_row_members.h"
#include "streams/consumer/feed_row_reader.h"
#include "streams/row_keys.h"
#include "streams/stream_load_time_values.h"
#include "table/info/schema_layout.h"
#include "table/json/json_record.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

// Yields null for an absent value as well as for one of another type, so callers need a single
// test.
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
  // Here *out is left as it was, so an optional key that is missing or of another type stays the
  // empty DocBytes it was created as.
  return false;
}

bool IntegerOf(DocValue *value, int64_t *out) {
  // The range test relies on the integer types being numbered in one run from TYPE_BYTE to
  // TYPE_LONG. On false *out keeps the caller's default, such as a delta of 0.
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

// The row's families as the JSON decoder takes them.
FamilyBuffer *FamilyBuffers(Arena *arena, const ScannedRow &row) {
  auto *buffers = ArenaArray<FamilyBuffer>(arena, static_cast<uint32_t>(row.familyCount));
  // Families lie back to back after the key: with a key of 20 bytes and sizes 100 and 30 they
  // start at 20 and 120.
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
  // Held until the return, because paths is given a raw pointer to a table this layout owns.
  std::shared_ptr<const SchemaLayout> layout = table->info().Layout();
  if (!layout || !layout->hasJsonLayout) {
    std::printf("ERROR: Failed to get CF map, err %d\n", 0);
    return kInvalid;
  }
  if (row.familyCount <= 0) return kInvalid;
  JsonRecord *record = JsonRecord::New(arena, row.buffer, row.keyLength, false);
  IdStringMap paths(false, const_cast<IdHashTable *>(layout->idToJsonPath.get()));
  const int err =
      DecodeRowColsToJsonRecord(arena, &paths, FamilyBuffers(arena, row), row.familyCount, record);
  *doc = record->document;
  // A decoder that reports success but leaves no document counts as kInvalid, so 0 guarantees a
  // non-null *doc.
  return err != 0 ? err : (*doc == nullptr ? kInvalid : 0);
}

const FeedRowMemberNames &FeedRowNames() {
  // Built once, on the first call, and kept for the life of the process. The enum value is a
  // name's index, and the arrays filled by FindMembers are read with the same index, so enum and
  // names must change together.
  static const FeedRowMemberNames names = [] {
    const auto &v = StreamVocabulary();
    FeedRowMemberNames n;
    n.row[kMessages] = v.msgfield110();
    n.row[kProducer] = v.msgfield113();
    n.row[kTimestampType] = v.msgfield115();
    n.message[kKey] = v.keyfield();
    n.message[kValue] = v.valuefield();
    n.message[kDelta] = v.msgfield116();
    n.message[kAdjust] = v.msgfield195();
    n.message[kHeaders] = v.headersfield();
    n.header[kHeaderKey] = v.keyfield();
    n.header[kHeaderValue] = v.valuefield();
    return n;
  }();
  return names;
}

namespace {

// Headers of one message; false for an element without a key.
bool DecodeHeaders(const FeedRowMemberNames &names, DocValue *field, Arena *arena, uint32_t *count,
                   FeedMessageHeader **headers) {
  // A missing field, or one that is not an array, means no headers and still succeeds.
  Document *list = ContainerOf(field, TYPE_ARRAY);
  *count = list != nullptr ? list->ChildCount() : 0;
  *headers = ArenaArray<FeedMessageHeader>(arena, *count);
  for (uint32_t h = 0; h < *count; ++h) {
    Document *header = ContainerOf(Element(list, h), TYPE_MAP);
    if (header == nullptr) return false;
    DocValue *members[kHeaderMembers];
    header->FindMembers(names.header, kHeaderMembers, members);
    if (!BytesOf(members[kHeaderKey], &(*headers)[h].key)) return false;
    // The value is optional: without one the header keeps an empty value.
    BytesOf(members[kHeaderValue], &(*headers)[h].value);
  }
  return true;
}

}  // namespace

bool PointsInto(const DecodedFeedRow &decoded, const uint8_t *begin, const uint8_t *end) {
  auto inside = [begin, end](const DocBytes &bytes) {
    // Empty bytes count as inside whatever their pointer, which may be null. The end is exclusive:
    // in [1000, 1100) a run of 40 bytes at 1060 fits and one of 41 does not.
    return bytes.length == 0 || (bytes.data >= begin && bytes.data + bytes.length <= end);
  };
  if (!inside(decoded.producer)) return false;
  for (uint32_t i = 0; i < decoded.messageCount; ++i) {
    if (!inside(decoded.keys[i]) || !inside(decoded.values[i])) return false;
    for (uint32_t h = 0; h < decoded.headerCounts[i]; ++h) {
      if (!inside(decoded.headers[i][h].key) || !inside(decoded.headers[i][h].value)) {
        return false;
      }
    }
  }
  return true;
}

bool ParseMessageRowKey(std::string_view key, FeedRowKeyFields *fields, int64_t *seq) {
  if (ParseFeedRowKeySeq(key, fields, seq) == kSeqAssigned) return true;
  char shown[129];
  EscapeBytesForLog(reinterpret_cast<const uint8_t *>(key.data()), key.size(), shown,
                    sizeof shown);
  TESK_TRACE(StreamsClient, Error, "RowKey:[%s] of incorrect format", shown);
  return false;
}

DecodedFeedRow *NewDecodedRow(Arena *arena, const FeedRowKeyFields &fields, int64_t seq,
                              std::string_view key, uint32_t n) {
  // Everything starts zeroed or at its default, so the readers store only what a row really
  // carries; with n of 0 the arrays are null.
  auto *out = ArenaArray<DecodedFeedRow>(arena, 1);
  out->topic = fields.topic;
  out->feedId = fields.feed;
  out->firstOffset = seq;
  if (const uint32_t count = GetFeedRowMessageCount(key); count != 0) {
    TESK_TRACE(StreamsClient, Debug, "Message count in row key %d messages in row: %u", count, n);
    out->keyMessageCount = count;
  }
  out->messageCount = n;
  out->keys = ArenaArray<DocBytes>(arena, n);
  out->values = ArenaArray<DocBytes>(arena, n);
  out->timestamps = ArenaArray<int64_t>(arena, n);
  out->offsetAdjust = ArenaArray<int64_t>(arena, n);
  out->headerCounts = ArenaArray<uint32_t>(arena, n);
  out->headers = ArenaArray<FeedMessageHeader *>(arena, n);
  return out;
}

// A row time of 1000 with delta 30 gives 970, and delta -5 gives 1005; under kLogAppendTimestamps
// both give 1000. The subtraction is unsigned so that extreme values wrap, where signed overflow
// would be undefined.
int64_t MessageTime(const DecodedFeedRow &row, int64_t delta) {
  return row.timestampType == kLogAppendTimestamps
             ? row.timestamp
             : static_cast<int64_t>(static_cast<uint64_t>(row.timestamp) -
                                    static_cast<uint64_t>(delta));
}

int DecodeFeedRowDocument(Document *doc, std::string_view key, Arena *arena,
                          DecodedFeedRow **decoded) {
  *decoded = nullptr;
  FeedRowKeyFields fields;
  int64_t seq = 0;
  if (!ParseMessageRowKey(key, &fields, &seq)) return kInvalid;
  const FeedRowMemberNames &names = FeedRowNames();
  DocValue *row[kRowMembers];
  doc->FindMembers(names.row, kRowMembers, row);
  Document *messages = ContainerOf(row[kMessages], TYPE_ARRAY);
  if (messages == nullptr) return kInvalid;
  const uint32_t n = messages->ChildCount();
  DecodedFeedRow *out = NewDecodedRow(arena, fields, seq, key, n);
  out->timestamp = static_cast<int64_t>(doc->RowHeader().time);
  DocValue *type = row[kTimestampType];
  // Must be settled before the loop, since MessageTime reads it together with timestamp. A type
  // that is absent, unnamed or not a byte falls back to kLogAppendTimestamps; a stored -1 becomes
  // 255.
  out->timestampType = !names.row[kTimestampType].empty() && type != nullptr &&
                               type->GetType() == TYPE_BYTE
                           ? static_cast<uint8_t>(static_cast<int8_t>(type->GetInteger()))
                           : kLogAppendTimestamps;
  BytesOf(row[kProducer], &out->producer);
  for (uint32_t i = 0; i < n; ++i) {
    Document *message = ContainerOf(Element(messages, i), TYPE_MAP);
    if (message == nullptr) return kInvalid;
    DocValue *member[kMessageMembers];
    message->FindMembers(names.message, kMessageMembers, member);
    BytesOf(member[kKey], &out->keys[i]);
    // A key may be missing but a value may not: one message without a text or binary value refuses
    // the whole row.
    if (!BytesOf(member[kValue], &out->values[i])) return kInvalid;
    int64_t delta = 0;
    IntegerOf(member[kDelta], &delta);
    out->timestamps[i] = MessageTime(*out, delta);
    IntegerOf(member[kAdjust], &out->offsetAdjust[i]);
    if (!DecodeHeaders(names, member[kHeaders], arena, &out->headerCounts[i], &out->headers[i])) {
      return kInvalid;
    }
  }
  *decoded = out;
  return 0;
}

namespace {

// The row's document in `docArena`, read into a DecodedFeedRow from
// `arena`: 0 or 22.
int DecodeRowInto(TableHandle *table, Arena *docArena, Arena *arena, ScannedRow *row) {
  Document *doc = nullptr;
  if (const int err = DecodeScannedDocument(table, docArena, *row, &doc)) {
    TESK_TRACE(StreamsClient, Error, "Decoder failed with err %s(%d)", ApiCommonErrorString(err),
               err);
    return kInvalid;
  }
  const std::string_view key(reinterpret_cast<const char *>(row->buffer), row->keyLength);
  DecodedFeedRow *decoded = nullptr;
  const int err = DecodeFeedRowDocument(doc, key, arena, &decoded);
  // Null after a failure, as DecodeFeedRowDocument clears it first and sets it only at its end.
  row->decoded = decoded;
  return err;
}

// The row's document when it is the row's one family, placed at the root
// (the form of a message row): true with `*document`.
bool WholeDocumentOf(TableHandle *table, const ScannedRow &row, DocBytes *document) {
  if (row.familyCount != 1 || row.buffer == nullptr || row.familySizes[0] <= 0) return false;
  std::shared_ptr<const SchemaLayout> layout = table->info().Layout();
  if (!layout || !layout->hasJsonLayout) return false;
  IdStringMap paths(false, const_cast<IdHashTable *>(layout->idToJsonPath.get()));
  const std::string *path = paths.Lookup(row.familyIds[0]);
  // Only a family at the empty path is the whole document; any other has to be placed at its path
  // by the tree decoder.
  if (path == nullptr || !path->empty()) return false;
  *document = DocBytes{row.buffer + row.keyLength, static_cast<uint32_t>(row.familySizes[0])};
  return true;
}

}  // namespace

int DecodeFeedRowMessages(TableHandle *table, Arena *arena, ScannedRow *row) {
  row->decoded = nullptr;
  DocBytes document;
  if (WholeDocumentOf(table, *row, &document)) {
    const std::string_view key(reinterpret_cast<const char *>(row->buffer), row->keyLength);
    DecodedFeedRow *decoded = nullptr;
    const int err = ReadFeedRowBytes(document, key, arena, &decoded);
    // A compressed body's messages point into its uncompressed copy: that
    // is made once, in the row's own arena. A refused row is read by the
    // tree too, which refuses it as well and logs why.
    if (err != 0) return DecodeRowInto(table, arena, arena, row);
    row->decoded = decoded;
    return 0;
  }
  // The document tree is needed only while its messages are read out: it
  // is built in this thread's scratch arena, whose blocks serve row after
  // row. Messages that point into the tree (a compressed document) are
  // read again from a tree in the row's own arena.
  thread_local Arena scratch(TagTolvan);
  int err = DecodeRowInto(table, &scratch, arena, row);
  const auto *decoded = static_cast<const DecodedFeedRow *>(row->decoded);
  // The error is tested first because decoded is null after a failure.
  if (err == 0 &&
      !PointsInto(*decoded, row->buffer, row->buffer + row->keyLength + row->dataLength)) {
    row->decoded = nullptr;
    err = DecodeRowInto(table, arena, arena, row);
  }
  // By now nothing that row->decoded refers to lies in scratch: its bytes either passed PointsInto
  // or were decoded again into arena. The scratch memory is then free for the next row on this
  // thread.
  scratch.Rewind();
  return err;
}

}  // namespace tesk
