// Fetching a cluster's server key and server ticket for a set of bindings
// blocks on the location servers; the fetch is installed by the location
// cache. Without it the call fails with 38 (ENOSYS).
#pragma once

namespace tesk {

class RpcBinding;

using ServerKeyFetch = int (*)(RpcBinding *const *bindings, int count, const char *cluster);
void SetServerKeyFetch(ServerKeyFetch fetch);
// Blocks the calling thread until the fetch ends; its result.
int PopulateServerKeySync(RpcBinding *const *bindings, int count, const char *cluster);

}  // namespace tesk
