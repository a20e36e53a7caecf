// Users and groups the system does not know are asked of the location
// server of the default cluster, through its shared client in the registry:
// the first such question starts the library and opens that client, later
// ones reuse it.
#pragma once

namespace tesk {

// Installs the way to the default cluster's client for the identity
// resolvers; any number of calls, from any thread.
void UseDefaultClusterForIdentities();

}  // namespace tesk
