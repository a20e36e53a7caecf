// The pieces the blocking and the asynchronous server-key fetches share:
// what a location server's answer means for the fetch, and the storing of
// a key or ticket it sent.
#pragma once

#include <cstdint>

#include "grix.pb.h"
#include "platform/error_numbers.h"

namespace tesk {

class RpcBinding;

constexpr uint16_t kGrixProgram = 2345;
constexpr uint16_t kGetServerKeyProc = 190;
constexpr uint16_t kGetServerTicketProc = 192;
constexpr int kNextGrix = kReadOnly;
constexpr int kBecomingMasterWaitSeconds = 3;

struct HostText {
  unsigned a = 0, b = 0, c = 0, d = 0, port = 0;
};
HostText HostOf(RpcBinding *binding);

enum class KeyReplyStep {
  kStore,          // status 0: store what came
  kNextHost,       // RPC error or 30: the next host
  kSameHostLater,  // 3: the same host after kBecomingMasterWaitSeconds
  kFinish,         // *result ends the fetch
};
// Logs and sorts one exchange (RPC error e, reply status s) of the request
// named `name` ("GetServerKeyRequest" or "GetServerTicketRequest").
KeyReplyStep ClassifyKeyReply(RpcBinding *binding, int e, int s, const char *name, uint32_t uid,
                              int *result);

int StoreServerKeyReply(const fs::grix::GetServerKeyResponse &reply, const char *cluster,
                        const fs::CredentialsMsg &creds, RpcBinding *binding);
int StoreServerTicketReply(const fs::grix::GetServerTicketResponse &reply, const char *cluster,
                           fs::ServerKeyType type, RpcBinding *binding);
// The credentials of the cluster's GrixKey ticket. 0 or the lookup's error.
int GrixKeyCredentials(const char *cluster, fs::CredentialsMsg *creds);

}  // namespace tesk
