// Tickets that a location server sends with the cluster-group list. A
// ticket changes whom the process can act as, so it is installed only from
// a reply of the master over an authenticated, encrypted binding, and only
// for clusters of this client's own clusters file; a ticket replaced is
// logged by cluster, never by content. Nothing else of a group (its hosts
// or any trust-store text) becomes part of the client's trust here.
#pragma once

#include <string>

#include "grix.pb.h"

namespace tesk {

class RpcBinding;

// Installs the encoded tickets of `groups` that pass the rule above; the
// number installed.
int InstallClusterGroupTickets(
    const google::protobuf::RepeatedPtrField<fs::grix::ClusterGroupConf> &groups,
    RpcBinding *from, bool fromMaster, const std::string &clustersFile);

}  // namespace tesk
