// The fetcher of the partitions whose rows one stream server holds: it
// batches many feeds into one message fetch, runs up to 16 fetches at a
// time (the primary work item on the fetcher's thread, helpers on the
// process-wide flusher threads) and learns from the server which feeds
// went idle or have new data. A fetcher without bindings takes every new
// feed first; its feeds are read by single scans and move to the fetcher
// of their server. Everything here runs under the consumer's state lock
// unless a function says otherwise.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/inline_iov_array.h"
#include "security.pb.h"
#include "streams/tolvan_topic_feed.h"
#include "tolvanserver.pb.h"

namespace tesk {

class AsyncReqBuffer;
class FeedBuffer;
class FennClient;
class ListenerImpl;
class MessageFetcher;
class RpcBinding;
struct ScanBuffer;

class FetchWorkItem {
 public:
  FetchWorkItem(MessageFetcher *fetcher, bool isHelper);
  FetchWorkItem(const FetchWorkItem &) = delete;
  FetchWorkItem &operator=(const FetchWorkItem &) = delete;

  // Returns the unused part of the reservation (the flag is passed on to
  // the consumer's accounting) and clears the item for its next use.
  void Release(bool noRedistribute);
  // Appends a feed to the chain the request carries, with the ticket of
  // its place in the order of its replies.
  void Push(FeedBuffer *feed, uint64_t ticket);

  MessageFetcher *const fetcher;
  const bool isHelper;
  FennClient *client_ = nullptr;
  fs::MessageFetchRequest request;
  fs::MessageFetchResponse response;
  FeedBuffer *feeds = nullptr;  // in request order, linked by next_
  FeedBuffer *feedsTail = nullptr;
  std::vector<uint64_t> tickets;  // of the chain's feeds, in order
  int32_t numFeeds = 0;
  uint64_t prevNSeq = 0;
  int32_t memRsvd = 0;
  int32_t memUsed_ = 0;
  std::condition_variable memoryWait;
  AsyncReqBuffer *queued = nullptr;
  InlineIovArray data{true};  // one buffer per scan response with rows
  FetchWorkItem *idleNext = nullptr;
  bool idle = false;
};

class MessageFetcher {
 public:
  static constexpr int kMaxParallelRpcs = 16;
  static constexpr int32_t kMaxFetchBytes = 262144;
  static constexpr int32_t kScanPrefetch = 65536;
  static constexpr int32_t kBudgetUnits = 64;

  // Copies the client's credentials for every request, made as the
  // consumer's user.
  MessageFetcher(RpcBinding *const *bindings, int count, FennClient *client,
                 ListenerImpl *listener);
  ~MessageFetcher();
  MessageFetcher(const MessageFetcher &) = delete;
  MessageFetcher &operator=(const MessageFetcher &) = delete;

  void AttachFeed(FeedBuffer *feed);
  void DetachFeed(FeedBuffer *feed);
  void ActivateFeed(FeedBuffer *feed);
  void DeactivateFeed(FeedBuffer *feed);
  void AddActive(FeedBuffer *feed);
  void AddInactive(FeedBuffer *feed);
  void RemoveActive(FeedBuffer *feed);
  void RemoveInactive(FeedBuffer *feed);
  void ClearInfilling(FeedBuffer *feed);
  void DisablePolling(FeedBuffer *feed);
  void EnablePolling(FeedBuffer *feed);
  void MoveFeedTo(FeedBuffer *feed, MessageFetcher *target);
  void MoveAllInactiveFeedsToActive();
  // Finds start positions of attached feeds without one; takes the state
  // lock itself.
  void PositionPendingFeeds();
  FetchWorkItem *TakeIdleItem();
  void ReturnIdleItem(FetchWorkItem *item);
  void PopulateFetcherWorkItem(FetchWorkItem *item);
  // Sends the item's fetch and files its reply; called without the state
  // lock and returns without it.
  void FetchMessagesForWI(FetchWorkItem *item);
  // Under the state lock (released while scanners take the rows): true
  // when some feed got messages; feeds whose scan failed go to `*repair`.
  // A feed goes back on the active list as soon as its scan has moved past
  // the reply, before the reply's rows are decoded; the rows reach the
  // scanner in the order of the feed's fetches.
  bool HandleFetchReply(FetchWorkItem *item, FeedBuffer **repair,
                        std::unique_lock<std::mutex> *lock);
  RpcBinding *NextBinding();
  // The attached feed of a partition, or null.
  FeedBuffer *FindFeed(TolvanTopicFeed *partition);
  void ForgetFeed(FeedBuffer *feed);
  ListenerImpl *listener() const;

  RpcBinding *const *bindings() const { return bindings_; }
  int bindingCount() const { return bindingCount_; }
  // The current peer of a binding (of the first binding), as logs show it.
  static std::string PeerOf(RpcBinding *binding);
  std::string FirstPeer() const;
  FennClient *client() const { return client_; }
  FetchWorkItem *primary() { return items_[0]; }
  int32_t idleItems() const { return nIdleWI_; }
  bool hasInactiveFeeds() const { return inactiveHead_ != nullptr; }
  bool hasActiveFeeds() const { return activeHead_ != nullptr; }
  // Whether a feed was added (unpositioned or active) since the last
  // PositionPendingFeeds began; under the state lock.
  bool feedsAdded() const { return feedsAdded_; }

  bool running_ = false;
  std::condition_variable feedsCond_;
  std::condition_variable idleCond_;
  pthread_t thread_{};
  bool threadStarted_ = false;

 private:
  FeedBuffer *FindFeedForNotice(const fs::MessageFetchResponse::FeedInfo &notice);
  // The reply's notices of feeds gone idle or with new data; under the
  // state lock and the client's open-stream cache lock.
  void ApplyNotices(const FetchWorkItem *item);
  // Without the state lock: the feed's scan moves past the reply (so the
  // feed can be fetched again at once) and its rows come back indexed, to
  // be decoded (null for none; the data is taken over or freed).
  ScanBuffer *TakeScanResponse(FeedBuffer *feed, const fs::ScanResponse &response, char *data,
                               uint64_t size);
  // Without the state lock: decodes the rows (0 or the scanner's error
  // for rows that do not decompress).
  int DecodeScanRows(FeedBuffer *feed, ScanBuffer *rows);
  // Under the state lock, in the feed's turn: queues the decoded rows (or
  // drops them after a decode error) in the scanner; the bytes taken, and
  // whether the scanner has room for more.
  int32_t IngestScanResponse(FeedBuffer *feed, ScanBuffer *rows, int decodeError, bool *room);
  // Under the state lock: the end-of-partition record of a feed whose last
  // scan was empty and that holds nothing undelivered.
  void QueueEndOfFeed(FeedBuffer *feed);
  void Unlink(FeedBuffer *feed, FeedBuffer **head, FeedBuffer **tail);
  void Append(FeedBuffer *feed, FeedBuffer **head, FeedBuffer **tail);
  void AddUnpositioned(FeedBuffer *feed);
  void RemoveUnpositioned(FeedBuffer *feed);

  RpcBinding *const *const bindings_;
  const int bindingCount_;
  FennClient *const client_;
  ListenerImpl *const listener_;
  fs::CredentialsMsg credentials_;
  FetchWorkItem *items_[kMaxParallelRpcs] = {};
  FetchWorkItem *idleHead_ = nullptr;  // idle helper items, first returned first
  FetchWorkItem *idleTail_ = nullptr;
  int32_t nIdleWI_ = 0;
  FeedBuffer *activeHead_ = nullptr;
  FeedBuffer *activeTail_ = nullptr;
  FeedBuffer *inactiveHead_ = nullptr;
  FeedBuffer *inactiveTail_ = nullptr;
  FeedBuffer *unpositionedHead_ = nullptr;
  FeedBuffer *unpositionedTail_ = nullptr;
  bool feedsAdded_ = false;
  uint64_t nSeq_ = 0;
  bool primaryFailed_ = false;
  // Idle notices of fetches made before this sequence number are not
  // believed: the server may have sent the activation that ends such an
  // idleness in a primary fetch whose answer was lost (or it forgot it),
  // and the activations lost are not repeated.
  uint64_t trustedNoticeSeq_ = 0;
  uint32_t bindingCursor_ = 0;
  std::unordered_map<TolvanTopicFeed *, FeedBuffer *, TolvanTopicFeedHash, TolvanTopicFeedEqual>
      feedTable_;
};

}  // namespace tesk
