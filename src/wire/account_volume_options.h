// The options of the command that creates an object-store account's volume,
// taken from the account's object-store settings.
#pragma once

#include <cstddef>
#include <string>

#include "grix.pb.h"

namespace tesk {

// Appends, for each present field and in this order, " -minreplication %d",
// " -replication %d", " -label %s", " -nslabel %s", " -topology %s",
// " -dare true|false"; then, only when ecscheme1 and ecscheme2 are both
// present, " -ecscheme %d+%d" (with "+%d" for ecscheme3), " -ectopology %s"
// and " -eclabel %s" when present, and " -ecenable true".
// The command lives in a buffer of `capacity` bytes with its terminating
// NUL: when the result would not fit, *command is left as it was and 22 is
// returned; 0 otherwise.
int AppendAccountVolumeOptions(const fs::grix::AeObjectStoreProperties &props,
                               size_t capacity, std::string *command);

}  // namespace tesk
