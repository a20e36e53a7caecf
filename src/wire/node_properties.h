// The node-properties file of a node: one serialised NodeProperties at
// "<TESK_HOME>/server/data/nodeProperties" (TESK_HOME defaults to
// "/opt/tesk").
#pragma once

#include <cstddef>

#include "common.pb.h"

namespace tesk {

// Size of the buffer the file's path is formatted into; a longer path is
// an error, never a truncated path.
constexpr size_t kNodePropertiesPathMax = 256;

// Reads the file under $TESK_HOME. On any failure (the path does not fit,
// the file cannot be opened, measured, read in full or parsed; an empty
// file counts as a short read) it writes one line to the standard error
// stream and returns the default message.
fs::NodeProperties ReadNodeProperties();

// The same under the install folder `home`.
fs::NodeProperties ReadNodePropertiesUnder(const char *home);

// `flag1` of the node's properties; false when absent or unreadable.
bool NodePropertiesFlag1();

}  // namespace tesk
