/*
 * Turns a finished call's reply, held only as a generic protobuf message, into its status number.
 * ReplyStatusOf picks a reader function by program, and the two procedure tables narrow that to
 * the concrete response type. A reader either casts to that type and calls its status accessor, or
 * scans the serialized bytes when no type is at hand. Nothing is kept between calls, so threads
 * may look up different replies at once. The event queue treats a non-zero answer as a reply to be
 * judged, and that includes the value for an unknown pair.
 */
#include "fs/client/reply_status.h"

#include <string>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "braskgateway.pb.h"
#include "dbserver.pb.h"
#include "fileserver.pb.h"
#include "platform/error_numbers.h"

namespace tesk {

namespace {

// Also returned when a known reply is null or its bytes cannot be parsed, so a caller cannot tell
// these cases from a server that really answered with this number.
constexpr int32_t kUnknownPair = kInvalid;
constexpr uint16_t kFileServerProgram = 28;
constexpr uint16_t kTableProgram = 35;
constexpr uint16_t kGatewayProgram = 38;
constexpr uint16_t kTableScanProc = 2;

// The cast is unchecked: the reply must really be a Reply, or the behaviour is undefined. The
// tables below therefore have to name the exact type the caller allocated for the procedure.
template <typename Reply>
int32_t StatusOf(const google::protobuf::MessageLite &reply) {
  return static_cast<const Reply &>(reply).status();
}

using StatusReader = int32_t (*)(const google::protobuf::MessageLite &);

// Gateway replies without a message type of their own carry their status
// as field 1 (int32), as every status-bearing reply of the gateway does.
// A reply without that field reads 0, like an unset status field.
int32_t StatusField1(const google::protobuf::MessageLite &reply) {
  using google::protobuf::internal::WireFormatLite;
  const std::string bytes = reply.SerializeAsString();
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t *>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  int32_t status = 0;
  // ReadTag gives 0 at the end of the bytes, which ends the loop. The scan does not stop at the
  // first hit, so if field 1 occurs twice the last value wins, as in protobuf's own parsing.
  for (uint32_t tag = input.ReadTag(); tag != 0; tag = input.ReadTag()) {
    if (tag == WireFormatLite::MakeTag(1, WireFormatLite::WIRETYPE_VARINT)) {
      uint64_t value = 0;
      if (!input.ReadVarint64(&value)) return kUnknownPair;
      // A negative int32 travels as a sign-extended 64-bit varint, and narrowing it restores the
      // value. The bytes 08 05 are the tag of field 1 and then status 5.
      status = static_cast<int32_t>(value);
    } else if (!WireFormatLite::SkipField(&input, tag)) {
      return kUnknownPair;
    }
  }
  return status;
}

// Several procedures share a response type, so the case label need not match the type's name:
// UpdateAtimeProc is read as a SetattrResponse. A procedure left out here gets a null reader and
// is reported as an unknown pair even when its call succeeded.
StatusReader FileServerReader(uint16_t procedure) {
  switch (procedure) {
    case fs::GetattrProc: return StatusOf<fs::GetattrResponse>;
    case fs::SetattrProc: case fs::SetattrSUProc: return StatusOf<fs::SetattrResponse>;
    case fs::PermissionProc: return StatusOf<fs::PermissionResponse>;
    case fs::GetFidMapProc: return StatusOf<fs::GetFidMapResponse>;
    case fs::ReaddirProc: return StatusOf<fs::ReaddirResponse>;
    case fs::CreateProc: return StatusOf<fs::CreateResponse>;
    case fs::MkdirProc: case fs::MkdirSUProc: return StatusOf<fs::MkdirResponse>;
    case fs::UnlinkProc: return StatusOf<fs::UnlinkResponse>;
    case fs::RmdirProc: return StatusOf<fs::RmdirResponse>;
    case fs::RenameProc: return StatusOf<fs::RenameResponse>;
    case fs::SymlinkProc: return StatusOf<fs::SymlinkResponse>;
    case fs::ReadlinkProc: return StatusOf<fs::ReadlinkResponse>;
    case fs::AllocateFidProc: case fs::ImportFileChunkProc: return StatusOf<fs::AllocateFidResponse>;
    case fs::PathWalkPlusProc: return StatusOf<fs::PathWalkPlusResponse>;
    case fs::SyncFileProc: return StatusOf<fs::SyncFileResponse>;
    case fs::KvMultiopProc: return StatusOf<fs::KvStoreMultiopResponse>;
    case fs::KvstoreLookupProc: return StatusOf<fs::KvstoreLookupResponse>;
    case fs::KvstoreScanProc: return StatusOf<fs::KvstoreScanResponse>;
    case fs::DeleteDanglingProc: return StatusOf<fs::DeleteDanglingResponse>;
    case fs::CreateDanglingWithTimeoutProc: return StatusOf<fs::CreateDanglingWithTimeoutResponse>;
    case fs::ContainerGetInodesProc: return StatusOf<fs::ContainerGetInodesResponse>;
    case fs::SyncFileAndConfirmProc: return StatusOf<fs::SyncFileAndConfirmResponse>;
    case fs::AdviseFileProc: return StatusOf<fs::AdviseFileResponse>;
    case fs::FileClusterScanProc: return StatusOf<fs::ScanFileClustersResponse>;
    case fs::CreateDevProc: return StatusOf<fs::CreateDevResponse>;
    case fs::SetXAttrProc: return StatusOf<fs::SetXAttrResponse>;
    case fs::GetXAttrProc: return StatusOf<fs::GetXAttrResponse>;
    case fs::ListXAttrProc: return StatusOf<fs::ListXAttrResponse>;
    case fs::RemoveXAttrProc: return StatusOf<fs::RemoveXAttrResponse>;
    case fs::HardLinkProc: return StatusOf<fs::HardLinkResponse>;
    case fs::CreateStripeletProc: return StatusOf<fs::CreateStripeletResponse>;
    case fs::DeleteStripeletProc: return StatusOf<fs::DeleteStripeletResponse>;
    case fs::ExternalAuditProc: return StatusOf<fs::ExternalAuditResponse>;
    case fs::UpdateAtimeProc: return StatusOf<fs::SetattrResponse>;
    case fs::S3CreateBucketDirProc: return StatusOf<fs::MkdirResponse>;
    default: return nullptr;
  }
}

StatusReader GatewayReader(uint16_t procedure) {
  switch (procedure) {
    case fs::braskgateway::CGAllocStripeProc:
      return StatusOf<fs::braskgateway::CGAllocStripeResponse>;
    case fs::braskgateway::CGDeleteStripeProc:
      return StatusOf<fs::braskgateway::CGDeleteStripeResponse>;
    case fs::braskgateway::SlaveGatewayCommandProc:
    case fs::braskgateway::SlaveTaskStatusRequestProc:
    case fs::braskgateway::AllocVouchersRequestProc:
    case fs::braskgateway::FreeVouchersRequestProc:
    case fs::braskgateway::RebuildStripeProc:
    case fs::braskgateway::RebuildStatusProc:
      return StatusField1;
    default: return nullptr;
  }
}

}  // namespace

int32_t ReplyStatusOf(uint16_t program, uint16_t procedure,
                      const google::protobuf::MessageLite *reply) {
  StatusReader reader = nullptr;
  if (program == kFileServerProgram) {
    // The top bit is dropped before the lookup, so 0x8001 and 1 find the same reader. Table and
    // gateway procedures are compared unmasked.
    reader = FileServerReader(procedure & 0x7fff);
  } else if (program == kTableProgram && procedure == kTableScanProc) {
    // Checked before the common null test below, which would otherwise turn this -1 into the
    // unknown-pair value.
    if (reply == nullptr) return -1;
    reader = StatusOf<fs::ScanResponse>;
  } else if (program == kGatewayProgram) {
    reader = GatewayReader(procedure);
  }
  if (reader == nullptr || reply == nullptr) return kUnknownPair;
  return reader(*reply);
}

}  // namespace tesk
