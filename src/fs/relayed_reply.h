// The result of a relayed file-server call, taken from its reply bytes.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>
#include <string_view>

namespace tesk {

// `status` of `bytes` decoded as `Reply`; EPROTO for an empty reply or bytes
// that do not decode.
template <typename Reply>
int RelayedReplyStatus(std::string_view bytes) {
  Reply reply;
  if (bytes.empty() || bytes.size() > size_t(INT_MAX) ||
      !reply.ParseFromArray(bytes.data(), int(bytes.size()))) {
    return EPROTO;
  }
  return int(reply.status());
}

}  // namespace tesk
