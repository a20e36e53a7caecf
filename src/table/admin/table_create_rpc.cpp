// Table creation: a named table in one call, or an unnamed table with one
// tablet per split key.
#include "fs/client/fenn_client.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "table/admin/admin_call.h"
#include "table/admin/split_keys.h"
#include "table/table_open.h"
#include "table/rpc/table_rpc.h"
#include "wire/extended_error.h"

namespace tesk {

namespace {

constexpr uint16_t kTableCreateProc = 20;
constexpr uint16_t kTabletCraftProc = 102;

// -1 leaves the field unset in the message, 1 sets it to true, and any other value, such as 0,
// sets it to false.
void ApplyCreationFlag(int creationFlag, fs::SetattrMsg *sattr) {
  if (creationFlag != -1) sattr->set_flag28(creationFlag == 1);
}

// Sends a creation call to the parent's container. statusOf is handed to RunAdminCall to read the
// status from a reply that is known here only as a MessageLite.
int CreateCall(FennClient *client, const PlainFid &parent, uint16_t procedure,
               const google::protobuf::MessageLite *request,
               google::protobuf::MessageLite *response,
               int (*statusOf)(const google::protobuf::MessageLite &)) {
  return RunAdminCall(client, parent, procedure, *request, response, statusOf);
}

}  // namespace

// Makes the table and its name in one call. *table is written only on success, and *extended only
// when the reply carries a nonzero extended code, which then also becomes the result.
int CreateTable(FennClient *client, const std::string &name, const PlainFid &parent,
                const char *ownerName, int32_t mode, const fs::TableAttr *attr,
                const fs::TableAces *aces, PlainFid *table, int creationFlag,
                fs::ExtendedError *extended) {
  const auto c = (unsigned long long)parent.cid, i = (unsigned long long)parent.cinum,
             u = (unsigned long long)parent.uniq;
  TESK_TRACE(Client, Debug, "-- Enter CreateTable -- table %s, pfid %llu.%llu.%llu", name, c, i,
             u);
  fs::TableCreateRequest request;
  fs::TableCreateResponse response;
  ToFidMsg(parent, request.mutable_parent());
  request.set_name(name);
  if (attr != nullptr) *request.mutable_tattr() = *attr;
  if (aces != nullptr) *request.mutable_tableaces() = *aces;
  // Points into the request, so the mode set here, the owner ids added by AddCredentials and the
  // creation flag all go out with the call.
  fs::SetattrMsg *sattr = request.mutable_sattr();
  sattr->set_mode(static_cast<uint32_t>(mode));
  // A named owner makes the table: its credentials (as far as the client
  // may act for it) and its ids as the table's owner.
  int result = client->AddCredentials(request.mutable_creds(), ownerName, sattr, nullptr);
  ApplyCreationFlag(creationFlag, sattr);
  if (result == 0) {
    result = CreateCall(client, parent, kTableCreateProc, &request, &response,
                        ReplyStatusOf<fs::TableCreateResponse>);
  }
  if (result == 0) {
    *table = ToPlainFid(response.child());
  } else if (response.has_eerror() && response.eerror().code() != 0 && extended != nullptr) {
    result = response.eerror().code();
    *extended = response.eerror();
    TESK_TRACE(Client, Error,
               "CreateTable failed for table %s, extended error %s (%lld) for fid %llu.%llu.%llu",
               name, ExtendedErrorString(result), (long long)result, c, i, u);
  } else {
    TESK_TRACE(Client, Error,
               "CreateTable failed for table %s, error %s(%lld) for fid %llu.%llu.%llu", name,
               ApiCommonErrorString(result), (long long)result, c, i, u);
  }
  TESK_TRACE(Client, Debug, "-- Exit CreateTable -- table %s, pfid %llu.%llu.%llu, error = %lld",
             name, c, i, u, (long long)result);
  return result;
}

// Creates the table with the first split key, then adds one tablet for each key in a chain, each
// call naming the container of the tablet before it. The table has no directory entry afterwards;
// CreateTableWithSplits adds that. *table is written only once all tablets exist.
int CreatePreSplitTable(FennClient *client, const std::string &name, const PlainFid &parent,
                        const fs::SetattrMsg &sattr, const fs::TableAttr *attr,
                        const fs::TableAces *aces, const std::vector<std::string> &splitKeys,
                        PlainFid *table, int creationFlag) {
  const auto c = (unsigned long long)parent.cid, i = (unsigned long long)parent.cinum,
             u = (unsigned long long)parent.uniq;
  TESK_TRACE(Client, Debug, "-- Enter CreatePreSplitTable -- table %s, pfid %llu.%llu.%llu", name,
             c, i, u);
  int result = 0;
  size_t bad = 0;
  // Nothing is sent for unsorted keys. The reported index is at least 1, so the index before it in
  // the trace is valid.
  if (!SplitKeysAscending(splitKeys, &bad)) {
    TESK_TRACE(Client, Error,
               "CreatePreSplitTable tableName %s, pfid %llu.%llu.%llu splitKeys not sorted, key "
               "at idx %lld <= key at idx %lld",
               name, c, i, u, (long long)bad, (long long)bad - 1);
    result = kTableInvalid;
  }
  fs::TableCreateResponse created;
  if (result == 0) {
    fs::TableCreateRequest request;
    ToFidMsg(parent, request.mutable_parent());
    request.set_presplit(true);
    if (attr != nullptr) *request.mutable_tattr() = *attr;
    if (aces != nullptr) *request.mutable_tableaces() = *aces;
    // Without split keys the field stays unset, and the loop over the keys further down does
    // nothing.
    if (!splitKeys.empty()) request.set_splitkey(splitKeys.front());
    *request.mutable_sattr() = sattr;
    result = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
    // Has to follow the copy of sattr into the request, which would otherwise overwrite the flag.
    ApplyCreationFlag(creationFlag, request.mutable_sattr());
    if (result == 0) {
      result = CreateCall(client, parent, kTableCreateProc, &request, &created,
                          ReplyStatusOf<fs::TableCreateResponse>);
    }
    if (result != 0) {
      TESK_TRACE(Client, Error,
                 "CreateTable failed tableName %s, pfid %llu.%llu.%llu, error = %lld", name, c, i,
                 u, (long long)result);
    }
  }
  if (result == 0) {
    const PlainFid newTable = ToPlainFid(created.child());
    // The first tablet comes with the table itself; its container id starts the chain that prevcid
    // carries on.
    uint32_t previous = created.tablet().cid();
    fs::TabletCraftRequest request;
    ToFidMsg(newTable, request.mutable_table());
    // No branch of its own on failure: the loop condition and the final assignment both test
    // result, so no tablet is requested and *table stays unwritten.
    result = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
    if (attr != nullptr) *request.mutable_tattr() = *attr;
    // For the keys "g" and "p" the first round asks for a tablet from "g" to "p" after the table's
    // first tablet, and the second for one from "p" with no end key, after the tablet just made.
    for (size_t m = 0; result == 0 && m < splitKeys.size(); ++m) {
      request.set_startkey(splitKeys[m]);
      if (m + 1 < splitKeys.size()) {
        request.set_endkey(splitKeys[m + 1]);
      } else {
        // The request is reused between rounds, so the end key of the round before must be
        // removed, or the last tablet would not be open-ended.
        request.clear_endkey();
      }
      request.set_prevcid(previous);
      TESK_TRACE(Client, Debug, "Creating tablet for split %lld", (long long)m);
      fs::TabletCraftResponse response;
      result = CreateCall(client, parent, kTabletCraftProc, &request, &response,
                          ReplyStatusOf<fs::TabletCraftResponse>);
      if (result != 0) {
        TESK_TRACE(Client, Error,
                   "CreateTablet failed tableName %s, pfid %llu.%llu.%llu, error = %lld", name, c,
                   i, u, (long long)result);
        break;
      }
      // The next tablet must name this one as its predecessor, so the calls depend on each other
      // and cannot be sent in parallel.
      previous = response.tablet().cid();
    }
    if (result == 0) *table = newTable;
  }
  TESK_TRACE(Client, Debug,
             "-- Exit CreatePreSplitTable -- table %s, pfid %llu.%llu.%llu, error = %lld", name, c,
             i, u, (long long)result);
  return result;
}

// Makes the table completely before giving it a name, so the directory entry never points to a
// table that still lacks tablets. *table is written only when the link has succeeded too.
int CreateTableWithSplits(FennClient *client, const std::string &name, const PlainFid &parent,
                          const char *ownerName, int32_t mode, const fs::TableAttr *attr,
                          const fs::TableAces *aces, const std::vector<std::string> &splitKeys,
                          PlainFid *table, int creationFlag) {
  fs::SetattrMsg sattr;
  sattr.set_mode(static_cast<uint32_t>(mode));
  fs::CredentialsMsg scratch;
  // Called for what it puts into sattr, the owner's ids. The credentials in scratch are dropped,
  // and CreatePreSplitTable adds its own without an owner name.
  int result = client->AddCredentials(&scratch, ownerName, &sattr, nullptr);
  PlainFid made;
  if (result == 0) {
    result = CreatePreSplitTable(client, name, parent, sattr, attr, aces, splitKeys, &made,
                                 creationFlag);
  }
  if (result == 0) result = DirConnect(client, parent, name, made);
  if (result == 0) *table = made;
  return result;
}

}  // namespace tesk
