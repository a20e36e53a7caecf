#include "streams/producer/message_row.h"

#include <cstring>
#include <vector>

#include "platform/arena.h"
#include "platform/trace.h"
#include "rowfmt/document.h"
#include "rowfmt/document_compression.h"
#include "rowfmt/rowcol_writer.h"
#include "streams/producer/record_batch.h"
#include "streams/stream_load_time_values.h"

namespace tesk {

namespace {

const fs::TolvanInternalDefaults &V() { return StreamVocabulary(); }

int Put(Document *doc, const std::string &name, DocValue *value) {
  return doc->SetValue(name.data(), static_cast<uint32_t>(name.size()), value);
}

DocValue *Binary(Arena *arena, const uint8_t *bytes, int32_t length) {
  DocValue *v = DocValue::NewInArena(arena);
  v->SetBinary(arena, bytes, static_cast<uint32_t>(length > 0 ? length : 0));
  return v;
}

DocValue *Map(Arena *arena, Document *doc) {
  DocValue *v = DocValue::NewInArena(arena);
  v->SetMap(doc);
  return v;
}

Document *RecordDocument(Arena *arena, ProducerRecordCommon *record, bool withDelta,
                         int64_t newest, int *err) {
  Document *doc = Document::New(arena, false, false);
  const int32_t keyLength = record->GetKeyLength();
  if (keyLength != 0) *err |= Put(doc, V().keyfield(), Binary(arena, record->GetKey(), keyLength));
  *err |= Put(doc, V().valuefield(),
              Binary(arena, record->GetValue(), record->GetValueLength()));
  const int32_t headers = record->GetHeaderCount();
  if (headers > 0) {
    std::vector<DocValue *> list;
    for (int32_t h = 0; h < headers; ++h) {
      Document *header = Document::New(arena, false, false);
      *err |= Put(header, V().keyfield(),
                  Binary(arena, record->GetHeaderKey(h), record->GetHeaderKeyLength(h)));
      const int32_t valueLength = record->GetHeaderValueLength(h);
      if (valueLength != 0) {
        *err |= Put(header, V().valuefield(),
                    Binary(arena, record->GetHeaderValue(h), valueLength));
      }
      list.push_back(Map(arena, header));
    }
    *err |= doc->SetArray(V().headersfield().data(),
                          static_cast<uint32_t>(V().headersfield().size()), list.data(),
                          static_cast<uint32_t>(list.size()));
  }
  if (withDelta) {
    int16_t delta = 0;
    DocValue *v = DocValue::NewInArena(arena);
    if (MessageTimeDelta(newest, record->GetTimestamp(), &delta)) {
      v->SetByte(static_cast<int8_t>(delta));
    } else {
      v->SetShort(delta);
    }
    *err |= Put(doc, V().msgfield116(), v);
  }
  return doc;
}

// The encoder's output into a buffer of the document's size.
struct Output {
  uint8_t *at;
  uint8_t *end;
};

int AppendBytes(void *context, const uint8_t *bytes, size_t length) {
  auto *out = static_cast<Output *>(context);
  if (length > static_cast<size_t>(out->end - out->at)) return -1;
  std::memcpy(out->at, bytes, length);
  out->at += length;
  return 0;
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

int EncodeMessageRow(Arena *arena, ProducerRecordBatch *batch, const MessageRowProducer &producer,
                     uint32_t compression, DocBytes *out) {
  Document *row = Document::New(arena, true, false);
  const bool withDelta = batch->HasTimestamps() && batch->timestampType() != fs::LogAppendTime;
  int err = 0;
  std::vector<DocValue *> messages;
  messages.reserve(static_cast<size_t>(batch->numRecords()));
  bool expires = false;
  int32_t index = 0;
  for (RecordCompletion *link = batch->head(); link != nullptr; link = link->next) {
    TESK_TRACE(StreamsProducer, Debug, "PreparePut: Adding record %d", index++);
    messages.push_back(
        Map(arena, RecordDocument(arena, link->record, withDelta, batch->maxTimestamp(), &err)));
    expires = expires || link->record->IsExpiryMarker();
  }
  err |= row->SetArray(V().msgfield110().data(), static_cast<uint32_t>(V().msgfield110().size()),
                       messages.data(), static_cast<uint32_t>(messages.size()));
  DocValue *count = DocValue::NewInArena(arena);
  count->SetByte(static_cast<int8_t>(batch->numRecords()));
  err |= Put(row, V().msgfield114(), count);
  err |= row->SetString(V().msgfield113().data(), static_cast<uint32_t>(V().msgfield113().size()),
                        *producer.clientId);
  if (producer.idempotent) {
    err |= row->SetLong(V().msgfield119().data(), static_cast<uint32_t>(V().msgfield119().size()),
                        batch->producerId);
    err |= row->SetLong(V().msgfield120().data(), static_cast<uint32_t>(V().msgfield120().size()),
                        batch->seqNum);
  }
  DocValue *type = DocValue::NewInArena(arena);
  type->SetByte(static_cast<int8_t>(batch->timestampType()));
  err |= Put(row, V().msgfield115(), type);
  if (expires) {
    err |= row->SetBoolean(V().expireidprodfield().data(),
                           static_cast<uint32_t>(V().expireidprodfield().size()), true);
  }
  if (err != 0) return 22;
  RowColWriter writer;
  Output output{nullptr, nullptr};
  writer.Init(AppendBytes, &output, 0, false, true, false, arena);
  writer.AttachDocument(row);
  const uint32_t size = writer.GetDocumentSize();
  auto *bytes = static_cast<uint8_t *>(arena->AllocateUnaligned(size));
  if (bytes == nullptr) return 12;
  output = Output{bytes, bytes + size};
  if (writer.WriteDocument(nullptr) != 0 || output.at != output.end || size == 0) return 22;
  const DocBytes encoded{bytes, size};
  if (compression == kNoDocCompression) {
    *out = encoded;
    return 0;
  }
  return CompressDocument(out, encoded, false, compression, arena);
}

}  // namespace tesk
