// A connection: the cluster client of a named or the default cluster, the
// identity its operations run as, and its cache of open tables with the
// flusher that closes evicted ones on a pool thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "hbase/handles.h"
#include "hbase/table_inode_cache.h"

namespace tesk {

class FennClient;
class TeskCUserInfo;
class TeskDBConnectionHandle;
struct HdfsClient;

class TeskDBInodeFlusherHandle : public TeskDBHandle {
 public:
  explicit TeskDBInodeFlusherHandle(TeskDBConnectionHandle *c)
      : TeskDBHandle(kInodeFlusherHandle), connection(c) {}
  void Run() override;
  TeskDBConnectionHandle *connection;
};

class TeskDBConnectionHandle : public TeskDBHandle {
 public:
  TeskDBConnectionHandle(HdfsClient *cluster, TeskCUserInfo *user);
  ~TeskDBConnectionHandle() override;

  // Opens `path` through the cache: 0 with one reference on `*out`, or an
  // error (138 when another caller's open does not end in time, 5 for an
  // open that gave no table). Takes the mutex itself.
  int GetTableInode(const std::string &path, TableInodeEntry **out);
  void ReleaseTableInode(TableInodeEntry *entry);
  void ExpireTableInode(TableInodeEntry *entry);
  void RetainTableInode(TableInodeEntry *entry);
  // Flushes the put buffers of every referenced table and waits.
  void FlushAllTables();
  // Hands the put buffers of every referenced table to the flush path
  // without waiting for them.
  void StartFlushAllTables();
  // Expires the cached entry of `path`, if any.
  void ExpireTable(const std::string &path);
  // The enabled flag of the cached table object of `path` (opened through
  // the cache), and its isOLT attribute: 0 or the open's error.
  int SetTableEnabled(const std::string &path, bool enabled);
  int IsTableEnabled(const std::string &path, bool *enabled);
  int IsTableOLT(const std::string &path, bool *olt);
  // Closes every cached table and waits for a running flusher.
  void Close();

  // Flushes and closes `tables`, last first; errors are logged.
  void CloseTables(const std::vector<ClosingTable> &tables);

  FennClient *fenn() const;
  uint64_t NowMs() const;

  std::mutex mutex;
  std::condition_variable flusherDone;
  int32_t outstandingClients = 0;
  int32_t outstandingAdmins = 0;
  int32_t flusherScheduled = 0;
  HdfsClient *cluster;
  TableInodeCache cache;
  bool closing = false;
  TeskDBInodeFlusherHandle flusher;
  TeskCUserInfo *userInfo;
  // Cleared when the connection goes: clients and results made on it keep
  // a copy and answer 22 instead of touching freed state.
  std::shared_ptr<std::atomic<bool>> alive;

 private:
  void FlushReferencedTables(bool wait);
  void ScheduleFlusherLocked();
  uint64_t ThresholdMs() const;
};

}  // namespace tesk
