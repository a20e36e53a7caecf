// Filling the RpcHeader of an outgoing request or reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rpcheader.pb.h"

namespace tesk {

constexpr uint32_t kMaxHeaderAddresses = 16;

// The sender's addresses block: where the peer can reach this side.
struct HeaderAddresses {
  std::vector<uint32_t> ipv4;             // first octet most significant
  std::vector<std::string> ipv6;          // 16 bytes each
  uint32_t listen_port = 0;
  uint64_t peer_id = 0;
  uint32_t rdma_port = 0;
};

struct RequestHeaderFields {
  uint32_t program = 0;
  uint32_t procedure = 0;  // kNoTimeoutProcBit asks for a call without time-out
  uint32_t call_id = 0;
  uint64_t seq_no = 0;     // the connection's counter + 1
  uint32_t epoch = 0;      // the binding's epoch
  uint32_t conn_id = 0;
  uint32_t binding_flags = 0;
  bool file_server_mode = false;
  bool capability_handshake = false;
  bool rdma_payload = false;
  const fs::Key *session_key = nullptr;       // first frame on a connection
  const fs::Key *next_session_key = nullptr;  // a rotation is due
  uint32_t next_session_key_generation = 0;
  const HeaderAddresses *addresses = nullptr;
};

// `flags`: the binding's flag byte without 0x20, plus 0x04 in file-server
// mode for bindings without 0x10.
uint32_t HeaderFlagsOf(uint32_t binding_flags, bool file_server_mode);

void FillRequestHeader(const RequestHeaderFields &fields, fs::RpcHeader *header);

// A reply echoes the request's call: epoch, progproc, seqno, callid,
// connid and a set notimeout.
void FillReplyHeader(const fs::RpcHeader &request, uint32_t binding_flags,
                     bool file_server_mode, bool capability_handshake,
                     const HeaderAddresses *addresses, fs::RpcHeader *header);

}  // namespace tesk
