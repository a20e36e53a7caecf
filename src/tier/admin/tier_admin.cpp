#include "tier/admin/tier_admin.h"

#include "admin/admin_call.h"
#include "admin/admin_support.h"
#include "fs/client/fenn_client.h"
#include "fs/tiering_rules.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "wire/tier_cluster_access.h"

namespace tesk {

namespace gw = fs::braskgateway;

namespace {

constexpr uint16_t kTieredDataPurgeProc = 202;
constexpr uint16_t kContainerInitiateOffloadProc = 203;
constexpr uint16_t kTieredAuditProc = 204;
constexpr uint16_t kCreateStripeletProc = 300;
constexpr uint16_t kDeleteStripeletProc = 301;
constexpr uint16_t kCGAllocStripeProc = 1000;
constexpr uint16_t kCGDeleteStripeProc = 1001;
constexpr uint16_t kGatewayProgram = 38;

int Credentials(FennClient *client, fs::CredentialsMsg *creds) {
  return client->AddCredentials(creds, nullptr, nullptr, nullptr);
}

// The fail-fast file-server loop of the stripelet calls; `noBindingName`
// names the call in the line of a missing binding.
int StripeletCall(FennClient *client, const char *name, const char *noBindingName,
                  uint16_t procedure, const fs::FidMsg &fid, google::protobuf::MessageLite *request,
                  google::protobuf::MessageLite *reply, AdminStatusOf statusOf,
                  const RequestLine &line) {
  FennClient::CallShape shape;
  shape.fid = fid;
  shape.bindForUpdate = true;
  shape.isUpdate = true;
  shape.failFast = true;
  shape.noBindingName = noBindingName;
  return client->RunCallLoop(
      shape,
      [name, procedure] {
        return FennClient::TryProcedure{procedure, name};
      },
      request, reply, statusOf, line);
}

}  // namespace

int TieredAudit(FennClient *client, fs::TieredAuditRequest *request,
                fs::TieredAuditResponse *reply) {
  const fs::FidMsg fid = request->has_fileletfid() ? request->fileletfid() : request->fid();
  // Unlike the purge, the audit fills its own credentials; it is not sent
  // without them.
  if (const int error = Credentials(client, request->mutable_creds())) {
    TESK_TRACE(Client, Error, "AddCredentials failed with err: %d", error);
    return error;
  }
  int error = RunAdminCall(
      client, "TieredAuditProc", kTieredAuditProc, AdminShape(fid, true), request, reply,
      AdminReplyStatus<fs::TieredAuditResponse>, [&fid](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "TieredAuditProc for fid %llu.%llu.%llu", TESK_FID_MSG_ARGS(fid));
      });
  if (error == 0) error = reply->status();
  if (error != 0) {
    TESK_TRACE(Client, Error, "TieredAuditProc failed with err %d for fid %llu.%llu.%llu", error,
               TESK_FID_MSG_ARGS(fid));
  }
  return error;
}

int TieredDataPurge(FennClient *client, uint32_t cid, fs::TieredDataPurgeRequest *request,
                    uint32_t *staleCids, size_t room, size_t *staleCount) {
  *staleCount = 0;
  fs::FidMsg fid = ContainerFid(cid);
  uint32_t firstCid = 0;
  if (request->vcdlists_size() > 0) {
    const fs::FidMsg &first = request->vcdlists(0).fid();
    fid.set_cinum(first.cinum());
    fid.set_uniq(first.uniq());
    firstCid = first.cid();
  }
  fs::TieredDataPurgeResponse reply;
  int error = RunAdminCall(
      client, "TieredDataPurgeProc", kTieredDataPurgeProc, AdminShape(fid, true), request, &reply,
      AdminReplyStatus<fs::TieredDataPurgeResponse>, [firstCid](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "TieredDataPurgeProc for cid %u", firstCid);
      });
  if (error == 0) error = static_cast<int>(reply.status());
  if (error != 0) TESK_TRACE(Client, Error, "TieredDataPurgeProc failed with err %d", error);
  // Stale containers are handed over whatever the result; with a good
  // status they make it ESTALE.
  const int replyResult = ReadPurgeReply(reply, staleCids, room, staleCount);
  if (error == 0 && replyResult != 0) {
    TESK_TRACE(Client, Error,
               "TieredDataPurgeProc returned stale containers,  Marking error for current request "
               "as ESTALE");
    error = kStale;
  }
  return error;
}

int GetOffloadReadCookie(FennClient *client, uint32_t cid, uint64_t *cookie) {
  TESK_TRACE(Client, Debug, "GetOffloadReadCookie: cid: %d", int(cid));
  fs::ContainerInitiateOffloadRequest request;
  request.set_cid(cid);
  if (const int error = Credentials(client, request.mutable_creds())) {
    TESK_TRACE(Client, Error, "AddCredentials failed with err: %d", error);
    return error;
  }
  fs::ContainerInitiateOffloadResponse reply;
  int error = RunAdminCall(
      client, "ContainerInitiateOffloadProc", kContainerInitiateOffloadProc,
      AdminShape(ContainerFid(cid), true), &request, &reply,
      AdminReplyStatus<fs::ContainerInitiateOffloadResponse>, [cid](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "ContainerInitiateOffloadProc for cid %d", int(cid));
      });
  if (error == 0) error = ReadInitiateOffloadReply(reply, cookie);
  if (error != 0) {
    TESK_TRACE(Client, Error, " ContainerInitiateOffload failed with err %d for cid %d", error,
               int(cid));
  }
  return error;
}

namespace {

template <typename Reply>
int FinishStripeletCall(int error, const char *procName, const fs::FidMsg &fid, const Reply &reply,
                        uint32_t n, fs::FidMsg *fids, uint32_t *count, int32_t *value) {
  if (error == 0) error = ReadStripeletReply(reply, fids, n, count, value);
  if (error != 0) {
    TESK_TRACE(Client, Error, "%s failed with error %s(%lld) for fid %llu.%llu.%llu", procName,
               ApiCommonErrorString(error), static_cast<long long>(error), TESK_FID_MSG_ARGS(fid));
  }
  return error;
}

}  // namespace

int CreateStripelet(FennClient *client, uint32_t cid, uint32_t n, fs::FidMsg *fids, uint32_t *count,
                    int32_t *value, bool byCount) {
  fs::CredentialsMsg creds;
  if (const int error = Credentials(client, &creds)) return error;
  fs::CreateStripeletRequest request;
  FillCreateStripeletRequest(cid, creds, byCount ? n : 0, fids, byCount ? 0 : n, &request);
  *count = 0;
  const fs::FidMsg fid = ContainerFid(cid);
  fs::CreateStripeletResponse reply;
  const int error = StripeletCall(
      client, "CreateStripeletProc", "CreateStripeletProc,", kCreateStripeletProc, fid, &request,
      &reply, AdminReplyStatus<fs::CreateStripeletResponse>,
      [cid](RequestLineUse use) { TESK_REQUEST_LINE(use, "CreateStripeletProc cid:%u", cid); });
  return FinishStripeletCall(error, "CreateStripeletProc", fid, reply, n, fids, count, value);
}

int DeleteStripelet(FennClient *client, uint32_t n, fs::FidMsg *fids, uint32_t *count,
                    int32_t *value) {
  if (n == 0) return kInvalid;
  fs::DeleteStripeletRequest request;
  if (const int error = Credentials(client, request.mutable_creds())) return error;
  if (const int error = FillDeleteStripeletRequest(fids, n, &request)) return error;
  const fs::FidMsg fid = fids[0];
  fs::DeleteStripeletResponse reply;
  const int error = StripeletCall(
      client, "DeleteStripeletProc", "DeleteStripeletProc,", kDeleteStripeletProc, fid, &request,
      &reply, AdminReplyStatus<fs::DeleteStripeletResponse>, [&fid](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "DeleteStripeletProc fid %llu.%llu.%llu", TESK_FID_MSG_ARGS(fid));
      });
  return FinishStripeletCall(error, "DeleteStripeletProc", fid, reply, n, fids, count, value);
}

int ECAllocStripe(FennClient *client, RpcBinding *gateway, uint32_t first, uint32_t second,
                  fs::FidMsg *stripes, uint32_t room, uint32_t *count) {
  if (count != nullptr) *count = 0;
  gw::CGAllocStripeRequest request;
  request.set_value1(first);
  request.set_value3(second);
  if (const int error = Credentials(client, request.mutable_creds())) return error;
  gw::CGAllocStripeResponse reply;
  const int error =
      client->MakeRpcBindingCall(gateway, kCGAllocStripeProc, kGatewayProgram, &request, &reply,
                                 AdminReplyStatus<gw::CGAllocStripeResponse>, "CGAllocStripeProc");
  if (error != 0) return error;
  for (const fs::FidMsg &id : reply.stripeids()) {
    TESK_TRACE(Client, Debug, "ECAllocStripe: stripeId: %d %d %d", int(id.cid()), int(id.cinum()),
               int(id.uniq()));
  }
  CopyStripeIds(reply, stripes, static_cast<int>(room));
  if (count != nullptr) *count = static_cast<uint32_t>(reply.stripeids_size());
  return 0;
}

int ECDeleteStripe(FennClient *client, RpcBinding *gateway, uint32_t first, uint32_t n,
                   const fs::FidMsg *stripes) {
  gw::CGDeleteStripeRequest request;
  request.set_value1(first);
  for (uint32_t i = 0; i < n; ++i) {
    TESK_TRACE(Client, Debug, "ECDeleteStripe: stripeId: %d %d %d", int(stripes[i].cid()),
               int(stripes[i].cinum()), int(stripes[i].uniq()));
    *request.add_stripeids() = stripes[i];
  }
  if (const int error = Credentials(client, request.mutable_creds())) return error;
  gw::CGDeleteStripeResponse reply;
  return client->MakeRpcBindingCall(gateway, kCGDeleteStripeProc, kGatewayProgram, &request, &reply,
                                    AdminReplyStatus<gw::CGDeleteStripeResponse>,
                                    "CGDeleteStripeProc");
}

}  // namespace tesk
