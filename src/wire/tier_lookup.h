// What the client takes from a tier lookup.
#pragma once

#include <string>

#include "grix.pb.h"

namespace tesk {

// The meta-volume path of the tier: null unless the status is 0 and the
// reply's tier properties carry field 6 (an absent path reads as empty text
// but is no path).
const std::string *TierMetaVolumePath(const fs::grix::TierLookupResponse &reply);

}  // namespace tesk
