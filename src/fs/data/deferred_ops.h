// Per-file updates that the idle flusher sends a little later, so that many
// reads or writes share one: the access time after reads and the
// modification time after writes. A file has at most one update of each
// kind queued or running; sync, flush and close take theirs out and send
// it at once.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "fs/cache/plain_fid.h"

namespace tesk {

class DataPath;

class InodeDeferredOp {
 public:
  enum Kind : int32_t { kMtimeUpdate = 1, kAtimeUpdate = 2 };
  enum State : int32_t { kNew = 0, kPending = 1, kTaken = 2 };

  // `uid` and `gid` (-1: none) of the user whose access caused it.
  InodeDeferredOp(Kind kind, const PlainFid &fid, uint32_t uid, int32_t gid)
      : kind(kind), fid(fid), uid(uid), gid(gid) {}
  virtual ~InodeDeferredOp() = default;
  // Sends the update as its user, on the calling thread.
  virtual void Run(DataPath *path) = 0;

  const Kind kind;
  State state = kNew;
  const PlainFid fid;
  const uint32_t uid;
  const int32_t gid;
  int64_t due = 0;  // seconds of the idle flusher's clock
};

class AtimeUpdate : public InodeDeferredOp {
 public:
  AtimeUpdate(const PlainFid &fid, uint32_t uid, int32_t gid)
      : InodeDeferredOp(kAtimeUpdate, fid, uid, gid) {}
  void Run(DataPath *path) override;
};

class MtimeUpdate : public InodeDeferredOp {
 public:
  MtimeUpdate(const PlainFid &fid, uint32_t uid, int32_t gid)
      : InodeDeferredOp(kMtimeUpdate, fid, uid, gid) {}
  void Run(DataPath *path) override;
};

// The queue of one client's deferred updates, oldest first.
class DeferredOps {
 public:
  static constexpr int64_t kDelaySeconds = 3;

  ~DeferredOps();
  // Queues `op`, due `kDelaySeconds` after `now`: 0, or -1 when the file
  // already has one of its kind queued (the caller keeps and deletes it).
  int Enqueue(InodeDeferredOp *op, int64_t now);
  // Takes the oldest update due before `now`; null when there is none.
  InodeDeferredOp *TakeDue(int64_t now);
  // Returns once no update due before `now` that another pass took is
  // still being sent.
  void WaitForDueInFlight(int64_t now);
  // Takes the file's queued update of `kind` for sending now; null when
  // there is none, or after waiting for one that is running.
  InodeDeferredOp *TakeNow(const PlainFid &fid, InodeDeferredOp::Kind kind);
  // Every queued update, taken.
  std::vector<InodeDeferredOp *> TakeAll();
  // Frees the file's slot, wakes who waits for it and deletes `op`.
  void Complete(InodeDeferredOp *op);
  size_t queued();

 private:
  using Key = std::tuple<uint32_t, uint32_t, uint32_t>;
  static Key KeyOf(const PlainFid &fid) { return Key{fid.cid, fid.cinum, fid.uniq}; }
  InodeDeferredOp *&SlotOf(const PlainFid &fid, InodeDeferredOp::Kind kind);

  std::mutex mutex_;
  std::condition_variable done_;
  std::list<InodeDeferredOp *> list_;
  std::list<InodeDeferredOp *> dueInFlight_;  // taken by TakeDue, not complete
  std::map<Key, std::array<InodeDeferredOp *, 3>> slots_;
};

}  // namespace tesk
