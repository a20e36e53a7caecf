// Test program "status reply": serves any program id given to it and
// answers every procedure with a reply whose field 1 (the status of every
// reply the asynchronous senders read) is the next status scripted for the
// procedure, 0 once the script is empty. A scripted kEmptyReply answers a
// message without bytes. Transport faults come from the switchboard as for
// every program; this program scripts only what a served reply says.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

class StatusReplyProgram : public ProgramModule {
 public:
  static constexpr int64_t kEmptyReply = INT64_MIN;

  explicit StatusReplyProgram(int32_t program_id) : program_id_(program_id) {}
  int32_t program_id() const override { return program_id_; }
  bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
             Answer *answer) override;

  // Appends statuses to the script of `procedure`.
  void Script(uint16_t procedure, const std::vector<int64_t> &statuses);
  // Requests served so far.
  size_t Served();

 private:
  const int32_t program_id_;
  std::mutex mutex_;
  std::map<uint16_t, std::deque<int64_t>> scripts_;
  size_t served_ = 0;
};

}  // namespace testcluster
}  // namespace tesk
