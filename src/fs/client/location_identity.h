// Users and groups the system does not know are asked of the location
// server of the default cluster: every cluster-mode client offers its
// container location cache while it lives, and the identity resolvers use
// the default cluster's (or else the first one offered).
#pragma once

namespace tesk {

class CidCacheLocations;

// Offers a cache (and installs the resolvers' location-server questions).
void JoinIdentitySources(CidCacheLocations *source);
// Withdraws it; waits for questions it is answering.
void LeaveIdentitySources(CidCacheLocations *source);

}  // namespace tesk
