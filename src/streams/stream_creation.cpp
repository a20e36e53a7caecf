// Stream creation: a table of stream type, pre-split at its partitions,
// with the families of messages, topic metadata, cursors and partition
// assignments, and the access-control expressions of producers,
// consumers, topic administrators, copiers and stream administrators.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <strings.h>

#include "fs/client/fenn_client.h"
#include "fs/inode/file_attr.h"
#include "fs/ops/namespace_client.h"
#include "hdfs/hdfs_handles.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/stream_clusters.h"
#include "streams/stream_load_time_values.h"
#include "streams/tolvan_admin.h"
#include "table/admin/api_common_admin.h"
#include "table/common/api_common_user.h"
#include "table/rpc/table_rpc.h"
#include "table/table_open.h"

namespace tesk {

namespace {

const fs::TolvanInternalDefaults &V() { return StreamVocabulary(); }

std::string OwnExpression(const fs::CredentialsMsg &creds) {
  return "u:" + std::to_string(creds.uid());
}

// A permission field, or the caller's own expression.
std::string Permission(bool has, const std::string &value, const fs::CredentialsMsg &creds) {
  return has ? value : OwnExpression(creds);
}

void AddAce(fs::DBAccessType type, const std::string &expression,
            google::protobuf::RepeatedPtrField<fs::AccessControlExpression> *aces) {
  fs::AccessControlExpression *ace = aces->Add();
  ace->set_accesstype(type);
  ace->set_expression(expression);
}

bool Fail(const char *line) {
  TESK_TRACE(StreamsClient, Error, "%s", line);
  return false;
}

}  // namespace

bool IsValidStreamDesc(const fs::TolvanStreamDescriptor *d) {
  constexpr long kMaxLimit = INT32_MAX;
  if (d == nullptr) return Fail("IsValidStreamDesc: Stream descriptor cannot be null");
  const fs::TolvanTableAttr &attr = d->tolvanattr();
  const int32_t maxFeeds = V().maxpartitions();
  if (attr.has_defaultpartitions() && attr.defaultpartitions() < 1) {
    return Fail("IsValidStreamDesc: Number of default partitions cannot be less than 1");
  }
  if (attr.has_defaultpartitions() && attr.defaultpartitions() > maxFeeds) {
    TESK_TRACE(StreamsClient, Error,
               "IsValidStreamDesc: Number of default partitions cannot exceed %d", maxFeeds);
    return false;
  }
  if (d->has_ttl() && d->ttl() < 0) return Fail("IsValidStreamDesc: TTL cannot be negative");
  if (attr.has_compaction() && attr.compaction() != 0) {
    return Fail("IsValidStreamDesc: Log compaction can not be set at the time of stream create");
  }
  if (attr.mincompactionlag() < 0) {
    TESK_TRACE(StreamsClient, Error, "IsValidStreamDesc: mincompactionlag must be between [0, %ld]",
               kMaxLimit);
    return false;
  }
  if (attr.throttlefactor() < 0) {
    TESK_TRACE(StreamsClient, Error, "IsValidStreamDesc: throttle factor must be between [0, %ld]",
               kMaxLimit);
    return false;
  }
  if (attr.deleteretention() < 0) {
    TESK_TRACE(StreamsClient, Error, "IsValidStreamDesc: deleteRetention must be between [0, %ld]",
               kMaxLimit);
    return false;
  }
  return true;
}

std::string OrAces(const std::string &a, const std::string &b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0) return a;
  if (a == "p" || b == "p") return "p";
  return a + " " + b + " |";
}

void AddCfAces(const std::string &name, fs::ColumnFamilyAttr *attr,
               const fs::TolvanStreamDescriptor &d, const fs::CredentialsMsg &creds) {
  const std::string P = Permission(d.has_produceperms(), d.produceperms(), creds);
  const std::string C = Permission(d.has_consumeperms(), d.consumeperms(), creds);
  const std::string T = Permission(d.has_topicperms(), d.topicperms(), creds);
  const std::string Y = Permission(d.has_copyperms(), d.copyperms(), creds);
  const std::string A = Permission(d.has_adminperms(), d.adminperms(), creds);
  const std::string anyone = OrAces(P, OrAces(C, OrAces(T, OrAces(Y, A))));
  std::string read, write, traverse;
  if (name == V().messagefamily()) {
    read = OrAces(C, Y);
    write = OrAces(P, Y);
    traverse = P;
  } else if (name == V().topicmetafamily()) {
    read = anyone;
    write = OrAces(T, Y);
    traverse = T;
  } else if (name == V().cursorfamily()) {
    read = anyone;
    write = OrAces(C, Y);
    traverse = C;
  } else {
    read = anyone;
    write = OrAces(C, Y);
    traverse = Y;
  }
  TESK_TRACE(StreamsClient, Debug, "AddCfAces: cfname = %s, readperms = %s", name, read);
  TESK_TRACE(StreamsClient, Debug, "AddCfAces: cfname = %s, writeperms = %s", name, write);
  TESK_TRACE(StreamsClient, Debug, "AddCfAces: cfname = %s, traverseperms = %s", name, traverse);
  TESK_TRACE(StreamsClient, Debug, "AddCfAces: cfname = %s, compressionperms = %s", name, A);
  auto *aces = attr->mutable_aces();
  AddAce(fs::FamilySetCompressions, A, aces);
  AddAce(fs::FamilyPinCFInMemory, A, aces);
  AddAce(fs::FamilyWriteData, write, aces);
  AddAce(fs::FamilyReadData, read, aces);
  AddAce(fs::FamilyEncryptData, write, aces);
  AddAce(fs::FamilyTraverseData, traverse, aces);
}

void AddTableAces(const fs::TolvanStreamDescriptor &d, const fs::CredentialsMsg &creds,
                  fs::TableAces *aces) {
  const std::string admin = Permission(d.has_adminperms(), d.adminperms(), creds);
  TESK_TRACE(StreamsClient, Debug, "AddTableAces: adminperms = %s", admin);
  for (int type = fs::ForcePack; type <= fs::Index; ++type) {
    AddAce(static_cast<fs::DBAccessType>(type), admin, aces->mutable_aces());
  }
}

int TolvanAdmin::CreateStream(const std::string &path, const fs::TolvanStreamDescriptor *d,
                              ApiCommonUserInfo *userInfo) {
  TESK_TRACE(StreamsClient, Debug, "CreateStream: creating stream %s as user %s", path,
             userInfo != nullptr && userInfo->userName() != nullptr ? userInfo->userName() : "");
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  if (name.empty()) {
    TESK_TRACE(StreamsClient, Error, "CreateStream: Invalid stream path");
    return kInvalid;
  }
  if (name.find(':') != std::string::npos) {
    TESK_TRACE(StreamsClient, Error, "CreateStream: Stream name cannot contain \":\" character");
    return kInvalid;
  }
  if (!IsValidStreamDesc(d)) {
    TESK_TRACE(StreamsClient, Error, "CreateStream: Stream descriptor is invalid");
    return kInvalid;
  }
  HdfsClient *cluster = StreamClusterForPath(path);
  if (cluster == nullptr) {
    TESK_TRACE(StreamsClient, Error, "CreateStream: Could not find fennclient for cluster");
    return kInvalid;
  }
  FennClient *client = cluster->client;
  const std::string tablePath = PathInCluster(path);
  // The caller acts before anything is looked up: the existence and parent
  // checks are the caller's own.
  int err = 0;
  if (userInfo != nullptr) {
    err = ApiCommonGetUserInfo(client, userInfo);
    if (err != 0) {
      TESK_TRACE(StreamsClient, Error, "CreateStream: Unable to get user info for user %s",
                 userInfo->userName() != nullptr ? userInfo->userName() : "");
    } else {
      err = ApiCommonSetThreadUser(client, userInfo);
    }
  } else {
    err = SetCallerIdentity(client);
  }
  fs::CredentialsMsg creds;
  if (err == 0) err = client->AddCredentials(&creds, nullptr, nullptr, nullptr);
  PlainFid parent, table;
  FileAttr attr;
  if (err == 0) {
    std::string trail;
    if (cluster->ops->Lookupfid(tablePath, &table, &attr, true, nullptr, &trail) == 0) {
      TESK_TRACE(StreamsClient, Error, "CreateStream: Could not create stream %s due to error %d",
                 path, 17);
      return kExists;
    }
    err = GetParentFid(cluster->ops.get(), tablePath, &parent, &attr);
    if (err != 0) {
      TESK_TRACE(StreamsClient, Error, "CreateStream: Unable to lookup fid for parent path");
    }
  }
  std::vector<std::string> splits;
  const int32_t partitions =
      d->tolvanattr().has_defaultpartitions() ? d->tolvanattr().defaultpartitions() : 1;
  for (int32_t i = 0; i < partitions; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "%c%s%03x", static_cast<char>(V().keyprefixchar()),
                  V().partitionletter().c_str(), static_cast<unsigned>(i));
    splits.emplace_back(key);
  }
  fs::TableAttr tableAttr;
  *tableAttr.mutable_tolvanattr() = d->tolvanattr();
  tableAttr.set_num4(static_cast<uint32_t>(-1));
  tableAttr.set_isjson(true);
  tableAttr.set_istolvan(true);
  if (d->has_flag4()) tableAttr.set_flag24(d->flag4());
  fs::SetattrMsg sattr;
  sattr.set_mode(0755);
  if (err == 0) {
    err = CreatePreSplitTable(client, name, parent, sattr, &tableAttr, nullptr, splits, &table, -1);
    if (err != 0) TESK_TRACE(StreamsClient, Error, "CreateStream: Failed to create table");
  }
  struct Family {
    const std::string &name;
    const char *failure;
  };
  const Family families[] = {
      {V().messagefamily(), "CreateStream: Failed to create the messages column family"},
      {V().topicmetafamily(), "CreateStream: Failed to create the topicmeta column family"},
      {V().cursorfamily(), "CreateStream: Failed to create the cursors column family"},
      {V().assignfamily(), "CreateStream: Failed to create feedassigns column family"}};
  for (const Family &family : families) {
    if (err != 0) break;
    fs::ColumnFamilyAttr familyAttr;
    fs::SchemaFamily *schema = familyAttr.mutable_schfamily();
    schema->set_name(family.name);
    if (&family.name == &V().messagefamily()) {
      if (d->has_ttl()) schema->set_ttl(d->ttl() * 1000);
      if (d->has_compression()) schema->set_compression(d->compression());
    } else {
      familyAttr.set_jpath(family.name);
    }
    AddCfAces(family.name, &familyAttr, *d, creds);
    err = ApiCommonCreateColumnFamily(client, table, family.name.c_str(), familyAttr, nullptr);
    if (err != 0) TESK_TRACE(StreamsClient, Error, "%s", family.failure);
  }
  if (err == 0) {
    fs::TableAces aces;
    AddTableAces(*d, creds, &aces);
    err = ModifyTableAttr(client, table, nullptr, &aces, false, 0, nullptr, nullptr, nullptr);
    if (err != 0) TESK_TRACE(StreamsClient, Error, "CreateStream: failed to set table aces");
  }
  if (err == 0) {
    // Visible under its path only now that everything else succeeded.
    err = DirConnect(client, parent, name, table);
    if (err != 0) TESK_TRACE(StreamsClient, Error, "CreateStream: Failed to do a DirConnect");
  }
  if (err == 0) {
    TESK_TRACE(StreamsClient, Debug, "CreateStream: Successfully created stream %s", path);
  } else {
    TESK_TRACE(StreamsClient, Error, "CreateStream: Could not create stream %s due to error %d",
               path, err);
  }
  return err;
}

}  // namespace tesk
