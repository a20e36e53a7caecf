/*
 * Builds one request per family operation and sends it through SendFamilyCall, which adds
 * credentials and runs the administrative frame on the table's container. A good create, modify or
 * delete is followed by a schema refresh of the table's inode; a listing changes nothing and skips
 * it. Create and modify can replace the call's error with the extended error found in the reply,
 * while delete and list return the call's error as it is. Each operation keeps its request local,
 * and apart from the inode refresh no state is shared between them.
 */
#include "table/admin/family_admin_rpc.h"

#include "fs/client/fenn_client.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/admin_call.h"
#include "table/rpc/table_rpc.h"
#include "table/table_open.h"
#include "wire/extended_error.h"

namespace tesk {

namespace {

constexpr uint16_t kFamilyCreateProc = 30;
constexpr uint16_t kFamilyModifyProc = 31;
constexpr uint16_t kFamilyDeleteProc = 32;
constexpr uint16_t kFamilyScanProc = 33;
// The answer that CreateColumnFamily reads as too many families; the other operations give it no
// special meaning.
constexpr int kLimitReached = kTooBig;

// Keeps a null name away from %s in the trace lines, where it would be undefined behaviour. Used
// for logging only, never for the name that is sent.
const char *NameText(const char *name) { return name != nullptr ? name : "(nil)"; }

// Credentials, then the administrative frame on the table's container.
template <typename Request, typename Response>
int SendFamilyCall(FennClient *client, const PlainFid &table, uint16_t procedure,
                   Request *request, Response *response) {
  // Must come before the frame, which sends the request as it stands. On an error nothing is sent
  // and the response keeps its empty state, so the callers' failure paths then find no extended
  // error in it.
  int result = client->AddCredentials(request->mutable_creds(), nullptr, nullptr, nullptr);
  if (result != 0) return result;
  return RunAdminCall(client, table, procedure, *request, response);
}

// The line of a change whose table inode could not be had for the schema
// refresh, one per change.
constexpr const char *kCreateRefreshFailed =
    "ColumnFamilyCreate: Refresh schema failed for fid %llu.%llu.%llu";
constexpr const char *kModifyRefreshFailed =
    "ColumnFamilyModify: Refresh schema failed for fid %llu.%llu.%llu";
constexpr const char *kDeleteRefreshFailed =
    "ColumnFamilyDelete: Refresh schema failed for fid %llu.%llu.%llu";

// After a good change: the table's inode reads its schema again. The change
// stands whatever the refresh gives; only an inode that cannot be had is
// logged, with the change's line.
void RefreshAfterChange(FennClient *client, const PlainFid &table, const char *failedLine) {
  // A false return means that the inode could not be had. The function returns nothing, so a
  // caller cannot turn a change that succeeded into a failure by mistake.
  if (!RefreshTableInodeSchema(client, table)) {
    // `failedLine` is the format string itself, so each of the three constants must keep exactly
    // three %llu, in the order cid, cinum, uniq.
    TESK_TRACE(Client, Error, failedLine, (unsigned long long)table.cid,
               (unsigned long long)table.cinum, (unsigned long long)table.uniq);
  }
}

// How a failed create or modify ends.
enum class FailureLine { kNone, kExtended, kError };

// The extended error's code when the server sent one and the caller takes
// it (copied to `extended`), else `*result` unchanged; which line to write.
template <typename Response>
FailureLine TakeExtendedError(const Response &response, fs::ExtendedError *extended,
                              int *result) {
  // Without an extended error in the reply the caller writes neither failure line and returns the
  // call's own error. This also covers calls that ended before any reply was read.
  if (!response.has_eerror()) return FailureLine::kNone;
  const fs::ExtendedError &error = response.eerror();
  // Say the call gave 5. A reply code of 7 with a non-null `extended` makes the result 7. With a
  // null `extended`, or a code that is unset or 0, the result stays 5 and the plain error line is
  // chosen.
  if (!error.has_code() || error.code() == 0 || extended == nullptr) return FailureLine::kError;
  *result = error.code();
  *extended = error;
  // `*result` has already been replaced at this point, so the caller's log line prints the
  // extended code, not the code of the call.
  return FailureLine::kExtended;
}

}  // namespace

// The family's schema goes out twice, once on its own and once inside the attributes, and both
// copies must carry the same name. The result is settled in three ways: success refreshes the
// inode, the family limit is mapped to another code, and other errors go through
// TakeExtendedError.
int CreateColumnFamily(FennClient *client, const PlainFid &table, const char *name,
                       const fs::ColumnFamilyAttr &attr, fs::ExtendedError *extended) {
  const auto c = (unsigned long long)table.cid, i = (unsigned long long)table.cinum,
             u = (unsigned long long)table.uniq;
  TESK_TRACE(Client, Debug, "-- Enter CreateColumnFamily -- cfname %s, table %llu.%llu.%llu",
             NameText(name), c, i, u);
  fs::ColumnFamilyCreateRequest request;
  fs::ColumnFamilyCreateResponse response;
  ToFidMsg(table, request.mutable_table());
  *request.mutable_schfamily() = attr.schfamily();
  *request.mutable_cfattr() = attr;
  // Without a name the family goes unnamed (the server refuses it), never
  // under a name left in the attributes.
  const char *sent = name != nullptr ? name : "";
  // Both names are set after the copies above, because those assignments bring along whatever name
  // `attr` holds and would overwrite one set earlier.
  request.mutable_schfamily()->set_name(sent);
  request.mutable_cfattr()->mutable_schfamily()->set_name(sent);
  int result = SendFamilyCall(client, table, kFamilyCreateProc, &request, &response);
  if (result == 0) {
    // A family created here stands even if the refresh below cannot get the inode; the result
    // stays 0.
    TESK_TRACE(Client, Debug, "ColumnFamilyCreate: cfname %s, success", NameText(name));
    RefreshAfterChange(client, table, kCreateRefreshFailed);
  } else if (result == kLimitReached) {
    TESK_TRACE(Client, Error,
               "ColumnFamilyCreate failed for column family %s, number of column families "
               "exceeds the maximum supported value (%lld) for fid %llu.%llu.%llu",
               NameText(name), kMaxColumnFamilies, c, i, u);
    // The caller sees kTableInvalid instead of the server's kTooBig. This branch runs before any
    // look at the extended error, so `extended` is not filled for the limit case.
    result = kTableInvalid;
  } else {
    // May overwrite `result`, so it has to run before the lines below that print it.
    const FailureLine line = TakeExtendedError(response, extended, &result);
    if (line == FailureLine::kExtended) {
      TESK_TRACE(DB, Error,
                 "ColumnFamilyCreate failed for column family %s, extended error %s (%lld) for "
                 "fid %llu.%llu.%llu",
                 NameText(name), ExtendedErrorString(result), (long long)result, c, i, u);
    } else if (line == FailureLine::kError) {
      TESK_TRACE(DB, Error,
                 "ColumnFamilyCreate failed for column family %s, error %s(%lld) for fid "
                 "%llu.%llu.%llu",
                 NameText(name), ApiCommonErrorString(result), (long long)result, c, i, u);
    }
  }
  TESK_TRACE(Client, Debug, "-- Exit CreateColumnFamily -- cfname %s, table %llu.%llu.%llu",
             NameText(name), c, i, u);
  return result;
}

// The policy operation arrives as a plain int and is checked before a request exists, so a bad
// value costs no round trip. Both outcomes meet at the exit trace, which is why the refusal sets
// `result` instead of returning.
int ModifyColumnFamily(FennClient *client, const PlainFid &table, const char *name,
                       const fs::ColumnFamilyAttr &attr, int policyOp,
                       fs::ExtendedError *extended) {
  const auto c = (unsigned long long)table.cid, i = (unsigned long long)table.cinum,
             u = (unsigned long long)table.uniq;
  TESK_TRACE(Client, Debug, "-- Enter ModifyColumnFamily -- cfname %s, table %llu.%llu.%llu",
             NameText(name), c, i, u);
  int result = 0;
  if (!fs::SecurityPolicyOperation_IsValid(policyOp)) {
    TESK_TRACE(Client, Error,
               "ColumnFamilyModify failed for column family %s, security policy operation %lld "
               "is not valid",
               NameText(name), (long long)policyOp);
    result = kTableInvalid;
  } else {
    fs::ColumnFamilyModifyRequest request;
    fs::ColumnFamilyModifyResponse response;
    ToFidMsg(table, request.mutable_table());
    // A null name leaves the field unset. Unlike create, the name inside the two attribute copies
    // is not touched: it goes out as the caller filled it.
    if (name != nullptr) request.set_name(name);
    *request.mutable_schfamily() = attr.schfamily();
    *request.mutable_cfattr() = attr;
    // SPOP_NONE passes the check but is left out of the request, so the field's presence means
    // that an operation was asked for. The cast relies on the check above having accepted the
    // value.
    if (policyOp != fs::SPOP_NONE) {
      request.set_policyop(static_cast<fs::SecurityPolicyOperation>(policyOp));
    }
    result = SendFamilyCall(client, table, kFamilyModifyProc, &request, &response);
    if (result == 0) {
      TESK_TRACE(Client, Debug, "ColumnFamilyModify: cfname %s, success", NameText(name));
      RefreshAfterChange(client, table, kModifyRefreshFailed);
    } else {
      // Same rule as in create: the extended code replaces `result` only if the caller supplied
      // `extended`, and the trace below prints the final value.
      const FailureLine line = TakeExtendedError(response, extended, &result);
      if (line == FailureLine::kExtended) {
        TESK_TRACE(Client, Error,
                   "ColumnFamilyModify failed for column family %s, extended error %s (%lld) for "
                   "fid %llu.%llu.%llu",
                   NameText(name), ExtendedErrorString(result), (long long)result, c, i, u);
      } else if (line == FailureLine::kError) {
        TESK_TRACE(Client, Error,
                   "ColumnFamilyModify failed for column family %s, error %s(%lld) for fid "
                   "%llu.%llu.%llu",
                   NameText(name), ApiCommonErrorString(result), (long long)result, c, i, u);
      }
    }
  }
  TESK_TRACE(Client, Debug, "-- Exit ModifyColumnFamily -- cfname %s, table %llu.%llu.%llu",
             NameText(name), c, i, u);
  return result;
}

// Takes no extended error, so the result is the call's own error. Every failure gets the error
// line, including one from adding the credentials, where nothing was sent.
int DeleteColumnFamily(FennClient *client, const PlainFid &table, const char *name) {
  const auto c = (unsigned long long)table.cid, i = (unsigned long long)table.cinum,
             u = (unsigned long long)table.uniq;
  TESK_TRACE(Client, Debug, "-- Enter DeleteColumnFamily name %s, table %llu.%llu.%llu",
             NameText(name), c, i, u);
  fs::ColumnFamilyDeleteRequest request;
  fs::ColumnFamilyDeleteResponse response;
  ToFidMsg(table, request.mutable_table());
  // A null name is left unset rather than sent as an empty text.
  if (name != nullptr) request.set_name(name);
  const int result = SendFamilyCall(client, table, kFamilyDeleteProc, &request, &response);
  if (result == 0) {
    TESK_TRACE(Client, Debug, "ColumnFamilyDelete: Column %s, success", NameText(name));
    RefreshAfterChange(client, table, kDeleteRefreshFailed);
    return 0;
  }
  TESK_TRACE(Client, Error,
             "ColumnFamilyDelete failed for name %s, error %s(%lld) for fid %llu.%llu.%llu",
             NameText(name), ApiCommonErrorString(result), (long long)result, c, i, u);
  return result;
}

// The reply is read straight into the caller's `response`, which must not be null: it is
// dereferenced after a good call. No options are passed, so the scan goes out with startUpdate
// true, like the changes, and does not ask for an answer from any replica.
int ListColumnFamily(FennClient *client, const PlainFid &table, bool wantAces,
                     bool wantBasicStats, fs::ColumnFamilyScanResponse *response) {
  const auto c = (unsigned long long)table.cid, i = (unsigned long long)table.cinum,
             u = (unsigned long long)table.uniq;
  TESK_TRACE(
      Client, Debug,
      "-- Enter ListColumnFamily -- table %llu.%llu.%llu, wantAces is %dwantBasicStats is %d", c, i,
      u, wantAces ? 1 : 0, wantBasicStats ? 1 : 0);
  fs::ColumnFamilyScanRequest request;
  ToFidMsg(table, request.mutable_table());
  // Both flags are set even when false, so the request states them explicitly.
  request.set_wantaces(wantAces);
  request.set_wantbasicstats(wantBasicStats);
  const int result = SendFamilyCall(client, table, kFamilyScanProc, &request, response);
  if (result == 0) {
    TESK_TRACE(Client, Debug, "ColumnFamilyScan: success");
    // Callers read the attribute entries: a reply without them gets one
    // per family.
    if (response->families_size() > 0 && response->cfattrs_size() == 0) {
      // Three families and no attribute entries give three entries in the same order, each holding
      // only its schema part. A reply that has at least one entry is left as it came.
      for (const fs::SchemaFamily &family : response->families()) {
        *response->add_cfattrs()->mutable_schfamily() = family;
      }
    }
  } else {
    TESK_TRACE(Client, Error, "ColumnFamilyScan failed, error %s(%lld)",
               ApiCommonErrorString(result), (long long)result);
  }
  TESK_TRACE(Client, Debug, "-- Exit ListColumnFamily -- table %llu.%llu.%llu", c, i, u);
  return result;
}

}  // namespace tesk
