/*
 * Fills the RPC header of an outgoing request or reply, clearing it first so that a reused object
 * carries nothing over. Optional fields are set only when they apply and otherwise stay absent.
 * Both fillers overwrite the flags, so they have to run before EncodeFrame(), which adjusts the
 * plain-body flag.
 */
#include "rpc/frame/frame_header.h"

#include <algorithm>

#include "wire/rpc_header_fields.h"

namespace tesk {

namespace {

// Null adds nothing. Otherwise each family is cut to its first kMaxHeaderAddresses entries, and
// the ports and peer id are set even when both lists are empty.
void AddAddresses(const HeaderAddresses *addresses, fs::RpcHeader *header) {
  if (addresses == nullptr) return;
  size_t n4 = std::min<size_t>(addresses->ipv4.size(), kMaxHeaderAddresses);
  for (size_t i = 0; i < n4; ++i) header->add_ipaddr(addresses->ipv4[i]);
  size_t n6 = std::min<size_t>(addresses->ipv6.size(), kMaxHeaderAddresses);
  for (size_t i = 0; i < n6; ++i) header->add_ipv6addr(addresses->ipv6[i]);
  header->set_listenport(addresses->listen_port);
  header->set_peerid(addresses->peer_id);
  header->set_rdmaport(addresses->rdma_port);
}

}  // namespace

// Keeps the low byte without 0x20; file server mode adds 0x04 unless 0x10 is set. In that mode
// 0x1A3 becomes 0x87, and 0x1B3 becomes 0x93.
uint32_t HeaderFlagsOf(uint32_t binding_flags, bool file_server_mode) {
  uint32_t flags = binding_flags & 0xFF & ~0x20u;
  if (file_server_mode && (binding_flags & 0x10) == 0) flags |= 0x04;
  return flags;
}

void FillRequestHeader(const RequestHeaderFields &fields, fs::RpcHeader *header) {
  header->Clear();
  header->set_version(kRpcHeaderVersion);
  header->set_epoch(fields.epoch);
  SetHeaderCall(header, fields.program, fields.procedure);
  header->set_seqno(fields.seq_no);
  header->set_callid(fields.call_id);
  header->set_isrequest(true);
  header->set_connid(fields.conn_id);
  header->set_flags(HeaderFlagsOf(fields.binding_flags, fields.file_server_mode));
  if (fields.capability_handshake) header->set_ctxcap(1);
  if (fields.rdma_payload) header->set_rdmapayload(true);
  if (fields.session_key != nullptr) *header->mutable_sessionkey() = *fields.session_key;
  // The key is copied into the header, and its generation is sent only together with it.
  if (fields.next_session_key != nullptr) {
    *header->mutable_nextsessionkey() = *fields.next_session_key;
    header->set_nextsessionkeygen(fields.next_session_key_generation);
  }
  AddAddresses(fields.addresses, header);
}

// Echoes the request's identifying fields. `header` must be a different object from `request`,
// since clearing it would wipe the values still to be copied.
void FillReplyHeader(const fs::RpcHeader &request, uint32_t binding_flags,
                     bool file_server_mode, bool capability_handshake,
                     const HeaderAddresses *addresses, fs::RpcHeader *header) {
  header->Clear();
  header->set_version(kRpcHeaderVersion);
  header->set_epoch(request.epoch());
  header->set_progproc(request.progproc());
  header->set_seqno(request.seqno());
  header->set_callid(request.callid());
  header->set_isrequest(false);
  header->set_connid(request.connid());
  if (request.notimeout()) header->set_notimeout(true);
  header->set_flags(HeaderFlagsOf(binding_flags, file_server_mode));
  if (capability_handshake) header->set_ctxcap(1);
  AddAddresses(addresses, header);
}

}  // namespace tesk
