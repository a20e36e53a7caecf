/*
 * Runs a producer from creation to shutdown and serves its send buffers as their owner.
 * GetProducer builds it and Init sets its memory limit, client id and threads; the buffers then
 * call back for producer ids and for flushes, which go to a FlushQueue reached through a single
 * instance. topicLock_ guards the topic table and is held just long enough to collect entries or
 * buffers, with the slow work done outside it. Close flushes, expires idempotent ids, joins the
 * threads, closes the topics and deletes the object, in that order.
 */
#include "streams/producer/tolvan_producer.h"

#include "fs/cache/id_name_tables.h"
#include "fs/client/fenn_client.h"
#include "fs/data/flush_queue.h"
#include "fs/inode/inode.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/producer/flush_buffer.h"
#include "streams/producer/producer_topic_entry.h"
#include "streams/tolvan_topic_feed.h"
#include "table/stream/stream_server_calls.h"
#include "table/stream/table_stream_view.h"
#include "table/table_open.h"

namespace tesk {

namespace {

constexpr int kProducerFlushThreads = 64;

unsigned long AsNumber(const void *p) { return reinterpret_cast<unsigned long>(p); }

}  // namespace

int64_t ProducerNowMs() { return LeasedRealtimeNanos() / 1'000'000; }

TolvanProducer::TolvanProducer(const TolvanConfig *config, int *err,
                               std::unique_ptr<StreamJavaSide> java,
                               const fs::CredentialsMsg *credentials, bool clientFlag)
    : TolvanClient(config, err, stream_magic::kProducer, credentials, std::move(java)),
      clientFlag_(clientFlag) {}

TolvanProducer::~TolvanProducer() = default;

// Returns null on failure. Close has then already deleted the producer, so it must not be deleted
// again here. Init returns no result: a client id it could not find, for one, is logged and does
// not fail the call by itself.
TolvanProducer *TolvanProducer::GetProducer(const TolvanConfig *config,
                                            std::unique_ptr<StreamJavaSide> java, void *env,
                                            const fs::CredentialsMsg *credentials,
                                            bool clientFlag) {
  int err = 0;
  auto *producer = new TolvanProducer(config, &err, std::move(java), credentials, clientFlag);
  producer->Init(config);
  if (GetDefaultFennClient() != nullptr && err == 0) return producer;
  if (err != 0) TESK_TRACE(StreamsProducer, Error, "TolvanProducer ctor returned %d", err);
  if (GetDefaultFennClient() == nullptr) {
    TESK_TRACE(StreamsProducer, Error, "producer->GetDefaultFennClient(env) returned NULL");
  }
  producer->Close(env);
  return nullptr;
}

void TolvanProducer::Init(const TolvanConfig *config) {
  const int64_t memory = this->config().bufferMemory();
  // The pool counts in 64 bits: a budget of 4 GiB or more stays that size.
  bufferPool_.SetMaxPoolSz(memory > 0 ? static_cast<uint64_t>(memory) : 0);
  bufferPool_.SetProducer(this);
  // An empty client id is replaced by the caller's user name. If the credentials cannot be had,
  // the id stays empty and Init goes on.
  if (this->config().clientId().empty()) {
    FennClient *client = GetDefaultFennClient();
    fs::CredentialsMsg creds;
    if (client == nullptr) {
      TESK_TRACE(StreamsProducer, Error, "TolvanProducer: invalid fenn client.");
    } else if (SetCallerIdentity(client) != 0 ||
               client->AddCredentials(&creds, nullptr, nullptr, nullptr) != 0) {
      TESK_TRACE(StreamsProducer, Error, "TolvanProducer: get creds failed.");
    } else {
      mutableConfig().setClientId(GetUserName(creds.uid()));
      TESK_TRACE(StreamsProducer, Debug, "TolvanProducerInit: usrCreds username(%s) uid(%u)",
                 this->config().clientId(), creds.uid());
    }
  }
  TESK_TRACE(StreamsProducer, Debug, "TolvanProducer (client id %s) starting",
             this->config().clientId());
  FlushQueue::Instance().StartFlusherThreadsOnce(kProducerFlushThreads);
  StartThreads();
  // Send buffers copy this value when they are made, so it has to be set before the first record
  // is sent.
  idempotent_ = config != nullptr && config->enableIdempotence();
  TESK_TRACE(StreamsProducer, Info, "TolvanProducer (client id %s) %lu created",
             this->config().clientId(), AsNumber(this));
}

void TolvanProducer::StartThreads() {
  // The first test avoids the lock once the thread runs; the second, under the lock, keeps two
  // callers from starting two threads. The flag is set after the thread exists, so Close does not
  // join one that failed to start.
  if (!flusherStarted_.load()) {
    std::lock_guard<std::mutex> lock(flusherLock_);
    if (!flusherStarted_.load()) {
      try {
        flusherThread_ = std::thread([this] { TimeBasedFlusher(); });
        flusherStarted_.store(true);
      } catch (const std::system_error &) {
        // Send tries again.
      }
    }
  }
  if (!refresherStarted_.load()) {
    std::lock_guard<std::mutex> lock(refresherLock_);
    if (!refresherStarted_.load()) {
      try {
        refresherThread_ = std::thread([this] { TopicMetadataRefresher(); });
        refresherStarted_.store(true);
      } catch (const std::system_error &) {
      }
    }
  }
}

// Flushes the buffers one after another and waits for each. The 0 returned does not mean the
// records were written: their errors go to their completions.
int TolvanProducer::Flush(void *env, bool force) {
  if (closeFlushDone_.load() && !force) {
    TESK_TRACE(StreamsProducer, Error, "Flush:  shutting down producer, cannot flush anymore.");
    return kInvalid;
  }
  TESK_TRACE(StreamsProducer, Debug, "Flush: starting to collect send buffers");
  std::vector<TolvanSendBuffer *> buffers;
  {
    // The lock covers just the collecting, since a buffer's Flush waits for its writes. Each
    // collected buffer is paid for with an Unref below, which may be the one that frees it.
    std::lock_guard<std::mutex> lock(topicLock_);
    for (auto &[name, entry] : topicTable_) entry->CollectSendBuffers(&buffers);
  }
  TESK_TRACE(StreamsProducer, Debug,
             "Flush: got all the topics to flush, number of send buffers %lu",
             static_cast<unsigned long>(buffers.size()));
  size_t left = buffers.size();
  for (TolvanSendBuffer *buffer : buffers) {
    buffer->Flush(env);
    buffer->Unref(env);
    TESK_TRACE(StreamsProducer, Debug, "Flush: flush, number of send buffers %lu",
               static_cast<unsigned long>(--left));
  }
  TESK_TRACE(StreamsProducer, Debug, "Flush: flushed send buffers");
  return 0;
}

// Leaves *count untouched during shutdown, so callers set it beforehand. Otherwise the walk stops
// at the first topic that makes it positive: the result tells none from some and is not a total
// over the topics.
void TolvanProducer::GetSendBuffersSize(int32_t *count) {
  if (shuttingDown_.load()) {
    TESK_TRACE(StreamsProducer, Debug, "GetSendBufferCount: shutting down producer.");
    return;
  }
  TESK_TRACE(StreamsProducer, Debug, "GetSendBuffersSize: collect send buffer count");
  *count = 0;
  {
    std::lock_guard<std::mutex> lock(topicLock_);
    for (auto &[name, entry] : topicTable_) {
      entry->CountSendBuffersWithData(count);
      if (*count > 0) break;
    }
  }
  TESK_TRACE(StreamsProducer, Debug, "GetSendBuffersSize: send buffer count: %d", *count);
}

// Asks the server for a producer id; the entry supplies just the stream name, so neither topic nor
// partition goes into the request. The outputs are written on success alone, and a stream that was
// opened is closed with the final error whether or not a later step failed.
int TolvanProducer::InitProducerID(ProducerTopicEntry *entry, int32_t *producerId,
                                   int32_t *windowSize) {
  if (entry == nullptr) return kNoEntry;  // the topic was dropped meanwhile
  CachedStream *stream = nullptr;
  int err = OpenStreamAndCache(std::string(entry->streamName()), true, &stream);
  if (err != 0) return err;
  err = SetCallerIdentity(stream->client());
  if (err == 0) {
    TableStreamView view(stream->client(), TableOf(stream->inode));
    TabletEntry meta;
    err = view.GetTablet(KeyBytes{nullptr, 0}, &meta);
    if (err != 0) {
      TESK_TRACE(StreamsProducer, Error, "GetTabletEntry in InitProducerID failed with error %d",
                 err);
    }
    fs::InitPIDRequest request;
    fs::InitPIDResponse response;
    if (err == 0) {
      ToFidMsg(meta.fid, request.mutable_tabletfid());
      err = StreamServerCalls(stream->client()).InitProducerID(&view, &request, &response);
    }
    if (err == 0) err = response.status();
    if (err == 0) {
      *producerId = static_cast<int32_t>(static_cast<uint32_t>(response.producerid()));
      *windowSize = static_cast<int32_t>(response.seqwindow());
    }
  }
  CloseStream(stream, err);
  return err;
}

// Sends one expiry marker for each feed. The markers are sent here but not waited for, which is
// why Close follows with a forced Flush. The references keep the entries alive once topicLock_ is
// released.
void TolvanProducer::ExpireIdempotentProducerIds() {
  std::unique_lock<std::mutex> lock(topicLock_);
  std::vector<ProducerTopicEntry *> entries;
  for (auto &[name, entry] : topicTable_) {
    entry->Ref();
    entries.push_back(entry);
  }
  lock.unlock();
  for (ProducerTopicEntry *entry : entries) {
    std::vector<int32_t> feeds;
    {
      std::lock_guard<std::mutex> entryLock(entry->mutex);
      feeds = entry->feedIds;
    }
    for (int32_t feed : feeds) {
      auto *partition = new TolvanTopicFeed(entry->streamName(), entry->topicName(), feed);
      ProducerRecordC *marker = ProducerRecordC::ExpiryMarker(partition);
      // After Send accepts the marker, this callback frees it and its partition; if Send fails,
      // both are freed below. The partition is read from the marker before the marker is deleted.
      auto deleteMarker = [](int32_t, ProducerRecordCommon *record, int32_t, int64_t, void *) {
        auto *c = static_cast<ProducerRecordC *>(record);
        delete c->GetTopicPartition();
        delete c;
      };
      if (Send(marker, deleteMarker, nullptr, nullptr, true) != 0) {
        delete partition;
        delete marker;
      }
    }
    entry->Unref();
  }
}

// A call that finds shutdown begun returns 0 without waiting for it to end. The flush after the
// expiry markers needs force because closeFlushDone_ is set by then.
int TolvanProducer::Close(void *env) {
  {
    std::lock_guard<std::mutex> lock(closeLock_);
    if (shuttingDown_.load()) return 0;
    ClearMagic();
    shuttingDown_.store(true);
  }
  Flush(env, false);
  closeFlushDone_.store(true);
  if (idempotent_) {
    TESK_TRACE(StreamsProducer, Debug, "Close() %lu: expiring all idempotent producer ids",
               AsNumber(this));
    ExpireIdempotentProducerIds();
    Flush(env, true);
  }
  if (flusherStarted_.load()) {
    TESK_TRACE(StreamsProducer, Debug, "Close() %lu: waiting for time-based flusher",
               AsNumber(this));
    {
      std::lock_guard<std::mutex> lock(flusherLock_);
      flusherCond_.notify_all();
    }
    flusherWake_.Raise();
    // The thread works on this object and must end before it is deleted; destroying a std::thread
    // that is still joinable would also terminate the program.
    flusherThread_.join();
  }
  if (refresherStarted_.load()) {
    TESK_TRACE(StreamsProducer, Debug, "Close() %lu: waiting for topic-metadata refresher",
               AsNumber(this));
    refresherWake_.Raise();
    refresherThread_.join();
  }
  TESK_TRACE(StreamsProducer, Debug, "Close() %lu: releasing send buffers", AsNumber(this));
  ProducerTopicTable topics;
  {
    std::lock_guard<std::mutex> lock(topicLock_);
    topics.swap(topicTable_);
  }
  // Closing an entry flushes its send buffers: outside the topic lock.
  for (auto &[name, entry] : topics) {
    entry->Close(env);
    entry->Unref();
  }
  TESK_TRACE(StreamsProducer, Debug, "Close() %lu: finished", AsNumber(this));
  // Comes after the entries are closed, as their last flushes may still need streams.
  ReleaseStreams();
  TESK_TRACE(StreamsProducer, Debug, "CloseClient() finished");
  // The caller's pointer is dead once Close returns.
  delete this;
  return 0;
}

FlushRun *TolvanProducer::NewFlush(TolvanSendBuffer *) {
  counters_.flushesQueued.fetch_add(1);
  return new TolvanFlushBuffer(this);
}

// The cast holds because NewFlush makes its runs as TolvanFlushBuffer.
bool TolvanProducer::QueueFlush(FlushRun *run) {
  return FlushQueue::Instance().Enqueue(static_cast<TolvanFlushBuffer *>(run));
}

void TolvanProducer::WaitWhileBacklogged() { FlushQueue::Instance().WaitWhileBacklogged(); }

size_t TolvanProducer::TopicCount() {
  std::lock_guard<std::mutex> lock(topicLock_);
  return topicTable_.size();
}

}  // namespace tesk
