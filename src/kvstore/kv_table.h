// src/kvstore: the client of one key-value store, a file whose file server
// keeps integer keys with byte values: opened or created by directory and
// name, with inserts, lookups and deletes of single keys (synchronous, or
// asynchronous through the client's RPC event queue, whose completions run
// on the submitting dispatcher slot), removal of the store, and a scanner
// that reads the store in batches with cookies. Uses fs/ (the client, its
// namespace operations and event queue) and admin/ (key-value store
// calls); nothing in the library calls it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "fileserver.pb.h"
#include "fs/cache/plain_fid.h"
#include "fs/client/rpc_event_queue.h"
#include "security.pb.h"

namespace tesk {

class FennClient;
class NamespaceClient;

namespace kvstore {

class KvScanner;

// (user data, result): the end of an asynchronous operation, exactly once.
using KvCallback = void (*)(void *userData, int result);

// The caller's record of one asynchronous operation, alive until its
// completion has run.
struct KvAsyncContext {
  fs::KvStoreMultiopRequest multiop;
  fs::KvStoreMultiopResponse multiopReply;
  fs::KvstoreLookupRequest lookup;
  fs::KvstoreLookupResponse lookupReply;
  fs::KvstoreScanRequest scan;
  fs::KvstoreScanResponse scanReply;
  AsyncFileServerRequest record;
  KvCallback callback = nullptr;
  void *userData = nullptr;
  char *buffer = nullptr;     // a lookup's value buffer
  uint32_t *size = nullptr;   // in: its size; out: the value's length
  KvScanner *scanner = nullptr;
  bool ownedByScanner = false;  // a batch context the scanner frees
};

class KvTable {
 public:
  static constexpr uint32_t kStoreMode = 0660;

  KvTable() = default;
  KvTable(const KvTable &) = delete;
  KvTable &operator=(const KvTable &) = delete;

  // Opens the store `name` in `directory`, creating it when missing. 0,
  // 17 when already initialised, 22 for an empty directory or name or a
  // key type other than 1 (32-bit) and 2 (64-bit), 2 when the directory
  // does not exist, or the server's error. Without a queue a new store is
  // created but the table stays uninitialised.
  int Init(FennClient *client, NamespaceClient *names, const std::string &directory,
           const std::string &name, int keyType, const fs::CredentialsMsg &creds,
           fs::RpcEventQueue *queue);

  // 0 or an error; 1 when not initialised.
  int KVInsert(uint32_t key, const void *value, uint32_t length);
  int Delete(uint32_t key);
  // The value into `buffer` of `*size` bytes; `*size` becomes its length.
  // 34 (nothing copied) when it does not fit.
  int KVLookup(uint32_t key, char *buffer, uint32_t *size);

  // The result arrives through `callback` (22 when not initialised).
  void InsertAsync(uint32_t key, const void *value, uint32_t length, KvCallback callback,
                   void *userData, KvAsyncContext *context);
  void DeleteAsync(uint32_t key, KvCallback callback, void *userData, KvAsyncContext *context);
  void LookupAsync(uint32_t key, char *buffer, uint32_t *size, KvCallback callback,
                   void *userData, KvAsyncContext *context);
  // The asynchronous operation and a wait for its result.
  int InsertWait(uint32_t key, const void *value, uint32_t length);
  int DeleteWait(uint32_t key);
  int LookupWait(uint32_t key, char *buffer, uint32_t *size);

  // Unlinks the store: 0 or the error; 22 when not initialised.
  int Remove();
  int GetFid(fs::FidMsg *fid);
  int GetName(std::string *path);
  // Whether the store `name` in `directory` holds no data.
  static int IsStoreEmpty(NamespaceClient *names, const std::string &directory,
                          const std::string &name, bool *empty);

  bool initialised() const { return initialised_; }
  int key_type() const { return keyType_; }
  fs::KvStoreKey Key(uint32_t key) const;
  FennClient *client() const { return client_; }
  fs::RpcEventQueue *queue() const { return queue_; }

 private:
  static int InsertDone(void *context, int result);
  static int DeleteDone(void *context, int result);
  static int LookupDone(void *context, int result);
  // Logs the refusal of a table that is not open.
  bool NotOpen() const;
  bool Refused(KvAsyncContext *context);
  int Submit(KvAsyncContext *context, uint16_t procedure, const char *name, bool isUpdate,
             const google::protobuf::MessageLite *request, google::protobuf::MessageLite *reply,
             AsyncRpcCallback done);

  std::string directory_;
  std::string name_;
  std::string path_;
  int keyType_ = 0;
  FennClient *client_ = nullptr;
  NamespaceClient *names_ = nullptr;
  bool initialised_ = false;
  PlainFid dirFid_;
  fs::FidMsg fid_;
  fs::CredentialsMsg creds_;
  fs::RpcEventQueue *queue_ = nullptr;
};

// The wait of the *Wait operations.
struct KvCompletion {
  std::mutex mutex;
  std::condition_variable cond;
  int result = 0;
  bool done = false;
  static void Done(void *self, int result);
  int Wait();
};

}  // namespace kvstore
}  // namespace tesk
