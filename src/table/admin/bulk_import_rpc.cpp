/*
 * Sends requests that the caller has already built. The two import calls share RunImport, which
 * sets the frame's rules directly so that a stale tablet is reported back to the loader. The
 * key-value batch goes through RunAdminCall instead, with the program number changed, after its
 * credentials have been filled in.
 */
#include "table/admin/bulk_import_rpc.h"

#include "fs/client/fenn_client.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "table/admin/admin_call.h"
#include "table/rpc/table_call.h"

namespace tesk {

namespace {

constexpr uint16_t kFileServerProgram = 28;

// The import form of the frame: the caller's credentials, no usable test,
// no table for the reply policy, nothing unsent reported as done.
int RunImport(FennClient *client, const fs::FidMsg &tablet, uint16_t procedure,
              const google::protobuf::MessageLite &request, google::protobuf::MessageLite *response,
              int (*statusOf)(const google::protobuf::MessageLite &)) {
  TableCallRules rules;
  rules.procedure = procedure;
  rules.endOnStale = true;
  rules.passTable = false;
  TableCall call;
  FillTableCall(&call, client, nullptr, ToPlainFid(tablet), &request, response, statusOf);
  // Only the no-server line is attached; unlike RunAdminCall, this form sets no slow-call line.
  SetRpcNoServerLine(&call, kTableProgram, procedure, false);
  return RunTableCall(rules, &call);
}

}  // namespace

int ImportSegment(FennClient *client, const fs::FidMsg &tablet,
                  const fs::ImportSegmentRequest &request, fs::ImportSegmentResponse *response) {
  // The result is logged with the tablet's id and then returned unchanged, so the loader still
  // sees the exact code. ImportBucket returns its result without a line of its own.
  const int result = RunImport(client, tablet, kImportSegmentProc, request, response,
                               ReplyStatusOf<fs::ImportSegmentResponse>);
  if (result != 0) {
    TESK_TRACE(Client, Error, "ImportSegmentProc failed with error %s(%lld) for fid %llu.%llu.%llu",
               ApiCommonErrorString(result), (long long)result, (unsigned long long)tablet.cid(),
               (unsigned long long)tablet.cinum(), (unsigned long long)tablet.uniq());
  }
  return result;
}

int ImportBucket(FennClient *client, const fs::FidMsg &tablet,
                 const fs::ImportBucketRequest &request, fs::ImportBucketResponse *response) {
  return RunImport(client, tablet, kImportBucketProc, request, response,
                   ReplyStatusOf<fs::ImportBucketResponse>);
}

int KvStoreMultiOpDB(FennClient *client, const fs::FidMsg &file,
                     fs::KvStoreMultiOpDBRequest *request, fs::KvStoreMultiOpDBResponse *response) {
  // RunAdminCall sends the request as it stands, so the credentials must be in it first. They are
  // written into the caller's own request, and an error here ends the call before anything is
  // sent.
  if (const int error =
          client->AddCredentials(request->mutable_creds(), nullptr, nullptr, nullptr)) {
    return error;
  }
  AdminCallOptions options;
  // The default is the table program; procedure 100 is meant for the file server's program here.
  options.program = kFileServerProgram;
  return RunAdminCall(client, ToPlainFid(file), kKvStoreMultiOpDBProc, *request, response,
                      options);
}

}  // namespace tesk
