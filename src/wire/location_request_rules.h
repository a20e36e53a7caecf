// Small filling rules of location-server requests: the address kind a
// client asks for, the description of a registering POSIX client, and the
// cluster capacity figures of a cluster-information reply.
#pragma once

#include <cstdint>
#include <string>

#include "grix.pb.h"

namespace tesk {

// The addresses a client can use: both networks INTERNAL_EXTERNAL_BOTH,
// only the external one EXTERNAL_ONLY, otherwise INTERNAL_ONLY.
fs::IPType IpTypeForNetworks(bool internal, bool external);

// The class of a POSIX client from its caller's kind number: 0 BASIC,
// 1 GOLD, any other number PLATINUM.
fs::grix::PosixClientType PosixClientTypeForKind(int kind);

// Sets all three fields of the description a POSIX client registers with.
void FillPosixClientInfo(int kind, const std::string &mountPath,
                         const std::string &userName,
                         fs::grix::PosixClientInfo *info);

// Capacity and use of a ClusterInfoResponse, in bytes (MiB shifted left by
// 20), into the outputs given (either may be null, and is then neither read
// nor written): each only when its field is present, else the output keeps
// the caller's value; with both outputs given, a use above the capacity is
// reported as the capacity.
void ReadClusterSpace(const fs::grix::ClusterInfoResponse &reply,
                      uint64_t *capacityBytes, uint64_t *usedBytes);

}  // namespace tesk
