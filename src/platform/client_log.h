// Log lines of the client's platform services (module "Client"). They go to
// the standard error stream until the trace facility takes them over; this is
// the one place to switch.
#pragma once

namespace tesk {

enum class ClientLogLevel { kError, kInfo, kDebug };

void ClientLog(ClientLogLevel level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace tesk
