/*
 * Runs operations on one key-value store through the fid that Init finds or creates and keeps in
 * the table. Inserts, deletes, lookups and Remove refuse to work until Init has set initialised_.
 * The synchronous calls build request and reply on the stack; the asynchronous ones keep both in
 * the caller's KvAsyncContext, go out through Submit and end in a static Done function that works
 * from that context alone and calls the user's callback. The Wait forms join the two by sleeping
 * on a KvCompletion until that callback fires. On either path ResultOf folds transport error and
 * server status into one number.
 */
#include "kvstore/kv_table.h"

#include "admin/kvstore_files.h"
#include "fs/client/fenn_client.h"
#include "fs/inode/file_attr.h"
#include "fs/kvstore_rules.h"
#include "fs/ops/namespace_client.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace kvstore {

namespace {

constexpr int kTooSmall = kOutOfRange;
constexpr uint16_t kFileServer = 28;
// Asynchronous inserts and deletes share this procedure and differ only in how the request is
// filled; their synchronous forms go through KvMultiop instead.
constexpr uint16_t kKvMultiopProc = 33;
constexpr uint16_t kKvstoreLookupProc = 34;

// Supplies the four arguments for "%s" and "%llu.%llu.%llu" in that order, so a format using it
// must keep them together. The casts make the fid parts match %llu whatever their own integer
// type. The argument is evaluated four times and must have no side effects.
#define TESK_KV_TABLE(t) (t)->path_.c_str(), static_cast<unsigned long long>((t)->fid_.cid()), \
                         static_cast<unsigned long long>((t)->fid_.cinum()),                 \
                         static_cast<unsigned long long>((t)->fid_.uniq())

// The result of a finished call: the RPC's, else the reply's status.
template <typename Reply>
int ResultOf(int rpc, const Reply &reply) {
  // The reply's status counts only when the RPC itself succeeded; after a failed call the reply
  // may never have been filled.
  return rpc != 0 ? rpc : reply.status();
}

}  // namespace

// Has the KvCallback signature, so it can be handed to the asynchronous operations with the
// completion as user data.
void KvCompletion::Done(void *self, int result) {
  auto *c = static_cast<KvCompletion *>(self);
  std::lock_guard<std::mutex> lock(c->mutex);
  c->result = result;
  c->done = true;
  // Notifying with the lock still held matters because the waiter's stack holds this object: the
  // waiter cannot return from Wait and destroy the condition variable while notify_all is running.
  c->cond.notify_all();
}

int KvCompletion::Wait() {
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate covers spurious wakeups and also a Done that ran before the wait began, in which
  // case this returns at once.
  cond.wait(lock, [this] { return done; });
  return result;
}

fs::KvStoreKey KvTable::Key(uint32_t key) const {
  fs::KvStoreKey out;
  out.set_keytype(static_cast<fs::FSKeyType>(keyType_));
  if (keyType_ == fs::LongKey) {
    // The 32-bit key is widened here, so a LongKey store is reached through this class only for
    // keys up to 4294967295. Any other key type, including the 0 held before Init, takes the
    // uintkey branch.
    out.set_longkey(key);
  } else {
    out.set_uintkey(key);
  }
  return out;
}

// Works in stages: resolve the directory, look for the store, and create it if the lookup fails.
// Members are filled in along the way, so a failed Init leaves some of them set, but initialised_
// stays false and Init may be called again.
int KvTable::Init(FennClient *client, NamespaceClient *names, const std::string &directory,
                  const std::string &name, int keyType, const fs::CredentialsMsg &creds,
                  fs::RpcEventQueue *queue) {
  // Checked before any member is assigned, so a second Init cannot disturb a table that is open.
  if (initialised_) {
    TESK_TRACE(KVTable, Error, "KvTable:%s, KvFid:%llu.%llu.%llu, Kv store already initialized",
               TESK_KV_TABLE(this));
    return kExists;
  }
  client_ = client;
  names_ = names;
  creds_ = creds;
  if (directory.empty()) {
    TESK_TRACE(KVTable, Error, "Kv store directory name cannot be empty");
    return kInvalid;
  }
  directory_ = directory;
  FileAttr attr;
  // dirFid_ is needed beyond this lookup: it is the parent for the create below and the directory
  // that Remove unlinks from.
  int error = names->Lookupfid(directory, &dirFid_, &attr, true, nullptr, nullptr);
  if (error == kNoEntry) {
    TESK_TRACE(KVTable, Error, "Kv store parent directory does not exists, directory:%s",
               directory.c_str());
    return kNoEntry;
  }
  if (error != 0) {
    TESK_TRACE(KVTable, Error,
               "Could not figure out kv store directory presence, directory:%s, err:%d",
               directory.c_str(), error);
    return error;
  }
  if (name.empty()) {
    TESK_TRACE(KVTable, Error, "Kv store name cannot be empty");
    return kInvalid;
  }
  name_ = name;
  path_ = directory + "/" + name;
  if (keyType != fs::UintKey && keyType != fs::LongKey) {
    TESK_TRACE(KVTable, Error,
               "KvTable:%s, KvFid:%llu.%llu.%llu, Only key type UintKey and UintKey is supported",
               TESK_KV_TABLE(this));
    return kInvalid;
  }
  keyType_ = keyType;
  PlainFid store;
  // Any failure of this lookup, not just kNoEntry, leads on to the create, whose own result then
  // decides the outcome.
  if (names->Lookupfid(path_, &store, &attr, true, nullptr, nullptr) == 0) {
    ToFidMsg(store, &fid_);
    queue_ = queue;
    initialised_ = true;
    return 0;
  }
  TESK_TRACE(KVTable, Info,
             "Kv store does not exists, will create one under directory:%s with name:%s",
             directory.c_str(), name.c_str());
  fs::FidMsg parent;
  ToFidMsg(dirFid_, &parent);
  FileAttr create;
  // Read and write for owner and group: the octal mode.
  create.mode = kStoreMode;
  create.keyType = keyType;
  error = CreateKvstore(client, parent, name.c_str(), create, &fid_);
  // The store can turn up between the lookup and the create, for instance when another client
  // makes it. That counts as success, and the fid has to be looked up again because this create
  // did not make the store.
  if (error == kExists) {
    TESK_TRACE(KVTable, Info, "KvTable:%s, KvFid:%llu.%llu.%llu, kvstore already exists",
               TESK_KV_TABLE(this));
    if (names->Lookupfid(path_, &store, &attr, true, nullptr, nullptr) == 0) ToFidMsg(store, &fid_);
  } else if (error != 0) {
    TESK_TRACE(KVTable, Error, "KvTable:%s, KvFid:%llu.%llu.%llu, create kvstore failed, err:%d",
               TESK_KV_TABLE(this), error);
    return error;
  }
  queue_ = queue;
  // With a null queue the result is still 0, so callers should test initialised() and not the
  // return value alone. A later Init with the same names can then find the store by lookup and
  // open it.
  if (queue != nullptr) {
    TESK_TRACE(KVTable, Info, "KvTable:%s, KvFid:%llu.%llu.%llu, kvstore successfully initialized",
               TESK_KV_TABLE(this));
    initialised_ = true;
  }
  return 0;
}

// The value is taken by pointer and length, so it may contain zero bytes and need not be
// terminated.
int KvTable::KVInsert(uint32_t key, const void *value, uint32_t length) {
  if (!initialised_) {
    TESK_TRACE(
        KVTable, Error,
        "KvTable:%s, KvFid:%llu.%llu.%llu, kv table not initialized, operation not permitted",
        TESK_KV_TABLE(this));
    return kNotPermitted;
  }
  TESK_TRACE(KVTable, Debug,
             "KvTable:%s, KvFid:%llu.%llu.%llu, KVInsert, key:%ld, value size:%ld\n",
             TESK_KV_TABLE(this), static_cast<long>(key), static_cast<long>(length));
  fs::KvStoreMultiopRequest request;
  fs::KvStoreMultiopResponse reply;
  FillKvInsert(fid_, Key(key), std::string(static_cast<const char *>(value), length), creds_,
               &request);
  // The reply goes to ResultOf by reference and its status is read inside, after KvMultiop has
  // returned, so the evaluation order of the two arguments does not matter.
  const int result = ResultOf(KvMultiop(client_, fid_, &request, &reply), reply);
  if (result != 0) {
    TESK_TRACE(KVTable, Error, "KvTable:%s, KvFid:%llu.%llu.%llu, KV Insert failed, err : %d\n",
               TESK_KV_TABLE(this), result);
  }
  return result;
}

// Takes the same multiop route as KVInsert; only the request differs.
int KvTable::Delete(uint32_t key) {
  if (!initialised_) {
    TESK_TRACE(
        KVTable, Error,
        "KvTable:%s, KvFid:%llu.%llu.%llu, kv table not initialized, operation not permitted",
        TESK_KV_TABLE(this));
    return kNotPermitted;
  }
  fs::KvStoreMultiopRequest request;
  fs::KvStoreMultiopResponse reply;
  FillKvDelete(fid_, Key(key), creds_, &request);
  const int result = ResultOf(KvMultiop(client_, fid_, &request, &reply), reply);
  if (result != 0) {
    TESK_TRACE(KVTable, Error, "KvTable:%s, KvFid:%llu.%llu.%llu, KV Delete failed : status %d\n",
               TESK_KV_TABLE(this), result);
  }
  return result;
}

// Copies a found value into the caller's buffer: 0, or 34 (nothing copied).
static int CopyValue(const std::string &value, char *buffer, uint32_t *size) {
  const auto length = static_cast<uint32_t>(value.size());
  // The capacity is saved first because *size is about to be overwritten with the value's real
  // length, on failure as well as on success.
  const uint32_t given = *size;
  *size = length;
  // A 10-byte value with *size at 4 leaves *size at 10 and the buffer untouched, so the caller can
  // retry with 10 bytes. An exact fit is accepted.
  if (length > given) return kTooSmall;
  // Copies the bare bytes without adding a terminating zero.
  value.copy(buffer, length);
  return 0;
}

// When the call or the server fails, *size and the buffer keep what the caller put there; they
// change only once a value has arrived.
int KvTable::KVLookup(uint32_t key, char *buffer, uint32_t *size) {
  if (!initialised_) {
    TESK_TRACE(
        KVTable, Error,
        "KvTable:%s, KvFid:%llu.%llu.%llu, kv table not initialized, operation not permitted",
        TESK_KV_TABLE(this));
    return kNotPermitted;
  }
  TESK_TRACE(KVTable, Debug,
             "KvTable:%s, KvFid:%llu.%llu.%llu, KVLookup, key:%d, buffer size given:%ld\n",
             TESK_KV_TABLE(this), static_cast<int>(key), static_cast<long>(*size));
  fs::KvstoreLookupResponse reply;
  const int result = ResultOf(LookupKV(client_, fid_, Key(key), &reply), reply);
  if (result != 0) {
    TESK_TRACE(KVTable, Error, "KvTable:%s, KvFid:%llu.%llu.%llu, KV Lookup failed, err : %d\n",
               TESK_KV_TABLE(this), result);
    return result;
  }
  // Kept for the trace below, since CopyValue replaces *size.
  const uint32_t given = *size;
  const int copied = CopyValue(reply.value(), buffer, size);
  if (copied != 0) {
    TESK_TRACE(
        KVTable, Error,
        "KvTable:%s, KvFid:%llu.%llu.%llu, KV Lookup, buffer size provided not enough to hold value,  provided buffer size : %d, actual buffer size: %d",
        TESK_KV_TABLE(this), static_cast<int>(given), static_cast<int>(*size));
  }
  return copied;
}

bool KvTable::NotOpen() const {
  if (initialised_) return false;
  TESK_TRACE(
      KVTable, Error,
      "KvTable:%s, KvFid:%llu.%llu.%llu, kv table not initialized, operation not allowed without initization",
      TESK_KV_TABLE(this));
  return true;
}

// Delivers the refusal through the callback, on the calling thread and before the asynchronous
// method returns. The callback and user data must therefore be stored in the context first, and a
// caller must not hold a lock that its callback also takes.
bool KvTable::Refused(KvAsyncContext *context) {
  if (!NotOpen()) return false;
  context->callback(context->userData, kInvalid);
  return true;
}

// The shared last step of the asynchronous operations. Request, reply and record all lie inside
// the context, so it must neither move nor be reused until the callback has run.
int KvTable::Submit(KvAsyncContext *context, uint16_t procedure, const char *name, bool isUpdate,
                    const google::protobuf::MessageLite *request,
                    google::protobuf::MessageLite *reply, AsyncRpcCallback done) {
  // The context is passed as the data for `done`, which is why each Done function casts its first
  // argument back to KvAsyncContext.
  return client_->SubmitAsyncFileServerRpc(fid_, kFileServer, procedure, name, request, reply,
                                           isUpdate, done, context, queue_, &context->record, false,
                                           nullptr);
}

void KvTable::InsertAsync(uint32_t key, const void *value, uint32_t length, KvCallback callback,
                          void *userData, KvAsyncContext *context) {
  context->callback = callback;
  context->userData = userData;
  if (Refused(context)) return;
  // A context may serve several operations in turn; clearing keeps the previous request's fields
  // out of this one.
  context->multiop.Clear();
  // The bytes are copied into a string here, so the caller's value buffer may be released as soon
  // as this method returns.
  FillKvInsert(fid_, Key(key), std::string(static_cast<const char *>(value), length), creds_,
               &context->multiop);
  Submit(context, kKvMultiopProc, "KvMultiopProc", true, &context->multiop, &context->multiopReply,
         InsertDone);
}

void KvTable::DeleteAsync(uint32_t key, KvCallback callback, void *userData,
                          KvAsyncContext *context) {
  context->callback = callback;
  context->userData = userData;
  TESK_TRACE(KVTable, Debug, "KvTable:%s, KvFid:%llu.%llu.%llu, DeleteAsync, key:%d",
             TESK_KV_TABLE(this), static_cast<int>(key));
  if (Refused(context)) return;
  context->multiop.Clear();
  FillKvDelete(fid_, Key(key), creds_, &context->multiop);
  Submit(context, kKvMultiopProc, "KvMultiopProc", true, &context->multiop, &context->multiopReply,
         DeleteDone);
}

// Unlike an insert's value, `buffer` and `size` are used after the return: LookupDone writes
// through both, so they must stay valid until the callback. `size` is also read for the trace
// before the open check, so it must not be null even on a closed table.
void KvTable::LookupAsync(uint32_t key, char *buffer, uint32_t *size, KvCallback callback,
                          void *userData, KvAsyncContext *context) {
  context->callback = callback;
  context->userData = userData;
  context->buffer = buffer;
  context->size = size;
  TESK_TRACE(KVTable, Debug,
             "KvTable:%s, KvFid:%llu.%llu.%llu, LookupAsync, key:%d, buffer size given:%ld\n",
             TESK_KV_TABLE(this), static_cast<int>(key), static_cast<long>(*size));
  if (Refused(context)) return;
  context->lookup.Clear();
  *context->lookup.mutable_fid() = fid_;
  *context->lookup.mutable_key() = Key(key);
  *context->lookup.mutable_creds() = creds_;
  Submit(context, kKvstoreLookupProc, "KvstoreLookupProc", false, &context->lookup,
         &context->lookupReply, LookupDone);
}

// Static and independent of the table: the result, the fid for the trace and the callback all come
// from the context.
int KvTable::InsertDone(void *data, int rpc) {
  auto *context = static_cast<KvAsyncContext *>(data);
  const int result = ResultOf(rpc, context->multiopReply);
  const fs::FidMsg &fid = context->record.fid;
  TESK_TRACE(KVTable, Debug, "InsertDone, err: %d, kvFid:%llu.%llu.%llu", result,
             static_cast<unsigned long long>(fid.cid()),
             static_cast<unsigned long long>(fid.cinum()),
             static_cast<unsigned long long>(fid.uniq()));
  // Must stay the last use of the context. With InsertWait the callback wakes a thread whose stack
  // holds the context, which may be gone right afterwards.
  context->callback(context->userData, result);
  return 0;
}

int KvTable::DeleteDone(void *data, int rpc) {
  auto *context = static_cast<KvAsyncContext *>(data);
  const int result = ResultOf(rpc, context->multiopReply);
  const fs::FidMsg &fid = context->record.fid;
  TESK_TRACE(KVTable, Debug, "DeleteDone, err: %d, kvFid:%llu.%llu.%llu", result,
             static_cast<unsigned long long>(fid.cid()),
             static_cast<unsigned long long>(fid.cinum()),
             static_cast<unsigned long long>(fid.uniq()));
  // As in InsertDone, the context may cease to exist once this call has been made.
  context->callback(context->userData, result);
  return 0;
}

int KvTable::LookupDone(void *data, int rpc) {
  auto *context = static_cast<KvAsyncContext *>(data);
  // Not const, because a lookup that succeeded on the server can still end as kTooSmall when the
  // value is copied.
  int result = ResultOf(rpc, context->lookupReply);
  const fs::FidMsg &fid = context->record.fid;
  // Every completed lookup is logged, a successful one too.
  TESK_TRACE(KVTable, Error, "LookupDone, err:%d, KvFid: %llu.%llu.%llu", result,
             static_cast<unsigned long long>(fid.cid()),
             static_cast<unsigned long long>(fid.cinum()),
             static_cast<unsigned long long>(fid.uniq()));
  if (result == 0) {
    // The capacity is read now and not at submission, so the caller must leave *size alone while
    // the lookup is under way.
    const uint32_t given = *context->size;
    result = CopyValue(context->lookupReply.value(), context->buffer, context->size);
    if (result != 0) {
      TESK_TRACE(
          KVTable, Error,
          "KV Lookup, buffer size provided not enough to hold value,  provided buffer size : %d, actual buffer size: %d, KvFid:%llu.%llu.%llu",
          static_cast<int>(given), static_cast<int>(*context->size),
          static_cast<unsigned long long>(fid.cid()), static_cast<unsigned long long>(fid.cinum()),
          static_cast<unsigned long long>(fid.uniq()));
    }
  }
  // Comes after the copy, so the callback finds the buffer and *size already final.
  context->callback(context->userData, result);
  return 0;
}

// Both locals stay alive because Wait returns only after the callback has run. Calling this on the
// thread that has to run the completion would block forever.
int KvTable::InsertWait(uint32_t key, const void *value, uint32_t length) {
  KvCompletion completion;
  KvAsyncContext context;
  InsertAsync(key, value, length, KvCompletion::Done, &completion, &context);
  // On a table that is not open, Done has already run inside InsertAsync, so this returns kInvalid
  // at once, where KVInsert would return kNotPermitted.
  return completion.Wait();
}

int KvTable::DeleteWait(uint32_t key) {
  KvCompletion completion;
  KvAsyncContext context;
  DeleteAsync(key, KvCompletion::Done, &completion, &context);
  return completion.Wait();
}

// *size serves as in KVLookup: capacity going in, the value's length coming out.
int KvTable::LookupWait(uint32_t key, char *buffer, uint32_t *size) {
  KvCompletion completion;
  KvAsyncContext context;
  LookupAsync(key, buffer, size, KvCompletion::Done, &completion, &context);
  return completion.Wait();
}

int KvTable::Remove() {
  if (NotOpen()) return kInvalid;
  const int result = names_->Unlink(dirFid_, name_);
  // Cleared only on success, so a failed removal can be tried again. After a successful one the
  // operations refuse, and Init may open or create a store anew.
  if (result == 0) initialised_ = false;
  // The directory changed, or may have: its cached inode goes either way.
  names_->inodes().Invalidate(dirFid_, false);
  return result;
}

int KvTable::GetFid(fs::FidMsg *fid) {
  if (NotOpen()) return kInvalid;
  *fid = fid_;
  return 0;
}

int KvTable::GetName(std::string *path) {
  if (NotOpen()) return kInvalid;
  *path = path_;
  return 0;
}

// Needs no open table. Emptiness is judged by a file size of zero, and *empty is written only when
// 0 is returned.
int KvTable::IsStoreEmpty(NamespaceClient *names, const std::string &directory,
                          const std::string &name, bool *empty) {
  const std::string path = directory + "/" + name;
  // The slash counts too: a directory of 4000 characters with a name of 95 just passes at 4096,
  // and a name of 96 is refused before any lookup.
  if (path.size() > 4096) return kInvalid;
  PlainFid fid;
  FileAttr attr;
  int error = names->Lookupfid(path, &fid, &attr, true, nullptr, nullptr);
  if (error != 0) {
    TESK_TRACE(KVTable, Info, "Kv store:%s at path: %s does not exist, err: %d", name.c_str(),
               directory.c_str(), error);
    return error;
  }
  if ((error = names->Getattr(fid, &attr, true)) != 0) {
    TESK_TRACE(KVTable, Error, "filesize: %d, store: %s at %s", error, name.c_str(),
               directory.c_str());
    return error;
  }
  *empty = attr.fileSize == 0;
  return 0;
}

#undef TESK_KV_TABLE

}  // namespace kvstore
}  // namespace tesk
