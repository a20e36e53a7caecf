/*
 * Requests containers from the location server and enters the ones it names into the client's
 * location cache. ContainerAssign fills the request and the work item, then sends; when the call
 * ends, the item runs ContainerAssignDone on the worker pool. That enters the containers,
 * serialises the reply if wanted and calls the completion. The part must stay alive until then.
 */
#include "async/steps/container_assign.h"

#include <climits>
#include <cstdlib>

#include "async/async_client.h"
#include "async/work_area.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/address/local_addresses.h"

namespace tesk {

namespace {

// The cast holds because this reader is passed to the sender together with a
// ContainerAssignResponse only.
int32_t AssignStatus(const google::protobuf::MessageLite &reply) {
  return static_cast<const fs::grix::ContainerAssignResponse &>(reply).status();
}

// Logs what a cache entry made of `info` would lack; the entry is made all
// the same.
void CheckContainerInfo(const fs::grix::ContainerInfo &info) {
  if (info.servers17_size() == 0 && info.aservers_size() == 0 && !info.has_mserver()) {
    TESK_TRACE(Client, Error, "ContainerAssignDone: container %d has no servers", info.cid());
    return;
  }
  if (!info.has_mserver()) {
    TESK_TRACE(Client, Error, "ContainerAssignDone: container %d has no master", info.cid());
  }
  if (info.has_mserver() && info.mserver().ips_size() == 0) {
    TESK_TRACE(Client, Error, "ContainerAssignDone: container %d server without address",
               info.cid());
  }
}

// The containers go into the cache before the completion runs, so the caller can look them up from
// there.
void ContainerAssignDone(void *data, int32_t result) {
  auto *part = static_cast<ContainerAssignPart *>(data);
  uint8_t *serialised = nullptr;
  if (result == 0) {
    const fs::grix::ContainerAssignResponse &reply = part->reply;
    const int n = reply.containers_size();
    // Used for the trace only, in milliseconds: an expiry of 30 seconds adds 30000 to the present
    // clock value.
    const uint64_t now_ms = static_cast<uint64_t>(LeasedMonotonicNanos() / 1000000);
    TESK_TRACE(Client, Debug, "numContainers %d availSizeMB %ld expireTime %lu", n,
               static_cast<long>(static_cast<int32_t>(n * reply.sizemb())),
               static_cast<unsigned long>(now_ms + uint64_t(reply.expireseconds()) * 1000));
    for (const fs::grix::ContainerInfo &info : reply.containers()) {
      CheckContainerInfo(info);
      part->call.route->InsertContainer(info, "ContainerAssignDone");
    }
    if (part->replyBytes != nullptr && part->replyLength != nullptr) {
      const size_t size = reply.ByteSizeLong();
      // The length is handed out as an int32_t. A larger reply turns into an error, though its
      // containers are already in the cache by then.
      if (size > INT32_MAX) {
        result = kReplyUnparsable;
      } else {
        // malloc(0) may return null, so an empty reply asks for one byte and reports length 0.
        serialised = static_cast<uint8_t *>(malloc(size > 0 ? size : 1));
        reply.SerializeWithCachedSizesToArray(serialised);
        *part->replyBytes = serialised;
        *part->replyLength = static_cast<int32_t>(size);
      }
    }
  }
  part->request.Clear();
  part->reply.Clear();
  // The part is not touched after this call, so the completion may reuse it. The serialised bytes
  // are held in a local for that reason and freed once the completion returns; on failure the
  // pointer is null and free does nothing.
  part->completion(part->user_data, result);
  free(serialised);
}

}  // namespace

// The return value is 0 on every path; errors reach the caller through the completion alone.
int ContainerAssign(AsyncClient *client, int32_t value, bool flag, const IpAddr *address,
                    uint16_t port, uint8_t **reply_bytes, int32_t *reply_length,
                    WorkItemCallback completion, void *user_data, ContainerAssignPart *part) {
  TESK_STAMP_STEP(&part->call.header, kAsyncApiSource);
  part->request.Clear();
  part->reply.Clear();
  part->request.set_num1(value);
  fs::IPAddress *where = part->request.mutable_client();
  if (address != nullptr && address->IsValid()) {
    address->ToIPAddress(where);
    where->set_port(port);
  } else {
    // If no address of its own can be found either, the request goes out with an empty client
    // field.
    IpAddr own;
    if (RpcGetLocalIpAddresses(&own, 1) > 0 && own.IsValid()) {
      own.ToIPAddress(where);
      where->set_port(0);
    }
  }
  part->request.set_flag7(flag);
  part->request.set_flag8(true);
  if (const int error = client->AddCredentials(part->request.mutable_creds())) {
    part->request.Clear();
    completion(user_data, error);
    return 0;
  }
  part->replyBytes = reply_bytes;
  part->replyLength = reply_length;
  part->client = client;
  part->completion = completion;
  part->user_data = user_data;
  // The item must be ready before the send, which hands it to the pool with the result.
  part->item.argument = 0;
  part->item.context = part;
  part->item.callback = ContainerAssignDone;
  GrixSendRequest(&part->call, client->grix_route(), kGrixProgram, kContainerAssignProc,
                  &part->request, &part->reply, AssignStatus, AsyncWorkerPool::SubmitWithResult,
                  &part->item);
  return 0;
}

}  // namespace tesk
