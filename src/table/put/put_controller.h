// Flush order of the put buffers of one topic feed of a stream table (the
// rows whose keys start with the feed's name and ':'). Every buffer of the
// feed is registered with the feed's controller when it is made; a buffer
// whose rows need ordering may be flushed only while it is the oldest
// registered one, and stays registered until its put completed. Controllers
// live in one process-wide table, keyed by table fid and feed, and go when
// their last buffer leaves.
//
// Locks: buffer mutex, then the controller-table mutex, then a controller's
// own mutex. A wait for permission holds neither the buffer's mutex nor the
// table's stripe lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fs/cache/plain_fid.h"

namespace tesk {

class DbClntPutBuffer;

class PutBufferController {
 public:
  virtual ~PutBufferController() = default;
  // Whether no buffer is registered (the caller then removes and deletes
  // the controller).
  virtual bool ReleaseIfEmpty() = 0;
  // A buffer without the ordering need is always allowed.
  virtual bool IsFlushAllowed(DbClntPutBuffer *buffer) = 0;
  // Waits until `buffer` is the oldest registered one, or until the
  // library clock's monotonic time reaches `deadlineNanos`: whether it may
  // be flushed now. At the deadline `*headError` gets the latest status
  // the oldest buffer met (0 when none).
  virtual bool WaitForPermission(DbClntPutBuffer *buffer, int64_t deadlineNanos,
                                 int *headError) = 0;
  virtual void FlushDone(DbClntPutBuffer *buffer) = 0;
  virtual void Register(DbClntPutBuffer *buffer) = 0;
  // Removes every registration of `buffer` and wakes the waiters.
  virtual void Unregister(DbClntPutBuffer *buffer) = 0;
  // The buffers registered before `buffer`, oldest first, each pinned with
  // one reference that the caller gives back.
  virtual std::vector<DbClntPutBuffer *> PinOlder(DbClntPutBuffer *buffer) = 0;
};

class TolvanPutBufferController : public PutBufferController {
 public:
  bool ReleaseIfEmpty() override;
  bool IsFlushAllowed(DbClntPutBuffer *buffer) override;
  bool WaitForPermission(DbClntPutBuffer *buffer, int64_t deadlineNanos,
                         int *headError) override;
  void FlushDone(DbClntPutBuffer *buffer) override;
  void Register(DbClntPutBuffer *buffer) override;
  void Unregister(DbClntPutBuffer *buffer) override;
  std::vector<DbClntPutBuffer *> PinOlder(DbClntPutBuffer *buffer) override;

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  std::deque<DbClntPutBuffer *> buffers_;  // registration order
};

// The feed of a stream table's buffer: its table and the feed name with
// ':'; no feed (empty prefix) for a start key without ':' after its first
// byte, and for a buffer of a table that is not a stream table.
std::string FeedPrefixOf(const DbClntPutBuffer &buffer);
// The feed name with ':' that starts `key`; empty when `key` has no ':'
// after its first byte.
std::string_view FeedPrefixOfKey(std::string_view key);

// With the buffer's mutex held: registers the buffer of a stream table's
// feed with the feed's controller (made when it has none).
void GetController(DbClntPutBuffer *buffer);
// Unregisters the buffer from its controller, removes a controller left
// without buffers from the table, and clears the buffer's controller.
void ReleaseController(DbClntPutBuffer *buffer);
// Controllers in the table now.
size_t ControllerCount();

}  // namespace tesk
