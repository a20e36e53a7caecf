// Container assignment: asks the master location server for containers to
// create files in, enters the containers it names into the client's
// container location cache on an asynchronous worker thread (the insert
// may block), and hands the caller the serialised reply for the time of
// its completion.
#pragma once

#include <cstdint>

#include "async/async_worker_pool.h"
#include "async/steps/grix_comm.h"
#include "grix.pb.h"
#include "rpc/address/ip_addr.h"

namespace tesk {

class AsyncClient;

constexpr uint16_t kContainerAssignProc = 2;

struct ContainerAssignPart {
  GrixCall call;
  uint8_t **replyBytes = nullptr;
  int32_t *replyLength = nullptr;
  AsyncClient *client = nullptr;
  fs::grix::ContainerAssignRequest request;
  fs::grix::ContainerAssignResponse reply;
  PoolWorkItem item;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
};

// `value` and `flag` are the caller's (request fields 1 and 7); `address`
// (null or not valid: this process's own RPC address, port 0) and `port`
// say where the client is. The serialised reply (both outputs given) is
// valid while the completion runs. Credentials that can not be had
// complete at once, on the caller's thread. 0.
int ContainerAssign(AsyncClient *client, int32_t value, bool flag, const IpAddr *address,
                    uint16_t port, uint8_t **reply_bytes, int32_t *reply_length,
                    WorkItemCallback completion, void *user_data, ContainerAssignPart *part);

}  // namespace tesk
