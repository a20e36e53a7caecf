// The virtual-IP state that a POSIX client holds and reports in its
// heartbeats to the location server.
#pragma once

#include "grix.pb.h"
#include "nfsmon.pb.h"

namespace tesk {

// Appends a copy of every held virtual-IP entry, in order, to the heartbeat
// request, and copies each non-empty list of the held acknowledgement into
// the same list of the request's acknowledgement. An empty held state adds
// nothing (no acknowledgement record either).
void AddHeldVipState(const fs::VirtualIPMonitorResponse &held,
                     fs::grix::FileServerHeartbeatRequest *request);

// After a heartbeat: a reply of status 0 has taken the held state over, so
// it is cleared; otherwise it is kept for the next heartbeat.
void AfterVipHeartbeat(int heartbeatStatus, fs::VirtualIPMonitorResponse *held);

}  // namespace tesk
