// The one lock under which a shared client of a cluster is created and
// recorded, taken by every front end that shares clients.
#pragma once

#include <mutex>

namespace tesk {

std::mutex &ClientCreationLock();

}  // namespace tesk
