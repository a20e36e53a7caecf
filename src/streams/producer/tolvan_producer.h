// The stream producer: its memory budget (a buffer pool), the topics it
// writes to with one send buffer per partition, the accounting that forces
// buffered bytes out when the budget fills, a time-based flusher and a
// topic-metadata refresher thread, producer ids of idempotent producing,
// and the close that flushes, stops the threads and expires those ids.
// tolvan_producer.cpp: creation, flush, close and producer ids;
// producer_send.cpp: the send path and partitioning; producer_topics.cpp:
// topic entries and topic creation; producer_flushing.cpp: flushing by
// memory and time; producer_refresh.cpp: metadata refresh and pruning.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/stop_signal.h"
#include "streams/producer/buffer_pool.h"
#include "streams/producer/producer_record.h"
#include "streams/producer/producer_topic_table.h"
#include "streams/producer/send_buffer.h"
#include "streams/tolvan_client.h"

namespace tesk {

class ProducerTopicEntry;

// Counts of the producer's background work, for diagnostics and tests.
struct ProducerCounters {
  std::atomic<int64_t> timePasses{0};     // passes of the time-based flusher
  std::atomic<int64_t> flushesQueued{0};
  std::atomic<int64_t> flushesDone{0};
  std::atomic<int64_t> refreshPasses{0};  // passes of the metadata refresher
  std::atomic<int64_t> metaReads{0};      // meta-row reads of those passes
  std::atomic<int64_t> prunePasses{0};
};

class TolvanProducer : public TolvanClient, public SendBufferOwner, public PoolUsageListener {
 public:
  static constexpr int kSizeClasses = 20;

  // `config` may be null (defaults); `java` is the Java side of a producer
  // opened from Java, `env` its JNI environment. Null when the producer
  // could not be made (logged).
  static TolvanProducer *GetProducer(const TolvanConfig *config,
                                     std::unique_ptr<StreamJavaSide> java, void *env,
                                     const fs::CredentialsMsg *credentials, bool clientFlag);

  bool GetClientFlag() const override { return clientFlag_; }

  // Admits one record (producer_send.cpp): 0 or an error; on an error the
  // caller completes the record. `callback` is the C front end's, null for
  // Java records (which then need `env`).
  int Send(ProducerRecordCommon *record, ProducerRecordCallback callback, void *context,
           void *env, bool block);
  // Queues everything buffered and waits for it: 0, or 22 once Close has
  // done its first flush and `force` is false.
  int Flush(void *env, bool force);
  // Flushes, stops the threads, expires producer ids and destroys the
  // producer: 0. A second call while the first runs answers 0 at once.
  int Close(void *env);
  // 0 when nothing is buffered, else the partitions with buffered bytes of
  // the first such topic; unchanged while closing.
  void GetSendBuffersSize(int32_t *count);

  // What a creation gives a new topic; the producer's own sends give none
  // of it.
  struct TopicCreation {
    std::vector<fs::ColumnFamily> families;
    int32_t numPartitions = 0;
    const fs::TableUpstreamDesc *upstream = nullptr;
    bool useExistingTopic = false;
    const fs::CDCInfo *cdc = nullptr;
  };
  // Topic entries (producer_topics.cpp). `fullName` is stream path, ":"
  // and topic; with `create` a missing topic is created when the stream
  // allows it, with `creation` (null: none). `*entry` has one reference
  // for the caller.
  int FetchTopicMetadatAndPossiblyCreateTopic(const std::string &fullName, bool create,
                                              ProducerTopicEntry **entry, int32_t *topicUniq,
                                              void *env, const TopicCreation *creation = nullptr);
  int GetTopicInfo(const std::string &fullName, int32_t *numPartitions, int32_t *topicUniq,
                   fs::TolvanTopicMetaEntryTag *tag, bool create, bool forceRefresh, void *env);
  int GetNumPartitions(const std::string &fullName, int32_t *numPartitions, void *env);
  // Send buffers for partition indexes from `first` on (the entry's mutex
  // held, or the entry not shared yet).
  void CreateSendBuffers(ProducerTopicEntry *entry, int32_t first, FennClient *client);

  // Flushing by memory and time (producer_flushing.cpp).
  bool AddPending(TolvanSendBuffer *sb, int64_t delta) override;
  void CheckAndForceFlush(void *env) override;
  void TimeBasedFlush(void *env);
  void KickTimeBasedFlusher() override;
  void MemInUse() override;
  void MemFree() override;

  // Metadata refresh (producer_refresh.cpp).
  void RequestTopicRefresh(const std::string &topicName) override;
  void RefreshTopicMetadata(bool refreshAll);
  void PruneIdleTopics();

  // Producer ids: 0 with the id and window of the stream of `entry`, or
  // the error.
  int InitProducerID(ProducerTopicEntry *entry, int32_t *producerId,
                     int32_t *windowSize) override;

  // SendBufferOwner.
  bool idempotent() const override { return idempotent_; }
  const std::string &clientId() const override { return config().clientId(); }
  FlushRun *NewFlush(TolvanSendBuffer *sb) override;
  bool QueueFlush(FlushRun *run) override;
  void WaitWhileBacklogged() override;

  void CountFlushDone() { counters_.flushesDone.fetch_add(1); }
  BufferPool &bufferPool() { return bufferPool_; }
  const ProducerCounters &counters() const { return counters_; }
  int64_t pendingBytes();
  size_t TopicCount();

 private:
  TolvanProducer(const TolvanConfig *config, int *err, std::unique_ptr<StreamJavaSide> java,
                 const fs::CredentialsMsg *credentials, bool clientFlag);
  ~TolvanProducer() override;
  void Init(const TolvanConfig *config);
  void StartThreads();
  void ExpireIdempotentProducerIds();
  void TimeBasedFlusher();
  void TopicMetadataRefresher();

  // producer_send.cpp
  int GetTopicEntryAndSendBuffer(ProducerRecordCommon *record, void *env,
                                 TolvanSendBuffer **sendBuffer);
  int GetPartitionAndSendBuffer(ProducerRecordCommon *record, ProducerTopicEntry *entry,
                                TolvanSendBuffer **sendBuffer);

  // producer_flushing.cpp, with sizeClassLock_ held.
  void AdjustPending(TolvanSendBuffer *sb, int64_t delta);
  void RemoveFromSizeClass(TolvanSendBuffer *sb);
  void PushToSizeClass(TolvanSendBuffer *sb, int32_t sizeClass);

  // producer_refresh.cpp: removes `entry` from the topic table (topicLock_
  // held) and closes it.
  void RemoveTopicLocked(const std::string &name, ProducerTopicEntry *entry);
  void ReportTopics(const std::vector<std::pair<std::string, int32_t>> &topics);

  const bool clientFlag_;
  bool idempotent_ = false;
  BufferPool bufferPool_;
  ProducerCounters counters_;

  std::mutex topicLock_;
  ProducerTopicTable topicTable_;

  std::mutex sizeClassLock_;
  int64_t pendingBytes_ = 0;
  TolvanSendBuffer *sizeClasses_[kSizeClasses] = {};

  std::atomic<bool> shuttingDown_{false};
  std::atomic<bool> closeFlushDone_{false};
  std::mutex closeLock_;

  std::mutex flusherLock_;
  std::condition_variable flusherCond_;
  StopSignal flusherWake_;  // the timed waits of the flusher on the library clock
  bool memInUse_ = false;
  bool flusherKick_ = false;
  std::thread flusherThread_;
  std::atomic<bool> flusherStarted_{false};

  std::mutex refresherLock_;
  StopSignal refresherWake_;
  std::vector<std::string> refreshRequests_;
  std::thread refresherThread_;
  std::atomic<bool> refresherStarted_{false};
};

// Milliseconds of the library's clock (the producer's threads and time
// stamps).
int64_t ProducerNowMs();

}  // namespace tesk
