/*
 * Sends the administrative requests that add, edit and remove a table's replicas, secondary
 * indexes and change logs, and those that add, remove and list its upstreams. Apart from two
 * forwarding wrappers, the public functions fill in the fields of their own operation and hand the
 * request to SendReplicaCall, which completes it with the table fid and credentials and runs it.
 * Nothing is kept between calls: the outcome is the return code, with schema versions and info
 * codes passed through pointers. Indexes and change logs travel as replica descriptors through the
 * same procedures as plain replicas, so their kind changes only what is logged.
 */
#include "table/replication/replica_admin_rpc.h"

#include "fs/client/fenn_client.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/admin_call.h"
#include "table/open_tables.h"
#include "table/replication/replica_kind.h"
#include "table/table_handle.h"
#include "table/rpc/table_rpc.h"

namespace tesk {

namespace {

// Numbers given to RunAdminCall to select the operation. Two of them add a replica, 60 and 66;
// AddTableReplica picks one by the descriptor's state.
constexpr uint16_t kReplicaAddProc = 60;
constexpr uint16_t kReplicaEditProc = 61;
constexpr uint16_t kReplicaRemoveProc = 62;
constexpr uint16_t kReplicaAddWithCopyProc = 66;
constexpr uint16_t kUpstreamAddProc = 68;
constexpr uint16_t kUpstreamRemoveProc = 69;
constexpr uint16_t kUpstreamListProc = 70;
// The add functions turn this result into kTableInvalid after logging the maximum, so their
// callers cannot tell a full table from other invalid requests by the code alone.
constexpr int kLimitReached = kTooBig;
constexpr int kNotSupported = 1;  // the "not supported" value of each info enum

// Widens the three fid numbers to unsigned long long, the type the %llu formats of the enter and
// exit lines require whatever integer types PlainFid uses.
struct FidText {
  explicit FidText(const PlainFid &fid) : c(fid.cid), i(fid.cinum), u(fid.uniq) {}
  unsigned long long c, i, u;
};

// Completes the request in place, which is why it is taken by pointer: any table fid already in it
// is overwritten. When the credentials cannot be added, the error is returned before the call is
// run and the response stays as the caller passed it; for AddTableReplica that is an empty
// message, so its info outputs become kNotSupported.
template <typename Request, typename Response>
int SendReplicaCall(FennClient *client, const PlainFid &table, uint16_t procedure,
                    Request *request, Response *response) {
  ToFidMsg(table, request->mutable_tablefid());
  int result = client->AddCredentials(request->mutable_creds(), nullptr, nullptr, nullptr);
  if (result != 0) return result;
  return RunAdminCall(client, table, procedure, *request, response);
}

// A code without a case gives an empty text, and the log line then tells the failure only by the
// result number printed after it.
const char *IndexFailureText(int info) {
  switch (info) {
    case fs::SI_NOT_SUPPORTED: return " not supported";
    case fs::SI_INCL_FIELD_SPANS_MULTI_CF:
      return "included field data may not span more than one column family";
    case fs::SI_GATEWAYS_NOT_CONFIGURED: return "gateways not configured or are unreachable";
    default: return "";
  }
}

const char *ChangeLogFailureText(int info) {
  switch (info) {
    case fs::CLOG_NOT_SUPPORTED: return " not supported";
    case fs::CLOG_GATEWAYS_NOT_CONFIGURED: return "gateways not configured";
    default: return "";
  }
}

// For an index or a change log the words come from the info code in the response and the number
// from the call's result. A result of 22 with SI_GATEWAYS_NOT_CONFIGURED is logged as "gateways
// not configured or are unreachable(22)". A plain replica has both words and number from the
// result.
void LogAddFailure(const fs::TableReplicaDesc &desc, const fs::TableReplicaAddResponse &response,
                   int result) {
  switch (ReplicaKindByTypeName(desc)) {
    case ReplicaKind::kSecondaryIndex:
      TESK_TRACE(Client, Error, "AddTableIndex failed, error %s(%lld)",
                 IndexFailureText(response.sindexinfo()), (long long)result);
      break;
    case ReplicaKind::kChangeLog:
      TESK_TRACE(Client, Error, "AddTableChangeLog failed, error %s(%lld)",
                 ChangeLogFailureText(response.changeloginfo()), (long long)result);
      break;
    case ReplicaKind::kTable:
      TESK_TRACE(Client, Error, "AddTableReplica failed, error %s(%lld)",
                 ApiCommonErrorString(result), (long long)result);
      break;
  }
}

}  // namespace

// The setup and the four output pointers may be null. The schema version is written only on
// success, while the info codes are written whatever the result, so a caller must check the return
// code before using the version.
int AddTableReplica(FennClient *client, const PlainFid &table, const fs::TableReplicaDesc &desc,
                    const fs::TableReplAutoSetupInfo *setup, uint64_t *schemaVersion,
                    int *directCopyInfo, int *changeLogInfo, int *indexInfo) {
  const FidText f(table);
  TESK_TRACE(Client, Debug, "-- Enter AddTableReplica -- table %llu.%llu.%llu", f.c, f.i, f.u);
  fs::TableReplicaAddRequest request;
  fs::TableReplicaAddResponse response;
  *request.mutable_desc() = desc;
  // Must follow the copy of the descriptor, which would otherwise overwrite it. The source is thus
  // the table being changed, whatever fid the caller's descriptor held, and the caller's own
  // descriptor is not altered.
  ToFidMsg(table, request.mutable_desc()->mutable_srctablefid());
  if (setup != nullptr) {
    *request.mutable_autosetupinfo() = *setup;
    // Only the copy loses its repluser, so that field is not sent; the caller's setup keeps it.
    request.mutable_autosetupinfo()->clear_repluser();
  }
  // Only a descriptor already in the replicating state uses the plain add, 60; any other state
  // goes out as an add with copy, 66.
  const uint16_t procedure =
      desc.replicastate() != fs::REPLICA_STATE_REPLICATING ? kReplicaAddWithCopyProc
                                                            : kReplicaAddProc;
  int result = SendReplicaCall(client, table, procedure, &request, &response);
  if (result == 0) {
    if (schemaVersion != nullptr) *schemaVersion = response.schemaversion();
    TESK_TRACE(Client, Debug, "AddTableReplica: success");
  } else if (result == kLimitReached) {
    if (IsSecondaryIndex(desc)) {
      TESK_TRACE(Client, Error,
                 "AddTableIndex failed, number of indexes exceeds the maximum supported value "
                 "(%lld).",
                 kMaxTableReplicas);
    } else {
      TESK_TRACE(Client, Error,
                 "AddTableReplica failed, number of replicas exceeds the maximum supported value "
                 "(%lld).",
                 kMaxTableReplicas);
    }
    // Done after the log line and before the info outputs, which are still filled from the
    // response.
    result = kTableInvalid;
  } else {
    LogAddFailure(desc, response, result);
  }
  // Written on failure too: they tell why an index or change log was not added.
  if (directCopyInfo != nullptr) {
    *directCopyInfo = response.has_directcopyinfo() ? response.directcopyinfo() : kNotSupported;
  }
  // A field present in the response is passed on as it is; an absent one is reported as 1, so the
  // caller gets a defined value even when the call never ran.
  if (changeLogInfo != nullptr) {
    *changeLogInfo = response.has_changeloginfo() ? response.changeloginfo() : kNotSupported;
  }
  if (indexInfo != nullptr) {
    *indexInfo = response.has_sindexinfo() ? response.sindexinfo() : kNotSupported;
  }
  TESK_TRACE(Client, Debug, "-- Exit AddTableReplica table %llu.%llu.%llu", f.c, f.i, f.u);
  return result;
}

// Passes null for the change log and index info, so those two codes are dropped and the reason for
// a failed index add appears only in the log.
int AddTableReplicaWithSetup(FennClient *client, const PlainFid &table,
                             const fs::TableReplicaDesc &desc,
                             const fs::TableReplAutoSetupInfo *setup, uint64_t *schemaVersion,
                             int *directCopyInfo) {
  return AddTableReplica(client, table, desc, setup, schemaVersion, directCopyInfo, nullptr,
                         nullptr);
}

// A null cluster name, path or topic leaves its field unset in the request, which is not the same
// as sending an empty string. The column flag and the descriptor are always sent. On failure the
// caller's schema version keeps its old value.
int EditTableReplica(FennClient *client, const PlainFid &table, const char *clusterName,
                     const char *replicaPath, const char *topic, bool allColumns,
                     const fs::TableReplicaDesc &desc, uint64_t *schemaVersion) {
  const FidText f(table);
  TESK_TRACE(Client, Debug, "-- Enter EditTableReplica -- table %llu.%llu.%llu", f.c, f.i, f.u);
  fs::TableReplicaEditRequest request;
  fs::TableReplicaEditResponse response;
  if (clusterName != nullptr) request.set_clustername(clusterName);
  if (replicaPath != nullptr) request.set_tablepath(replicaPath);
  if (topic != nullptr) request.set_topic(topic);
  request.set_allcolumns(allColumns);
  *request.mutable_replica() = desc;
  const int result = SendReplicaCall(client, table, kReplicaEditProc, &request, &response);
  if (result == 0) {
    if (schemaVersion != nullptr) *schemaVersion = response.schemaversion();
    TESK_TRACE(Client, Debug, "EditTableReplica: success");
  } else {
    TESK_TRACE(Client, Error, "EditTableReplica failed, error %s(%lld)",
               ApiCommonErrorString(result), (long long)result);
  }
  TESK_TRACE(Client, Debug, "-- Exit EditTableReplica table %llu.%llu.%llu", f.c, f.i, f.u);
  return result;
}

// Differs from the overload above only in sending no topic.
int EditTableReplica(FennClient *client, const PlainFid &table, const char *clusterName,
                     const char *replicaPath, bool allColumns, const fs::TableReplicaDesc &desc,
                     uint64_t *schemaVersion) {
  return EditTableReplica(client, table, clusterName, replicaPath, nullptr, allColumns, desc,
                          schemaVersion);
}

// One procedure, 62, removes plain replicas and indexes alike; the descriptor's kind decides just
// the wording of the log lines.
int RemoveTableReplica(FennClient *client, const PlainFid &table,
                       const fs::TableReplicaDesc &desc) {
  const FidText f(table);
  TESK_TRACE(Client, Debug, "-- Enter RemoveTableReplica -- table %llu.%llu.%llu", f.c, f.i, f.u);
  fs::TableReplicaRemoveRequest request;
  fs::TableReplicaRemoveResponse response;
  *request.mutable_desc() = desc;
  const int result = SendReplicaCall(client, table, kReplicaRemoveProc, &request, &response);
  if (IsSecondaryIndex(desc)) {
    if (result == 0) {
      TESK_TRACE(Client, Debug, "RemoveTableIndex success");
    } else {
      TESK_TRACE(Client, Error, "RemoveTableIndex failed, error %s(%lld)",
                 ApiCommonErrorString(result), (long long)result);
    }
    TESK_TRACE(Client, Debug, "-- Exit RemoveTableIndex table %llu.%llu.%llu", f.c, f.i, f.u);
  } else {
    if (result == 0) {
      TESK_TRACE(Client, Debug, "RemoveTableReplica success");
    } else {
      TESK_TRACE(Client, Error, "RemoveTableReplica failed, error %s(%lld)",
                 ApiCommonErrorString(result), (long long)result);
    }
    TESK_TRACE(Client, Debug, "-- Exit RemoveTableReplica table %llu.%llu.%llu", f.c, f.i, f.u);
  }
  return result;
}

// Unlike in AddTableReplica, the schema version pointer is required: with null the function
// returns kTableInvalid and sends nothing. After a successful add the new version is also pushed
// to the table's tablets.
int AddTableUpstream(FennClient *client, const PlainFid &table, const fs::TableUpstreamDesc &desc,
                     uint64_t *schemaVersion) {
  const FidText f(table);
  TESK_TRACE(Client, Debug, "-- Enter AddTableUpstream -- table %llu.%llu.%llu", f.c, f.i, f.u);
  int result = kTableInvalid;
  if (schemaVersion == nullptr) {
    TESK_TRACE(Client, Error, "AddTableUpstream failed, no place for the schema version");
  } else {
    fs::TableUpstreamAddRequest request;
    fs::TableUpstreamAddResponse response;
    *request.mutable_desc() = desc;
    result = SendReplicaCall(client, table, kUpstreamAddProc, &request, &response);
    if (result == 0) {
      *schemaVersion = response.schemaversion();
      TESK_TRACE(Client, Debug, "AddTableUpstream: success");
      // The tablets learn the new schema now; the add stands whatever they say.
      const uint64_t version = response.schemaversion();
      // Runs after the caller's version is stored, and its outcome is not looked at, so failing to
      // get a handle or to refresh a tablet leaves the result at 0.
      WithTableHandle(client, table, [&](TableHandle *handle) {
        RefreshSchemaOnAllTablets(client, handle, version);
      });
    } else if (result == kLimitReached) {
      TESK_TRACE(Client, Error,
                 "AddTableUpstream failed, number of upstreams exceeds the maximum supported "
                 "value (%lld).",
                 kMaxTableReplicas);
      result = kTableInvalid;
    } else {
      TESK_TRACE(Client, Error, "AddTableUpstream failed, error %s(%lld)",
                 ApiCommonErrorString(result), (long long)result);
    }
  }
  TESK_TRACE(Client, Debug, "-- Exit AddTableUpstream table %llu.%llu.%llu", f.c, f.i, f.u);
  return result;
}

// Reports no schema version and does no tablet refresh, so only the return code tells the caller
// what happened.
int RemoveTableUpstream(FennClient *client, const PlainFid &table,
                        const fs::TableUpstreamDesc &desc) {
  const FidText f(table);
  TESK_TRACE(Client, Debug, "-- Enter RemoveTableUpstream -- table %llu.%llu.%llu", f.c, f.i, f.u);
  fs::TableUpstreamRemoveRequest request;
  fs::TableUpstreamRemoveResponse response;
  *request.mutable_desc() = desc;
  const int result = SendReplicaCall(client, table, kUpstreamRemoveProc, &request, &response);
  if (result == 0) {
    TESK_TRACE(Client, Debug, "RemoveTableUpstream success");
  } else {
    TESK_TRACE(Client, Error, "RemoveTableUpstream failed, error %s(%lld)",
               ApiCommonErrorString(result), (long long)result);
  }
  TESK_TRACE(Client, Debug, "-- Exit RemoveTableUpstream table %llu.%llu.%llu", f.c, f.i, f.u);
  return result;
}

// The request has no fields of its own beyond the table fid and credentials that SendReplicaCall
// adds. The reply goes straight into the caller's message, which should be read only when 0 is
// returned.
int ListTableUpstreams(FennClient *client, const PlainFid &table,
                       fs::TableUpstreamListResponse *response) {
  const FidText f(table);
  TESK_TRACE(Client, Debug, "-- Enter ListTableUpstreams -- table %llu.%llu.%llu", f.c, f.i, f.u);
  fs::TableUpstreamListRequest request;
  const int result = SendReplicaCall(client, table, kUpstreamListProc, &request, response);
  if (result == 0) {
    TESK_TRACE(Client, Debug, "TableUpstreamList: success");
  } else {
    TESK_TRACE(Client, Error, "ListTableUpstreams failed, error %s(%lld)",
               ApiCommonErrorString(result), (long long)result);
  }
  TESK_TRACE(Client, Debug, "-- Exit ListTableUpstreams table %llu.%llu.%llu", f.c, f.i, f.u);
  return result;
}

}  // namespace tesk
