/*
 * Opens each table once per path for the callers of a connection, counts who uses it, and flushes
 * and closes it again. One mutex guards the cache, the reference counts, the closing flag and the
 * flusher count; it is let go while a table is opened or flushed for a caller. A successful
 * GetTableInode is paired with ReleaseTableInode. An open may also queue the flusher, which closes
 * what the cache gives up on a pool thread. Close stops new flusher runs, closes the cached tables
 * and waits for a queued or running flusher, so that the connection can then be deleted.
 */
#include "hbase/connection.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "fs/client/fenn_client.h"
#include "fs/inode/inode.h"
#include "fs/client/user_lookup.h"
#include "hdfs/client_registry.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_library.h"
#include "platform/clock.h"
#include "platform/clock_lease.h"
#include "platform/client_thread_pools.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/api_common_admin.h"
#include "table/c/c_user_info.h"
#include "table/put/table_puts.h"
#include "table/table_handle.h"
#include "table/table_layer.h"
#include "tesk/hbase.h"

namespace tesk {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kOpenWaitStepNanos = 10'000'000;

}  // namespace

TeskDBConnectionHandle::TeskDBConnectionHandle(HdfsClient *c, TeskCUserInfo *user)
    : TeskDBHandle(kConnectionHandle),
      cluster(c),
      flusher(this),
      userInfo(user),
      alive(std::make_shared<std::atomic<bool>>(true)) {}

TeskDBConnectionHandle::~TeskDBConnectionHandle() {
  TESK_TRACE(LibHdfsApi, Debug, "Destroying TeskDBConnectionHandle");
}

FennClient *TeskDBConnectionHandle::fenn() const { return cluster->client; }

// Wall-clock time, used to age cache entries; the wait for another caller's open uses the
// monotonic clock instead.
uint64_t TeskDBConnectionHandle::NowMs() const {
  return static_cast<uint64_t>(CurrentClock().RealtimeNanos() / 1000000);
}

// A setting of 300 seconds gives 300,000 ms. The largest that fits is 4,294,967 seconds; 4,294,968
// wraps round to 704 ms.
uint64_t TeskDBConnectionHandle::ThresholdMs() const {
  // The product is taken as 32 bits, as the setting always was.
  return static_cast<uint32_t>(GetTableThresholdSeconds() * 1000u);
}

// The first caller for a path marks the entry Opening and runs the open; callers who come
// meanwhile wait on the entry and share the result. If the open fails, its caller gets the error
// and a waiter tries again itself. After an error `*out` is null and the caller owes no release.
int TeskDBConnectionHandle::GetTableInode(const std::string &path, TableInodeEntry **out) {
  *out = nullptr;
  std::unique_lock<std::mutex> lock(mutex);
  TableInodeEntry *entry = cache.Find(path, NowMs(), ThresholdMs());
  int err = 0;
  bool mustOpen = false;
  switch (entry->state) {
    case TableInodeState::New:
    case TableInodeState::OpenFailed:
      // Counted before the mutex is let go, so that the entry is in use for as long as the open
      // runs.
      ++entry->refCount;
      entry->state = TableInodeState::Opening;
      mustOpen = true;
      break;
    case TableInodeState::Opening: {
      ++entry->refCount;
      // Waits for the table threshold, but at most 30 seconds: a setting of 10 waits 10 s, 600
      // waits 30 s, and 0 gives up at the first look.
      const int64_t waitNanos =
          static_cast<int64_t>(std::min<uint64_t>(GetTableThresholdSeconds(), 30)) *
          kNanosPerSecond;
      const int64_t deadline = LeasedMonotonicNanos() + waitNanos;
      while (entry->state == TableInodeState::Opening) {
        const int64_t left = deadline - LeasedMonotonicNanos();
        if (left > 0) {
          // The deadline is the library clock's: short waits look at it again.
          entry->opened.wait_for(lock,
                                 std::chrono::nanoseconds(std::min(left, kOpenWaitStepNanos)));
          continue;
        }
        TESK_TRACE(LibHdfsApi, Error, "waitForTableOpenLocked: timed out waiting for OpenTable");
        // Gives back this waiter's reference only. The state stays Opening, as it belongs to the
        // caller whose open still runs.
        --entry->refCount;
        TESK_TRACE(LibHdfsApi, Error,
                   "resolveNodeStateLocked: timed out waiting for OpenTable RPC for table %s",
                   path);
        return kCallTimedOut;
      }
      if (entry->state == TableInodeState::OpenFailed) {
        // This waiter takes over the failed open. Setting Opening under the mutex keeps the other
        // waiters waiting instead of opening too; its reference was already counted before the
        // wait.
        entry->state = TableInodeState::Opening;
        mustOpen = true;
      }
      break;
    }
    default:
      break;
  }
  if (mustOpen) {
    // Opened without the mutex, so that other paths can be served and waiters on this entry can
    // time out meanwhile.
    lock.unlock();
    TESK_TRACE(LibHdfsApi, Debug, "getTeskTableInode: Opening table %s", path);
    std::string trail;
    int openErr = 0;
    Inode *table = ApiCommonOpenTable(&cluster->Ops(), path.c_str(), &trail, &openErr);
    // Without this, an open that gave neither a table nor an error would return 0 with a null
    // entry.
    if (table == nullptr && openErr == 0) openErr = kEio;
    lock.lock();
    if (table != nullptr) {
      cache.MarkOpen(entry, table, NowMs(), ThresholdMs());
    } else {
      TESK_TRACE(LibHdfsApi, Error, "Could not open table %s. err = %s(%lld)", path,
                 ApiCommonErrorString(openErr), (long long)openErr);
      err = openErr;
      --entry->refCount;
      entry->state = TableInodeState::OpenFailed;
      // Waiters still point to the entry, so it is dropped only when none is left. If A opens
      // while B and C wait, the count goes from 3 to 2 and one of them is woken, finds OpenFailed
      // and opens again.
      if (entry->refCount == 0) {
        cache.Forget(entry);
      } else {
        entry->opened.notify_one();
      }
      entry = nullptr;
    }
  } else if (entry->state != TableInodeState::Open && entry->state != TableInodeState::Expired) {
    // Woken in a state that gives no table (the connection closing).
    --entry->refCount;
    entry = nullptr;
    err = kEio;
  }
  ScheduleFlusherLocked();
  *out = entry;
  return err;
}

// Call with the mutex held. A refused submission sets the count back, so that a later open can try
// again and Close does not wait for a run that never comes.
void TeskDBConnectionHandle::ScheduleFlusherLocked() {
  if (closing || flusherScheduled != 0) return;
  if (!cache.NeedsFlusher(static_cast<uint64_t>(ApiCommonGetMaxThreadPoolQueueSize()))) return;
  flusherScheduled = 1;
  if (!ThreadPoolSubmit(&flusher, true)) flusherScheduled = 0;
}

void TeskDBConnectionHandle::ReleaseTableInode(TableInodeEntry *entry) {
  std::lock_guard<std::mutex> lock(mutex);
  cache.Release(entry, NowMs());
}

void TeskDBConnectionHandle::ExpireTableInode(TableInodeEntry *entry) {
  std::lock_guard<std::mutex> lock(mutex);
  cache.Expire(entry);
}

// Adds a reference to an entry already in hand, without a path lookup; it needs a
// ReleaseTableInode of its own.
void TeskDBConnectionHandle::RetainTableInode(TableInodeEntry *entry) {
  std::lock_guard<std::mutex> lock(mutex);
  ++entry->refCount;
}

void TeskDBConnectionHandle::ExpireTable(const std::string &path) {
  std::lock_guard<std::mutex> lock(mutex);
  if (TableInodeEntry *entry = cache.Lookup(path)) cache.Expire(entry);
}

namespace {

// Runs `use` on the table object of `path`, opened through the cache.
template <typename Use>
int WithCachedTable(TeskDBConnectionHandle *connection, const std::string &path, Use use) {
  TableInodeEntry *entry = nullptr;
  const int err = connection->GetTableInode(path, &entry);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Unable to open table %s: %s(%lld)", path,
               ApiCommonErrorString(err), (long long)err);
    return err;
  }
  // Runs without the mutex; the reference holds the entry until the release. `use` reports no
  // error, so 0 means only that the table was opened.
  use(entry->table);
  connection->ReleaseTableInode(entry);
  return 0;
}

}  // namespace

int TeskDBConnectionHandle::SetTableEnabled(const std::string &path, bool enabled) {
  return WithCachedTable(this, path, [&](Inode *table) { table->SetEnabled(enabled); });
}

int TeskDBConnectionHandle::IsTableEnabled(const std::string &path, bool *enabled) {
  return WithCachedTable(this, path, [&](Inode *table) { *enabled = table->IsEnabled(); });
}

int TeskDBConnectionHandle::IsTableOLT(const std::string &path, bool *olt) {
  return WithCachedTable(this, path, [&](Inode *table) {
    // A table object without a table handle counts as not OLT, and the call still returns 0.
    TableHandle *handle = TableOf(table);
    *olt = handle != nullptr && handle->info().Flags().isOLT;
    TESK_TRACE(LibHdfsApi, Debug, "At open table %s: schemaLoaded %d isOLT  %d ", path,
               handle != nullptr ? 1 : 0, *olt ? 1 : 0);
  });
}

void TeskDBConnectionHandle::FlushAllTables() { FlushReferencedTables(true); }

void TeskDBConnectionHandle::StartFlushAllTables() { FlushReferencedTables(false); }

void TeskDBConnectionHandle::FlushReferencedTables(bool wait) {
  std::vector<TableInodeEntry *> held;
  {
    std::lock_guard<std::mutex> lock(mutex);
    held = cache.Referenced();
    // The references keep the tables in use while they are flushed without the mutex, which
    // ReleaseTableInode below takes itself.
    for (TableInodeEntry *entry : held) ++entry->refCount;
  }
  for (TableInodeEntry *entry : held) {
    if (TableHandle *table = TableOf(entry->table)) {
      if (wait) {
        ApiCommonFlushPuts(fenn(), table);
      } else {
        table->puts()->HandOverPutBuffers(fenn());
      }
    }
    ReleaseTableInode(entry);
  }
}

// Called by the flusher without the mutex and by Close with it held, so nothing in here may lock
// it.
void TeskDBConnectionHandle::CloseTables(const std::vector<ClosingTable> &tables) {
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    Inode *inode = it->table;
    if (inode == nullptr) continue;
    TableHandle *table = TableOf(inode);
    TESK_TRACE(LibHdfsApi, Debug, "InodeFlusher: Closing Inode %s", it->path);
    // Buffered puts go out before the inode is closed. An error does not stop the closing of this
    // table or the next ones.
    const int err = table != nullptr ? table->puts()->FlushPutBuffers(fenn()) : 0;
    if (err != 0) {
      TESK_TRACE(LibHdfsApi, Error, "Error while closing inode for table %s: %s(%d)",
                 it->path, ApiCommonErrorString(err), err);
    }
    CloseTable(&cluster->Ops(), inode);
  }
}

void TeskDBInodeFlusherHandle::Run() {
  TeskDBConnectionHandle *c = connection;
  std::vector<ClosingTable> tables;
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    if (!c->closing) {
      tables = c->cache.CollectToClose(static_cast<uint64_t>(ApiCommonGetMaxThreadPoolQueueSize()));
    }
  }
  c->CloseTables(tables);
  std::lock_guard<std::mutex> lock(c->mutex);
  // The last use of the connection, all under the mutex: Close cannot return before it is
  // unlocked, and afterwards the connection may be deleted together with this flusher, its member.
  --c->flusherScheduled;
  c->flusherDone.notify_all();
}

void TeskDBConnectionHandle::Close() {
  std::unique_lock<std::mutex> lock(mutex);
  // Set first: ScheduleFlusherLocked then queues nothing more, and a flusher that has not yet
  // collected its tables takes none.
  closing = true;
  if (outstandingClients != 0) {
    TESK_TRACE(LibHdfsApi, Warn, "There are still %d outstanding clients for this connection",
               outstandingClients);
    outstandingClients = 0;
  }
  if (outstandingAdmins != 0) {
    TESK_TRACE(LibHdfsApi, Warn, "There are still %d outstanding admins for this connection",
               outstandingAdmins);
    outstandingAdmins = 0;
  }
  // Clients share this flag and look at it before they use the connection; a client destroyed
  // later no longer tries to uncount itself here.
  alive->store(false);
  uint64_t referenced = 0;
  std::vector<ClosingTable> tables = cache.TakeAll(&referenced);
  if (referenced != 0) {
    TESK_TRACE(LibHdfsApi, Warn,
               "The connection is being closed while there are pending mutations. There are %d "
               "tables still ref'ed",
               static_cast<int>(referenced));
  }
  CloseTables(tables);
  // The wait lets go of the mutex, which the flusher needs to finish. A run still in the queue
  // finds `closing` set, closes nothing, takes the count from 1 to 0 and wakes this thread.
  flusherDone.wait(lock, [this] { return flusherScheduled == 0; });
}

}  // namespace tesk
