// Reads a key-value store from its smallest to its largest key in batches:
// each batch is one asynchronous scan request through the table's event
// queue; a batch that ends with a cookie (status 28) makes the next batch
// start at the cookie's key. One batch at a time: a scanner that has one in
// flight refuses another.
#pragma once

#include <atomic>
#include <string>

#include "fileserver.pb.h"
#include "kvstore/kv_table.h"

namespace tesk {
namespace kvstore {

// What DoScan reports: the entries of a batch, then its end.
class KvScanCallback {
 public:
  virtual void EntriesReceived(const fs::KvList &entries, int status) = 0;
  virtual void ScanBatchFinished(int result) = 0;
  virtual ~KvScanCallback() = default;
};

class KvScanner {
 public:
  KvScanner() = default;
  KvScanner(const KvScanner &) = delete;
  KvScanner &operator=(const KvScanner &) = delete;

  // 0; 22 for a missing argument, 1 for a table not initialised.
  int Init(KvTable *table, const fs::CredentialsMsg *creds, FennClient *client,
           fs::RpcEventQueue *queue, KvScanCallback *callback, fs::KvList *results);
  // 0; 22 for a missing argument or a table not initialised.
  int InitNext(KvTable *table, const fs::CredentialsMsg *creds, FennClient *client,
               fs::RpcEventQueue *queue, fs::KvList *results, KvAsyncContext *context,
               KvCallback callback, void *userData);
  // Sends the next batch: 0, 1 when a batch is in flight, or an error.
  int DoScan();
  // The same reporting through the callback function (19 when busy).
  void DoScanNext();

  bool finished() const { return finished_; }
  const fs::KvStoreKey &start_key() const { return start_; }

 private:
  // The common part of both initialisations: from the smallest key on.
  void Start(KvTable *table, const fs::CredentialsMsg &creds, FennClient *client,
             fs::RpcEventQueue *queue, fs::KvList *results);
  static int ScanDone(void *context, int result);
  void Finish(KvAsyncContext *context, int result);
  void SetCookies(const fs::KvStoreKey &cookie);
  void FillScan(KvAsyncContext *context);
  int SubmitBatch(KvAsyncContext *context);

  FennClient *client_ = nullptr;
  bool initialised_ = false;
  fs::CredentialsMsg creds_;
  bool finished_ = false;
  KvTable *table_ = nullptr;
  std::string path_;
  fs::FidMsg fid_;
  fs::KvStoreKey start_;
  fs::KvStoreKey end_;
  fs::RpcEventQueue *queue_ = nullptr;
  KvScanCallback *callback_ = nullptr;
  fs::KvList *results_ = nullptr;
  KvAsyncContext *context_ = nullptr;
  KvCallback function_ = nullptr;
  void *userData_ = nullptr;
  std::atomic<bool> busy_{false};
};

}  // namespace kvstore
}  // namespace tesk
