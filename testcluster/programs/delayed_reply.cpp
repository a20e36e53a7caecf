#include "testcluster/programs/delayed_reply.h"

#include "testcluster/programs/wire_reader.h"

namespace tesk {
namespace testcluster {

namespace {
// Longer waits are cut: a test never needs a server that sleeps for hours.
constexpr uint64_t kMaxDelayMs = 600000;
}  // namespace

bool DelayedReplyProgram::Serve(uint16_t procedure, const std::string &request,
                                std::string_view, Answer *answer) {
  if (procedure != kDelayedReplyProc) return false;
  uint64_t delay = 0;
  ReadVarintField(request, 1, &delay);
  answer->delay_ms = static_cast<uint32_t>(delay < kMaxDelayMs ? delay : kMaxDelayMs);
  answer->message = request;
  return true;
}

}  // namespace testcluster
}  // namespace tesk
