// One topic a producer writes to: its names and stream, its partitions'
// feed ids with one send buffer each, the round-robin counter of keyless
// records and the topic meta state last applied. Counted by reference: the
// producer's topic table holds one, each caller working on it another.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fs/cache/plain_fid.h"
#include "tolvanserver.pb.h"

namespace tesk {

class TolvanSendBuffer;
class TolvanTopicFeed;

class ProducerTopicEntry {
 public:
  // `fullName` is stream path, ":" and topic; an invalid name leaves both
  // parts empty.
  ProducerTopicEntry(std::string fullName, const PlainFid &streamFid);
  ProducerTopicEntry(const ProducerTopicEntry &) = delete;
  ProducerTopicEntry &operator=(const ProducerTopicEntry &) = delete;

  void Ref();
  void Unref();

  // With `mutex` held, or before the entry is shared. `*firstNew` gets the
  // first partition index without a send buffer.
  void Update(int32_t topicUniq, bool isDeleted, int64_t updateSeq,
              const std::vector<int32_t> &feedIds, const fs::TolvanTopicMetaEntryTag *tag,
              int32_t timestampType, int32_t *firstNew, void *env);
  void UpdateFromMetaEntry(const fs::TolvanTopicMetaEntry &meta, int32_t *firstNew, void *env);
  // With `mutex` held: closes every send buffer and sets it aside; they
  // are flushed and released by ReleaseDropped, which the caller runs once
  // the mutex is released (a record's callback may send to this topic).
  void DropSendBuffers();
  void ReleaseDropped(void *env);
  // Closed, its send buffers flushed and released.
  void Close(void *env);
  // Every partition's send buffer with one more reference.
  void CollectSendBuffers(std::vector<TolvanSendBuffer *> *list);
  // Adds the partitions whose send buffer holds bytes.
  void CountSendBuffersWithData(int32_t *count);
  // The send buffer of partition index `index` with one more reference, or
  // null (`mutex` held).
  TolvanSendBuffer *GetSendBufferAt(int32_t index);
  // The send buffer of partition `index` (taken modulo the partition count
  // unless `explicitIndex`): 0 with one reference, or 22. A `handle` that
  // caches send buffers is told the partition's index and feed id.
  int GetSendBufferForPartition(int32_t index, bool explicitIndex, TolvanTopicFeed *handle,
                                TolvanSendBuffer **out);
  // Keyless records: 64 in a row to one partition, then the next.
  int GetRoundRobinSendBuffer(TolvanSendBuffer **out);

  const std::string &fullName() const { return fullName_; }
  std::string_view streamName() const { return streamName_; }
  std::string_view topicName() const { return topicName_; }
  size_t colon() const { return streamName_.size(); }
  const PlainFid &streamFid() const { return streamFid_; }

  std::mutex mutex;
  // Guarded by `mutex`.
  int64_t updateSeq = -1;
  bool isDeleted = false;
  int32_t topicUniq = 0;
  int32_t numPartitions = 0;
  std::vector<int32_t> feedIds;
  std::vector<TolvanSendBuffer *> sendBuffers;
  bool closed = false;
  fs::TolvanTopicMetaEntryTag tag;

  std::atomic<int64_t> roundRobinCounter;
  std::atomic<int32_t> timestampType{2};
  std::atomic<bool> used{false};
  int32_t idlePasses = 0;  // the producer's topic lock

 private:
  ~ProducerTopicEntry() = default;

  std::vector<TolvanSendBuffer *> dropped_;  // guarded by `mutex`
  const std::string fullName_;
  const PlainFid streamFid_;
  std::string_view streamName_;
  std::string_view topicName_;
  std::atomic<int32_t> refs_{1};
};

}  // namespace tesk
