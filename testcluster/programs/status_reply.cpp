/*
 * Serves a request in two steps: under the mutex it counts the request and takes the oldest
 * scripted status of its procedure, then it builds the reply outside the lock. Script and Served
 * take the same mutex, so scripts may be extended while requests are running.
 */
#include "testcluster/programs/status_reply.h"

#include "testcluster/programs/wire_reader.h"

namespace tesk {
namespace testcluster {

bool StatusReplyProgram::Serve(uint16_t procedure, const std::string &, std::string_view,
                               Answer *answer) {
  int64_t status = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++served_;
    // Looking up a procedure without a script creates an empty one, which leaves the status at 0.
    std::deque<int64_t> &script = scripts_[procedure];
    if (!script.empty()) {
      status = script.front();
      script.pop_front();
    }
  }
  answer->message.clear();
  // A negative int32 travels as its 64-bit two's complement varint.
  if (status != kEmptyReply) WriteVarintField(1, static_cast<uint64_t>(status), &answer->message);
  return true;
}

void StatusReplyProgram::Script(uint16_t procedure, const std::vector<int64_t> &statuses) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[procedure].insert(scripts_[procedure].end(), statuses.begin(), statuses.end());
}

size_t StatusReplyProgram::Served() {
  std::lock_guard<std::mutex> lock(mutex_);
  return served_;
}

}  // namespace testcluster
}  // namespace tesk
