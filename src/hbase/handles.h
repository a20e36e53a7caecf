// hbase: the libhbase-style C API (include/tesk/hbase.h): its handle
// classes, the per-connection cache of open tables, connections and
// clients with their flush and destroy sequencing, gets, mutations and
// results. Operations run on the client worker pool and end in the
// program's callback. Uses table/ (the common table layer and the C-side
// rows), hdfs/ (client registry, table-name mapping) and platform/.
//
// This header: the handle class tree shared by every handle of the API.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/thread_pool.h"

namespace tesk {

class TeskDBClientHandle;
class TeskCRowConstraint;
struct TableInodeEntry;

enum TeskDBHandleKind : int32_t {
  kConnectionHandle = 1,
  kClientHandle = 2,
  kAdminHandle = 3,
  kColDescHandle = 4,
  kResultHandle = 5,
  kTableHandle = 6,
  kOpHandle = 7,
  kInodeFlusherHandle = 8,
};

enum TeskDBOpType : int32_t { kOpGet = 1, kOpScan = 2, kOpMutation = 3, kOpReplication = 4 };

// The next value of the process-wide sequence shared by counted operations
// and pending flush and destroy requests.
int64_t NextOpSequence();

class TeskDBHandle : public PoolTask {
 public:
  explicit TeskDBHandle(int32_t handleKind) : kind(handleKind) {}
  virtual ~TeskDBHandle() = default;
  TeskDBHandle(const TeskDBHandle &) = delete;
  TeskDBHandle &operator=(const TeskDBHandle &) = delete;
  void Run() override {}

  TeskDBClientHandle *owner = nullptr;
  const int32_t kind;
  int64_t sequence = -1;
};

// An operation: prepared against its table (one table-inode reference held
// while prepared or in flight), then run on the client worker pool.
class TeskDBOpHandle : public TeskDBHandle {
 public:
  explicit TeskDBOpHandle(int32_t type) : TeskDBHandle(kOpHandle), opType(type) {}

  // Sets the thread user, maps `path`, opens the table through the owner's
  // connection and resolves (and sorts) the families of `lists`. 0 with the
  // entry held, or an error with none held.
  int PrepareTable(const char *path, TeskCRowConstraint **lists, int count, bool mutation);
  // The ids of the families of `lists` (null ones skipped) on the held
  // entry's table, families and cells then sorted: 0 or the error (logged),
  // the entry held either way.
  int ResolveFamilies(TeskCRowConstraint **lists, int count, bool mutation);
  // After a stale table (116): expires the entry, prepares again and
  // submits the handle again (waiting for room). 0 or the error.
  int Requeue(TeskCRowConstraint **lists, int count, bool mutation, bool addExpectedPart);
  // Gives the table-inode reference back (under the connection's lock).
  void ReleaseEntry();
  // A counted submission starts the progress record afresh.
  virtual void OnSubmit() {}
  // A requeued mutation: the write's part is expected again when asked.
  virtual void OnRequeue(bool /*addExpectedPart*/) {}

  const int32_t opType;
  TableInodeEntry *entry = nullptr;
  bool retried = false;
  int32_t slot = 0;
};

// Writes out the calling thread's trace buffer.
void FlushCallerTrace();

// A table name of the program (not zero-terminated) as text for log lines.
std::string NameText(const char *name, uint64_t length);

// The table path of the program's table name (null: none set), to be
// freed; null, logged, when no rule maps it.
char *MapTableName(const char *name, uint64_t length);

}  // namespace tesk
