// The fids whose cached paths a relayed bucket rename makes stale.
#pragma once

#include <string_view>
#include <vector>

#include "fileserver.pb.h"
#include "platform/error_numbers.h"

namespace tesk {

// Error of a relayed rename whose request bytes do not decode.
constexpr int kUndecodableRenameRequest = kConnectionReset;

// The `fids` of the relayed request bytes, in order: 0, or
// kUndecodableRenameRequest when the bytes do not decode. Empty bytes name
// no fid.
int FidsOfRelayedRename(std::string_view requestBytes, std::vector<fs::FidMsg> *fids);

}  // namespace tesk
