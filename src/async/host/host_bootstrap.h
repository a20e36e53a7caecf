// The bootstrap operations an embedding host takes from the operation
// table before it starts asynchronous work: the security of the default
// cluster, its own RPC server, bindings to other servers, and raw requests
// and replies over them.
#pragma once

#include <cstdint>
#include <string>

#include "async/pass_through.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/address/ip_addr.h"
#include "rpc/server/rpc_threads.h"

namespace tesk {

class RpcBinding;
struct RpcCallContext;

// Reads the clusters file and remembers its first cluster as the default
// one (StartHostRpc and GetBindingForAddresses name it). 2 when the file
// names no cluster; 0 for a cluster that is not secure. For a secure one:
// with `server_ticket` the file-server utility ticket is derived from the
// server ticket file, else the user's ticket file is loaded; then the key
// of the cluster's ServerKey ticket is installed as ServerKey and as
// KrellUtilKey. 0, or the first error (2 when the ticket carries no key).
int InitDefaultClusterSecurity(bool server_ticket);

// The default cluster InitDefaultClusterSecurity found; empty before.
std::string HostDefaultCluster();

// Records `handler` as the receiver of every call of the host's programs
// (it runs on the RPC thread of the call and must not block) and starts
// the RPC thread of `slot` as a server of the default cluster on `port`
// serving `program_ids`; `unused` is not read. 0 once it serves (also
// when the slot served already), a negative error when it could not
// start, -22 for bad arguments.
int StartHostRpc(const char *service_name, void *unused, uint16_t port, int32_t worker_count,
                 const int32_t *program_ids, int32_t program_count, int32_t slot,
                 bool reserve_bind_port, RpcCallHook handler);

// The binding to the server at `port` reached at the IPv4 and IPv6
// addresses among addresses[0..count) (others are skipped), named with the
// default cluster, with the binding-request `flags`; the first two values
// are not read. Null with errno 22 for a null list, no usable address,
// more than 16, or port 0.
RpcBinding *GetBindingForAddresses(void *unused, void *unused2, const IpAddr *addresses,
                                   int32_t count, uint16_t port, uint32_t flags);

// Sends `request_length` bytes of a serialised request as they are. On
// success `reply_copy` (when given) gets the reply's bytes, then
// `completion`(user data, error) runs, both on the binding's RPC thread.
// 0, or 22 (nothing sent, no completion) for a null binding or completion
// or bytes that are no message.
int SendHostRequest(RpcBinding *binding, uint16_t program, uint16_t procedure,
                    const uint8_t *request, int32_t request_length, ReplyCopy reply_copy,
                    void *reply_copy_arg, WorkItemCallback completion, void *user_data);

// Answers the received `call` with `reply_length` bytes of a serialised
// reply and gives the call back: the transport's SendReply (with
// `completion` it returns at once; without, it waits, which it refuses on
// the call's own RPC thread). 22 for a null call or bytes.
int SendHostReply(RpcCallContext *call, const uint8_t *reply, int32_t reply_length,
                  WorkItemCallback completion, void *user_data);

}  // namespace tesk
