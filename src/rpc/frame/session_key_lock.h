// A binding's session keys belong to its RPC thread. Any other thread that
// needs the current key (a table call encrypting its rows with it) copies
// it under the lock that every change of a current key holds.
#pragma once

#include <mutex>

namespace tesk {

// Held while a current session key is installed, replaced or dropped.
std::mutex &CurrentSessionKeyLock();

}  // namespace tesk
