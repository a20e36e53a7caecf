// The client-debug program (779) of a running client: a tool on the same
// host inspects the first client's location entries and its asynchronous
// work in flight through it. Only this process's own user on loopback is
// answered (rpc/connection/local_user_peer.h: the socket's real peer and owner, and
// the ticket on a secure cluster); anyone else gets status 13.
#pragma once

#include <cstdint>
#include <string>

#include "rpc/address/ip_addr.h"
#include "rpc/programs/rpc_program.h"

namespace tesk {

class ClientLocations;
namespace fs {
class Ticket;
}

constexpr int32_t kClientDebugProgramId = 779;

// Whether the environment value enables the program: read as a number the
// way atoi reads it (leading blanks and a sign, digits up to the first other
// character), it is 1: "1", "01", " 1", "1 "; not "yes" or "0".
bool ClientDebugEnabled(const char *value);

// The serialised reply to one request: status 13 for a peer that is not a
// loopback peer authenticated as `uid`, 22 for a request that does not
// parse or a procedure not served here, the work areas in flight for
// procedure 5, else the seam's answer.
std::string ClientDebugAnswer(const IpAddr &peer, const fs::Ticket *ticket, uint32_t uid,
                              uint16_t procedure, const std::string &request,
                              ClientLocations *locations);

// The same for a peer already known to be the process's own user.
std::string ClientDebugAnswerToOwnUser(uint16_t procedure, const std::string &request,
                                       ClientLocations *locations);

// The serialised reply to a request for the asynchronous work areas in
// flight: `refusal` is why the peer is not the process's own user (null
// when it is); a refused peer gets status 1 and no entry, so no address of
// this process leaves it.
std::string ClientAsyncWorkAreasAnswer(const char *refusal, const std::string &request);

class ClientDebugProgram : public RpcProgram {
 public:
  ClientDebugProgram() : RpcProgram(kClientDebugProgramId) {}
  int HandleCall(RpcBinding *binding, RpcCallContext *context, uint16_t procedure,
                 int32_t request_length, const uint8_t *request) override;
};

// When TESK_ENABLE_CLIENT_DEBUG_TOOL enables it, registers a new program
// with every started RPC slot: once for each client object initialised.
void RegisterClientDebugProgram();

}  // namespace tesk
