// The identity the client properties name for the process
// ("hadoop.spoofed.user.*"). The library never claims an identity the
// process does not have: the named user and group must be the process's
// own, else the initialisation fails with EACCES. Properties left at their
// defaults name no one, and the process's own identity is used.
#pragma once

#include <sys/types.h>

namespace tesk {

struct FennClientInitParams;

// 0 when the properties name no one or name the identity {uid, gid};
// EACCES otherwise.
int CheckSpoofedIdentity(const FennClientInitParams &options, uid_t uid, gid_t gid);

// Checks the properties against the process's effective identity and makes
// it the process-wide identity: 0 or EACCES.
int ApplySpoofedIdentity(const FennClientInitParams &options);

}  // namespace tesk
