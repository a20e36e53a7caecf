// The base of the stream engines (consumer, producer, administration
// handle): the caller's configuration and identity, the clusters, and the
// client's cache of open streams (tables of stream type), each shared by
// reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "fs/cache/plain_fid.h"
#include "security.pb.h"
#include "streams/stream_java_side.h"
#include "streams/tolvan_config.h"
#include "streams/tolvan_magic.h"
#include "tolvancommon.pb.h"
#include "tolvanserver.pb.h"

namespace tesk {

class FennClient;
class Inode;
class RpcBinding;
class TolvanTopicFeed;
struct HdfsClient;

// One open stream of a client.
struct CachedStream {
  std::string key;  // the stream path without the default cluster's prefix
  Inode *inode = nullptr;
  HdfsClient *cluster = nullptr;
  std::atomic<int32_t> refs{0};
  FennClient *client() const;
};

// What GetStreamInode reads of a stream's attributes.
struct StreamAttributes {
  int32_t topicMetaFamily = 0;
  bool autoCreate = false;
  int32_t defaultPartitions = 0;
  fs::TolvanTimestampType timestampType = fs::CreateTime;
  bool compaction = false;
};

class TolvanClient : public TolvanMagic {
 public:
  // `config` may be null (defaults). The caller's identity: `credentials`
  // when given, else the Java caller of `java` (a client opened from Java),
  // else the client's default user. `*err` gets 0, the default-cluster
  // open's error or the identity's refusal; the creator destroys an object
  // that failed.
  TolvanClient(const TolvanConfig *config, int *err, uint32_t magic,
               const fs::CredentialsMsg *credentials,
               std::unique_ptr<StreamJavaSide> java = nullptr);
  ~TolvanClient() override;
  TolvanClient(const TolvanClient &) = delete;
  TolvanClient &operator=(const TolvanClient &) = delete;

  // Producers answer their creation flag; it travels on the client's
  // table requests.
  virtual bool GetClientFlag() const { return false; }

  // Null when the default cluster could not be opened.
  static FennClient *GetDefaultFennClient();

  // The caller's identity as the thread's user for calls on `client`: 0,
  // or the refusal (the call must then not be made).
  int SetCallerIdentity(FennClient *client) const;
  StreamJavaSide *java() const { return java_.get(); }
  const fs::CredentialsMsg *credentials() const { return credentials_.get(); }

  // 0 with one reference for the caller, or 22 (empty path, unknown
  // cluster, a table that cannot be opened or is not a stream). Without
  // `cache` the entry is the caller's alone.
  int OpenStreamAndCache(const std::string &path, bool cache, CachedStream **entry);
  // Under the client's lock (see lock()); no reference is taken.
  CachedStream *FindOpenStreamByFid(const PlainFid &fid);
  // Drops the caller's reference; an error of 116 (or -116) also takes the
  // stream out of the cache, so the next open reopens the table.
  void CloseStream(CachedStream *entry, int error);
  // Opens the stream and reads its attributes: 0 or an error. `*entry` is
  // the caller's also on failure (when set).
  int GetStreamInode(const std::string &path, bool cache, CachedStream **entry,
                     StreamAttributes *attributes);
  // Releases the cached streams; the derived classes call it once.
  void ReleaseStreams();

  // Topic meta rows (topic_meta_rows.cpp). Reads the rows of `keys` at
  // once: the call's error, and per row 0 with its entry, 2 for no topic,
  // 5 for a row that does not decode, or the row's error. With
  // `wantOffsets` each feed's last offset comes from the stream server
  // (the no-offset value when it cannot), and `offsetErrors`, when given,
  // gets per row the result of each feed's statistics in feed order.
  int GetTopicMetaEntry(CachedStream *stream, bool setIdentity,
                        const std::vector<std::string> &keys, bool wantOffsets,
                        std::vector<fs::TolvanTopicMetaEntry> *entries, std::vector<int> *errors,
                        std::vector<std::vector<int>> *offsetErrors = nullptr);
  // Reads the log-compaction statistics row `key` (MakeLcStatsRowKey)
  // into `entry`'s progress: one partition status per feed of the entry,
  // filled from the row when it holds statistics. 0 also without a row
  // or statistics; the error of the read or of the row.
  int GetTopicLcStats(CachedStream *stream, const std::string &key,
                      fs::TolvanTopicMetaEntry *entry);
  // Writes `next` under `key` only while the row is as `old` was read
  // (same update sequence), or, without `old`, while it does not exist.
  // 0 with `*applied`, or the write's error.
  int JsonCheckAndPut(CachedStream *stream, const std::string &key, int32_t topicMetaFamily,
                      const fs::TolvanTopicMetaEntry *old, const fs::TolvanTopicMetaEntry &next,
                      bool *applied);
  // The row of one topic meta key: 0 with its entry, 2 for no topic, 5 for
  // a row that does not decode, or the error of the read or of the row.
  int FetchTopicMetaEntry(CachedStream *stream, bool setIdentity, const std::string &key,
                          bool wantOffsets, fs::TolvanTopicMetaEntry *entry);
  // Creates a topic (or re-creates a deleted one, or reuses an existing one
  // that follows the same upstream table), retrying whenever another
  // writer changed the row between the read and the write. 0, 1 (an
  // automatic creation the stream does not allow), 2 (no topic while
  // `useExistingTopic`), 17 (exists and cannot be reused), 22 (bad name,
  // too many partitions or a bad timestamp type), or the error of the
  // stream or the row calls. `families` are ordered by id; `upstream` and
  // `cdc` may be null. `out` (may be null) gets the entry written or found.
  int CreateOrEditTopic(const std::string &streamPath, const std::string &topic,
                        int32_t numPartitions, int32_t timestampType, bool autoCreate,
                        const std::vector<fs::ColumnFamily> &families,
                        const fs::TableUpstreamDesc *upstream, bool useExistingTopic,
                        const fs::CDCInfo *cdc, fs::TolvanTopicMetaEntry *out);
  // CreateOrEditTopic without families, upstream or change capture.
  int CreateTopic(const std::string &streamPath, const std::string &topic, int32_t numPartitions,
                  int32_t timestampType, bool autoCreate, fs::TolvanTopicMetaEntry *out);

  // Consumer-group requests to the stream server of the stream's first
  // tablet (stream_server_requests.cpp). A join always answers a status.
  void SendJoinGroupRequest(fs::JoinGroupRequest *request, fs::JoinGroupResponse *response);
  int SendSubscriptionRequest(const std::string &streamPath, fs::SubscriptionRequest *request,
                              fs::SubscriptionResponse *response);
  int SendSubscriptionUpdateAck(const std::string &streamPath, fs::SubscriptionUpdateAck *ack);
  int LookupMetaTablet(const std::string &streamPath, fs::FidMsg *tablet);
  // The binding of the server that holds the stream's first tablet.
  int FindMetaServerId(const std::string &streamPath, RpcBinding **binding);
  // Makes the calling thread act as the Java caller `java` on the client of
  // `path`'s cluster: 22 for a cluster that cannot be opened, 0 without a
  // Java caller, else the identity's result.
  static int SetThreadUserForPath(StreamJavaSide *java, const std::string &path);

  const TolvanConfig &config() const { return config_; }
  std::mutex &lock() { return clientLock_; }

  // Offset queries (offset_queries.cpp). End offsets: each partition's last
  // offset plus one; 0, 137 when the time limit passed, or the first error
  // of a stream, a meta read or a feed's statistics.
  int EndOffsetsSync(TolvanTopicFeed *const *partitions, uint32_t count, int64_t *offsets,
                     int64_t timeoutMs);
  // The first offset whose time stamp is at or after each partition's
  // time (-1 when none is stored; `thirds`, when given, get the message
  // time stamps): 0, 137, or the first partition error in order.
  int OffsetsForTimes(TolvanTopicFeed *const *partitions, uint32_t count, int64_t timeoutMs,
                      const int64_t *timestamps, int64_t *offsets, int64_t *thirds,
                      int32_t *errors);
  // The last offset stored in a partition of the open stream (-1 when it
  // holds none): 0 or the feed statistics' error.
  int FeedLastOffset(CachedStream *stream, const std::string &topic, int32_t feed, uint32_t uniq,
                     int64_t *lastOffset);

  // A consumer that reads `partition` asks its last offset: true with the
  // query's result in `*err`; others answer false. Used by the offset
  // queries for partitions without rows.
  virtual bool HeldFeedLastOffset(TolvanTopicFeed *partition, int64_t *lastOffset, int *err) {
    (void)partition;
    (void)lastOffset;
    (void)err;
    return false;
  }

 protected:
  TolvanConfig &mutableConfig() { return config_; }

 private:
  struct FidHash {
    size_t operator()(const PlainFid &fid) const {
      return static_cast<size_t>(static_cast<uint32_t>(fid.cid + fid.cinum));
    }
  };
  void Unref(CachedStream *entry);

  TolvanConfig config_;
  std::unique_ptr<fs::CredentialsMsg> credentials_;
  std::unique_ptr<StreamJavaSide> java_;
  std::mutex clientLock_;
  std::unordered_map<std::string, CachedStream *> streamsByName_;
  std::unordered_map<PlainFid, CachedStream *, FidHash> streamsByFid_;
};

}  // namespace tesk
