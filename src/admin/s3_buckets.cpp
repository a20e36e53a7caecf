// Object-store buckets: a directory with three tables (olt, odt, f2o)
// below the parent the location server names, recorded by the parent's
// file server (create-finish) and removed at the location server before
// the directory and its tables go.
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/object_store_admin.h"
#include "admin/object_store_support.h"
#include "common.pb.h"
#include "fs/client/fenn_client.h"
#include "fs/client/request_line.h"
#include "fs/inode/file_attr.h"
#include "fs/ops/namespace_client.h"
#include "platform/api_common_error_string.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/address/ip_addr.h"
#include "wire/cluster_defaults.h"
#include "wire/object_store_replies.h"

namespace tesk {

namespace {

// Buckets are made and removed as a chain of separate calls, some to the location server through
// SendToGrix and some to file servers through client_ and ops_. createS3Bucket checks the name,
// makes sure that no such bucket is known, settles the parent, makes the directory and its tables,
// and only then sends create-finish, which carries the fids gathered on the way. RemoveS3Bucket
// starts from the same lookup, whose reply holds the directory's fid. A step that fails ends the
// call, and nothing here undoes the steps before it. The only state passed between steps is in
// locals and in the lookup reply.
constexpr uint16_t kBucketRemoveProc = 2;
constexpr uint16_t kBucketLookupProc = 3;
constexpr uint16_t kBucketCreateFinishProc = 404;
constexpr size_t kMaxBucketName = 4095;
constexpr size_t kLocationBytes = 4096;
constexpr uint32_t kBucketDirMode = 0755;
constexpr uint32_t kWholeCid = 0xffffffffu;
constexpr const char *kReservedPrefix = "tesk.";

// The tables in the order they are made; their names are the schema
// defaults olttable, odttable and f2otable.
struct BucketTable {
  // A pointer to the accessor keeps the array constexpr, while the name itself is read from
  // ClusterDefaults() each time a table is made.
  const std::string &(fs::TeskClusterDefaults::*name)() const;
  const char *family;
  bool isOlt, bucketTable;
  // A printf format that must take a string and then an int, since createS3BucketTables passes the
  // bucket and the error in that order.
  const char *failure;
};
// The row order is tied to the fids array in createS3BucketTables: row 0 fills olt, row 1 odt, row
// 2 f2o. A new row needs a new fid there and a higher loop bound as well.
constexpr BucketTable kBucketTables[] = {
    {&fs::TeskClusterDefaults::olttable, "oltdef", true, true, "OltTable create failed %s %d"},
    {&fs::TeskClusterDefaults::odttable, "osdef", false, false, "OdtTable create failed %s %d"},
    {&fs::TeskClusterDefaults::f2otable, "osdef", false, true, "F2OTable create failed %s %d"},
};

// These three widen the fid's fields to unsigned long long, because the %llu conversions in the
// trace lines read exactly that type from the variable arguments.
unsigned long long C(const PlainFid &f) { return f.cid; }
unsigned long long I(const PlainFid &f) { return f.cinum; }
unsigned long long U(const PlainFid &f) { return f.uniq; }

void FillFid(const PlainFid &fid, fs::FidMsg *msg) { ToFidMsg(fid, msg); }

}  // namespace

// Returns at the first rule broken, with its reason in errText; a null errText or a zero length
// only drops the text. After true, the name is known to be non-null, which both callers rely on
// when they pass it on as a C string.
bool validateS3BucketName(const char *name, char *errText, size_t errTextLength) {
  // Returns false itself, so that each check can write its reason and leave in one statement.
  const auto reason = [&](const char *text) {
    if (errText != nullptr && errTextLength != 0) snprintf(errText, errTextLength, "%s", text);
    return false;
  };
  // Looks at no more than 4096 bytes: a name of 4095 is counted exactly, while a longer one gives
  // 4096 and is refused without being read to its end. Null counts as length 0.
  const size_t length = name == nullptr ? 0 : strnlen(name, kMaxBucketName + 1);
  if (length == 0 || length > kMaxBucketName) {
    return reason("InvalidName, check bucketname length");
  }
  // The 5 is the length of kReservedPrefix, and the two must change together. "tesk.logs" is
  // refused, while "tesk" and "teskdata" pass.
  if (length >= 5 && strncmp(name, kReservedPrefix, 5) == 0) {
    return reason("InvalidName, pattern reserved for tesk internal volumes");
  }
  // Leaving out '/' also keeps the name a single path component, which the path built in
  // createS3BucketTables depends on.
  for (size_t i = 0; i < length; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) {
      return reason("InvalidName, Allowed chars:[a-z0-9.-]");
    }
  }
  // The name becomes a directory of its parent.
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
    return reason("InvalidName, '.' and '..' not allowed");
  }
  IpAddr address;
  if (address.Parse(name, true)) return reason("InvalidName, IPAddress not allowed");
  return true;
}

// Gives two answers that callers must read together: the return value tells whether the call
// worked, and reply->status() what the server said about the bucket. createS3Bucket takes 0 with a
// nonzero status as "no such bucket", while RemoveS3Bucket turns that status into its error. Both
// strings must be non-null, as they go straight into protobuf string fields.
int ObjectStoreAdmin::lookupS3Bucket(const char *domain, const char *bucket,
                                     fs::S3LookupBucketResponse *reply) {
  fs::S3LookupBucketRequest request;
  request.set_domainname(domain);
  request.set_bucketname(bucket);
  const int error = SendToGrix(fs::GrixS3ServerProgramId, kBucketLookupProc, request, reply, false,
                               StatusNotFoundAsZero<fs::S3LookupBucketResponse>);
  // A bucket that is simply absent is logged here too, so an ordinary create leaves this line.
  // "Success(0)" in it means that the call itself failed and the reply holds no status.
  if (error != 0 || reply->status() != 0) {
    TESK_TRACE(Client, Error, "S3LookupBucketProc failed for bucket %s, error %s(%lld)", bucket,
               reply->status() == 0 ? "Success" : ApiCommonErrorString(reply->status()),
               static_cast<long long>(reply->status()));
  }
  return error;
}

// Needs the reply of a lookup that succeeded, since the removal request is built from it. The
// call's error and the reply's status are folded into one result, so unlike after lookupS3Bucket,
// the caller has a single value to test.
int ObjectStoreAdmin::sendS3RemoveBucket(const fs::S3LookupBucketResponse &lookup,
                                         const char *domain, const char *bucket,
                                         fs::S3RemoveBucketResponse *reply) {
  fs::S3RemoveBucketRequest request;
  BuildBucketRemoval(domain, bucket, lookup, &request);
  const int error = SendToGrix(fs::GrixS3ServerProgramId, kBucketRemoveProc, request, reply,
                               false, AdminReplyStatus<fs::S3RemoveBucketResponse>);
  return error != 0 ? error : reply->status();
}

// Makes the tables one after another inside the bucket's directory, which must exist by then. The
// first nonzero result ends the loop, and tables already made stay in place.
int ObjectStoreAdmin::createS3BucketTables(const std::string &parent, const char *bucket,
                                           PlainFid *olt, PlainFid *odt, PlainFid *f2o) {
  TESK_TRACE(Client, Debug, "S3Bucket Create %s", bucket);
  PlainFid *fids[] = {olt, odt, f2o};
  for (size_t i = 0; i < 3; ++i) {
    const BucketTable &table = kBucketTables[i];
    // The parentheses around the member access are required, because a call binds tighter than .*
    // does.
    const std::string &name = (ClusterDefaults().*table.name)();
    // With parent "/vol/a" and bucket "logs", each table becomes "/vol/a/logs/" followed by its
    // name.
    const std::string path = parent + "/" + bucket + "/" + name;
    const int error = createS3BucketTable(name.c_str(), path, table.isOlt, table.bucketTable,
                                          table.family, true, fids[i]);
    if (error != 0) {
      TESK_TRACE(Client, Error, table.failure, bucket, error);
      return error;
    }
  }
  TESK_TRACE(Client, Debug,
             "createS3Bucket DB Tables created:%s , oltFid %llu.%llu.%llu, odtFid %llu.%llu.%llu, "
             "f2oFid %llu.%llu.%llu",
             bucket, C(*olt), I(*olt), U(*olt), C(*odt), I(*odt), U(*odt), C(*f2o), I(*f2o),
             U(*f2o));
  return 0;
}

// Packs the results of the earlier steps into one request, so the parent, directory and table fids
// must be filled before the call. The account must not be null; createS3Bucket turns a null one
// into "". The reply is the caller's, because its errstr goes into the caller's error text.
int ObjectStoreAdmin::sendBucketCreateFinish(const char *bucket, const char *account,
                                             const PlainFid &parent, bool worm,
                                             uint64_t ownerUid, const PlainFid &dir,
                                             const PlainFid &olt, const PlainFid &odt,
                                             const PlainFid &f2o,
                                             fs::S3BucketCreateFinishResponse *reply,
                                             bool inlineEc) {
  TESK_TRACE(Client, Debug,
             ">sendBucketCreateFinish: Bucket %s, bucketDirFid %llu.%llu.%llu, oltFid "
             "%llu.%llu.%llu, odtFid %llu.%llu.%llu, f2oFid %llu.%llu.%llu",
             bucket, C(dir), I(dir), U(dir), C(olt), I(olt), U(olt), C(odt), I(odt), U(odt),
             C(f2o), I(f2o), U(f2o));
  fs::S3BucketCreateFinishRequest request;
  fs::S3BucketProperties *props = request.mutable_bucketprops();
  props->set_flag8(worm);
  props->set_num9(ownerUid);
  FillFid(dir, props->mutable_bucketdirfid());
  FillFid(olt, props->mutable_oltfid());
  FillFid(odt, props->mutable_odtfid());
  FillFid(f2o, props->mutable_f2ofid());
  // Nanoseconds become whole milliseconds by truncation: 1,700,000,000,123,456,789 is sent as
  // 1,700,000,000,123.
  props->set_num6(static_cast<uint64_t>(LeasedRealtimeNanos() / 1000000));
  props->set_flag10(inlineEc);
  TESK_TRACE(Client, Info,
             "sendBucketCreateFinish: Bucket %s - worm=%d, ownerUid=%llu, isInlineEC=%d", bucket,
             worm ? 1 : 0, static_cast<unsigned long long>(ownerUid), inlineEc ? 1 : 0);
  FillFid(parent, request.mutable_parentfid());
  request.set_text1(account);
  request.set_bucketname(bucket);
  const int error = S3BucketCreateFinish(bucket, &request, reply);
  // Logged at Debug only, since createS3Bucket writes the Error line for every failure except
  // kExists. The fid shown as primaryFid is the bucket directory's.
  if (error != 0) {
    TESK_TRACE(Client, Debug,
               "S3BucketCreateFinish failed, File %s, error %s(%lld), primaryFid %lld.%lld.%lld",
               bucket, ApiCommonErrorString(error), static_cast<long long>(error),
               static_cast<long long>(dir.cid), static_cast<long long>(dir.cinum),
               static_cast<long long>(dir.uniq));
  }
  return error;
}

int ObjectStoreAdmin::S3BucketCreateFinish(const char *bucket,
                                           fs::S3BucketCreateFinishRequest *request,
                                           fs::S3BucketCreateFinishResponse *reply) {
  // The parent fid inside the request also directs the call, so it must be set beforehand. This
  // reference points into the request and is read again whenever a request line is written, so the
  // field must not be replaced while the call runs.
  const fs::FidMsg &parent = request->parentfid();
  // The call loop fills the credentials first and writes the request's
  // line beside its own (before the send, slow, timing, no server).
  return client_->CallFileServer(
      "S3BucketCreateFinishProc", kBucketCreateFinishProc, parent, true, false, request,
      request->mutable_creds(), reply, AdminReplyStatus<fs::S3BucketCreateFinishResponse>,
      [&](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "S3BucketCreateFinishProc fid %llu.%llu.%llu bucketName %s",
                          static_cast<unsigned long long>(parent.cid()),
                          static_cast<unsigned long long>(parent.cinum()),
                          static_cast<unsigned long long>(parent.uniq()), bucket);
      });
}

// A null or empty parentPath makes the location server choose the parent. With a path given,
// accountId, ecChoice, cmd and cmdLength are not used. The order is fixed by what each step needs:
// the tables need the directory, and create-finish needs every fid.
int ObjectStoreAdmin::createS3Bucket(const char *parentPath, const char *bucket,
                                     const char *domain, const char *account, int32_t accountId,
                                     bool worm, uint64_t ownerUid, const bool *ecChoice,
                                     char *cmd, size_t cmdLength, char *errText) {
  // The reason is kept in a local buffer so that it can go both to the caller's text and to the
  // trace line.
  char reason[kS3ErrorTextBytes] = {};
  // Runs before anything else uses the bucket name, so the messages further down can print it
  // without a null check.
  if (!validateS3BucketName(bucket, reason, sizeof reason)) {
    PutErrorText(errText, "%s", reason);
    TESK_TRACE(Client, Error, "Invalid BucketName in bucket create %s: %s",
               bucket != nullptr ? bucket : "", reason);
    return kInvalid;
  }
  // The domain travels in the requests; an empty one is the location
  // server's to judge.
  if (domain == nullptr) {
    PutErrorText(errText, "createS3Bucket Failed[%s]: no domain", bucket);
    TESK_TRACE(Client, Error, "BucketCreate failed, no domain %s", bucket);
    return kInvalid;
  }
  if (account == nullptr) account = "";
  fs::S3LookupBucketResponse lookup;
  const int looked = lookupS3Bucket(domain, bucket, &lookup);
  // The name is free only when the lookup call worked and its status is nonzero. A failed call
  // keeps its own error as the result, and a bucket that was found gives kExists.
  if (looked != 0 || lookup.status() == 0) {
    PutErrorText(errText, "createS3Bucket Failed[%s]: BucketExist", bucket);
    TESK_TRACE(Client, Error, "BucketCreate failed with EEXIST %s status %d", bucket,
               lookup.status());
    return looked != 0 ? looked : kExists;
  }
  std::string parent;
  // Stays false when the caller names the parent; otherwise getBucketCreateLocation sets it, and
  // the value travels on in create-finish.
  bool inlineEc = false;
  if (parentPath == nullptr || parentPath[0] == '\0') {
    using Request = fs::grix::GetBucketCreateLocationRequest;
    // The pointer carries three choices: null leaves the kind unspecified, a pointer to true asks
    // for inline EC, and a pointer to false for the other kind.
    const Request::ECBucketType ecType =
        ecChoice == nullptr ? Request::NOT_SPECIFIED
                            : (*ecChoice ? Request::INLINE_EC : Request::NON_INLINE_EC);
    char location[kLocationBytes] = {};
    const int error = getBucketCreateLocation(location, sizeof location, domain, accountId, worm,
                                              ecType, cmd, cmdLength, &inlineEc, errText);
    if (error != 0) {
      TESK_TRACE(Client, Error, "BucketCreate:GetParentLocation failed with err %d %s", error,
                 bucket);
      return error;
    }
    parent = location;
  } else {
    parent = parentPath;
  }
  MkdirOptions options;
  options.mode = kBucketDirMode;
  options.bucketDir = true;
  PlainFid dir;
  std::string trail;
  int error =
      ops_->TraverseAndCreateDirs(parent, bucket, &trail, options, &dir, true, nullptr, nullptr);
  // An existing directory does not stop the create: the lookup has just reported no such bucket,
  // so the directory alone is no proof of one.
  if (error != 0 && error != kExists) {
    PutErrorText(errText, "createS3Bucket Failed[%s]: TraverseAndCreateDirs failed, error %s(%d)",
                 bucket, ApiCommonErrorString(error), error);
    TESK_TRACE(Client, Error, "BucketCreate:CreateDirs failed with err %d %s", error, bucket);
    return error;
  }
  PlainFid parentFid;
  // The step before yields only the bucket directory's fid. The parent's is needed too, because
  // create-finish is sent to it.
  error = LookupPath(parent, &parentFid);
  if (error != 0) {
    PutErrorText(errText, "createS3Bucket Failed[%s]: Open parent:%s failed with error: %s(%d)",
                 bucket, parent.c_str(), ApiCommonErrorString(error), error);
    TESK_TRACE(Client, Error, "BucketCreate:Open parent failed with err %d %s", error, bucket);
    return error;
  }
  PlainFid olt, odt, f2o;
  error = createS3BucketTables(parent, bucket, &olt, &odt, &f2o);
  if (error != 0 && error != kExists) return error;
  fs::S3BucketCreateFinishResponse finish;
  error = sendBucketCreateFinish(bucket, account, parentFid, worm, ownerUid, dir, olt, odt, f2o,
                                 &finish, inlineEc);
  if (error == 0) {
    TESK_TRACE(Client, Info,
               "createS3Bucket Successful[%s]: parentFid %llu.%llu.%llu, bucketDirFid "
               "%llu.%llu.%llu, oltFid %llu.%llu.%llu",
               bucket, C(parentFid), I(parentFid), U(parentFid), C(dir), I(dir), U(dir), C(olt),
               I(olt), U(olt));
  } else if (error != kExists) {
    PutErrorText(
        errText,
        "createS3Bucket Failed[%s]: sendBucketCreateFinish failed: error:%s(%d) errStr: %s", bucket,
        ApiCommonErrorString(error), error, finish.errstr().c_str());
    TESK_TRACE(Client, Error, "BucketCreate:Finish failed with err %d %s", error, bucket);
  }
  return error;
}

// errText is written only for a bad name; other failures are told by the return value and the
// trace. Errors after sendS3RemoveBucket mean that the location entry is gone while the directory,
// or part of it, may remain.
int ObjectStoreAdmin::RemoveS3Bucket(const char *bucket, const char *domain, char *errText) {
  char reason[kS3ErrorTextBytes] = {};
  if (!validateS3BucketName(bucket, reason, sizeof reason)) {
    PutErrorText(errText, "%s", reason);
    TESK_TRACE(Client, Error, "Invalid BucketName in bucket remove %s: %s",
               bucket != nullptr ? bucket : "", reason);
    return kInvalid;
  }
  if (domain == nullptr) return kInvalid;
  fs::S3LookupBucketResponse lookup;
  int error = lookupS3Bucket(domain, bucket, &lookup);
  // Folds the server's answer into the error, so an unknown bucket ends the call here with the
  // status as its result.
  if (error == 0) error = lookup.status();
  if (error != 0) {
    TESK_TRACE(Client, Error, "remove s3 bucket failed, bucket name:%s, err:%d", bucket, error);
    return error;
  }
  fs::S3RemoveBucketResponse removed;
  error = sendS3RemoveBucket(lookup, domain, bucket, &removed);
  if (error != 0) {
    TESK_TRACE(Client, Error, "S3RemoveBucketProc failed, bucket:%s, err:%s(%lld)", bucket,
               ApiCommonErrorString(error), static_cast<long long>(error));
    return error;
  }
  const PlainFid dir = ToPlainFid(lookup.bucketprops().bucketdirfid());
  FileAttr attr;
  // The parent is learned from the directory's own attributes, so they must be read before the
  // directory is removed.
  error = ops_->Getattr(dir, &attr);
  if (error != 0) {
    TESK_TRACE(Client, Error, "remove s3 bucket failed, bucket name:%s, err:%d", bucket, error);
    return error;
  }
  PlainFid parent = attr.parentFid;
  // An all-ones container id is replaced by the directory's own. If the directory is 2050.40.7 and
  // the attributes give 4294967295.16.2, the parent used below is 2050.16.2.
  if (parent.cid == kWholeCid) parent.cid = dir.cid;
  // The contents go first and the directory's entry in its parent second, because Rmdir expects an
  // empty directory.
  error = ops_->Rmdirs(dir, nullptr);
  if (error != 0) {
    TESK_TRACE(Client, Error, "remove s3 bucket 'f20/olt/odt' failed, bucket name:%s, err:%d",
               bucket, error);
    return error;
  }
  // Removes by name, which works because createS3Bucket gave the directory the bucket's name.
  error = ops_->Rmdir(parent, bucket);
  if (error != 0) {
    TESK_TRACE(Client, Error, "remove s3 bucket failed, bucket name:%s, err:%d", bucket, error);
    return error;
  }
  return 0;
}

}  // namespace tesk
