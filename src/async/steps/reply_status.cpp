/*
 * Picks the protobuf reply type for a program and procedure in two switches, first the program,
 * then the procedure inside that program's table, and lets StatusOf parse the bytes and read the
 * status. A pair with no entry ends in a trace and kReplyTypeUnknown before the bytes are looked
 * at. No state is kept between calls: the parsed message lives only as long as the StatusOf call,
 * and the caller's bytes are neither changed nor retained.
 */
#include "async/steps/reply_status.h"

#include "common.pb.h"
#include "dbserver.pb.h"
#include "fileserver.pb.h"
#include "grix.pb.h"
#include "grixs3server.pb.h"
#include "ostracommon.pb.h"
#include "platform/trace.h"
#include "policyserver.pb.h"

namespace tesk {

namespace {

// Reply has to be a message type with a status() accessor. The int result carries either the
// server's own status or the local kReplyUnparsable, so a caller can tell them apart by value
// alone. If the parse succeeds with the status absent, status() gives the field's default rather
// than an error.
template <typename Reply>
int StatusOf(int32_t length, const uint8_t *bytes) {
  Reply reply;
  // The sign is tested first, so a negative length ends here and never reaches the parser.
  // ParseFromArray takes the bytes as one whole message, so a reply cut off inside a field fails.
  // A length of 0 passes the sign test and is left for the parser to judge.
  if (length < 0 || !reply.ParseFromArray(bytes, length)) return kReplyUnparsable;
  return reply.status();
}

// Each case pairs a procedure with its reply type by hand, and the compiler cannot check the pair
// because StatusOf accepts any message with a status. Protobuf tolerates fields it does not know,
// so a wrong type can still parse and give a meaningless status. A new case must name the type the
// server really sends for that procedure.
int GrixServer(uint16_t procedure, int32_t length, const uint8_t *bytes) {
  using namespace fs::grix;
  switch (procedure) {
    case ContainerAssignProc: return StatusOf<ContainerAssignResponse>(length, bytes);
    case ContainerLookupProc: return StatusOf<ContainerLookupResponse>(length, bytes);
    case VolumeUpdateProc: return StatusOf<VolumeUpdateResponse>(length, bytes);
    case VolumeLookupProc: return StatusOf<VolumeLookupResponse>(length, bytes);
    case FileServerRegisterProc: return StatusOf<FileServerRegisterResponse>(length, bytes);
    case FileServerHeartbeatProc: return StatusOf<FileServerHeartbeatResponse>(length, bytes);
    case GRIXConfigProc: return StatusOf<GRIXConfigResponse>(length, bytes);
    case TierLookupProc: return StatusOf<TierLookupResponse>(length, bytes);
    // The constant spells EC where the type spells Ec, so type names cannot be derived
    // mechanically from the constants.
    case MigrateVolumeToInlineECProc: return StatusOf<MigrateVolumeToInlineEcResponse>(length, bytes);
    case CreateOchCopierProc: return StatusOf<CreateOchCopierResponse>(length, bytes);
    case DeleteOchCopierProc: return StatusOf<DeleteOchCopierResponse>(length, bytes);
    case StartOchCopierProc: return StatusOf<StartOchCopierResponse>(length, bytes);
    case StopOchCopierProc: return StatusOf<StopOchCopierResponse>(length, bytes);
    case AddOchBucketsProc: return StatusOf<AddOchBucketsResponse>(length, bytes);
    case DeleteOchBucketsProc: return StatusOf<DeleteOchBucketsResponse>(length, bytes);
    case ListOchCopiersProc: return StatusOf<ListOchCopiersResponse>(length, bytes);
    case OchHeartbeatProc: return StatusOf<OchHeartbeatResponse>(length, bytes);
    case GetOchStatsProc: return StatusOf<GetOchStatsResponse>(length, bytes);
    case RegisterOchServerProc: return StatusOf<RegisterOchServerResponse>(length, bytes);
    case MoveOchCopierProc: return StatusOf<MoveOchCopierResponse>(length, bytes);
    case UpdateOchCopierProc: return StatusOf<UpdateOchCopierResponse>(length, bytes);
    default:
      // The trace carries the procedure number because the returned code does not say which one
      // was missing.
      TESK_TRACE(Client, Error, "GetStatus: GrixServer procId %d is not defined", procedure);
      return kReplyTypeUnknown;
  }
}

// With a single known procedure, one comparison replaces the switch of the other tables. A further
// procedure needs its own test ahead of the trace.
int PolicyServer(uint16_t procedure, int32_t length, const uint8_t *bytes) {
  if (procedure == fs::GetCompositePolicyIdProc) return StatusOf<fs::GetCompositePolicyIdResponse>(length, bytes);
  TESK_TRACE(Client, Error, "GetStatus: PolicyServer procId %d is not defined", procedure);
  return kReplyTypeUnknown;
}

// The names of this table come from fs, those of GrixServer from fs::grix. Keeping each
// using-directive inside its function stops the two sets of names from meeting at file scope.
int GrixS3Server(uint16_t procedure, int32_t length, const uint8_t *bytes) {
  using namespace fs;
  switch (procedure) {
    case S3LookupBucketProc: return StatusOf<S3LookupBucketResponse>(length, bytes);
    case S3AccountModifyProc: return StatusOf<S3AccountModifyResponse>(length, bytes);
    case S3AccountInfoProc: return StatusOf<S3AccountInfoResponse>(length, bytes);
    case S3AccountListProc: return StatusOf<S3AccountListResponse>(length, bytes);
    case S3AddUserProc: return StatusOf<S3AddUserResponse>(length, bytes);
    case S3ModifyUserProc: return StatusOf<S3ModifyUserResponse>(length, bytes);
    case S3RemoveUserProc: return StatusOf<S3RemoveUserResponse>(length, bytes);
    case S3CreateKeyProc: return StatusOf<S3CreateKeyResponse>(length, bytes);
    case S3RemoveKeyProc: return StatusOf<S3RemoveKeyResponse>(length, bytes);
    case S3GenerateTempKeyProc: return StatusOf<S3GenerateTempKeyResponse>(length, bytes);
    case S3SetAccessKeyStatusProc: return StatusOf<S3SetAccessKeyStatusResponse>(length, bytes);
    case S3CreatePolicyProc: return StatusOf<S3CreatePolicyResponse>(length, bytes);
    case S3ModifyPolicyProc: return StatusOf<S3ModifyPolicyResponse>(length, bytes);
    case S3RemovePolicyProc: return StatusOf<S3RemovePolicyResponse>(length, bytes);
    case S3AttachPolicyProc: return StatusOf<S3AttachPolicyResponse>(length, bytes);
    case S3DetachPolicyProc: return StatusOf<S3DetachPolicyResponse>(length, bytes);
    case S3BulkPolicyDetachProc: return StatusOf<S3BulkPolicyDetachResponse>(length, bytes);
    case S3AddGroupProc: return StatusOf<S3AddGroupResponse>(length, bytes);
    case S3RemoveGroupProc: return StatusOf<S3RemoveGroupResponse>(length, bytes);
    case S3AddDefaultGroupProc: return StatusOf<S3AddDefaultGroupResponse>(length, bytes);
    case S3GetSsoRolesProc: return StatusOf<S3GetSsoRolesResponse>(length, bytes);
    // This is the one reply type in the table without the S3 prefix its constant has.
    case S3MigrateBucketToInlineEcProc: return StatusOf<MigrateBucketToInlineEcResponse>(length, bytes);
    default:
      TESK_TRACE(Client, Error, "GetStatus: GrixS3Server procId %d is not defined", procedure);
      return kReplyTypeUnknown;
  }
}

// The whole reply is parsed to get at one field, so the cost grows with the length of the reply,
// not with the size of the status.
int FileServer(uint16_t procedure, int32_t length, const uint8_t *bytes) {
  using namespace fs;
  switch (procedure) {
    case GetattrProc: return StatusOf<GetattrResponse>(length, bytes);
    case GetFidMapProc: return StatusOf<GetFidMapResponse>(length, bytes);
    case ReaddirProc: return StatusOf<ReaddirResponse>(length, bytes);
    case MkdirProc: return StatusOf<MkdirResponse>(length, bytes);
    case UnlinkProc: return StatusOf<UnlinkResponse>(length, bytes);
    case RenameProc: return StatusOf<RenameResponse>(length, bytes);
    case KvstoreScanProc: return StatusOf<KvstoreScanResponse>(length, bytes);
    case ContainerStatProc: return StatusOf<ContainerStatResponse>(length, bytes);
    // The type name turns the words of the constant round, so a search for one does not find the
    // other.
    case FileClusterScanProc: return StatusOf<ScanFileClustersResponse>(length, bytes);
    case S3BucketRenameProc: return StatusOf<S3BucketRenameResponse>(length, bytes);
    case S3BucketDeleteFinishProc: return StatusOf<S3BucketDeleteFinishResponse>(length, bytes);
    case CreatorContainerMapProc: return StatusOf<CreatorContainerMapResponse>(length, bytes);
    case CreatorContainerRevMapProc: return StatusOf<CreatorContainerRevMapResponse>(length, bytes);
    default:
      TESK_TRACE(Client, Error, "GetStatus: FileServer procId %d is not defined", procedure);
      return kReplyTypeUnknown;
  }
}

// Tables do not fall back on one another: a procedure listed only in FileServer is unknown here,
// even though both programs belong to the same side.
int DBServer(uint16_t procedure, int32_t length, const uint8_t *bytes) {
  switch (procedure) {
    case fs::TabletLookupProc: return StatusOf<fs::TabletLookupResponse>(length, bytes);
    case fs::OLTRefreshStatsProc: return StatusOf<fs::OLTRefreshStatsResponse>(length, bytes);
    default:
      TESK_TRACE(Client, Error, "GetStatus: DBServer procId %d is not defined", procedure);
      return kReplyTypeUnknown;
  }
}

// Both dispatchers end here for a program they do not list. The code is the same as for an unknown
// procedure; only the trace, progId against procId, tells the two cases apart.
int UnknownProgram(uint16_t program) {
  TESK_TRACE(Client, Error, "GetStatus: progId %d is not defined", program);
  return kReplyTypeUnknown;
}

}  // namespace

// For example, GrixS3ServerProgramId with S3AddUserProc goes to GrixS3Server, is parsed as
// S3AddUserResponse and returns that reply's status. The same procedure number under
// PolicyServerProgramId would be compared with that table's single entry instead, so a procedure
// means something only together with its program.
int GetGrixReplyStatus(uint16_t program, uint16_t procedure, int32_t length,
                       const uint8_t *bytes) {
  switch (program) {
    case fs::GrixProgramId: return GrixServer(procedure, length, bytes);
    case fs::PolicyServerProgramId: return PolicyServer(procedure, length, bytes);
    case fs::GrixS3ServerProgramId: return GrixS3Server(procedure, length, bytes);
    default: return UnknownProgram(program);
  }
}

// The caller must choose between the two entry points by the side the request went to. A
// location-server program passed here ends in UnknownProgram, although GetGrixReplyStatus would
// have found its table.
int GetKrellReplyStatus(uint16_t program, uint16_t procedure, int32_t length,
                        const uint8_t *bytes) {
  switch (program) {
    case fs::FileServerProgramId: return FileServer(procedure, length, bytes);
    case fs::DBServerProgramId: return DBServer(procedure, length, bytes);
    default: return UnknownProgram(program);
  }
}

}  // namespace tesk
