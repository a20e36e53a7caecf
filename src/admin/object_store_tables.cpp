// Where a new bucket goes (asked of the location server, with the bucket
// volume created when it has none yet) and the object-store tables: one
// table with its column family, the bucket list table of a volume and the
// event table of an inline erasure-coded volume.
#include <cstdio>
#include <cstring>
#include <vector>

#include "admin/object_store_admin.h"
#include "admin/object_store_support.h"
#include "common.pb.h"
#include "fs/ops/namespace_client.h"
#include "ostracommon.pb.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/family_admin_rpc.h"
#include "table/table_open.h"
#include "wire/cluster_defaults.h"
#include "wire/object_store_defaults.h"

namespace tesk {

namespace {

constexpr uint16_t kBucketLocationProc = 313;
constexpr size_t kPathBytes = 4096;
constexpr const char *kEventTableName = "fidevent.db";
constexpr uint32_t kDirMode = 0755;

fs::ColumnFamilyAttr PlainFamily() {
  fs::ColumnFamilyAttr attr;
  attr.mutable_schfamily()->set_compression(fs::FCT_OFF);
  return attr;
}

bool StartsWith(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

int ObjectStoreAdmin::getBucketCreateLocation(
    char *location, size_t locationLength, const char *domain, int32_t accountId, bool worm,
    fs::grix::GetBucketCreateLocationRequest::ECBucketType ecType, char *cmd, size_t cmdLength,
    bool *inlineEc, char *errText) {
  if (cmdLength != 0) cmd[0] = '\0';
  fs::grix::GetBucketCreateLocationRequest request;
  fs::grix::GetBucketCreateLocationResponse reply;
  request.set_domain(domain);
  request.set_accountid(accountId);
  request.set_worm(worm);
  request.set_ecbuckettype(ecType);
  const int error =
      SendToGrix(fs::GrixProgramId, kBucketLocationProc, request, &reply, false,
                 StatusNotFoundAsZero<fs::grix::GetBucketCreateLocationResponse>);
  if (error != 0) {
    TESK_TRACE(Client, Error,
               "GetBucketCreateLocationProc failed for domain:%s, account %d, error %d", domain,
               accountId, error);
    return error;
  }
  if (reply.status() != 0) {
    if (reply.has_errmsg()) PutErrorText(errText, "%s", reply.errmsg().c_str());
    if (reply.status() != kNoEntry) {
      TESK_TRACE(Client, Error, "GetBucketCreateLocationProc failed, status %d", reply.status());
      return reply.status();
    }
    // The volume does not exist yet.
    if (!reply.has_aeproperties()) {
      TESK_TRACE(Client, Error,
                 "GetBucketCreateLocationProc: Need Object Store AE properties to create the "
                 "volume");
      return kInvalid;
    }
    if (buildVolumeCreateArgs(cmd, cmdLength, accountId, reply.volumepath().c_str(),
                              reply.volumename().c_str(), false, worm, reply.inlineec(),
                              reply.aeproperties()) != 0) {
      TESK_TRACE(Client, Error,
                 "Error creating command for volume create for domain:%s, account:%d", domain,
                 accountId);
      return kInvalid;
    }
    char privateText[kS3ErrorTextBytes] = {};
    int made = createAndMountVolume(cmd, cmdLength, reply.volumename().c_str(),
                                    reply.volumepath().c_str(), privateText);
    if (made != 0) {
      TESK_TRACE(Client, Error, "Volume create failed %s %d", privateText, made);
      return made;
    }
    if (reply.inlineec()) {
      TESK_TRACE(Client, Debug, "Creating ZARN event table for volume %s",
                 reply.volumename().c_str());
      made = createZarnEventDB(this, reply.volumename().c_str(), privateText);
      if (made != 0) {
        TESK_TRACE(Client, Error, "Failed to create ZARN event table %s %d", privateText, made);
        return made;
      }
      TESK_TRACE(Client, Debug, "Created ZARN event table successfully for volume %s",
                 reply.volumename().c_str());
    }
  }
  const std::string &path = reply.volumepath();
  const bool accountVolume =
      StartsWith(reply.volumename(), ClusterDefaults().s3defaults().accountvolumeprefix());
  const size_t wanted = path.size() + (accountVolume ? strlen("/buckets") : 0);
  if (path.empty() || wanted >= locationLength) {
    TESK_TRACE(Client, Error,
               "GetBucketCreateLocationProc failed, invalid parent location %s%s(%lld)",
               path.c_str(), ApiCommonErrorString(kInvalid), static_cast<long long>(kInvalid));
    return kInvalid;
  }
  const int listed = createBucketListTable(path);
  if (listed != 0 && listed != kExists) {
    TESK_TRACE(Client, Error, "BucketListTable create failed");
    return kInvalid;
  }
  snprintf(location, locationLength, "%s%s", path.c_str(), accountVolume ? "/buckets" : "");
  if (accountVolume) TESK_TRACE(Client, Debug, "Parent location is %s", location);
  if (inlineEc != nullptr) *inlineEc = reply.inlineec();
  return 0;
}

int ObjectStoreAdmin::createBucketListTable(const std::string &volumePath) {
  const std::string &name = ClusterDefaults().s3defaults().bucketlisttable();
  const std::string path = volumePath + "/" + name;
  if (path.size() >= kPathBytes) return kInvalid;
  PlainFid fid;
  const int found = LookupPath(path, &fid);
  if (found == 0 || found == kExists) return 0;
  return createS3BucketTable(name.c_str(), path, false, false, S3Defaults().defaultcfname().c_str(),
                             true, &fid);
}

int ObjectStoreAdmin::createS3BucketTable(const char *logName, const std::string &path,
                                          bool isOlt, bool bucketTable, const char *family,
                                          bool objectStoreTable, PlainFid *fid) {
  TESK_TRACE(Client, Debug, "Table Create for S3Bucket %s", logName);
  fs::TableAttr attr;
  if (objectStoreTable) attr.set_flag28(true);
  if (bucketTable) {
    attr.set_flag32(true);
    if (isOlt) attr.set_isolt(true);
  }
  const bool anyAttr = objectStoreTable || bucketTable;
  int error = CreateTableAtPath(path, anyAttr ? &attr : nullptr, fid);
  if (error == kExists) {
    error = LookupPath(path, fid);
    if (error != 0) {
      TESK_TRACE(Client, Error, "createS3Bucket [%s] lookup of existing table, failed err %s %d",
                 logName, ApiCommonErrorString(error), error);
      return error;
    }
  } else if (error != 0) {
    TESK_TRACE(Client, Error, "createS3Bucket [%s] CreateTableFailed failed err %s %d", logName,
               ApiCommonErrorString(error), error);
    return error;
  }
  error = CreateColumnFamily(client_, *fid, family, PlainFamily(), nullptr);
  if (error == 0 || error == kExists) return 0;
  TESK_TRACE(Client, Error, "createS3Bucket %s AddColumnFamily failed: %s %d", logName,
             ApiCommonErrorString(error), error);
  return error;
}

int ObjectStoreAdmin::createZarnEventTable(const std::string &path, char *errText) {
  fs::TableAttr attr;
  attr.set_flag28(true);
  PlainFid fid;
  char text[kS3ErrorTextBytes];
  int error = CreateTableAtPath(path, &attr, &fid);
  if (error == kExists) {
    error = LookupPath(path, &fid);
    if (error != 0) {
      snprintf(text, sizeof text, "Lookup of existing table %s failed, err %s(%d)", path.c_str(),
               ApiCommonErrorString(error), error);
      PutErrorText(errText, "%s", text);
      TESK_TRACE(Client, Error, "%s", text);
      return error;
    }
  } else if (error != 0) {
    snprintf(text, sizeof text, "CreateTable failed for %s, err %s(%d)", path.c_str(),
             ApiCommonErrorString(error), error);
    PutErrorText(errText, "%s", text);
    TESK_TRACE(Client, Error, "%s", text);
    return error;
  }
  error =
      CreateColumnFamily(client_, fid, fs::OSTRADefaults::default_instance().eventfamily().c_str(),
                         PlainFamily(), nullptr);
  if (error != 0 && error != kExists) {
    snprintf(text, sizeof text, "AddColumnFamily failed for %s, err %s(%d)", path.c_str(),
             ApiCommonErrorString(error), error);
    PutErrorText(errText, "%s", text);
    TESK_TRACE(Client, Error, "%s", text);
    return error;
  }
  TESK_TRACE(Client, Info, "Created ZARN event DB at path=%s", path.c_str());
  return 0;
}

int createZarnEventDB(ObjectStoreAdmin *admin, const char *volumeName, char *errText) {
  const fs::grix::VolumeLookupResponse volume = admin->getVolumeProperties(volumeName, errText);
  if (volume.status() != 0) return volume.status();
  char text[kS3ErrorTextBytes];
  const auto &props = volume.volinfo().volproperties();
  if (!volume.has_volinfo() || !volume.volinfo().has_volproperties() || !props.has_tierprops() ||
      !props.tierprops().has_tierid()) {
    snprintf(text, sizeof text, "Volume %s has no tierId", volumeName);
    PutErrorText(errText, "%s", text);
    TESK_TRACE(Client, Error, "%s", text);
    return kInvalid;
  }
  const uint32_t volumeId = static_cast<uint32_t>(props.volumeid());
  const std::string metaPath = admin->getTierMetaMountPath(props.tierprops().tierid(), errText);
  if (metaPath.empty()) {
    TESK_TRACE(Client, Error, "createZarnEventDB: getTierMetaMountPath failed for volumeId=%u: %s",
               volumeId, errText != nullptr ? errText : "");
    return kInvalid;
  }
  const std::string dir = metaPath + "/" + std::to_string(volumeId);
  const std::string table = dir + "/" + kEventTableName;
  if (table.size() >= kPathBytes) {
    snprintf(text, sizeof text, "createZarnEventDB: path length exceeded for volumeId %u",
             volumeId);
    PutErrorText(errText, "%s", text);
    TESK_TRACE(Client, Error, "%s", text);
    return kInvalid;
  }
  MkdirOptions options;
  options.mode = kDirMode;
  PlainFid dirFid;
  std::string trail;
  const int made =
      admin->ops()->TraverseAndCreateDirs(dir, nullptr, &trail, options, &dirFid, true, nullptr,
                                          nullptr);
  if (made != 0 && made != kExists) {
    snprintf(text, sizeof text, "Failed to create directory %s, err %s(%d)", dir.c_str(),
             ApiCommonErrorString(made), made);
    PutErrorText(errText, "%s", text);
    TESK_TRACE(Client, Error, "%s", text);
    return made;
  }
  TESK_TRACE(Client, Debug, "Directory created/exists for volumeId %u", volumeId);
  return admin->createZarnEventTable(table, errText);
}

}  // namespace tesk
