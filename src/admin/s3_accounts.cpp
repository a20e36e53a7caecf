// Object-store accounts: creation (reserve at the location server, the
// account's root volume with its meta folder and eight tables, confirm)
// and deletion (remove-init, every volume of the account with its root
// volume last, remove-confirm).
#include <cstdio>
#include <string>

#include "admin/object_store_admin.h"
#include "admin/object_store_support.h"
#include "common.pb.h"
#include "fs/client/fenn_client.h"
#include "fs/ops/namespace_client.h"
#include "platform/errno_text.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/family_admin_rpc.h"
#include "wire/cluster_defaults.h"
#include "wire/object_store_defaults.h"

namespace tesk {

namespace {

constexpr uint16_t kCreateInitProc = 41;
constexpr uint16_t kCreateConfirmProc = 42;
constexpr uint16_t kRemoveInitProc = 46;
constexpr uint16_t kRemoveConfirmProc = 47;
constexpr uint16_t kVolumeListProc = 315;
constexpr size_t kVolumeNameBytes = 128;
constexpr size_t kPathBytes = 4096;
constexpr uint32_t kMetaMode = 0644;

// The account tables in the order they are made, with the lines each
// writes.
struct AccountTable {
  const char *name;  // null for the bucket list table, named by the schema default
  // Used as a printf format with the table's path as its argument, so it must hold exactly one %s.
  const char *diagnostic;
  // Used as a trace format with the account id as its argument, so it must hold exactly one %d.
  const char *created;
};
// The bucket list has to stay last. Its failure does not leave the loop in createS3AccountTables
// but becomes the final result, which a table after it would overwrite.
constexpr AccountTable kAccountTables[] = {
    {"user", "user table path :%s\n", "Account Create: user id table created accId: %d"},
    {"username_id", "user name table path:%s\n",
     "Account Create: user name table created accId: %d"},
    {"policies", "policy table path:%s\n", "Account Create: policy id table created accId: %d"},
    {"policyname_id", "policy name table path:%s\n",
     "Account Create: policy name table created accId: %d"},
    {"groups", "group table path:%s\n", "Account Create: group id table created accId: %d"},
    {"groupname_id", "group bame table path:%s\n",
     "Account Create: group name table created accId: %d"},
    {"role", "role table path:%s\n", "Account Create: role table created accId: %d"},
    {nullptr, "bucket list table:%s\n",
     "Account Create: bucket table created accId: %d"},
};

}  // namespace

// Creates the account in three steps: the init request, which yields the account id and volume
// properties, then the root volume with its folder and tables, then the confirm. The confirm comes
// last so that the account is confirmed only once its storage exists. cmd is the caller's work
// buffer for the volume command.
int ObjectStoreAdmin::createS3Account(const char *domain, const char *account,
                                      const fs::S3AccountProperties &properties, char *cmd,
                                      size_t cmdLength, char *errText) {
  Diagnostic("createS3Account, %s::%s", domain != nullptr ? domain : "",
             account != nullptr ? account : "");
  if (domain == nullptr) domain = "";
  // The domain becomes a directory of the account's mount path and a word
  // of the volume command.
  if (!IsPlainName(domain) || account == nullptr) {
    PutErrorText(errText, "s3 account create failed, account:%s::%s, invalid domain or name",
                 domain, account != nullptr ? account : "");
    TESK_TRACE(Client, Error, "AccountCreate failed %s err invalid domain or name",
               account != nullptr ? account : "");
    return kInvalid;
  }
  fs::S3AccountCreateInitRequest request;
  fs::S3AccountCreateInitResponse reply;
  request.set_domainname(domain);
  request.set_accountname(account);
  *request.mutable_accountprops() = properties;
  int error = SendToGrix(fs::GrixS3ServerProgramId, kCreateInitProc, request, &reply, false,
                         StatusNotFoundAsZero<fs::S3AccountCreateInitResponse>);
  // This error means the call itself failed; a refusal by the server arrives in the reply's status
  // and is handled next.
  if (error != 0) {
    FlushDiagnostics();
    return error;
  }
  if (reply.status() != 0) {
    // The server's own words are preferred and the errno text stands in when there are none. The
    // pointer may lead into reply, so it is good only while reply lives.
    const char *text =
        reply.has_errstr() ? reply.errstr().c_str() : ErrnoToString(reply.status());
    PutErrorText(errText, "account %s::%s create failed[%d]: %s ", domain, account,
                 reply.status(), text);
    TESK_TRACE(Client, Error, "AccountCreate failed %s err %s", account, text);
    FlushDiagnostics();
    return reply.status();
  }
  // The volume command is built from these properties, so the creation cannot go on without them.
  if (!reply.has_aeprops()) {
    PutErrorText(errText, "s3 account create failed, account:%s::%s, unable to get get ae props",
                 domain, account);
    TESK_TRACE(Client, Error, "AccountCreate failed %s err no AEProps", account);
    FlushDiagnostics();
    return kInvalid;
  }
  error = createS3AccountVolume(account, reply.accountid(), domain, reply.aeprops(), cmd,
                                cmdLength);
  if (error != 0) {
    PutErrorText(errText,
                 "s3 account create failed in volume/table creation, account:%s:%s, err:%d",
                 domain, account, error);
    TESK_TRACE(Client, Error, "AccountCreate failed %s in volume/table create err %d", account,
               error);
    FlushDiagnostics();
    return error;
  }
  error = confirmS3AccountCreate(account, domain);
  if (error != 0) {
    PutErrorText(errText, "S3 account create failed in confirm stage, account:%s:%s, err:%d",
                 domain, account, error);
    TESK_TRACE(Client, Error, "S3 account create failed, account:%s::%s, err:%lld", domain,
               account, static_cast<long long>(error));
    TESK_TRACE(Client, Error, "AccountCreate confir failed %s err %d", account, error);
    FlushDiagnostics();
    return error;
  }
  return 0;
}

// Builds the account's storage from the outside in: the volume is created and mounted, the meta
// folder is made inside it, and the tables are made inside the folder. Each step needs the path
// made by the one before, so the first error ends the sequence.
int ObjectStoreAdmin::createS3AccountVolume(const char *account, int32_t accountId,
                                            const char *domain,
                                            const fs::grix::AeObjectStoreProperties &properties,
                                            char *cmd, size_t cmdLength) {
  const fs::TeskClusterS3Defaults &s3 = ClusterDefaults().s3defaults();
  Diagnostic("mount path prefix:%s\n", s3.mountpathprefix().c_str());
  char volumeName[kVolumeNameBytes];
  // The account id is the suffix: a prefix of "vol." and account 12 give "vol.12".
  snprintf(volumeName, sizeof volumeName, "%s%d", s3.accountvolumeprefix().c_str(), accountId);
  Diagnostic("volume name:%s\n", volumeName);
  char mountPath[kPathBytes];
  // With the prefix "/s3", domain "d1" and account 12 the path is "/s3/domains/d1/accounts/12".
  const int n = snprintf(mountPath, sizeof mountPath, "%s%c%s%c%s%c%s%c%d",
                         s3.mountpathprefix().c_str(), '/', "domains", '/', domain, '/', "accounts",
                         '/', accountId);
  // snprintf returns the length the whole text would have had, so a value at or above the buffer
  // size means the path was cut. A cut path could name another directory and is refused.
  if (n < 0 || static_cast<size_t>(n) >= sizeof mountPath) return kInvalid;
  Diagnostic("volume path:%s\n", mountPath);
  TESK_TRACE(Client, Debug, "Account Create: creating root volume, accId: %d", accountId);
  // Writes the volume command into cmd, which createAndMountVolume then takes, so the buffer must
  // not be reused between the two calls.
  if (const int error = buildVolumeCreateArgs(cmd, cmdLength, accountId, mountPath, volumeName,
                                              true, false, false, properties)) {
    return error;
  }
  Diagnostic("volume command:%s\n", cmd);
  // Zeroed so that the trace below prints a proper, if empty, string when the call leaves no text.
  char privateText[kS3ErrorTextBytes] = {};
  if (const int error = createAndMountVolume(cmd, cmdLength, volumeName, mountPath, privateText)) {
    TESK_TRACE(Client, Error, "Volume create failed %s %d", privateText, error);
    return error;
  }
  TESK_TRACE(Client, Debug, "Account Create: root volume created, accId: %d", accountId);
  const std::string metaPath = std::string(mountPath) + "/meta";
  // Equality is refused too, since a path of 4096 characters has no room for its NUL in a buffer
  // of that size.
  if (metaPath.size() >= kPathBytes) return kInvalid;
  Diagnostic("account:%s::%s meta folder path :%s\n", domain, account, metaPath.c_str());
  MkdirOptions options;
  options.mode = kMetaMode;
  PlainFid metaFid;
  std::string trail;
  const int made = ops_->TraverseAndCreateDirs(metaPath, nullptr, &trail, options, &metaFid, true,
                                               nullptr, nullptr);
  // A folder that exists already is as good as a new one, so only other errors stop the creation.
  if (made != 0 && made != kExists) {
    TESK_TRACE(Client, Error, "create failed for file %s, mkdir error %lld", metaPath.c_str(),
               static_cast<long long>(made));
    return made;
  }
  TESK_TRACE(Client, Debug, "Account Create: meta dir created, accId: %d", accountId);
  return createS3AccountTables(accountId, metaPath);
}

// Makes the account tables under the meta folder, one after the other. The first failure other
// than kExists ends the work and is returned; tables made before it stay.
int ObjectStoreAdmin::createS3AccountTables(int32_t accountId, const std::string &metaPath) {
  fs::TableAttr attr;
  attr.set_flag28(true);
  const fs::TableAces aces;
  fs::ColumnFamilyAttr family;
  // One family setting, with compression off, is shared by all the tables.
  family.mutable_schfamily()->set_compression(fs::FCT_OFF);
  PlainFid fid;
  int result = 0;
  for (const AccountTable &table : kAccountTables) {
    const bool bucketList = table.name == nullptr;
    // The null name cannot be joined to the path, so the bucket list takes its name from the
    // cluster defaults.
    const std::string path =
        metaPath + "/" +
        (bucketList ? ClusterDefaults().s3defaults().bucketlisttable() : table.name);
    if (path.size() >= kPathBytes) return kInvalid;
    // Set afresh for each table because attr is shared: on for the named tables, off for the
    // bucket list.
    attr.set_flag32(!bucketList);
    result = createS3AccountTable(path, attr, aces, S3Defaults().defaultcfname().c_str(), family,
                                  &fid);
    Diagnostic(table.diagnostic, path.c_str());
    // kExists is let through, so a creation that is repeated passes over what an earlier run left
    // behind.
    if (result != 0 && result != kExists) {
      TESK_TRACE(Client, Error, "unable to create db table:%s under account create",
                 path.c_str());
      if (!bucketList) return result;
    }
    TESK_TRACE(Client, Debug, table.created, accountId);
  }
  return result;
}

// Makes one table and its column family, or adds the family to a table that is already there.
// Either way fid ends up naming the table at path, and the value returned at the end is the result
// of the family creation.
int ObjectStoreAdmin::createS3AccountTable(const std::string &path, const fs::TableAttr &attr,
                                           const fs::TableAces &aces, const char *family,
                                           const fs::ColumnFamilyAttr &familyAttr,
                                           PlainFid *fid) {
  (void)aces;  // account tables carry no access control expressions
  TESK_TRACE(Client, Debug, "table create, path:%s", path.c_str());
  int result = CreateTableAtPath(path, &attr, fid);
  // A table that exists already gets its family on its own fid, never on
  // the fid the record holds from the table before it.
  if (result == kExists) {
    // After a successful lookup result keeps kExists, which the next test accepts; a failed lookup
    // replaces it, because without the fid there is nothing to attach the family to.
    const int found = LookupPath(path, fid);
    if (found != 0) result = found;
  }
  if (result != 0 && result != kExists) {
    TESK_TRACE(Client, Error, "table create failed, path:%s, err:%d", path.c_str(), result);
    return result;
  }
  // Run for existing tables as well, so a table left without its family by an interrupted creation
  // still gets one.
  const int error = CreateColumnFamily(client_, *fid, family, familyAttr, nullptr);
  if (error != 0) {
    TESK_TRACE(Client, Error, "failure while creating colummn family, path:%s, err:%d",
               path.c_str(), error);
  }
  return error;
}

// Names the account by domain and name, as the init request did, not by the id the init returned.
// A call error takes precedence; the reply's status is read only when the call succeeded.
int ObjectStoreAdmin::confirmS3AccountCreate(const char *account, const char *domain) {
  fs::S3AccountCreateConfirmRequest request;
  fs::S3AccountCreateConfirmResponse reply;
  request.set_domainname(domain);
  request.set_accountname(account);
  const int error = SendToGrix(fs::GrixS3ServerProgramId, kCreateConfirmProc, request, &reply,
                               false, AdminReplyStatus<fs::S3AccountCreateConfirmResponse>);
  return error != 0 ? error : reply.status();
}

// Deletes an account in four steps: the init request gives the account id, that id lists the
// volumes, the volumes are removed one by one, and the confirm closes the deletion. An error in
// any step ends the sequence, so the confirm is sent only after every removal that was tried has
// succeeded.
int ObjectStoreAdmin::DeleteS3Account(const char *domain, const char *account, char *cmd,
                                      size_t cmdLength, char *errText) {
  if (domain == nullptr || account == nullptr) return kInvalid;
  TESK_TRACE(Client, Error, "Delete account request received in client for %s:%s", domain,
             account);
  fs::CredentialsMsg creds;
  // The credentials are obtained once and copied into the three requests below.
  if (const int error = AddCredentials(&creds)) return error;
  char text[kS3ErrorTextBytes];
  fs::S3AccountRemoveInitRequest init;
  fs::S3AccountRemoveInitResponse initReply;
  init.set_domainname(domain);
  init.set_accountname(account);
  *init.mutable_creds() = creds;
  int error = SendToGrix(fs::GrixS3ServerProgramId, kRemoveInitProc, init, &initReply, true,
                         StatusNotFoundAsZero<fs::S3AccountRemoveInitResponse>);
  // Folds the server's refusal into the call error, so one test covers both. The status is read
  // only when the call succeeded.
  if (error == 0) error = initReply.status();
  if (error != 0) {
    snprintf(text, sizeof text, "Account remove init failed in client %s(%d)",
             initReply.errstr().c_str(), error);
    // The text holds words from the server, so it is passed as an argument and not as the format;
    // a percent sign in it would otherwise be taken for a conversion.
    PutErrorText(errText, "%s", text);
    TESK_TRACE(Client, Error, "%s", text);
    FlushDiagnostics();
    return error;
  }
  fs::grix::AeLookupVolumeListRequest list;
  fs::grix::AeLookupVolumeListResponse volumes;
  // The listing goes by account id, which only the init reply supplies; the caller knows just the
  // names.
  list.mutable_key()->set_id(initReply.accountid());
  *list.mutable_creds() = creds;
  error = SendToGrix(fs::GrixProgramId, kVolumeListProc, list, &volumes, true,
                     AdminReplyStatus<fs::grix::AeLookupVolumeListResponse>);
  if (error == 0) error = volumes.status();
  if (error != 0) {
    snprintf(text, sizeof text, "AeVolume list failed in client %s(%d)",
             initReply.errstr().c_str(), error);
    PutErrorText(errText, "%s", text);
    TESK_TRACE(Client, Error, "%s", text);
    FlushDiagnostics();
    return error;
  }
  // The accounts-root volume (the last flagged one listed) goes after all
  // others. A list without one is an account whose volumes an earlier,
  // unconfirmed deletion removed: nothing is left to remove, so the
  // deletion goes on to the confirm rather than failing on an empty name.
  const std::string *rootVolume = nullptr;
  for (const auto &volume : volumes.volumes()) {
    if (volume.flag102()) {
      // The pointer leads into the volumes reply, which therefore has to stay alive and unchanged
      // until the root volume is removed below.
      rootVolume = &volume.volumename();
      continue;
    }
    // A failed removal stops at once, with the root volume still in place and the confirm unsent.
    // cmd is reused as the work buffer for each volume.
    if ((error = removeVolume(volume.volumename().c_str(), cmd, cmdLength, errText)) != 0) {
      return error;
    }
  }
  // The null test comes first and skips the removal, so error keeps the 0 left by the steps before
  // and the confirm follows.
  if (rootVolume != nullptr &&
      (error = removeVolume(rootVolume->c_str(), cmd, cmdLength, errText)) != 0) {
    return error;
  }
  fs::S3AccountRemoveConfirmRequest confirm;
  fs::S3AccountRemoveConfirmResponse confirmReply;
  // Unlike the confirm of a creation, this one names the account by its id.
  confirm.set_accountid(initReply.accountid());
  *confirm.mutable_creds() = creds;
  error = SendToGrix(fs::GrixS3ServerProgramId, kRemoveConfirmProc, confirm, &confirmReply, true,
                     StatusNotFoundAsZero<fs::S3AccountRemoveConfirmResponse>);
  if (error == 0) error = confirmReply.status();
  // After reporting, this branch falls through to the common return, which also carries the 0 of a
  // finished deletion.
  if (error != 0) {
    snprintf(text, sizeof text, "Account remove confirm failed in client %s(%d)",
             confirmReply.errstr().c_str(), error);
    PutErrorText(errText, "%s", text);
    TESK_TRACE(Client, Error, "%s", text);
    FlushDiagnostics();
  }
  return error;
}

}  // namespace tesk
