#include "testcluster/programs/host_stats.h"

#include "clustermetrics.pb.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {
constexpr uint16_t kExecuteCommandProc = 3;
}  // namespace

bool HostStatsProgram::Serve(uint16_t procedure, const std::string &request, std::string_view,
                             Answer *answer) {
  if (procedure != kExecuteCommandProc) return false;
  fs::clustermetrics::ExecuteCommandRequest in;
  fs::clustermetrics::ExecuteCommandResponse out;
  if (!in.ParseFromString(request) || !in.has_commandid() ||
      !fs::clustermetrics::CommandId_IsValid(in.commandid())) {
    out.set_status(kInvalid);
  } else if (!in.has_creds()) {
    out.set_status(kNotPermitted);
  } else {
    out.set_status(0);
    out.add_outputlines("scheduled " + fs::clustermetrics::CommandId_Name(in.commandid()));
  }
  answer->message = out.SerializeAsString();
  return true;
}

}  // namespace testcluster
}  // namespace tesk
