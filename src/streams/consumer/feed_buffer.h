// The consumer's state of one partition it reads: the open stream, the
// consumer's entry of the topic, the partition, the read and committed
// positions, and the scanner that holds the rows fetched for the partition
// until a poll takes them. Every field changes under the consumer's state
// lock; the scanner has its own lock for its buffers, and while the feed
// rides in a fetch work item only that item's thread writes the scanner.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tesk {

class FennClient;
class ListenerImpl;
class ListenerTopicEntry;
class MessageFetcher;
class Scanner;
class TableHandle;
class TolvanTopicFeed;
struct CachedStream;

enum FeedsListType : int32_t {
  FeedsListTypeNone = 0,
  FeedsListTypeActive = 1,
  FeedsListTypeInactive = 2,
  FeedsListTypeInfilling = 3,  // riding in a fetch work item
};

class FeedBuffer {
 public:
  static constexpr int64_t kNoOffset = -1;
  static constexpr int64_t kNoEofYet = -2;

  // Takes `topicFeed` and the caller's reference on `stream`; the caller
  // counted `topicEntry` already. `startOffset` may be null.
  FeedBuffer(TolvanTopicFeed *topicFeed, CachedStream *stream, ListenerTopicEntry *topicEntry,
             const int64_t *startOffset, ListenerImpl *listener);
  FeedBuffer(const FeedBuffer &) = delete;
  FeedBuffer &operator=(const FeedBuffer &) = delete;

  // References; each also counts on the topic entry. The last release
  // frees the feed; the one that leaves only the consumer's table holding a
  // paused, attached feed drops its fetched rows.
  void AddRef();
  void Release();
  // Frees the feed now (an unused new feed, or the last reference).
  void Free();
  // A scanner positioned at startOffset_.
  void BuildScanner();
  // Gives the scanner's buffered bytes back to the consumer and drops it.
  void ReleaseScanner();
  // The next offset to read: false with it when known. The state lock is
  // held and may be released meanwhile (the first stored offset is looked
  // up), so the caller holds a reference.
  bool GetNextSeqNum(int64_t *offset, std::unique_lock<std::mutex> *lock);

  TableHandle *table() const;
  int32_t nRefs() const { return nRefs_; }

  // A partition may ride in a second fetch while the reply of the first is
  // still decoded: each fetch that carries it takes a ticket, and replies
  // (or the repair of a failed fetch) go into the scanner in ticket order.
  // Under the state lock, which the wait lets go.
  uint64_t TakeFetchTicket() { return fetchTickets_++; }
  void WaitForTurn(uint64_t ticket, std::unique_lock<std::mutex> *lock);
  void EndTurn();

  CachedStream *stream_;
  FennClient *client_;
  std::unique_ptr<Scanner> scanner_;
  TolvanTopicFeed *topicFeed_;  // owned
  ListenerTopicEntry *topicEntry_;
  ListenerImpl *listener_;
  bool startOffsetValid = false;
  int64_t startOffset_ = 0;
  bool hasRoom_ = true;
  int64_t lastReadOff_ = kNoOffset;
  int64_t lastReadTime_ = 0;
  int64_t commitOff_ = kNoOffset;
  uint64_t commits_ = 0;  // commits written, under the listener's state lock
  bool hasCommitMetadata_ = false;
  std::string commitMetadata_;
  int64_t lastEOFOff = kNoEofYet;
  MessageFetcher *fetcher_ = nullptr;  // the fetcher holding the feed
  bool attached_ = false;
  bool pollingEnabled_ = true;
  bool pausedByUser_ = false;
  bool inReadyList_ = false;
  int32_t listType_ = FeedsListTypeNone;
  int32_t activationState_ = 0;
  uint64_t activatedSeq = 0;
  bool readOnly_ = false;
  int32_t error_ = 0;
  // Fetcher lists, the chain of a work item, the consumer's ready list and
  // the fetcher's unpositioned list.
  FeedBuffer *next_ = nullptr;
  FeedBuffer *prev_ = nullptr;
  FeedBuffer *readyNext_ = nullptr;
  FeedBuffer *readyPrev_ = nullptr;
  FeedBuffer *posNext_ = nullptr;
  FeedBuffer *posPrev_ = nullptr;
  bool onUnpositioned_ = false;
  // The ticket of the fetch whose feeds are being repaired (a feed in
  // repair rides in no other fetch).
  uint64_t repairTicket_ = 0;

 private:
  ~FeedBuffer();
  int32_t nRefs_ = 0;
  uint64_t fetchTickets_ = 0;
  uint64_t ingestTurn_ = 0;
  std::condition_variable turnCond_;
};

}  // namespace tesk
