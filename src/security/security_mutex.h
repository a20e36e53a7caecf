// The one process-wide mutex of the security layer: it guards the creation
// of Security objects, the key and ticket stores, the ticket-file path and
// time, and the per-cluster option records.
#pragma once

#include <mutex>

namespace tesk {

std::mutex &SecurityMutex();

}  // namespace tesk
