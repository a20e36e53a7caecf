// The one loop of every administrative file-server request: the client's
// call loop with program 28, never fail-fast, with the operation's own line
// written beside the loop's lines (before the send, next to a slow call's
// line and the timing line, and when no server could be found).
#pragma once

#include <google/protobuf/message_lite.h>

#include <cstdint>

#include "fs/client/fenn_client.h"
#include "fs/client/request_line.h"

// The three numbers of a FidMsg for a "%llu.%llu.%llu" trace format.
#define TESK_FID_MSG_ARGS(f)                                                  \
  static_cast<unsigned long long>((f).cid()),                                 \
      static_cast<unsigned long long>((f).cinum()),                           \
      static_cast<unsigned long long>((f).uniq())

namespace tesk {

using AdminStatusOf = int (*)(const google::protobuf::MessageLite &);

// `procName` names the procedure in the loop's lines ("VolMountProc").
// `shape` says where the request goes, how it is retried and whether the
// loop fills its credentials first. 0, or the error that ended the loop:
// 40, 127 and 20020 at once, any other once the tries allowed are used.
int RunAdminCall(FennClient *client, const char *procName, uint16_t procedure,
                 const FennClient::CallShape &shape, google::protobuf::MessageLite *request,
                 google::protobuf::MessageLite *reply, AdminStatusOf statusOf,
                 const RequestLine &line);

// The credentials step of `shape` made now (for its user name, with its
// owner and capability when given), so that a caller can tell a refused
// identity from a failed request: 0, or AddCredentials' error with
// nothing sent. The loop then takes the credentials as they are.
int FillAdminCredentials(FennClient *client, FennClient::CallShape *shape);

// The shape of a call bound to the container of `fid`: for update (the
// master, the reply policy told so) or for reading.
FennClient::CallShape AdminShape(const fs::FidMsg &fid, bool update);

// A fid that stands for container `cid` alone: {cid, 0, 0}.
fs::FidMsg ContainerFid(uint32_t cid);

}  // namespace tesk
