#include "async/steps/reply_status.h"

#include "dbserver.pb.h"
#include "fileserver.pb.h"
#include "grix.pb.h"
#include "grixs3server.pb.h"
#include "ostracommon.pb.h"
#include "platform/trace.h"
#include "policyserver.pb.h"

namespace tesk {

namespace {

template <typename Reply>
int StatusOf(int32_t length, const uint8_t *bytes) {
  Reply reply;
  if (length < 0 || !reply.ParseFromArray(bytes, length)) return kReplyUnparsable;
  return reply.status();
}

int GrixServer(uint16_t procedure, int32_t length, const uint8_t *bytes) {
  using namespace fs::grix;
  switch (procedure) {
    case 2: return StatusOf<ContainerAssignResponse>(length, bytes);
    case 4: return StatusOf<ContainerLookupResponse>(length, bytes);
    case 13: return StatusOf<VolumeUpdateResponse>(length, bytes);
    case 16: return StatusOf<VolumeLookupResponse>(length, bytes);
    case 31: return StatusOf<FileServerRegisterResponse>(length, bytes);
    case 33: return StatusOf<FileServerHeartbeatResponse>(length, bytes);
    case 72: return StatusOf<GRIXConfigResponse>(length, bytes);
    case 244: return StatusOf<TierLookupResponse>(length, bytes);
    case 428: return StatusOf<MigrateVolumeToInlineEcResponse>(length, bytes);
    case 429: return StatusOf<CreateOchCopierResponse>(length, bytes);
    case 430: return StatusOf<DeleteOchCopierResponse>(length, bytes);
    case 431: return StatusOf<StartOchCopierResponse>(length, bytes);
    case 432: return StatusOf<StopOchCopierResponse>(length, bytes);
    case 433: return StatusOf<AddOchBucketsResponse>(length, bytes);
    case 434: return StatusOf<DeleteOchBucketsResponse>(length, bytes);
    case 435: return StatusOf<ListOchCopiersResponse>(length, bytes);
    case 436: return StatusOf<OchHeartbeatResponse>(length, bytes);
    case 437: return StatusOf<GetOchStatsResponse>(length, bytes);
    case 438: return StatusOf<RegisterOchServerResponse>(length, bytes);
    case 439: return StatusOf<MoveOchCopierResponse>(length, bytes);
    case 440: return StatusOf<UpdateOchCopierResponse>(length, bytes);
    default:
      TESK_TRACE(Client, Error, "GetStatus: GrixServer procId %d is not defined", procedure);
      return kReplyTypeUnknown;
  }
}

int PolicyServer(uint16_t procedure, int32_t length, const uint8_t *bytes) {
  if (procedure == 6) return StatusOf<fs::GetCompositePolicyIdResponse>(length, bytes);
  TESK_TRACE(Client, Error, "GetStatus: PolicyServer procId %d is not defined", procedure);
  return kReplyTypeUnknown;
}

int GrixS3Server(uint16_t procedure, int32_t length, const uint8_t *bytes) {
  using namespace fs;
  switch (procedure) {
    case 3: return StatusOf<S3LookupBucketResponse>(length, bytes);
    case 43: return StatusOf<S3AccountModifyResponse>(length, bytes);
    case 44: return StatusOf<S3AccountInfoResponse>(length, bytes);
    case 45: return StatusOf<S3AccountListResponse>(length, bytes);
    case 61: return StatusOf<S3AddUserResponse>(length, bytes);
    case 62: return StatusOf<S3ModifyUserResponse>(length, bytes);
    case 63: return StatusOf<S3RemoveUserResponse>(length, bytes);
    case 81: return StatusOf<S3CreateKeyResponse>(length, bytes);
    case 82: return StatusOf<S3RemoveKeyResponse>(length, bytes);
    case 84: return StatusOf<S3GenerateTempKeyResponse>(length, bytes);
    case 85: return StatusOf<S3SetAccessKeyStatusResponse>(length, bytes);
    case 101: return StatusOf<S3CreatePolicyResponse>(length, bytes);
    case 102: return StatusOf<S3ModifyPolicyResponse>(length, bytes);
    case 103: return StatusOf<S3RemovePolicyResponse>(length, bytes);
    case 104: return StatusOf<S3AttachPolicyResponse>(length, bytes);
    case 105: return StatusOf<S3DetachPolicyResponse>(length, bytes);
    case 107: return StatusOf<S3BulkPolicyDetachResponse>(length, bytes);
    case 121: return StatusOf<S3AddGroupResponse>(length, bytes);
    case 122: return StatusOf<S3RemoveGroupResponse>(length, bytes);
    case 123: return StatusOf<S3AddDefaultGroupResponse>(length, bytes);
    case 181: return StatusOf<S3GetSsoRolesResponse>(length, bytes);
    case 182: return StatusOf<MigrateBucketToInlineEcResponse>(length, bytes);
    default:
      TESK_TRACE(Client, Error, "GetStatus: GrixS3Server procId %d is not defined", procedure);
      return kReplyTypeUnknown;
  }
}

int FileServer(uint16_t procedure, int32_t length, const uint8_t *bytes) {
  using namespace fs;
  switch (procedure) {
    case 1: return StatusOf<GetattrResponse>(length, bytes);
    case 6: return StatusOf<GetFidMapResponse>(length, bytes);
    case 9: return StatusOf<ReaddirResponse>(length, bytes);
    case 12: return StatusOf<MkdirResponse>(length, bytes);
    case 13: return StatusOf<UnlinkResponse>(length, bytes);
    case 15: return StatusOf<RenameResponse>(length, bytes);
    case 35: return StatusOf<KvstoreScanResponse>(length, bytes);
    case 64: return StatusOf<ContainerStatResponse>(length, bytes);
    case 129: return StatusOf<ScanFileClustersResponse>(length, bytes);
    case 407: return StatusOf<S3BucketRenameResponse>(length, bytes);
    case 408: return StatusOf<S3BucketDeleteFinishResponse>(length, bytes);
    case 410: return StatusOf<CreatorContainerMapResponse>(length, bytes);
    case 411: return StatusOf<CreatorContainerRevMapResponse>(length, bytes);
    default:
      TESK_TRACE(Client, Error, "GetStatus: FileServer procId %d is not defined", procedure);
      return kReplyTypeUnknown;
  }
}

int DBServer(uint16_t procedure, int32_t length, const uint8_t *bytes) {
  switch (procedure) {
    case 21: return StatusOf<fs::TabletLookupResponse>(length, bytes);
    case 124: return StatusOf<fs::OLTRefreshStatsResponse>(length, bytes);
    default:
      TESK_TRACE(Client, Error, "GetStatus: DBServer procId %d is not defined", procedure);
      return kReplyTypeUnknown;
  }
}

int UnknownProgram(uint16_t program) {
  TESK_TRACE(Client, Error, "GetStatus: progId %d is not defined", program);
  return kReplyTypeUnknown;
}

}  // namespace

int GetGrixReplyStatus(uint16_t program, uint16_t procedure, int32_t length,
                       const uint8_t *bytes) {
  switch (program) {
    case 2345: return GrixServer(procedure, length, bytes);
    case 5001: return PolicyServer(procedure, length, bytes);
    case 6001: return GrixS3Server(procedure, length, bytes);
    default: return UnknownProgram(program);
  }
}

int GetKrellReplyStatus(uint16_t program, uint16_t procedure, int32_t length,
                        const uint8_t *bytes) {
  switch (program) {
    case 28: return FileServer(procedure, length, bytes);
    case 35: return DBServer(procedure, length, bytes);
    default: return UnknownProgram(program);
  }
}

}  // namespace tesk
