// A bulk load of one table: rows in increasing key order are gathered per
// tablet into spills; worker threads write each full spill into a new
// unnamed file of the tablet's container and ask the table server to
// import it. Full mode (a table with the bulk-load attribute, or a JSON
// table): 2 MiB spills taken by the workers 16 at a time, each tablet's
// spills of a batch sent together as segments of one import request.
// Incremental mode: 32 MiB spills that end at the tablet's partition
// boundaries, each imported alone as a bucket. The first error of the load
// sticks: later rows are dropped and Finish reports it.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bulkload/loader/bulk_load_row.h"
#include "security.pb.h"

namespace tesk {

class DataPath;
class FennClient;
class NamespaceClient;
class TableHandle;

namespace bulkload {

class BulkLoadSpill;

// The client parts a load uses: RPCs, unnamed files, buffered writes.
struct BulkLoadClient {
  FennClient *client = nullptr;
  NamespaceClient *names = nullptr;
  DataPath *data = nullptr;
};

struct BulkLoadSettings {
  int queueSizeMB = 0;  // 0: 128 MiB
  int flags = 0;        // bit 0: statistics lines
};

class BulkLoader {
 public:
  static constexpr uint32_t kMaxWorkers = 32;

  BulkLoader();
  // Stops the workers that still run, then frees what is left.
  ~BulkLoader();
  BulkLoader(const BulkLoader &) = delete;
  BulkLoader &operator=(const BulkLoader &) = delete;

  // 0, 22 (set up twice, attributes unreadable), or the thread error.
  int Init(const BulkLoadClient &client, TableHandle *table, std::string_view tableUuid,
           const BulkLoadSettings &settings);
  // 0, 22 (out of order, bad tablet setup) or the tablet lookup's error.
  int Append(const BulkLoadRow &row);
  // Ends the load: the load's error, 0 on success.
  int Finish();
  void Release();

  // Read by the spills and the import.
  bool incremental() const { return incremental_; }
  TableHandle *table() const { return table_; }
  const BulkLoadClient &client() const { return client_; }
  const fs::CredentialsMsg &credentials() const { return creds_; }
  const std::vector<int32_t> &family_ids() const { return familyIds_; }
  const std::string &table_uuid() const { return tableUuid_; }
  bool json() const { return json_; }
  uint32_t worker_count() const { return workerCount_; }
  uint32_t pending_limit() const { return pendingLimit_; }
  int error();

  struct Stats {
    uint32_t filesCreated = 0;
    uint32_t createMs = 0;
    uint32_t importRequests = 0;
    uint32_t importMs = 0;
    uint32_t spillsImported = 0;
    uint32_t spillsRetried = 0;
    uint64_t dataSize = 0;
    int64_t periodStartMs = 0;
  };
  // Totals of the whole load (the periodic statistics reset their own).
  Stats Totals();
  void CountCreate(uint32_t ms);

 private:
  struct SpillList {
    uint32_t count = 0;
    BulkLoadSpill *head = nullptr;
    BulkLoadSpill *tail = nullptr;
    void Push(BulkLoadSpill *spill);
    void PushFront(SpillList *other);
    BulkLoadSpill *Pop();
  };

  void QueueSpill(BulkLoadSpill *spill);
  void WorkerThread();
  void SetError(int error);
  void SetErrorLocked(int error);
  void ResetStats();
  void StopWorkers();
  void FreeAll();
  // One import request (the spills it carries, all of one tablet) and what
  // the server answered for one of its spills.
  struct ImportBatch;
  struct SpillResult;

  void ImportSpills(SpillList *batch);
  int ImportRequest(SpillList *batch, SpillList *retry, int *busyCount);
  int GatherImport(SpillList *batch, ImportBatch *request);
  int SendImport(ImportBatch *request, std::vector<SpillResult> *results);
  void CountImport(const ImportBatch &request, int64_t tookMs, int result);
  int SettleSpill(BulkLoadSpill *spill, const SpillResult &r, SpillList *retry, int *busyCount,
                  bool *handedOn);
  int SplitSpill(std::string_view splitKey, BulkLoadSpill *spill, BulkLoadSpill **left,
                 BulkLoadSpill **right);
  void Free(BulkLoadSpill *spill);
  void FreeList(SpillList *list);

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable space_;
  bool setUp_ = false;
  bool firstSpillMade_ = false;
  bool finishing_ = false;
  bool incremental_ = false;
  bool json_ = false;
  bool statsLog_ = false;
  uint32_t spillsPerRequest_ = 16;
  uint32_t spillSize_ = 0x200000;
  uint32_t pendingLimit_ = 0;
  BulkLoadSpill *current_ = nullptr;
  SpillList pending_;
  SpillList imports_;
  fs::CredentialsMsg creds_;
  BulkLoadClient client_;
  TableHandle *table_ = nullptr;
  std::string lastKey_;
  bool haveLastKey_ = false;
  std::string tableUuid_;
  int error_ = 0;
  uint32_t activeImports_ = 0;
  uint32_t workerCount_ = 0;
  std::vector<std::thread> workers_;
  std::vector<int32_t> familyIds_;
  Stats stats_;
  Stats totals_;
};

}  // namespace bulkload
}  // namespace tesk
