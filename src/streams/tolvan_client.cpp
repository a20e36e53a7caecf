/*
 * Opens stream tables as one caller and shares each through a reference count. An open sets the
 * thread's identity, opens the table without the lock, then enters it in the two maps under
 * clientLock_. The cache holds a reference of its own, so a cached table closes only after the
 * cache and the last user have let go. GetStreamInode adds the attributes read from the server,
 * and CloseStream takes a stale stream out of both maps. The destructor releases no streams, so
 * ReleaseStreams has to run before it.
 */
#include "streams/tolvan_client.h"

#include "dbserver.pb.h"
#include "fs/client/fenn_client.h"
#include "fs/inode/inode.h"
#include "hdfs/hdfs_handles.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/stream_clusters.h"
#include "streams/stream_load_time_values.h"
#include "table/common/api_common_user.h"
#include "table/info/table_info.h"
#include "table/rpc/table_rpc.h"
#include "table/table_handle.h"
#include "table/table_open.h"

namespace tesk {

namespace {

bool IsStaleError(int error) { return error == kStale || error == -kStale; }

std::string LogText(const std::string &text) { return text.substr(0, 128); }

}  // namespace

FennClient *CachedStream::client() const { return cluster->client; }

TolvanClient::TolvanClient(const TolvanConfig *config, int *err, uint32_t magic,
                           const fs::CredentialsMsg *credentials,
                           std::unique_ptr<StreamJavaSide> java)
    : TolvanMagic(magic),
      config_(config != nullptr ? *config : TolvanConfig()),
      java_(std::move(java)) {
  *err = OpenDefaultStreamCluster(config_.rpcTimeoutMs(), config_.hardMount());
  // Without the default cluster there is no client on which to resolve a user or set an identity.
  if (*err != 0) return;
  if (credentials != nullptr) {
    credentials_ = std::make_unique<fs::CredentialsMsg>(*credentials);
    TESK_TRACE(StreamsClient, Debug, "TolvanClient: usrCreds uid(%u)", credentials_->uid());
  } else if (java_ != nullptr) {
    // The Java caller's uid and groups, resolved once.
    if ((*err = java_->ResolveUser(GetDefaultFennClient())) != 0) return;
  }
  *err = SetCallerIdentity(GetDefaultFennClient());
}

TolvanClient::~TolvanClient() = default;

FennClient *TolvanClient::GetDefaultFennClient() {
  HdfsClient *cluster = DefaultStreamCluster();
  return cluster != nullptr ? cluster->client : nullptr;
}

// The identity belongs to the calling thread, so it is set again before calls on a client. The
// order of choice matches the constructor: credentials, then the Java caller, then the default
// user.
int TolvanClient::SetCallerIdentity(FennClient *client) const {
  if (credentials_ != nullptr) {
    return ApiCommonSetThreadUserFromCredentials(client, credentials_.get());
  }
  if (java_ != nullptr) return java_->SetThreadUser(client);
  return ApiCommonSetThreadUser(client, nullptr);
}

int TolvanClient::OpenStreamAndCache(const std::string &path, bool cache, CachedStream **entry) {
  *entry = nullptr;
  if (path.empty()) return kInvalid;
  std::string_view stripped;
  StripClusterPrefix(path, &stripped);
  const std::string key(stripped);
  HdfsClient *cluster = nullptr;
  {
    // The lock covers the lookup and the new reference together, so a concurrent stale close
    // cannot free the entry in between. It is released before the table opens, which is why the
    // map is searched again afterwards. A cached entry is handed out whatever `cache` says.
    std::lock_guard<std::mutex> lock(clientLock_);
    auto it = streamsByName_.find(key);
    if (it != streamsByName_.end()) {
      it->second->refs.fetch_add(1);
      *entry = it->second;
      return 0;
    }
    cluster = StreamClusterForPath(path);
    if (cluster == nullptr) return kInvalid;
  }
  const std::string tablePath = PathInCluster(path);
  TESK_TRACE(StreamsClient, Info, "Opening stream with path %s, fennclient (%p)", tablePath,
             static_cast<const void *>(cluster->client));
  if (int err = SetCallerIdentity(cluster->client); err != 0) return err;
  int err = 0;
  std::string trail;
  Inode *inode = OpenTable(cluster->ops.get(), tablePath, &err, &trail);
  if (inode == nullptr) {
    TESK_TRACE(StreamsClient, Error, "%s does not exist", LogText(path));
    return kInvalid;
  }
  TableHandle *table = TableOf(inode);
  // The inode is open by now, so this refusal has to close it.
  if (table == nullptr || !table->info().Flags().isStream) {
    TESK_TRACE(StreamsClient, Error, "%s is not a stream, cannot open", LogText(path));
    CloseTable(cluster->ops.get(), inode);
    return kInvalid;
  }
  std::lock_guard<std::mutex> lock(clientLock_);
  CachedStream *stream = nullptr;
  if (cache) {
    auto it = streamsByName_.find(key);
    if (it != streamsByName_.end()) {
      TESK_TRACE(StreamsClient, Info, "Another thread opened %s, deleting the new one",
                 LogText(path));
      // The loser of the race closes its own inode and shares the winner's entry, which keeps one
      // table per key in the cache.
      CloseTable(cluster->ops.get(), inode);
      stream = it->second;
    }
  }
  if (stream == nullptr) {
    stream = new CachedStream;
    stream->key = key;
    stream->inode = inode;
    stream->cluster = cluster;
    if (cache) {
      streamsByName_.emplace(key, stream);
      stream->refs.fetch_add(1);  // the cache's
      streamsByFid_.emplace(inode->primaryFid(), stream);
    }
  }
  // The caller's. A new cached stream now counts 2 and an uncached one 1; a second user of the
  // cached one makes it 3.
  stream->refs.fetch_add(1);
  *entry = stream;
  return 0;
}

CachedStream *TolvanClient::FindOpenStreamByFid(const PlainFid &fid) {
  auto it = streamsByFid_.find(fid);
  return it == streamsByFid_.end() ? nullptr : it->second;
}

void TolvanClient::Unref(CachedStream *entry) {
  // fetch_sub returns the count before the drop, so 1 means the last reference. While the maps
  // hold an entry, the cache's reference keeps the count above zero, so nobody can look up an
  // entry that is being deleted.
  if (entry->refs.fetch_sub(1) != 1) return;
  CloseTable(entry->cluster->ops.get(), entry->inode);
  delete entry;
}

void TolvanClient::CloseStream(CachedStream *entry, int error) {
  if (entry == nullptr) return;
  if (IsStaleError(error)) {
    std::lock_guard<std::mutex> lock(clientLock_);
    auto it = streamsByName_.find(entry->key);
    // The name may already lead to a newer open of the same stream; only the entry that went stale
    // is removed.
    if (it != streamsByName_.end() && it->second == entry) {
      streamsByName_.erase(it);
      auto byFid = streamsByFid_.find(entry->inode->primaryFid());
      if (byFid != streamsByFid_.end() && byFid->second == entry) streamsByFid_.erase(byFid);
      Unref(entry);  // the cache's; the caller's is still held
    }
  }
  Unref(entry);
}

int TolvanClient::GetStreamInode(const std::string &path, bool cache, CachedStream **entry,
                                 StreamAttributes *attributes) {
  int err = OpenStreamAndCache(path, cache, entry);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "OpenStream for stream %s failed with err %d", LogText(path),
               err);
    return err;
  }
  CachedStream *stream = *entry;
  // A cache hit returns without setting the identity, so it is set here before the server is
  // asked.
  if ((err = SetCallerIdentity(stream->client())) != 0) return err;
  fs::GetTableSchemaResponse response;
  err = GetTableAttr(stream->client(), stream->inode->primaryFid(), 0, false, &response);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "GetTableAttr() for inode %s failed %d", LogText(path), err);
    return err;
  }
  if (!response.has_attr() || !response.attr().istolvan()) {
    TESK_TRACE(StreamsClient, Error, "File %s is not a tolvan table", LogText(path));
    return kInvalid;
  }
  const std::string &family = StreamVocabulary().topicmetafamily();
  int32_t familyId = 0;
  err = TableOf(stream->inode)->info().GetColumnFamilyId(stream->client(), family.c_str(),
                                                         &familyId);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "GetFamilyId() for stream %s family %s failed with err %d",
               LogText(path), family, err);
    return err;
  }
  // Filled only after the checks above have passed, so a failure leaves the caller's attributes as
  // they were.
  if (attributes != nullptr) {
    const fs::TolvanTableAttr &attr = response.attr().tolvanattr();
    attributes->topicMetaFamily = familyId;
    attributes->autoCreate = attr.autocreatetopics();
    attributes->defaultPartitions = attr.defaultpartitions();
    attributes->timestampType = attr.timestamptype();
    attributes->compaction =
        attr.compaction() == fs::CompactionEnable || attr.compaction() == fs::CompactionForceEnable;
  }
  return 0;
}

void TolvanClient::ReleaseStreams() {
  std::lock_guard<std::mutex> lock(clientLock_);
  // Drops only the cache's references; a stream still held elsewhere stays open until its holder
  // closes it.
  for (auto &[key, stream] : streamsByName_) Unref(stream);
  streamsByName_.clear();
  streamsByFid_.clear();
}

}  // namespace tesk
