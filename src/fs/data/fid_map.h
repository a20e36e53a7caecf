// The client's map from file offsets to chunk fids: entries of 64
// consecutive chunks of one file with a mask of the fids known, found by
// (group, primary fid) through a hash table of 16411 buckets, at most 16385
// entries with the least recently used one reused, fresh for 60 seconds.
// A read miss fetches the whole group in one request; a write miss
// allocates the one chunk fid it needs. Only one request per group is in
// flight: other lookups, synchronous or asynchronous, wait for its answer;
// when it fails each tries on its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "async/async_waiter.h"
#include "common.pb.h"
#include "fs/data_addressing.h"
#include "fs/inode/inode.h"

namespace tesk {

// A caller's memo of the last chunk fid found.
struct SfidRecord {
  uint64_t chunkIndex = ~0ULL;
  uint32_t cid = 0, cinum = 0, uniq = 0;
};

// The chunk index of `offset` in the file of `attr`, or false when the
// offset lies in the primary fid (a filelet's data always does).
bool ChunkIndexOf(const FileAttr &attr, uint64_t offset, uint64_t *index);

class FidMap {
 public:
  static constexpr int32_t kMaxEntries = 16385;
  static constexpr int64_t kFreshSeconds = 60;

  // Fetches the fids of chunks [first, first + count): fills `fids` from
  // position 0 and sets a mask bit for each; `eof` when the file has no
  // chunk past those returned.
  using Fetch = std::function<int(Inode *inode, uint64_t first, int32_t count, fs::FidMsg *fids,
                                  uint64_t *mask, bool *eof)>;
  using Allocate = std::function<int(Inode *inode, uint64_t chunkIndex, fs::FidMsg *out)>;

  // The lookup of GetFidForOffset handed elsewhere: true when it took the
  // call, with its result in *result.
  using Handover = std::function<bool(Inode *inode, uint64_t offset, bool isUpdate,
                                      fs::FidMsg *out, SfidRecord *sfid, bool *hole, bool *eof,
                                      int *result)>;

  FidMap(Fetch fetch, Allocate allocate);
  ~FidMap();
  FidMap(const FidMap &) = delete;
  FidMap &operator=(const FidMap &) = delete;
  // Set before the map is used (the client's asynchronous data path).
  void SetHandover(Handover handover) { handover_ = std::move(handover); }

  // 0 with the chunk fid of `offset` in `out` (a container id of 0 is a
  // hole); on a read of a chunk the server gave no fid for, `out` is left
  // as it was with `*hole` set, and `*eof` too when the offset lies past
  // the file's last chunk. Or an error number.
  int GetFidForOffset(Inode *inode, uint64_t offset, bool isUpdate, fs::FidMsg *out,
                      SfidRecord *sfid, bool *hole, bool *eof = nullptr);
  void ClearEntryForOffset(Inode *inode, uint64_t offset);

  // Forms that never wait, for steps on dispatcher slots. Peek answers for
  // chunk `chunkIndex` from the map alone, as GetFidForOffset would; false
  // when the map does not know it fresh or a fill of its group is under
  // way.
  bool Peek(Inode *inode, uint64_t chunkIndex, bool isUpdate, fs::FidMsg *out, bool *hole);

  // An asynchronous lookup's turn at the fill of chunk `chunkIndex`'s group:
  //  kKnown    the map knows the chunk: *out and *hole as Peek gives them;
  //  kQueued   another lookup fills the group: `waiter` is posted to its
  //            slot when that fill ends, and the lookup looks again;
  //  kClaimed  the caller fills it (fetch or allocation) and ends with
  //            FinishGroupFill or FinishChunkFill, whatever the outcome;
  //  kNoRoom   every entry is being filled: the caller asks on its own and
  //            keeps the answer to itself.
  enum class Claim { kKnown, kQueued, kClaimed, kNoRoom };
  Claim ClaimFill(Inode *inode, uint64_t chunkIndex, bool isUpdate, AsyncWaiter *waiter,
                  fs::FidMsg *out, bool *hole);
  // Ends a claimed fill: 0 with the group's fids (bit i of `mask`:
  // fids[i] known) or the chunk allocated, or an error, which drops the
  // entry. Every waiter is woken either way.
  void FinishGroupFill(Inode *inode, uint64_t groupFirst, int error, const fs::FidMsg *fids,
                       uint64_t mask);
  void FinishChunkFill(Inode *inode, uint64_t chunkIndex, int error, const fs::FidMsg &fid);
  void InvalidateFile(const PlainFid &fid);
  int32_t count();

 private:
  static constexpr uint32_t kBuckets = 16411;  // a prime

  // A synchronous lookup waiting for a fill, on its own stack.
  struct Waiter {
    Waiter *next = nullptr;
    std::condition_variable wake;
    bool woken = false;
  };
  // The fids of one group of 64 chunks of one file. An entry is usable
  // (hashed, on the LRU list), being filled (hashed, off the list), or
  // failed (unhashed, at the oldest end of the list, still marked in
  // progress until it is taken again).
  struct FidEntry {
    int64_t fillTime = 0;
    uint64_t group = 0;
    PlainFid fid;  // the file's primary fid
    bool inProgress = false;
    bool inLru = false;
    bool inHash = false;
    uint64_t validMask = 0;
    fs::FidMsg chunkFids[kFidMapGroupChunks];
    FidEntry *lruNext = nullptr;  // toward the newest end
    FidEntry *lruPrev = nullptr;  // toward the oldest end
    FidEntry *hashNext = nullptr;
    Waiter *waiters = nullptr;  // newest first
    AsyncWaiterList asyncWaiters;
  };
  // What a fill brought: a read's group, or a write's one chunk.
  struct Filled {
    bool isUpdate = false;
    uint64_t position = 0;
    const fs::FidMsg *fids = nullptr;  // a read: the group; a write: the chunk
    uint64_t mask = 0;
  };

  static uint32_t BucketOf(uint64_t group, const PlainFid &fid);
  static bool IsFresh(const FidEntry *entry);
  FidEntry *FindEntry(uint32_t bucket, uint64_t group, const PlainFid &fid);
  // A new entry while fewer than kMaxEntries exist, else the oldest one of
  // the LRU list (null when every entry is being filled).
  FidEntry *AllocEntry();
  void LruUnlink(FidEntry *entry);
  void LruPushOldest(FidEntry *entry);
  void LruPushNewest(FidEntry *entry);
  void UnhashEntry(FidEntry *entry, uint32_t bucket);
  // An entry hashed for (group, fid), for the caller to fill at once; null
  // when every entry is being filled.
  FidEntry *HashNewEntry(uint32_t bucket, uint64_t group, const PlainFid &fid);
  // Whether the map answers for `position` of a fresh, idle entry: *out,
  // and *hole (when given) for a chunk fid without a container. A chunk
  // the group does not know is asked for again, since another client may
  // have written it meanwhile.
  static bool Answers(FidEntry *entry, uint64_t position, bool isUpdate, fs::FidMsg *out,
                      bool *hole);
  // Marks the entry as being filled by the caller.
  void StartFill(FidEntry *entry, bool isUpdate);
  // Ends the fill of `entry` with `error` or what it brought, and wakes
  // every waiter: the synchronous ones newest first, then the asynchronous
  // ones on their slots.
  void EndFill(FidEntry *entry, uint32_t bucket, int error, const Filled &filled);
  static int64_t NowSeconds();

  Fetch fetch_;
  Allocate allocate_;
  Handover handover_;
  std::mutex mutex_;
  std::condition_variable roomFreed_;  // a fill ended: an entry may be reused
  int32_t count_ = 0;                  // entries allocated so far
  FidEntry *lruHead_ = nullptr;        // the oldest, reused first
  FidEntry *lruTail_ = nullptr;        // the newest
  std::vector<FidEntry *> buckets_;    // heads of the hash chains
};

}  // namespace tesk
