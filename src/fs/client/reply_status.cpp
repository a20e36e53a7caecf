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

constexpr int32_t kUnknownPair = kInvalid;
constexpr uint16_t kFileServerProgram = 28;
constexpr uint16_t kTableProgram = 35;
constexpr uint16_t kGatewayProgram = 38;
constexpr uint16_t kTableScanProc = 2;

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
  for (uint32_t tag = input.ReadTag(); tag != 0; tag = input.ReadTag()) {
    if (tag == WireFormatLite::MakeTag(1, WireFormatLite::WIRETYPE_VARINT)) {
      uint64_t value = 0;
      if (!input.ReadVarint64(&value)) return kUnknownPair;
      status = static_cast<int32_t>(value);
    } else if (!WireFormatLite::SkipField(&input, tag)) {
      return kUnknownPair;
    }
  }
  return status;
}

StatusReader FileServerReader(uint16_t procedure) {
  switch (procedure) {
    case 1: return StatusOf<fs::GetattrResponse>;
    case 2: case 125: return StatusOf<fs::SetattrResponse>;
    case 3: return StatusOf<fs::PermissionResponse>;
    case 6: return StatusOf<fs::GetFidMapResponse>;
    case 9: return StatusOf<fs::ReaddirResponse>;
    case 11: return StatusOf<fs::CreateResponse>;
    case 12: case 124: return StatusOf<fs::MkdirResponse>;
    case 13: return StatusOf<fs::UnlinkResponse>;
    case 14: return StatusOf<fs::RmdirResponse>;
    case 15: return StatusOf<fs::RenameResponse>;
    case 16: return StatusOf<fs::SymlinkResponse>;
    case 17: return StatusOf<fs::ReadlinkResponse>;
    case 19: case 50: return StatusOf<fs::AllocateFidResponse>;
    case 21: return StatusOf<fs::PathWalkPlusResponse>;
    case 24: return StatusOf<fs::SyncFileResponse>;
    case 33: return StatusOf<fs::KvStoreMultiopResponse>;
    case 34: return StatusOf<fs::KvstoreLookupResponse>;
    case 35: return StatusOf<fs::KvstoreScanResponse>;
    case 42: return StatusOf<fs::DeleteDanglingResponse>;
    case 44: return StatusOf<fs::CreateDanglingWithTimeoutResponse>;
    case 90: return StatusOf<fs::ContainerGetInodesResponse>;
    case 121: return StatusOf<fs::SyncFileAndConfirmResponse>;
    case 126: return StatusOf<fs::AdviseFileResponse>;
    case 129: return StatusOf<fs::ScanFileClustersResponse>;
    case 130: return StatusOf<fs::CreateDevResponse>;
    case 148: return StatusOf<fs::SetXAttrResponse>;
    case 149: return StatusOf<fs::GetXAttrResponse>;
    case 150: return StatusOf<fs::ListXAttrResponse>;
    case 151: return StatusOf<fs::RemoveXAttrResponse>;
    case 181: return StatusOf<fs::HardLinkResponse>;
    case 300: return StatusOf<fs::CreateStripeletResponse>;
    case 301: return StatusOf<fs::DeleteStripeletResponse>;
    case 402: return StatusOf<fs::ExternalAuditResponse>;
    case 403: return StatusOf<fs::SetattrResponse>;
    case 406: return StatusOf<fs::MkdirResponse>;
    default: return nullptr;
  }
}

StatusReader GatewayReader(uint16_t procedure) {
  switch (procedure) {
    case 1000: return StatusOf<fs::braskgateway::CGAllocStripeResponse>;
    case 1001: return StatusOf<fs::braskgateway::CGDeleteStripeResponse>;
    case 16: case 17: case 19: case 20: case 1004: case 1005: return StatusField1;
    default: return nullptr;
  }
}

}  // namespace

int32_t ReplyStatusOf(uint16_t program, uint16_t procedure,
                      const google::protobuf::MessageLite *reply) {
  StatusReader reader = nullptr;
  if (program == kFileServerProgram) {
    reader = FileServerReader(procedure & 0x7fff);
  } else if (program == kTableProgram && procedure == kTableScanProc) {
    if (reply == nullptr) return -1;
    reader = StatusOf<fs::ScanResponse>;
  } else if (program == kGatewayProgram) {
    reader = GatewayReader(procedure);
  }
  if (reader == nullptr || reply == nullptr) return kUnknownPair;
  return reader(*reply);
}

}  // namespace tesk
