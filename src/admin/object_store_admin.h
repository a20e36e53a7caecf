// Administration of the object store kept in the cluster's file system:
// accounts (a volume of their own with a meta folder of tables, registered
// at the location server's object-store program), buckets (a directory
// with three tables, recorded by the parent's file server and looked up at
// the location server), the volumes behind them (host-stats commands) and
// the object-store tables. Every operation is synchronous, returns 0 or an
// error number and writes a one-line failure text of at most 200 bytes
// (with its zero) into the caller's error text buffer where it says so;
// nothing an earlier step made is undone when a later step fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "clustermetrics.pb.h"
#include "dbserver.pb.h"
#include "fileserver.pb.h"
#include "fs/cache/plain_fid.h"
#include "grix.pb.h"
#include "grixs3server.pb.h"

namespace google {
namespace protobuf {
class MessageLite;
}  // namespace protobuf
}  // namespace google

namespace tesk {

class FennClient;
class NamespaceClient;

// Room of every error text buffer.
constexpr size_t kS3ErrorTextBytes = 200;
// The object store's mount prefix, the prefix of account root volumes and
// the name of an account's bucket list table are the schema defaults of
// TeskClusterS3Defaults (ClusterDefaults().s3defaults()); the column
// family of the account and bucket list tables is the default of the
// process-wide S3ServerDefaults (S3Defaults()).

// The volume-create argument text of the host-stats service into `cmd`:
// 0, or 22 when it does not fit or a word of it (volume name, mount path,
// a label or topology) is not one plain word.
int buildVolumeCreateArgs(char *cmd, size_t cmdLength, int32_t accountId, const char *mountPath,
                          const char *volumeName, bool accountsRoot, bool worm, bool inlineEc,
                          const fs::grix::AeObjectStoreProperties &properties);
// The status of a command's JSON output: 0 OK, -2 PARTIAL, -3 ERROR, -1 none.
int hostStatsJsonStatus(const fs::clustermetrics::ExecuteCommandResponse &reply);
// Whether `name` may name a bucket; the reason into `errText` when not.
bool validateS3BucketName(const char *name, char *errText, size_t errTextLength);

class ObjectStoreAdmin {
 public:
  // Neither is owned. `ops` are the namespace operations over `client`.
  ObjectStoreAdmin(FennClient *client, NamespaceClient *ops) : client_(client), ops_(ops) {}

  // -- accounts --
  int createS3Account(const char *domain, const char *account,
                      const fs::S3AccountProperties &properties, char *cmd, size_t cmdLength,
                      char *errText);
  int DeleteS3Account(const char *domain, const char *account, char *cmd, size_t cmdLength,
                      char *errText);
  int createS3AccountVolume(const char *account, int32_t accountId, const char *domain,
                            const fs::grix::AeObjectStoreProperties &properties, char *cmd,
                            size_t cmdLength);
  int createS3AccountTables(int32_t accountId, const std::string &metaPath);
  int createS3AccountTable(const std::string &path, const fs::TableAttr &attr,
                           const fs::TableAces &aces, const char *family,
                           const fs::ColumnFamilyAttr &familyAttr, PlainFid *fid);
  int confirmS3AccountCreate(const char *account, const char *domain);

  // -- buckets --
  // `ecChoice`: null asks for no erasure-coding choice, else inline (true)
  // or not (false). `parentPath` null or empty asks where the bucket goes.
  int createS3Bucket(const char *parentPath, const char *bucket, const char *domain,
                     const char *account, int32_t accountId, bool worm, uint64_t ownerUid,
                     const bool *ecChoice, char *cmd, size_t cmdLength, char *errText);
  int RemoveS3Bucket(const char *bucket, const char *domain, char *errText);
  int lookupS3Bucket(const char *domain, const char *bucket, fs::S3LookupBucketResponse *reply);
  int sendS3RemoveBucket(const fs::S3LookupBucketResponse &lookup, const char *domain,
                         const char *bucket, fs::S3RemoveBucketResponse *reply);
  int createS3BucketTables(const std::string &parent, const char *bucket, PlainFid *olt,
                           PlainFid *odt, PlainFid *f2o);
  int sendBucketCreateFinish(const char *bucket, const char *account, const PlainFid &parent,
                             bool worm, uint64_t ownerUid, const PlainFid &dir,
                             const PlainFid &olt, const PlainFid &odt, const PlainFid &f2o,
                             fs::S3BucketCreateFinishResponse *reply, bool inlineEc);
  int S3BucketCreateFinish(const char *bucket, fs::S3BucketCreateFinishRequest *request,
                           fs::S3BucketCreateFinishResponse *reply);

  // -- volumes through the host-stats service --
  int createAndMountVolume(char *cmd, size_t cmdLength, const char *volumeName,
                           const char *mountPath, char *errText);
  int removeVolume(const char *volumeName, char *cmd, size_t cmdLength, char *errText);
  fs::grix::TierLookupResponse getTierProperties(uint32_t tierId, char *errText);
  std::string getTierMetaMountPath(uint32_t tierId, char *errText);
  fs::grix::VolumeLookupResponse getVolumeProperties(const char *volumeName, char *errText);

  // -- bucket location and object-store tables --
  int getBucketCreateLocation(char *location, size_t locationLength, const char *domain,
                              int32_t accountId, bool worm,
                              fs::grix::GetBucketCreateLocationRequest::ECBucketType ecType,
                              char *cmd, size_t cmdLength, bool *inlineEc, char *errText);
  int createBucketListTable(const std::string &volumePath);
  int createS3BucketTable(const char *logName, const std::string &path, bool isOlt,
                          bool bucketTable, const char *family, bool objectStoreTable,
                          PlainFid *fid);
  int createZarnEventTable(const std::string &path, char *errText);

  NamespaceClient *ops() const { return ops_; }

 private:
  using StatusOf = int (*)(const google::protobuf::MessageLite &);
  // One request to the location server's programs: 0 when a reply came
  // whose status the caller reads, else the error.
  int SendToGrix(uint16_t program, uint16_t procedure,
                 const google::protobuf::MessageLite &request,
                 google::protobuf::MessageLite *reply, bool retryInPlace, StatusOf statusOf);
  int AddCredentials(fs::CredentialsMsg *creds);
  // A table at `path` owned by the client's user: 0, 17 or an error.
  int CreateTableAtPath(const std::string &path, const fs::TableAttr *attr, PlainFid *fid);
  int LookupPath(const std::string &path, PlainFid *fid);

  FennClient *client_;
  NamespaceClient *ops_;
};

// The event table of inline erasure-coded volume `volumeName` in its
// tier's meta folder: 0 or an error, the failure text into `errText`.
int createZarnEventDB(ObjectStoreAdmin *admin, const char *volumeName, char *errText);

}  // namespace tesk
