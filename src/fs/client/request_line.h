// The line by which a file-server operation names its request in the
// trace of the call loop: before the send, next to a slow call's line,
// next to the timing line, and when no server could be found.
#pragma once

#include <functional>

#include "platform/trace.h"

namespace tesk {

enum class RequestLineUse { Send, Slow, Profile, NoBinding };
using RequestLine = std::function<void(RequestLineUse)>;

}  // namespace tesk

// Writes the operation's line `format` for `use`: debug before the send,
// error for a slow call or a missing server, "Profile: " in the profiling
// module.
#define TESK_REQUEST_LINE(use, format, ...)                             \
  do {                                                                  \
    switch (use) {                                                      \
      case ::tesk::RequestLineUse::Send:                                \
        TESK_TRACE(Client, Debug, format, __VA_ARGS__);                 \
        break;                                                          \
      case ::tesk::RequestLineUse::Slow:                                \
      case ::tesk::RequestLineUse::NoBinding:                           \
        TESK_TRACE(Client, Error, format, __VA_ARGS__);                 \
        break;                                                          \
      case ::tesk::RequestLineUse::Profile:                             \
        TESK_TRACE(ProfileRpc, Debug, "Profile: " format, __VA_ARGS__); \
        break;                                                          \
    }                                                                   \
  } while (0)
