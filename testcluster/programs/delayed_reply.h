// Transport test program "delayed reply": the request's varint field 1 says
// how many milliseconds to wait; the answer echoes the request. The wait
// runs on the node's dispatcher timer, so other calls go on meanwhile.
#pragma once

#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

constexpr int32_t kDelayedReplyProgramId = 9902;
constexpr uint16_t kDelayedReplyProc = 1;

class DelayedReplyProgram : public ProgramModule {
 public:
  int32_t program_id() const override { return kDelayedReplyProgramId; }
  bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
             Answer *answer) override;
};

}  // namespace testcluster
}  // namespace tesk
