// The result of a command run through the host-statistics service, read
// from the command's output lines.
#pragma once

#include "clustermetrics.pb.h"

namespace tesk {

// The first output line that, with white space trimmed at both ends, begins
// with "\"status\":\"OK\",", "\"status\":\"PARTIAL\"," or
// "\"status\":\"ERROR\"," decides: 0, -2 or -3; -1 when no line does.
int CommandOutputStatus(const fs::clustermetrics::ExecuteCommandResponse &reply);

}  // namespace tesk
