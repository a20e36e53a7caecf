/*
 * Keeps the life and read position of one partition's feed: it counts references, makes and drops
 * the scanner, orders the replies that go into it and works out the offset to read next. AddRef
 * and Release move the feed's own count and the topic entry's together, and the last Release ends
 * in Free, which deletes the object. BuildScanner starts from startOffset_, while GetNextSeqNum
 * prefers lastReadOff_ and otherwise asks the listener for the first unexpired record.
 */
#include "streams/consumer/feed_buffer.h"

#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "fs/inode/inode.h"
#include "platform/error_numbers.h"
#include "platform/log_escape.h"
#include "platform/trace.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/row_keys.h"
#include "streams/stream_load_time_values.h"
#include "streams/tolvan_topic_feed.h"
#include "table/scan/scanner.h"
#include "table/table_open.h"

namespace tesk {

namespace {

std::string KeyText(const StreamRowKey &key) {
  char shown[129];
  EscapeBytesForLog(reinterpret_cast<const uint8_t *>(key.data), key.length, shown, sizeof shown);
  return shown;
}

}  // namespace

FeedBuffer::FeedBuffer(TolvanTopicFeed *topicFeed, CachedStream *stream,
                       ListenerTopicEntry *topicEntry, const int64_t *startOffset,
                       ListenerImpl *listener)
    : stream_(stream),
      client_(stream->client()),
      topicFeed_(topicFeed),
      topicEntry_(topicEntry),
      listener_(listener) {
  if (startOffset != nullptr) {
    startOffset_ = *startOffset;
    startOffsetValid = true;
  }
  ClientLocations *locations = client_->locations();
  readOnly_ =
      locations != nullptr && locations->IsMirrorOrSnapshotCid(stream->inode->primaryFid().cid);
  listener_->CountFeedBuffer(1);
}

// Defined here because Scanner is only forward-declared in the header, and destroying the
// unique_ptr needs the complete type.
FeedBuffer::~FeedBuffer() = default;

TableHandle *FeedBuffer::table() const { return TableOf(stream_->inode); }

void FeedBuffer::AddRef() {
  ++nRefs_;
  ++topicEntry_->refCount;
}

void FeedBuffer::Release() {
  --nRefs_;
  // Free() deletes this object, so the entry is copied out first; no field may be touched after
  // that call.
  ListenerTopicEntry *entry = topicEntry_;
  if (nRefs_ == 0) {
    Free();
  } else if (nRefs_ == 1 && attached_ && !pollingEnabled_) {
    ReleaseScanner();
  }
  UnrefTopicEntry(entry);
}

void FeedBuffer::WaitForTurn(uint64_t ticket, std::unique_lock<std::mutex> *lock) {
  // Tickets and ingestTurn_ both start at 0: the holder of ticket 1 sleeps until EndTurn has been
  // called for ticket 0. A ticket that is never ended would block the later ones.
  turnCond_.wait(*lock, [this, ticket] { return ingestTurn_ == ticket; });
}

void FeedBuffer::EndTurn() {
  ++ingestTurn_;
  // All waiters are woken since one condition serves every ticket, and notify_one could wake a
  // thread whose turn has not come.
  turnCond_.notify_all();
}

void FeedBuffer::Free() {
  // The last error has to be read before ReleaseScanner drops the scanner.
  const int lastError = scanner_ != nullptr ? scanner_->lastError() : 0;
  ReleaseScanner();
  listener_->CloseStream(stream_, lastError);
  delete topicFeed_;
  listener_->CountFeedBuffer(-1);
  delete this;
}

void FeedBuffer::ReleaseScanner() {
  if (scanner_ == nullptr) return;
  listener_->ReturnBufferMemory(scanner_->BufferedMemory(), false);
  scanner_->Close();
  scanner_.reset();
}

void FeedBuffer::BuildScanner() {
  const int64_t rowSpan = StreamVocabulary().scanlookback();
  // startOffset_ may lie inside a row that begins at a lower offset, so the scan starts rowSpan
  // earlier, but not below 0. With a span of 64, offset 100 scans from 36 and offset 10 from 0.
  const int64_t from = startOffset_ < rowSpan ? 0 : startOffset_ - rowSpan;
  const uint32_t uniq = static_cast<uint32_t>(topicEntry_->topicUniq);
  StreamRowKey start, stop;
  if (!MakeFeedRowKey(nullptr, topicFeed_->topicName(), topicFeed_->feedId(), uniq, from, false,
                      &start) ||
      !MakeFeedRowKeyDefaultSeq(nullptr, topicFeed_->topicName(), topicFeed_->feedId(), uniq,
                                &stop)) {
    FreeStreamRowKey(nullptr, &start);
    error_ = kInvalid;
    return;
  }
  TESK_TRACE(StreamsClient, Info, "Constructed start key:[%s] stop key:[%s] startOffset %llu",
             KeyText(stop), KeyText(start), static_cast<unsigned long long>(startOffset_));
  listener_->SetThreadUser(client_);
  scanner_ = std::make_unique<Scanner>();
  const fs::RowConstraint noConstraint;
  scanner_->InitEx(client_, table(), reinterpret_cast<const uint8_t *>(start.data), start.length,
                   reinterpret_cast<const uint8_t *>(stop.data), stop.length, noConstraint, false,
                   false, true, 8, 65536, false);
  scanner_->SetClientIdHash(listener_->config().clientIdHash());
  FreeStreamRowKey(nullptr, &start);
  FreeStreamRowKey(nullptr, &stop);
}

bool FeedBuffer::GetNextSeqNum(int64_t *offset, std::unique_lock<std::mutex> *lock) {
  if (lastReadOff_ != kNoOffset) {
    *offset = lastReadOff_ + 1;
    TESK_TRACE(StreamsClient, Debug,
               "FeedBuffer::getNextSeqNum lastReadOff_ is valid, return offset %lu",
               static_cast<unsigned long>(*offset));
    return false;
  }
  TESK_TRACE(StreamsClient, Debug,
             "FeedBuffer::getNextSeqNum lastReadOff_ is TOLVAN_INVALID_OFFSET; startOffsetValid %d",
             static_cast<int>(startOffsetValid));
  listener_->GetFirstUnexpiredRecordOffset(this, offset, lock);
  if (!startOffsetValid) return true;
  TESK_TRACE(StreamsClient, Debug, "getNextSeqNum: topic %s:%s startOffsetValid %lld offset %lld",
             topicFeed_->topicName(), topicFeed_->streamName(),
             static_cast<long long>(startOffset_), static_cast<long long>(*offset));
  // A start offset older than the first unexpired record is raised to it: with that record at 500,
  // a start of 200 yields 500 and a start of 800 stays 800.
  if (*offset < startOffset_) *offset = startOffset_;
  return false;
}

}  // namespace tesk
