/*
 * Forwards table administration of the common layer to the table-server client, adding what that
 * client does not do itself. Creation resolves the parent directory first and splits the table
 * name off the path, then picks the plain or the split-key creation. The family calls and the open
 * pass straight through. The attribute setters each build a TableAttr holding just the fields they
 * change and send it through ModifyTableAttr. Nothing is kept between calls.
 */
#include "table/admin/api_common_admin.h"

#include "fs/inode/file_attr.h"
#include "platform/client_thread_pools.h"
#include "platform/error_numbers.h"
#include "platform/log_escape.h"
#include "platform/trace.h"
#include "table/admin/family_admin_rpc.h"
#include "table/rpc/table_rpc.h"
#include "table/table_open.h"

namespace tesk {

namespace {

constexpr int32_t kDirectoryType = 2;

// Expands to three arguments for one %llu.%llu.%llu, and evaluates its argument three times, so
// give it a plain variable rather than a call.
#define FID_OF(f) (unsigned long long)(f).cid, (unsigned long long)(f).cinum, \
                  (unsigned long long)(f).uniq

// A version text as log lines print it: escaped and bounded.
struct VersionText {
  explicit VersionText(const std::string &text) {
    EscapeBytesForLog(text.data(), text.size(), buffer, sizeof buffer);
  }
  // The text lives inside the object. A temporary VersionText lasts until the end of the full
  // expression, long enough for one trace call, but a pointer to `buffer` must not be kept after
  // that.
  char buffer[128];
};

}  // namespace

// Checks run from the parent inwards: the parent must resolve, then be a directory, then the path
// must end in a name. A creation request goes out after all three hold, so a refused path changes
// nothing on the server.
int apiCommonCreateTable(FennClient *client, NamespaceClient *ops, const std::string &path,
                         PlainFid *fid, const char *ownerName, int32_t mode,
                         const fs::TableAttr *attr, const fs::TableAces *aces,
                         const std::vector<std::string> *splitKeys, int flag,
                         fs::ExtendedError *extended) {
  PlainFid parent;
  FileAttr parentAttr;
  int err = GetParentFid(ops, path, &parent, &parentAttr);
  if (err != 0) {
    TESK_TRACE(ApiCommon, Error,
               "CreateTable failed to get Parent fid for path %s, fid = %llu.%llu.%llu",
               path.c_str(), FID_OF(*fid));
    return err;
  }
  if (parentAttr.type != kDirectoryType) {
    TESK_TRACE(ApiCommon, Error,
               "CreateTable failed invalid parent path not a directory %s, fid = %llu.%llu.%llu",
               path.c_str(), FID_OF(parent));
    return kInvalid;
  }
  // For "/vol/t1" the last slash is at 4 and the name is "t1". For "/vol/" the slash is at 4 and 4
  // + 1 equals the size 5, so no name is left and the path is refused, as is a path without a
  // slash.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) {
    TESK_TRACE(ApiCommon, Error,
               "CreateTable failed, Cannot set name for the table %s, fid = %llu.%llu.%llu",
               path.c_str(), FID_OF(*fid));
    return kInvalid;
  }
  const std::string name = path.substr(slash + 1);
  // An empty key list counts as no keys and takes the plain creation. The split creation takes no
  // extended error, so `extended` stays as the caller gave it on that route.
  if (splitKeys != nullptr && !splitKeys->empty()) {
    return CreateTableWithSplits(client, name, parent, ownerName, mode, attr, aces, *splitKeys,
                                 fid, flag);
  }
  return CreateTable(client, name, parent, ownerName, mode, attr, aces, fid, flag, extended);
}

int ApiCommonCreateColumnFamily(FennClient *client, const PlainFid &table, const char *name,
                                const fs::ColumnFamilyAttr &attr, fs::ExtendedError *extended) {
  return CreateColumnFamily(client, table, name, attr, extended);
}

int ApiCommonDeleteColumnFamily(FennClient *client, const PlainFid &table, const char *name) {
  return DeleteColumnFamily(client, table, name);
}

int ApiCommonModifyColumnFamily(FennClient *client, const PlainFid &table, const char *name,
                                const fs::ColumnFamilyAttr &attr, int policyOp,
                                fs::ExtendedError *extended) {
  return ModifyColumnFamily(client, table, name, attr, policyOp, extended);
}

Inode *ApiCommonOpenTable(NamespaceClient *ops, const char *path, std::string *trail, int *err) {
  *err = 0;
  return OpenTable(ops, path, err, trail);
}

int ApiCommonGetMaxThreadPoolQueueSize() { return static_cast<int>(GetMaxThreadPoolQueueSize()); }

int ApiCommonSetIsOLT(FennClient *client, const PlainFid &table, fs::ExtendedError *extended) {
  fs::TableAttr attr;
  attr.set_isolt(true);
  TESK_TRACE(ApiCommon, Debug, "set_isOLT on table %llu.%llu.%llu", FID_OF(table));
  // Receives a value that ModifyTableAttr hands back through the pointer; it is not read here.
  uint64_t unused = 0;
  return ModifyTableAttr(client, table, &attr, nullptr, false, 0, &unused, nullptr, extended);
}

int ApiCommonPrepareForDeleteTimestamp(FennClient *client, const PlainFid &table,
                                       const fs::ObjectStoreTableAttrs &attrs) {
  // Presence decides, not the value: a time stamp that is present but 0 is still sent.
  if (!attrs.has_preparefordeletets()) return 0;
  fs::TableAttr attr;
  attr.set_preparefordeletetimestamp(attrs.preparefordeletets());
  TESK_TRACE(ApiCommon, Debug, "prepareForDeleteTimestamp set as %lu on table %llu.%llu.%llu",
             (unsigned long)attrs.preparefordeletets(), FID_OF(table));
  uint64_t unused = 0;
  return ModifyTableAttr(client, table, &attr, nullptr, false, 0, &unused, nullptr, nullptr);
}

// Copies the whole version message into the attributes. The three tests below choose log lines
// only, so a version that is set goes out whether or not it is logged. `expected` travels beside
// the attributes as the state to verify against.
int ApiCommonUpdateS3Bucket(FennClient *client, const PlainFid &table,
                            const fs::S3BucketVnInfo &versions,
                            const fs::S3BucketVnInfo &expected) {
  fs::TableAttr attr;
  *attr.mutable_s3bucketvninfo() = versions;
  if (versions.has_propsvn()) {
    // When `expected` lacks this version, its getter yields the protobuf default and the line
    // prints that.
    TESK_TRACE(ApiCommon, Debug,
               "updateS3Bucket propsVn, vnNew %s, verifyVn %s table %llu.%llu.%llu",
               VersionText(versions.propsvn()).buffer, VersionText(expected.propsvn()).buffer,
               FID_OF(table));
  }
  if (versions.has_policyvn()) {
    TESK_TRACE(ApiCommon, Debug,
               "updateS3Bucket policyVn, vnNew %s, verifyVn %s table %llu.%llu.%llu",
               VersionText(versions.policyvn()).buffer, VersionText(expected.policyvn()).buffer,
               FID_OF(table));
  }
  if (versions.has_corsvn()) {
    TESK_TRACE(ApiCommon, Debug,
               "updateS3Bucket corsVn, vnNew %s, verifyVn %s table %llu.%llu.%llu",
               VersionText(versions.corsvn()).buffer, VersionText(expected.corsvn()).buffer,
               FID_OF(table));
  }
  uint64_t unused = 0;
  return ModifyTableAttr(client, table, &attr, nullptr, false, 0, &unused, &expected, nullptr);
}

}  // namespace tesk
