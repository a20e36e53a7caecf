/*
 * Turns a chain of record batches into one put, a row for each batch, and reports the outcome to
 * the records. Flush runs the steps in order: Init opens the stream and finds the tablet,
 * PreparePut encodes the rows, and SendPut sends them, again where needed. A failed step skips the
 * later ones, but the completion call is still reached with the error. Release comes after Flush,
 * since completion reads the batches that Release deletes. The encoded rows stay in the arena, so
 * a resend uses the same bytes.
 */
#include "streams/producer/flush_buffer.h"

#include <algorithm>
#include <cstring>

#include "fs/client/fenn_client.h"
#include "fs/client/java_vm_link.h"
#include "fs/inode/inode.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rowfmt/document_compression.h"
#include "streams/producer/message_row.h"
#include "streams/producer/tolvan_producer.h"
#include "streams/row_keys.h"
#include "streams/stream_clusters.h"
#include "streams/stream_load_time_values.h"
#include "table/info/schema_layout.h"
#include "table/info/table_info.h"
#include "table/rpc/row_checksum.h"
#include "table/rpc/table_rpc.h"
#include "table/table_handle.h"
#include "table/table_open.h"
#include "table/tablet_cache.h"

namespace tesk {

namespace {

// The waits for a busy server are 100 ms, 200 ms and so on, reaching one second at the tenth and
// staying there.
constexpr int64_t kBusyBackoffStepUs = 100000;
constexpr int64_t kBusyBackoffMaxUs = 1000000;

// The row statuses that SendPut takes as they are; it turns others into kInvalid. kAgain and
// kOutOfRange are among them so that they reach the resend test unchanged.
bool AcceptedStatus(int32_t status) {
  switch (status) {
    case 0:
    case kNoEntry:
    case kAgain:
    case kDenied:
    case kExists:
    case kInvalid:
    case kOutOfRange:
    case kKeyExpired: return true;
    default:
      return false;
  }
}

// The compression of family `id` in the table's cached schema.
uint32_t FamilyCompression(TableHandle *table, int32_t id) {
  // Holding the shared pointer keeps this layout alive while it is read. Ids and compression types
  // are matched by position, and a family without a type, or a table without a layout, counts as
  // not compressed.
  std::shared_ptr<const SchemaLayout> layout = table->info().Layout();
  if (layout == nullptr) return kNoDocCompression;
  const std::vector<uint32_t> &ids = layout->sortedIds.ids;
  for (size_t i = 0; i < ids.size() && i < layout->sortedIds.compressionTypes.size(); ++i) {
    if (ids[i] == static_cast<uint32_t>(id)) return layout->sortedIds.compressionTypes[i];
  }
  return kNoDocCompression;
}

// The partition's row key with the message-count slot (an empty one, which
// the server fills in). A send buffer made before its cluster said that
// feed row keys carry the slot holds a key without it.
std::string WithCountSlot(const std::string &key) {
  FeedRowKeyFields fields;
  StreamRowKey slotted;
  // A key that ends right after its sequence field has no slot yet: with that field at 30 and 16
  // bytes wide, a length of 46 is rebuilt and a longer key is returned as it is. So is one that
  // does not parse or cannot be rebuilt.
  if (!ParseFeedRowKey(key, &fields) ||
      key.size() != fields.seqPosition + StreamVocabulary().seqwidth() ||
      !MakeFeedRowKeyWithFiller(nullptr, fields.topic, fields.feed, fields.uniq, true, &slotted)) {
    return key;
  }
  std::string made(slotted.view());
  FreeStreamRowKey(nullptr, &slotted);
  return made;
}

}  // namespace

// A run past the end of the answers gets -1 here and kInvalid from RunError, so it reads as failed
// and not as stored.
int64_t PutRunResults::FirstOffset(int run) const {
  return run < response_->seqnums_size() ? static_cast<int64_t>(response_->seqnums(run)) : -1;
}

int32_t PutRunResults::RunError(int run) const {
  return run < response_->rowstatus_size() ? response_->rowstatus(run) : kInvalid;
}

TolvanFlushBuffer::TolvanFlushBuffer(TolvanProducer *producer)
    : producer_(producer), arena_(TagTolvan) {}

// Does only what is left to do: a stream already closed and batches already freed by Release are
// passed over. The producer is used in both steps, so it has to outlive this object.
TolvanFlushBuffer::~TolvanFlushBuffer() {
  TESK_TRACE(StreamsProducer, Debug, "~TolvanFlushBuffer() start");
  Finish();
  FreeBatches();
  TESK_TRACE(StreamsProducer, Debug, "~TolvanFlushBuffer() end");
}

void TolvanFlushBuffer::Finish() {
  if (stream_ == nullptr) return;
  // Passes on the first error of the flush, which Flush leaves in `openErr_`.
  producer_->CloseStream(stream_, openErr_);
  stream_ = nullptr;
}

// A flush that cannot open its stream answers minus the error (-2 when
// the topic entry gave no stream); a later step answers its error.
int TolvanFlushBuffer::Init() {
  if (!hasStreamFid) openErr_ = kNoEntry;
  if (openErr_ != 0) return -openErr_;
  int err = producer_->OpenStreamAndCache(sendBuffer->streamPath(), true, &stream_);
  if (err != 0) {
    openErr_ = err;
    TESK_TRACE(StreamsProducer, Error, "OpenStream in TolvanFlushBuffer constructor failed: %d",
               err);
    return -openErr_;
  }
  client_ = stream_->client();
  err = producer_->SetCallerIdentity(client_);
  // Fetched once here; PreparePut copies them into the request, and each resend carries them
  // along.
  if (err == 0) err = client_->AddCredentials(&creds_, nullptr, nullptr, nullptr);
  if (err != 0) {
    TESK_TRACE(StreamsProducer, Error, "Failed to get credentials for TolvanFlushBuffer: %d", err);
    return openErr_ = err;
  }
  TableHandle *table = TableOf(stream_->inode);
  err = TabletCache::GetTablet(table, client_, sendBuffer->rowKey(), &tablet_, false);
  if (err != 0) {
    TESK_TRACE(StreamsProducer, Error, "GetTabletEntry in TolvanFlushBuffer constructor failed: %d",
               err);
    return openErr_ = err;
  }
  err = table->info().GetColumnFamilyId(client_, StreamVocabulary().messagefamily().c_str(),
                                        &familyId_);
  if (err != 0) {
    TESK_TRACE(StreamsProducer, Error, "GetFamilyId in TolvanFlushBuffer constructor failed %d",
               err);
    return openErr_ = err;
  }
  TESK_TRACE(StreamsProducer, Debug, "Init: TolvanFlushBuffer ready");
  return 0;
}

// Appends without a bounds test, so the caller must have counted `length` in the estimate that
// sized the buffer.
void TolvanFlushBuffer::AddBytes(const void *bytes, size_t length) {
  TESK_TRACE(StreamsProducer, Debug,
             "AddBytes: currentSpaceUsed %lu, len %lu, encoderMaxBufferSz_ %lu",
             static_cast<unsigned long>(encodeCur_), static_cast<unsigned long>(length),
             static_cast<unsigned long>(encoderMaxBufferSz_));
  std::memcpy(encodeBuf_ + encodeCur_, bytes, length);
  encodeCur_ += length;
}

// Works in two rounds over the batches. The first finds each row's encoded size, the second writes
// all rows one after another into a single buffer of the summed size. An error in the first round
// ends the put before any row is added to the request.
int TolvanFlushBuffer::PreparePut() {
  TableHandle *table = TableOf(stream_->inode);
  request_.Clear();
  if (producer_->GetClientFlag()) request_.set_flag8(true);
  request_.set_num10(producer_->config().clientIdHash());
  ToFidMsg(tablet_.fid, request_.mutable_tablet());
  request_.set_schemaversion(table->schemaVersion());
  *request_.mutable_creds() = creds_;
  TESK_TRACE(StreamsProducer, Debug, "PreparePut: creating %d rows", numBatches);
  const bool countSlot = MessageCountSlot(client_);
  const std::string slotted = countSlot ? WithCountSlot(sendBuffer->rowKey()) : std::string();
  const std::string &rowKey = countSlot ? slotted : sendBuffer->rowKey();
  const uint32_t compression = FamilyCompression(table, familyId_);
  MessageRowProducer header{&producer_->config().clientId(), producer_->idempotent()};
  std::vector<DocBytes> documents;
  std::vector<MessageRowWriter> writers;  // of the uncompressed rows, written in place below
  size_t estimate = 0;
  bool untimed = false;
  ProducerRecordBatch *batch = firstBatch;
  for (int32_t i = 0; i < numBatches && batch != nullptr; ++i, batch = batch->next) {
    TESK_TRACE(StreamsProducer, Debug,
               "PreparePut: Json encoding %d-th row out of %d with %d numRecords", i, numBatches,
               batch->numRecords());
    // A topic that is not of create time gets log-append time rows.
    if (timestampType != fs::CreateTime) batch->setTimestampType(fs::LogAppendTime);
    TESK_TRACE(StreamsProducer, Debug,
               "PreparePut: current batch %d out of numBatches %d, size %lu, numRecords %d", i,
               numBatches, static_cast<unsigned long>(batch->claim().bytes), batch->numRecords());
    DocBytes document;
    int err = 0;
    if (compression == kNoDocCompression) {
      // The writer knows the size without having written anything, so an uncompressed row is
      // written once, straight into the final buffer. `document.data` is not used for such a row.
      writers.emplace_back(&arena_, batch, header);
      err = writers.back().error();
      document.length = writers.back().size();
    } else {
      err = EncodeMessageRow(&arena_, batch, header, compression, &document);
    }
    if (err != 0) {
      TESK_TRACE(StreamsProducer, Error,
                 "Error %d during encoding row %d out of %d, cfRowCosl %p, numCfRowCols %d", err,
                 i, numBatches, static_cast<const void *>(document.data), 0);
      return err;
    }
    TESK_TRACE(StreamsProducer, Debug,
               "PreparePut: current batch %d out of numBatches %d, size %lu, jsonEncodedSize %lu, "
               "numRecords %d",
               i, numBatches, static_cast<unsigned long>(batch->claim().bytes),
               static_cast<unsigned long>(document.length), batch->numRecords());
    documents.push_back(document);
    // One byte more than the row takes: a key of 40 and a document of 500 add 541, of which 540
    // are filled.
    estimate += 1 + document.length + rowKey.size();
    untimed = untimed || !batch->HasTimestamps();
  }
  // Read once, so all untimed batches of this flush get the same time; it stays 0 where no batch
  // needs it.
  const int64_t now = untimed && timestampType == fs::CreateTime ? ProducerNowMs() : 0;
  encodeBuf_ = static_cast<uint8_t *>(arena_.AllocateUnaligned(estimate));
  if (encodeBuf_ == nullptr) return kNoMemory;
  encoderMaxBufferSz_ = estimate;
  encodeCur_ = 0;
  rowSlices_.clear();
  batch = firstBatch;
  // There is one document for each batch, in chain order, so the chain is walked in step with the
  // index.
  for (size_t i = 0; i < documents.size(); ++i, batch = batch->next) {
    fs::CompressedRow *row = request_.add_rows();
    if (countSlot) {
      CheckFeedRowKeyColon(rowKey);
      TESK_TRACE(StreamsProducer, Debug, "PreparePut:Batch %d new rowKey_ %s",
                 static_cast<int>(i), rowKey);
    }
    const size_t start = encodeCur_;
    AddBytes(rowKey.data(), rowKey.size());
    row->set_keylen(static_cast<uint32_t>(rowKey.size()));
    fs::FamilyValueIndex *index = row->add_familyindexes();
    index->set_familyid(familyId_);
    // Written before an untimed batch takes the flush's time below, as
    // its size was reckoned.
    if (compression == kNoDocCompression) {
      writers[i].Write(encodeBuf_ + encodeCur_);
      encodeCur_ += documents[i].length;
    } else {
      AddBytes(documents[i].data, documents[i].length);
    }
    index->set_valuelen(documents[i].length);
    if (timestampType == fs::CreateTime) {
      if (!batch->HasTimestamps()) batch->SetMaxTimestamp(now);
      // The largest timestamp of the batch stands for the whole row; OffsetsForTimes counts on
      // this when it asks for rows from a time on.
      row->set_timestamp(static_cast<uint64_t>(batch->maxTimestamp()));
    } else {
      batch->setTimestampType(fs::LogAppendTime);
    }
    // Length and checksum cover key and value together, which lie side by side from `start`: 40
    // and 500 bytes give 540.
    row->set_rowlen(static_cast<uint32_t>(encodeCur_ - start));
    row->set_rowchecksum(ComputeRowChecksum(encodeBuf_ + start, encodeCur_ - start));
    // Points into the arena buffer and copies nothing. One slice for each row lets a resend start
    // at any row.
    rowSlices_.push_back(iovec{encodeBuf_ + start, encodeCur_ - start});
  }
  TESK_TRACE(StreamsProducer, Debug, "PreparePut: Done");
  return 0;
}

// Repeats the put until no row asks to be sent again or an error ends it. `request_` and
// `rowSlices_` keep the full set of rows, while the copies made here shrink to those still to be
// sent.
int TolvanFlushBuffer::SendPut() {
  TableHandle *table = TableOf(stream_->inode);
  const int rows = static_cast<int>(rowSlices_.size());
  // The answer of every row, filled as rows are done; rows from `from` on
  // are sent (again) by the next put.
  std::vector<int32_t> statuses(static_cast<size_t>(rows), 0);
  std::vector<int64_t> offsets(static_cast<size_t>(rows), -1);
  int from = 0;
  int64_t backoffUs = kBusyBackoffStepUs;
  fs::PutRequest request = request_;
  std::vector<iovec> slices = rowSlices_;
  int err = 0;
  while (from < rows) {
    TESK_TRACE(StreamsProducer, Debug, "FlushWrite: sending put request");
    fs::PutResponse reply;
    err = DBPutRPC(client_, table, tablet_.fid, &request, &reply, slices);
    if (err == kKeyExpired) {
      if (window != nullptr) window->expired.store(true);
      break;
    }
    if (err == kStale) {
      TESK_TRACE(StreamsProducer, Debug, "FlushWrite: put response ESTALE");
      const PlainFid old = tablet_.fid;
      TabletCache::RemoveTablet(table, tablet_);
      int lookup = TabletCache::GetTablet(table, client_, sendBuffer->rowKey(), &tablet_, false);
      if (lookup != 0) {
        err = lookup;
        break;
      }
      // The cached tablet was dropped and looked up afresh. If the same one comes back, another
      // try would meet the same answer, so the stale error stands; a different one gets the same
      // rows at once, without a wait.
      if (tablet_.fid == old) {
        TESK_TRACE(StreamsProducer, Error,
                   "FlushWrite: DBPutRPC failed with error %d: calling callbacks", err);
        break;
      }
      TESK_TRACE(StreamsProducer, Debug,
                 "FlushWrite: Table %s, old tablet %llu.%llu.%llu, Retrying op again with updated "
                 "tablet%llu.%llu.%llu",
                 sendBuffer->streamPath(), static_cast<unsigned long long>(old.cid),
                 static_cast<unsigned long long>(old.cinum),
                 static_cast<unsigned long long>(old.uniq),
                 static_cast<unsigned long long>(tablet_.fid.cid),
                 static_cast<unsigned long long>(tablet_.fid.cinum),
                 static_cast<unsigned long long>(tablet_.fid.uniq));
      ToFidMsg(tablet_.fid, request.mutable_tablet());
      continue;
    }
    if (err != 0) {
      if (err == kOwnerDead) {
        TESK_TRACE(StreamsProducer, Error,
                   "FlushWrite: Cannot perform put operation since the bulkload attribute is set "
                   "on the stream %s, tablet %llu.%llu.%llu",
                   sendBuffer->streamPath(), static_cast<unsigned long long>(tablet_.fid.cid),
                   static_cast<unsigned long long>(tablet_.fid.cinum),
                   static_cast<unsigned long long>(tablet_.fid.uniq));
      }
      TESK_TRACE(StreamsProducer, Error,
                 "FlushWrite: DBPutRPC failed with error %d: calling callbacks", err);
      break;
    }
    const int sent = request.rows_size();
    // The loop below reads a status and a sequence number for each row sent, so a reply with fewer
    // or more is refused as a whole.
    if (reply.rowstatus_size() != sent || reply.seqnums_size() != sent) {
      TESK_TRACE(StreamsProducer, Error,
                 "FlushWrite: Invalid response: should have rows (%d) == acks (%d) == numseqnums "
                 "(%d)",
                 sent, reply.rowstatus_size(), reply.seqnums_size());
      err = kInvalid;
      break;
    }
    TESK_TRACE(StreamsProducer, Debug, "FlushWrite: received response to putRPC");
    if (reply.flag6()) sendBuffer->RequestTopicRefresh();
    // Takes effect for later flushes, whose PreparePut asks for it; the rows of this one keep the
    // keys they were built with, even when resent.
    if (reply.flag8()) SetMessageCountSlot(client_);
    // Each row has its own answer; a row that must be sent again (busy
    // server, moved tablet) is sent again with every row after it.
    int retryAt = -1;
    for (int j = 0; j < sent; ++j) {
      int32_t status = reply.rowstatus(j);
      if (!AcceptedStatus(status)) status = kInvalid;
      if (status == kAgain || status == kOutOfRange) {
        // Stopping here keeps the rows in order: answers after this row are not recorded, as those
        // rows go out again behind it.
        retryAt = j;
        break;
      }
      if (status == kNoEntry) TESK_TRACE(StreamsProducer, Debug, "PutRPC received ENOENT");
      if (status == kKeyExpired && window != nullptr) window->expired.store(true);
      statuses[static_cast<size_t>(from + j)] = status;
      offsets[static_cast<size_t>(from + j)] =
          status == 0 ? static_cast<int64_t>(reply.seqnums(j)) : -1;
    }
    if (retryAt < 0) break;
    if (reply.rowstatus(retryAt) == kOutOfRange) {
      // A moved tablet needs a new lookup but no wait; a busy server gets the growing wait and the
      // same tablet.
      TabletCache::RemoveTablet(table, tablet_);
      err = TabletCache::GetTablet(table, client_, sendBuffer->rowKey(), &tablet_, false);
      if (err != 0) break;
    } else {
      LeasedSleepNanos(backoffUs * 1000);
      backoffUs = std::min(backoffUs + kBusyBackoffStepUs, kBusyBackoffMaxUs);
    }
    // `retryAt` counts within the last put, `from` within all rows. With 5 rows and row 2 busy,
    // rows 0 and 1 are recorded and 2 to 4 are sent; if the second of these is then busy, `from`
    // becomes 3.
    from += retryAt;
    fs::PutRequest rest = request_;
    rest.clear_rows();
    for (int j = from; j < rows; ++j) *rest.add_rows() = request_.rows(j);
    // The copy of `request_` names the tablet found at first, so the present one has to be set
    // again.
    ToFidMsg(tablet_.fid, rest.mutable_tablet());
    request = std::move(rest);
    slices.assign(rowSlices_.begin() + from, rowSlices_.end());
  }
  response_.Clear();
  response_.set_status(0);
  // After an error, rows without an answer still hold status 0 and offset -1. The response
  // therefore counts only when the returned error is 0, and Flush passes it on only then.
  for (int j = 0; j < rows; ++j) {
    response_.add_rowstatus(statuses[static_cast<size_t>(j)]);
    response_.add_seqnums(static_cast<uint64_t>(offsets[static_cast<size_t>(j)]));
  }
  return err;
}

int32_t TolvanFlushBuffer::Flush(void **slot) {
  // The slot keeps the thread's JVM environment between flushes, so a thread attaches only while
  // its slot is empty.
  if (*slot == nullptr) {
    int attachError = 0;
    *slot = AttachThreadToJVM(&attachError);
  }
  void *env = *slot;
  int err = Init();
  // An error set on the flush beforehand stops it here, with the stream open but nothing sent.
  if (err == 0) err = error;
  if (err == 0 && !(stream_->inode->primaryFid() == streamFid)) {
    sendBuffer->RequestTopicRefresh();  // the stream was replaced
    err = kStale;
  }
  if (err == 0) {
    TESK_TRACE(StreamsProducer, Debug, "FlushWrite: preparing put request");
    err = PreparePut();
    if (err != 0) {
      TESK_TRACE(StreamsProducer, Error,
                 "FlushWrite: PreparePut() failed with err %d, doing callback", err);
    }
  }
  bool answered = false;
  if (err == 0) {
    err = SendPut();
    answered = err == 0;
  }
  TESK_TRACE(StreamsProducer, Debug, "FlushWrite: making callbacks err: %d", err);
  const PutRunResults results(&response_);
  // One call on the first record answers for the whole chain. It gets the results of the rows if
  // the put was answered, otherwise null and the error.
  if (firstBatch != nullptr && firstBatch->head() != nullptr) {
    firstBatch->head()->record->OnCompletion(answered ? &results : nullptr, firstBatch,
                                             numBatches, sendBuffer->partition(), err, env);
  }
  // Keeps the first error for the closing of the stream. Flush itself returns 0 even on failure,
  // since the completion call has carried the error.
  if (openErr_ == 0) openErr_ = err;
  return 0;
}

int32_t TolvanFlushBuffer::FreeBatches() {
  int32_t n = 0;
  while (firstBatch != nullptr) {
    ProducerRecordBatch *batch = firstBatch;
    // The next link and, for an idempotent producer, the sequence number are taken before the
    // batch is deleted. Giving the claim back can wake senders blocked on a full pool.
    firstBatch = batch->next;
    if (producer_->idempotent()) completedSeqs.push_back(batch->seqNum);
    BufferPool::ReleaseBatchClaim(&batch->claim());
    delete batch;
    ++n;
  }
  lastBatch = nullptr;
  return n;
}

void TolvanFlushBuffer::Release(void *env) {
  // The batches are freed before the send buffer is told, so the pool has their bytes back by then
  // and `completedSeqs` is filled.
  const int32_t n = FreeBatches();
  numBatches -= n;
  producer_->CountFlushDone();
  if (env == nullptr) {
    int attachError = 0;
    env = AttachThreadToJVM(&attachError);
  }
  sendBuffer->FlusherDone(this, n, env);
}

}  // namespace tesk
