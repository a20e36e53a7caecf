// Reading location-server replies that carry lists of file-server commands.
// A command whose work type this client does not know arrives without its
// required work field (the unknown value is kept as unknown data), which
// would make the whole reply fail to parse. Such a command is moved, whole,
// into the reply's unknown data, and the rest of the reply is read as usual.
#pragma once

#include <cstddef>

#include "grix.pb.h"

namespace tesk {

bool ParseRegisterReply(const void *data, size_t size,
                        fs::grix::FileServerRegisterResponse *reply);
bool ParseHeartbeatReply(const void *data, size_t size,
                         fs::grix::FileServerHeartbeatResponse *reply);
bool ParseInstanceHeartbeatReply(const void *data, size_t size,
                                 fs::grix::InstanceHeartbeatResponse *reply);

}  // namespace tesk
