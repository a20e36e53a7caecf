/*
 * Gives the asynchronous layer its services by adapting the blocking client, its namespace
 * operations and its container location cache. Path, object-store and permission calls run to
 * their end on the calling thread. Typed file-server calls run in tries: StartTypedTry sends and
 * TypedTryEnded reports the end, then JudgeTypedTry asks the client for a verdict, which
 * TypedTryJudged passes on. All state of a try is in its KrellCall, which must live until the
 * verdict.
 */
#include "async/steps/fenn_async_client.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "admin/container_admin.h"
#include "admin/object_store_admin.h"
#include "async/steps/cid_cache_grix_route.h"
#include "fs/client/cid_cache_locations.h"
#include "fs/client/fenn_client.h"
#include "fs/client/rpc_counters.h"
#include "fs/procedure_choice.h"
#include "fs/client/thread_user.h"
#include "fs/inode/inode.h"
#include "fs/ops/namespace_client.h"
#include "hdfs/hdfs_lookup.h"
#include "platform/client_thread_pools.h"
#include "platform/error_numbers.h"
#include "rpc/address/ip_addr.h"
#include "rpc/binding/rpc_binding.h"
#include "wire/cluster_defaults.h"

namespace tesk {

namespace {

constexpr uint16_t kVirtualIpMonitorProgram = 32;
constexpr uint16_t kOstraServerProgram = 39;
// Both ends of the port range are accepted, 32 ports in all.
constexpr uint16_t kFirstOstraPort = 5660;
constexpr uint16_t kLastOstraPort = 5691;
constexpr uint32_t kLoopback = 0x7f000001;
constexpr int32_t kNoTicket = kKeyExpired;
constexpr int32_t kNoServerTicket = kTicketMissing;

// A client without a container location cache has no location server.
class NoGrixRoute : public GrixRoute {
 public:
  RpcBinding *GetGrixBinding(bool) override { return nullptr; }
  // Counts the try and reports at once that the search is given up, so a sender does not go on
  // looking for a server.
  bool MoveToNextGrix(RpcBinding *, int32_t *tries, bool, bool) override {
    ++*tries;
    return true;
  }
  bool hard_mount() override { return false; }
  void set_hard_mount() override {}
  bool soft_mount_switch() override { return true; }
};

// The cast gives null both for a client without locations and for one whose locations are of
// another kind; both get the route without servers. Otherwise the route keeps a bare pointer to
// the cache, which must outlive it.
std::unique_ptr<GrixRoute> GrixRouteOf(FennClient *client) {
  auto *cache = dynamic_cast<CidCacheLocations *>(client->locations());
  if (cache == nullptr) return std::make_unique<NoGrixRoute>();
  return std::make_unique<CidCacheGrixRoute>(&cache->cache());
}

bool IsTicketFailure(int32_t result) { return result == kNoTicket || result == kNoServerTicket; }

// The sender repeats the very procedure it was given, so a server that
// does not serve it never will: that is final here, and the caller may
// choose an older procedure.
int FinalForTheSender(int32_t result, int verdict) {
  // Only the pair of this error and kAgain is changed; any other verdict passes through as it is.
  return result == kRpcErrorNoSuchProcedure && verdict == kAgain ? result : verdict;
}

// The ends of a typed try through the call's context.
int TypedTryEnded(void *data, int result) {
  KrellTypedTryEnded(static_cast<KrellCall *>(data), result);
  return 0;
}

int TypedTryJudged(void *data, int verdict) {
  auto *call = static_cast<KrellCall *>(data);
  // The verdict arrives without the result it was made from, so that is read back from try_result,
  // where JudgeTypedTry put it.
  KrellTypedTryJudged(call, FinalForTheSender(call->try_result, verdict));
  return 0;
}

// Told of the reply's bulk data: it goes into the call's buffers.
void TakeReplyData(void *data, uint64_t pending, uint8_t, std::vector<iovec> *buffers) {
  auto *call = static_cast<KrellCall *>(data);
  // Keeps the announced length for the call's owner. Only the buffer descriptions are copied, so
  // the memory they point to must stay valid while the data comes in.
  call->reply_data_length = pending;
  *buffers = call->reply_buffers;
}

}  // namespace

// The three pointers are borrowed. `names` may be null for a client that only moves data;
// inode_table and ForgetFidPath allow for that, while the path operations need it.
FennAsyncClient::FennAsyncClient(FennClient *client, NamespaceClient *names, FidMap *fid_map)
    : client_(client), names_(names), fid_map_(fid_map), grix_(GrixRouteOf(client)) {}

FennAsyncClient::~FennAsyncClient() = default;

int FennAsyncClient::AddCredentials(fs::CredentialsMsg *creds) {
  return client_->AddCredentials(creds, nullptr, nullptr, nullptr);
}

int FennAsyncClient::GetUserPermission(const fs::FidMsg &fid, uint32_t mask, uint32_t *granted) {
  // Starts at 0, so *granted gets a defined value even if the call fails before it sets one.
  int32_t held = 0;
  const int error = names_->GetUserPermission(ToPlainFid(fid), static_cast<int32_t>(mask), &held);
  *granted = static_cast<uint32_t>(held);
  return error;
}

InodeTable *FennAsyncClient::inode_table() {
  return names_ != nullptr ? &names_->inodes() : nullptr;
}

// The leading :: is needed: the plain name would find this member and call it without end.
int FennAsyncClient::InitClientThreadPools() { return ::tesk::InitClientThreadPools(); }

int FennAsyncClient::Lookupfid(const char *path, bool follow, bool skipCaches,
                               bool abortAtS3Bucket, const fs::CredentialsMsg *creds,
                               fs::FidMsg *fid, FileAttr *attr, std::string *text) {
  // The caller's user for this walk only: the worker thread serves others.
  std::unique_ptr<ThreadUserInfo> saved;
  // From here to the restore below there must be no early return, or the worker thread would go on
  // as this caller's user.
  if (creds != nullptr) {
    saved = SaveThreadLocalUserInfo(creds->uid());
    client_->SetThreadUserFromCredentials(creds);
  }
  WalkOptions options;
  options.abortAtS3Bucket = abortAtS3Bucket;
  PlainFid found;
  const int error = names_->LookupfidWith(options, path, &found, attr, follow, nullptr, text,
                                          nullptr, skipCaches);
  // Tests the id and not the error, so an id that the walk found is handed out even when the walk
  // reports a failure; without one *fid keeps its old value.
  if (found.cid != 0) {
    fid->set_cid(found.cid);
    fid->set_cinum(found.cinum);
    fid->set_uniq(found.uniq);
  }
  if (creds != nullptr) RestoreThreadLocalUserInfo(std::move(saved));
  return error;
}

int FennAsyncClient::CreateFile(const char *path, uint32_t mode) {
  const std::string whole(path);
  const size_t slash = whole.find_last_of('/');
  // The path needs a slash and a name after the last one. "/a/b" gives directory "/a" and name
  // "b", "/b" gives "/" and "b", and "/a/" is refused.
  if (slash == std::string::npos || slash + 1 == whole.size()) return kInvalid;
  const std::string dir = slash == 0 ? "/" : whole.substr(0, slash);
  // Every missing directory above the file is made first (once more after
  // a stale or vanished path), as for a file the C API creates.
  MkdirOptions options;
  options.mode = mode;
  PlainFid parent;
  std::string trail;
  int error = names_->TraverseAndCreateDirs(dir, nullptr, &trail, options, &parent, true,
                                            nullptr, nullptr);
  // The cached id of the directory may be out of date, so it is dropped before the single second
  // attempt; without that the attempt could start from the same id.
  if (error == ENOENT || error == ESTALE) {
    names_->caches().DeleteFidCache(dir);
    error = names_->TraverseAndCreateDirs(dir, nullptr, &trail, options, &parent, true, nullptr,
                                          nullptr);
  }
  if (error != 0) return error;
  // The create of the namespace operations opens a file that exists; the
  // caller must learn that it did.
  PlainFid existing;
  FileAttr existingAttr;
  if (names_->Lookupfid(whole, &existing, &existingAttr, false, nullptr, &trail) == 0)
    return kExists;
  FileAttr attr;
  uint64_t chunk = 0;
  Inode *inode = names_->Create(parent, whole.substr(slash + 1), mode, std::nullopt, path,
                                &error, &attr, &chunk);
  // The caller wants the file to exist, not to be open, so the reference from Create is given back
  // here.
  if (inode != nullptr) names_->inodes().Release(inode);
  // A missing inode without an error code still becomes an error, so 0 always means that an inode
  // came back.
  return inode != nullptr ? 0 : (error != 0 ? error : kEio);
}

// On success the inode is not released here: the caller gets it together with its id.
int FennAsyncClient::OpenPath(const char *path, int, Inode **inode, fs::FidMsg *fid) {
  int error = 0;
  std::string trail;
  *inode = names_->Open(path, &error, true, &trail, nullptr);
  // As in CreateFile, null without an error code is reported as kEio, so the caller can rely on
  // *inode when it sees 0.
  if (*inode == nullptr) return error != 0 ? error : kEio;
  const PlainFid &found = (*inode)->primaryFid();
  fid->set_cid(found.cid);
  fid->set_cinum(found.cinum);
  fid->set_uniq(found.uniq);
  return 0;
}

int FennAsyncClient::GetPathFromFid(const fs::FidMsg &fid, char *path) {
  return PathOfFid(*names_, ToPlainFid(fid), path);
}

int FennAsyncClient::CreateS3Account(const char *name, const char *second,
                                     const fs::S3AccountProperties &properties, char *scratch,
                                     size_t scratch_size, char *error_text) {
  return ObjectStoreAdmin(client_, names_)
      .createS3Account(name, second, properties, scratch, scratch_size, error_text);
}

int FennAsyncClient::CreateS3Bucket(const char *bucket_text, const char *name, const char *second,
                                    const char *third, int32_t value1, int32_t value2,
                                    void *pointer1, void *pointer2, char *scratch,
                                    size_t scratch_size, char *error_text) {
  // pointer1 is never followed; its numeric value is itself the owner. pointer2 is a real pointer,
  // passed on as one to bool, and any value2 other than 0 counts as true.
  const auto owner = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer1));
  return ObjectStoreAdmin(client_, names_)
      .createS3Bucket(bucket_text, name, second, third, value1, value2 != 0, owner,
                      static_cast<const bool *>(pointer2), scratch, scratch_size, error_text);
}

int FennAsyncClient::DeleteS3Account(const char *name, const char *second, char *scratch,
                                     size_t scratch_size, char *error_text) {
  return ObjectStoreAdmin(client_, names_)
      .DeleteS3Account(name, second, scratch, scratch_size, error_text);
}

int FennAsyncClient::RemoveS3Bucket(const char *name, const char *second, char *error_text) {
  return ObjectStoreAdmin(client_, names_).RemoveS3Bucket(name, second, error_text);
}

// Does nothing for a client whose locations are not backed by a container location cache.
void FennAsyncClient::PeriodicCheck() {
  auto *cache = dynamic_cast<CidCacheLocations *>(client_->locations());
  if (cache != nullptr) cache->cache().CheckMemoryUsage();
}

// The qualified name reaches the free function; the plain one would find this member.
void FennAsyncClient::SetRdmaAllowed(bool allowed) { tesk::SetRdmaAllowed(client_, allowed); }

// Clears two kinds of entries for the directory and its two tables: path to id, and name within a
// parent to id. Leaving either would let a later lookup find the old ids.
void FennAsyncClient::InvalidateDirCaches(const char *name, const char *dir_path,
                                          size_t path_length, const fs::FidMsg &dir,
                                          const fs::FidMsg &parent) {
  ClientNameCaches &caches = names_->caches();
  const std::string path(dir_path, strnlen(dir_path, path_length));
  caches.DeleteFidCache(dir_path);
  const fs::TeskClusterDefaults &tables = ClusterDefaults();
  // The tables are cached under their full paths, so for "/v/t" the key is "/v/t/" followed by the
  // table name.
  caches.DeleteFidCache(path + "/" + tables.olttable());
  caches.DeleteFidCache(path + "/" + tables.odttable());
  const PlainFid parentFid = ToPlainFid(parent);
  const PlainFid dirFid = ToPlainFid(dir);
  // Single entries: a path removal keeps its last component.
  LookupCache &dirents = caches.direntCache();
  // These entries are keyed by the id of the containing directory: the directory itself under its
  // parent, the tables under the directory.
  dirents.RemoveDirentCache(parentFid, name);
  dirents.RemoveDirentCache(dirFid, tables.olttable());
  dirents.RemoveDirentCache(dirFid, tables.odttable());
}

RpcBinding *FennAsyncClient::GetBinding(uint32_t cid, bool is_update, int32_t *bind_tries,
                                        int32_t *error) {
  // Goes in as the server index to start from and comes back as the index the lookup left, which
  // the caller passes to its next try.
  int server_index = *bind_tries;
  int lookup_error = 0;
  RpcBinding *binding =
      client_->locations()->GetBinding(cid, is_update, &server_index, &lookup_error, false);
  *bind_tries = server_index;
  *error = lookup_error;
  return binding;
}

bool FennAsyncClient::hard_mount() { return client_->locations()->HardMount(); }

// Turns the outcome of one try into a verdict for the sender, with the time to wait in *delay_ms;
// this method does not sleep itself.
int FennAsyncClient::HandleKrellRpcResult(uint16_t program, uint16_t procedure,
                                          RpcBinding *binding, int32_t bind_tries,
                                          const fs::FidMsg &fid, int32_t result, int32_t status,
                                          bool is_update, int32_t *tries, int32_t *,
                                          int32_t max_tries, bool fail_fast,
                                          int32_t *delay_ms) {
  // No server of the cluster takes a call without a usable ticket.
  if (IsTicketFailure(result)) return result;
  // A call that asks to fail fast is not treated as hard, even on a hard mount.
  const bool hard = !fail_fast && client_->locations()->HardMount();
  // The client counts the delay in 64 bits; it is cut to the largest int32_t, so 3000000000
  // becomes 2147483647 and not a negative wait.
  uint64_t delay = 0;
  const int verdict = client_->HandleKrellRpcResult(program, procedure, binding, bind_tries,
                                                    fid, result, status, is_update, tries,
                                                    max_tries, hard, fail_fast, &delay);
  *delay_ms = delay > INT32_MAX ? INT32_MAX : static_cast<int32_t>(delay);
  return FinalForTheSender(result, verdict);
}

void FennAsyncClient::StartTypedTry(KrellCall *call) {
  KrellAsyncRpcCtx *ctx = &call->context;
  ctx->call.data = call->request_data;
  // Set before the send, so that the buffers are known by the time reply data arrives.
  client_->SetKrellRpcGetDataCallback(ctx, TakeReplyData, call);
  client_->SendKrellRpcAsync(call->binding, call->bind_tries, call->fid, call->fail_fast,
                             call->is_update, call->program, call->procedure,
                             call->typed_request, call->typed_reply, call->status_reader,
                             TypedTryEnded, call, ctx);
}

void FennAsyncClient::JudgeTypedTry(KrellCall *call, int32_t result) {
  // Judged without asking the client, so here the verdict is delivered on the caller's own stack,
  // before this method returns.
  if (IsTicketFailure(result)) {
    KrellTypedTryJudged(call, result);
    return;
  }
  // Must be stored before the next call, since TypedTryJudged reads it.
  call->try_result = result;
  client_->HandleKrellRpcResultAsync(result, call->is_update, &call->tries, TypedTryJudged, call,
                                     &call->context);
}

void FennAsyncClient::CountCall(uint16_t program, uint16_t procedure, int delta) {
  // Only the sign of `delta` matters, not its size; 0 counts as an end.
  if (delta > 0) {
    RpcCounterInc(program, procedure);
  } else {
    RpcCounterDec(program, procedure);
  }
}

void FennAsyncClient::ForgetFidPath(const fs::FidMsg &fid) {
  // A data path's own client has no name caches.
  if (names_ != nullptr) names_->caches().fidPathCache().Remove(ToPlainFid(fid));
}

// Builds a binding to a service on this machine. The first program takes any port and needs its
// own key type; the second is held to its port range, so 5660 and 5691 pass and 5692 gives
// kInvalid, as any other program does.
RpcBinding *FennAsyncClient::GetLocalServiceBinding(uint16_t program, uint16_t port,
                                                    int32_t *error) {
  fs::RpcBindingRequest request;
  if (program == kVirtualIpMonitorProgram) {
    request.set_keytype(fs::KrellUtilKey);
  } else if (program != kOstraServerProgram || port < kFirstOstraPort ||
             port > kLastOstraPort) {
    *error = kInvalid;
    return nullptr;
  }
  IpAddr(kLoopback).ToIPAddress(request.add_ips());
  request.set_port(port);
  // Left unset when the client has no cluster name, because a string field can not be set from a
  // null pointer.
  if (client_->clusterName() != nullptr) request.set_clustername(client_->clusterName());
  return GetBindingTo(request);
}

}  // namespace tesk
