// Administrative calls on one tablet: split, forced compaction, merge and
// statistics.
#include "fs/client/fenn_client.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "table/admin/admin_call.h"
#include "table/admin/tablet_maintenance_rpc.h"

namespace tesk {

namespace {

using Ull = unsigned long long;

// The administrative frame on `tablet`: 0, an error, or the seam's error
// negated. Writes never count a call that was not sent as done; reads may
// be answered by any replica of a mirror or snapshot container.
template <typename Reply>
int RunTabletCall(FennClient *client, const PlainFid &tablet, uint16_t procedure,
                  MirrorRule mirror, const google::protobuf::MessageLite &request, Reply *reply) {
  // Starts from the default options and changes only the mirror rule, so the calls below differ in
  // procedure, messages and that rule alone.
  AdminCallOptions options;
  options.mirror = mirror;
  return RunAdminCall(client, tablet, procedure, request, reply, options);
}

}  // namespace

// Asks the server to split the tablet; the request carries no split key, so the caller has no say
// in where. The reply is also read after an error, to tell a tablet that is too small from other
// invalid requests.
int SplitTableRegion(FennClient *client, const PlainFid &tablet, bool ignoreTooSmall) {
  const Ull c = tablet.cid, i = tablet.cinum, u = tablet.uniq;
  TESK_TRACE(Client, Debug, "-- Enter SplitTableRegion -- region %llu.%llu.%llu", c, i, u);
  fs::TabletSplitRequest request;
  fs::TabletSplitResponse response;
  ToFidMsg(tablet, request.mutable_tablet());
  int result = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  if (result == 0) {
    result = RunTabletCall(client, tablet, kTabletSplitProc, MirrorRule::kFail, request, &response);
  }
  if (result == 0) {
    // All three conditions are needed: kTableInvalid alone can have other causes, and the reply's
    // own flag names this one. If credentials failed, the reply is empty, its flag is false and
    // the error is kept.
    TESK_TRACE(Client, Debug, "SplitTableRegion success");
  } else if (result == kTableInvalid && ignoreTooSmall && response.regiontoosmall()) {
    TESK_TRACE(Client, Debug,
               "SplitTableRegion failed because region is too small for region %llu.%llu.%llu. "
               "Ignoring the error as caller passed flag to ignore region too small error.",
               c, i, u);
    // From here on the caller cannot tell an ignored split from one that took place; only the
    // debug trace shows it.
    result = 0;
  } else {
    TESK_TRACE(Client, Error,
               "SplitTableRegion failed with error %s(%lld) for region %llu.%llu.%llu",
               ApiCommonErrorString(result), (long long)result, c, i, u);
  }
  TESK_TRACE(Client, Debug, "-- Exit SplitTableRegion -- region %llu.%llu.%llu", c, i, u);
  return result;
}

// The type is an int from the caller, so it is checked against the enum first. Each later step
// runs only while result is 0, and all failures meet in the one error trace.
int PackTableRegion(FennClient *client, const PlainFid &tablet, int type) {
  const Ull c = tablet.cid, i = tablet.cinum, u = tablet.uniq;
  TESK_TRACE(Client, Debug, "-- Enter PackTableRegion -- region %llu.%llu.%llu", c, i, u);
  fs::TabletCompactRequest request;
  fs::TabletCompactResponse response;
  int result = 0;
  // The cast below is valid only for declared enum values, so this test has to come before it.
  if (!fs::ForcedCompactionType_IsValid(type)) {
    result = kTableInvalid;  // never sent
  } else {
    request.set_compactiontype(static_cast<fs::ForcedCompactionType>(type));
    ToFidMsg(tablet, request.mutable_tablet());
    result = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  }
  // Reached with a nonzero result after a bad type or a credentials failure; neither gets as far
  // as the server.
  if (result == 0) {
    result =
        RunTabletCall(client, tablet, kTabletCompactProc, MirrorRule::kFail, request, &response);
  }
  if (result == 0) {
    TESK_TRACE(Client, Debug, "PackTableRegion success");
  } else {
    TESK_TRACE(Client, Error,
               "PackTableRegion failed with error %s(%lld) for region %llu.%llu.%llu",
               ApiCommonErrorString(result), (long long)result, c, i, u);
  }
  TESK_TRACE(Client, Debug, "-- Exit PackTableRegion -- region %llu.%llu.%llu", c, i, u);
  return result;
}

// The request names just this one tablet. Which neighbour it is merged with is not chosen here.
int MergeTableRegion(FennClient *client, const PlainFid &tablet) {
  const Ull c = tablet.cid, i = tablet.cinum, u = tablet.uniq;
  TESK_TRACE(Client, Debug, "-- Enter MergeTableRegion -- region %llu.%llu.%llu", c, i, u);
  fs::TabletMergeRequest request;
  fs::TabletMergeResponse response;
  ToFidMsg(tablet, request.mutable_tablet());
  int result = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  if (result == 0) {
    // Uses the same mirror rule as split and compaction, because a merge changes the table and may
    // not be answered by a replica.
    result = RunTabletCall(client, tablet, kTabletMergeProc, MirrorRule::kFail, request, &response);
  }
  if (result == 0) {
    TESK_TRACE(Client, Debug, "MergeTableRegion success");
  } else {
    TESK_TRACE(Client, Error,
               "MergeTableRegion failed with error %s(%lld) for region %llu.%llu.%llu",
               ApiCommonErrorString(result), (long long)result, c, i, u);
  }
  TESK_TRACE(Client, Debug, "-- Exit MergeTableRegion -- region %llu.%llu.%llu", c, i, u);
  return result;
}

// Fills the caller's response and returns the result of the call. The status inside the reply is
// not looked at here; GetTabletEntrySpaceUsage does that for itself.
int TabletStat(FennClient *client, const PlainFid &tablet, fs::TabletStatResponse *response) {
  const Ull c = tablet.cid, i = tablet.cinum, u = tablet.uniq;
  TESK_TRACE(Client, Debug, "-- Enter TabletStat -- table %llu.%llu.%llu", c, i, u);
  fs::TabletStatRequest request;
  ToFidMsg(tablet, request.mutable_tablet());
  int result = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  if (result == 0) {
    // Statistics change nothing, so a mirror or snapshot replica may answer, unlike for the three
    // calls above.
    result = RunTabletCall(client, tablet, kTabletStatProc, MirrorRule::kReadAnyReplica, request,
                           response);
  }
  if (result == 0) {
    TESK_TRACE(Client, Debug, "TabletStat: success");
  } else {
    TESK_TRACE(Client, Error, "TabletStat failed, error %s(%lld), tablet %llu.%llu.%llu",
               ApiCommonErrorString(result), (long long)result, c, i, u);
  }
  TESK_TRACE(Client, Debug, "-- Exit TabletStat -- table %llu.%llu.%llu", c, i, u);
  return result;
}

// Two traces can appear for one failure, since TabletStat writes its own before this function adds
// the tablet cache one.
int GetTabletEntrySpaceUsage(FennClient *client, const PlainFid &tablet, fs::SpaceUsage *usage) {
  fs::TabletStatResponse response;
  int result = TabletStat(client, tablet, &response);
  // A call that went through can still carry an error status in its reply. Without this step such
  // a reply would pass for a tablet with no usage.
  if (result == 0) result = response.status();
  // A reply without usage gives a default message whose numbers read as zero, so the caller's old
  // contents never survive a success. On an error *usage is not touched.
  if (result == 0) {
    *usage = response.has_usage() ? response.usage() : fs::SpaceUsage();
    return 0;
  }
  TESK_TRACE(Tabletcache, Error,
             "GetTabletEntrySpaceUsage for tablet fid %llu.%llu.%llu failed with error %lld\n",
             (Ull)tablet.cid, (Ull)tablet.cinum, (Ull)tablet.uniq, (long long)result);
  return result;
}

}  // namespace tesk
