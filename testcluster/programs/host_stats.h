// The host-statistics command service (program 33) of every node: takes
// cluster commands (procedure 3) and schedules them. A command is accepted
// (status 0, one output line naming it) when it carries credentials and a
// known command id; without credentials the answer is 1 (not permitted),
// with an unknown command 22. What was asked is in the switchboard's log.
#pragma once

#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

constexpr int32_t kHostStatsProgramId = 33;

class HostStatsProgram : public ProgramModule {
 public:
  int32_t program_id() const override { return kHostStatsProgramId; }
  bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
             Answer *answer) override;
};

}  // namespace testcluster
}  // namespace tesk
