/*
 * Walks a store's whole 32-bit key range one batch at a time, keeping the position between batches
 * in the start key. A batch claims the busy flag, fills a request and submits it; its completion
 * goes through ScanDone, which collects entries and moves the start key, and then Finish, which
 * drops the flag and reports. Init pairs with DoScan, which reports to a callback object and
 * allocates a context per batch. InitNext pairs with DoScanNext, which reports to a function and
 * reuses the caller's context.
 */
#include "kvstore/kv_scanner.h"

#include "fs/client/fenn_client.h"
#include "fs/kvstore_rules.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace kvstore {

namespace {

// Passed to ScanDone as the result when DoScan is called after the last batch, so the callback
// object learns of the end through a nonzero code.
constexpr int kFinished = kNoEntry;
constexpr int kNodeBusy = kNoDevice;
constexpr uint16_t kFileServer = 28;
constexpr uint16_t kKvstoreScanProc = 35;

// Expands to four arguments, the path and the three id parts, so a format using it needs %s
// followed by three %llu in that order.
#define TESK_KV_SCAN(s) (s)->path_.c_str(), static_cast<unsigned long long>((s)->fid_.cid()), \
                        static_cast<unsigned long long>((s)->fid_.cinum()),                 \
                        static_cast<unsigned long long>((s)->fid_.uniq())

}  // namespace

// A second call returns 0 and changes nothing, even with other arguments. The fid is not fetched
// here, because DoScan asks the table for it on each batch.
int KvScanner::Init(KvTable *table, const fs::CredentialsMsg *creds, FennClient *client,
                    fs::RpcEventQueue *queue, KvScanCallback *callback, fs::KvList *results) {
  if (initialised_) return 0;
  if (table == nullptr || creds == nullptr || client == nullptr || queue == nullptr)
    return kInvalid;
  if (!table->initialised()) return kNotPermitted;
  table->GetName(&path_);
  callback_ = callback;
  Start(table, *creds, client, queue, results);
  return 0;
}

void KvScanner::Start(KvTable *table, const fs::CredentialsMsg &creds, FennClient *client,
                      fs::RpcEventQueue *queue, fs::KvList *results) {
  table_ = table;
  creds_ = creds;
  client_ = client;
  queue_ = queue;
  results_ = results;
  // The bounds are the smallest and largest unsigned 32-bit keys. Only start_ moves later; end_
  // stays the same for every batch.
  start_ = table->Key(0);
  end_ = table->Key(0xFFFFFFFFu);
  finished_ = false;
  busy_.store(false);
  initialised_ = true;
}

// The long condition depends on its order: table is tested for null before its methods are called.
// callback_ is left null, and that is how Finish knows to report through function_.
int KvScanner::InitNext(KvTable *table, const fs::CredentialsMsg *creds, FennClient *client,
                        fs::RpcEventQueue *queue, fs::KvList *results, KvAsyncContext *context,
                        KvCallback callback, void *userData) {
  if (initialised_) return 0;
  if (table == nullptr || creds == nullptr || client == nullptr || queue == nullptr ||
      results == nullptr || context == nullptr || callback == nullptr || !table->initialised() ||
      table->GetFid(&fid_) != 0 || table->GetName(&path_) != 0) {
    return kInvalid;
  }
  context_ = context;
  function_ = callback;
  userData_ = userData;
  Start(table, *creds, client, queue, results);
  return 0;
}

void KvScanner::FillScan(KvAsyncContext *context) {
  // InitNext's context serves many batches, so the old request and reply are cleared first; a
  // leftover cookie or entry would otherwise be taken for part of the new batch.
  context->scan.Clear();
  context->scanReply.Clear();
  // ScanDone is static and receives only the context, so this pointer is its way back to the
  // scanner.
  context->scanner = this;
  *context->scan.mutable_fid() = fid_;
  *context->scan.mutable_startkey() = start_;
  *context->scan.mutable_endkey() = end_;
  context->scan.set_flag4(false);
  *context->scan.mutable_creds() = creds_;
  context->scan.set_flag7(false);
  context->scan.set_flag11(true);
}

int KvScanner::SubmitBatch(KvAsyncContext *context) {
  return client_->SubmitAsyncFileServerRpc(fid_, kFileServer, kKvstoreScanProc, "KvstoreScanProc",
                                           &context->scan, &context->scanReply, false, ScanDone,
                                           context, queue_, &context->record, false, nullptr);
}

int KvScanner::DoScan() {
  // The exchange tests and claims the flag in one step, so two threads can't both start a batch.
  // Finish gives the claim back when the batch completes.
  if (busy_.exchange(true)) {
    TESK_TRACE(
        KVTable, Error,
        "KvTable:%s, KvFid:%llu.%llu.%llu, DoScan, scanner busy, err:%d, try after some time",
        TESK_KV_SCAN(this), kNotPermitted);
    return kNotPermitted;
  }
  if (const int error = table_->GetFid(&fid_)) {
    // No completion follows this return, so the claim must be dropped here or later batches would
    // be refused as busy.
    busy_.store(false);
    return error;
  }
  results_->Clear();
  auto *context = new KvAsyncContext;
  context->ownedByScanner = true;
  FillScan(context);
  if (finished_) {
    // Completes on the calling thread: the callback object hears an empty batch and kFinished
    // before DoScan returns 0, and Finish frees the context.
    ScanDone(context, kFinished);
    return 0;
  }
  SubmitBatch(context);
  return 0;
}

void KvScanner::DoScanNext() {
  if (busy_.exchange(true)) {
    TESK_TRACE(
        KVTable, Error,
        "KvTable:%s, KvFid:%llu.%llu.%llu, DoScan Next, scanner busy, err:%d, try after some time",
        TESK_KV_SCAN(this), kNodeBusy);
    // The function is called directly because Finish would clear busy_, which belongs to the batch
    // still in flight.
    function_(userData_, kNodeBusy);
    return;
  }
  results_->Clear();
  FillScan(context_);
  if (finished_) {
    TESK_TRACE(KVTable, Debug, "KvTable:%s, KvFid:%llu.%llu.%llu, DoScan Next, already finished",
               TESK_KV_SCAN(this));
    ScanDone(context_, 0);
    return;
  }
  if (const int error = table_->GetFid(&fid_)) {
    TESK_TRACE(KVTable, Error,
               "KvTable:%s, KvFid:%llu.%llu.%llu, DoScan Next, unable to get fid for kvstore",
               TESK_KV_SCAN(this));
    ScanDone(context_, error);
    return;
  }
  SubmitBatch(context_);
}

// A transport error takes precedence over the reply's status. With rpc 0, status 28 and a cookie
// of key 500, the entries are kept and start_ becomes Key(500); with status 0 and no cookie, the
// scan is marked finished. On other results neither start_ nor finished_ changes, so another call
// asks for the same range again.
int KvScanner::ScanDone(void *data, int rpc) {
  auto *context = static_cast<KvAsyncContext *>(data);
  KvScanner *self = context->scanner;
  const fs::KvstoreScanResponse &reply = context->scanReply;
  const int result = rpc != 0 ? rpc : reply.status();
  const fs::FidMsg &fid = self->fid_;
  if (result == 0 || result == kScanPageCutShort) {
    TESK_TRACE(
        KVTable, Debug, "ScanDone, kvFid:%llu.%llu.%llu, err:%d, total entries in response : %d",
        static_cast<unsigned long long>(fid.cid()), static_cast<unsigned long long>(fid.cinum()),
        static_cast<unsigned long long>(fid.uniq()), result, reply.kvmsgs_size());
    // Entries are copied because the reply belongs to the context, which Finish may delete and the
    // next FillScan clears.
    for (const fs::KvMsg &entry : reply.kvmsgs()) *self->results_->add_kvmsgs() = entry;
    // A page cut by its pair count says so only by its cookie: any cookie
    // moves the start, or the next batch would read the same page again.
    if (reply.has_cookie()) self->SetCookies(reply.cookie());
    if (!reply.has_cookie()) {
      TESK_TRACE(KVTable, Debug, "ScanDone, kvFid:%llu.%llu.%llu, marking scan as completed",
                 static_cast<unsigned long long>(fid.cid()),
                 static_cast<unsigned long long>(fid.cinum()),
                 static_cast<unsigned long long>(fid.uniq()));
      self->finished_ = true;
    }
  } else {
    TESK_TRACE(KVTable, Error, "ScanDone, kvFid:%llu.%llu.%llu, err: %d",
               static_cast<unsigned long long>(fid.cid()),
               static_cast<unsigned long long>(fid.cinum()),
               static_cast<unsigned long long>(fid.uniq()), result);
  }
  self->Finish(context, result);
  return 0;
}

void KvScanner::Finish(KvAsyncContext *context, int result) {
  // Both values are read before any callback runs, since a callback may start the next batch,
  // which clears a reused context, or may free a context that the caller owns.
  const int status = context->scanReply.status();
  const bool owned = context->ownedByScanner;
  // The flag is dropped before reporting so that the callback itself can ask for the next batch;
  // clearing it afterwards would refuse that call as busy. Starting one clears results_, so the
  // callback must be done with the entries by then.
  busy_.store(false);
  if (callback_ != nullptr) {
    callback_->EntriesReceived(*results_, status);
    callback_->ScanBatchFinished(result);
  } else {
    function_(userData_, result);
  }
  // Only the locals are used after the callback. A context made by DoScan is freed here, while
  // InitNext's stays with its caller.
  if (owned) delete context;
}

// The cookie becomes the start of the next request, with uintkey taking precedence when both kinds
// are present. Key() rebuilds it in the table's own key form, as Start does for the first bounds.
void KvScanner::SetCookies(const fs::KvStoreKey &cookie) {
  if (cookie.has_uintkey()) {
    TESK_TRACE(KVTable, Error,
               "KvTable:%s, KvFid:%llu.%llu.%llu, Setting cookies for kvScan, key : %d",
               TESK_KV_SCAN(this), static_cast<int>(cookie.uintkey()));
    start_ = table_->Key(cookie.uintkey());
  } else if (cookie.has_longkey()) {
    start_ = table_->Key(static_cast<uint32_t>(cookie.longkey()));
  }
}

#undef TESK_KV_SCAN

}  // namespace kvstore
}  // namespace tesk
