// The file whose server a gateway lookup asks: resolved by its whole path,
// or, when only its directory is in the path cache, as the last component
// looked up in that directory (the path then cached).
#pragma once

#include <cstdint>
#include <string>

#include "fs/cache/plain_fid.h"
#include "platform/error_numbers.h"

namespace tesk {

class FennClient;
class NamespaceClient;

// Lookup errors logged quietly by the gateway lookup.
constexpr int kOtherClusterPathError = kOtherCluster;
constexpr int kTierOverwriteError = kTierOverwrite;

FennClient *GatewayFileClient(NamespaceClient *names);
// 0 with `*fid`, or the lookup's error, each failure logged with its own
// line.
int ResolveGatewayFile(NamespaceClient *names, const std::string &path, uint32_t uid,
                       PlainFid *fid);

}  // namespace tesk
