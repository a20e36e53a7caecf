// Access information of tiered (offloaded) clusters: merging a gateway's
// VCD locations into the client's record, finding a fragment's access
// token, and taking the stripes a gateway allocated.
#pragma once

#include <string>

#include "braskgateway.pb.h"

namespace tesk {

// Appends the reply's tokens to the record's and returns how many tokens
// the record held before, the base by which the reply's token indexes move.
int AppendGatewayTokens(const fs::braskgateway::GetVcdLocationsResponse &reply,
                        fs::braskgateway::ClusterAccessInfo *record);

// A copy of a gateway entry with the token index of each present fragment
// raised by tokenBase.
fs::braskgateway::VcdLocationInfo RebasedVcdLocation(
    const fs::braskgateway::VcdLocationInfo &entry, int tokenBase);

// The access token a fragment of the record refers to; null when the
// record's fragments carry no token (flag8) or the index is outside the
// record's tokens.
const std::string *FragmentToken(
    const fs::braskgateway::ClusterAccessInfo &record,
    const fs::braskgateway::VcdLocationFragment &fragment);

// Copies the allocated stripe ids, in order, into out[0..capacity) and
// returns how many were copied; ids beyond the room are not taken.
int CopyStripeIds(const fs::braskgateway::CGAllocStripeResponse &reply,
                  fs::FidMsg *out, int capacity);

}  // namespace tesk
