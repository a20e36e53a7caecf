#include "wire/rpc_header_fields.h"

namespace tesk {

void SetHeaderCall(fs::RpcHeader *header, uint32_t program,
                   uint32_t procedure) {
  if ((procedure & kNoTimeoutProcBit) != 0) header->set_notimeout(true);
  header->set_progproc(MakeProgProc(program, procedure & ~kNoTimeoutProcBit));
}

bool IsAcceptableRpcHeader(const fs::RpcHeader &header) {
  return header.IsInitialized() && header.version() == kRpcHeaderVersion;
}

}  // namespace tesk
