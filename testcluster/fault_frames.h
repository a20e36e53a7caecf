// Reply frames that a well-behaved server never sends, built for the
// switchboard's frame faults.
#pragma once

#include <cstdint>
#include <string>

#include "rpc/frame/frame.h"
#include "rpcheader.pb.h"
#include "testcluster/switchboard.h"

namespace tesk {
namespace testcluster {

// Whether `fault` is carried out by writing a frame of this file.
bool IsFrameFault(Fault fault);

struct FaultFrame {
  std::string bytes;
  size_t send_length = 0;    // bytes of `bytes` to write
  bool close_after = false;  // shut the connection down after writing
};

// The frame of `outcome` answering the call whose header is `request`, with
// `message` as the reply message it spoils. It is sealed with `key` (the key
// the true reply goes with; null on a plain binding) as a real server seals
// its replies; only the refusals a server sends when it could not read the
// call (control replies 3 and 4) go in plain. A reply announcing another
// peer identity is otherwise the true reply: it carries the reply's `bulk`
// data too. False for an outcome that is not a frame fault.
bool BuildFaultFrame(const Outcome &outcome, const fs::RpcHeader &request, FrameLayout layout,
                     const fs::Key *key, uint64_t server_id, const std::string &message,
                     FaultFrame *out, const std::string &bulk = std::string());

}  // namespace testcluster
}  // namespace tesk
