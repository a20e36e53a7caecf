// The global clusters file written from the location server's cluster
// group: one line a cluster, the default cluster's entry first, then the
// group's other entries in reply order, then the local clusters file's
// lines for clusters the group does not name. Names and host text come
// from the server, so each is checked against the clusters file's syntax
// before it becomes a line; an entry that fails is dropped, never written.
#pragma once

#include <string>

#include "grix.pb.h"

namespace tesk {

// "addr:port;addr:port" for the addresses of an IPPort list (IPv4 as dotted
// quads, IPv6 without brackets), each followed by ';'.
std::string FormatIpPortList(const google::protobuf::RepeatedPtrField<fs::IPPort> &list);
// The nodes' addresses: one node's addresses joined by ';', nodes by one
// blank; at most 1022 characters (later nodes are left out).
std::string FormatGrixNodesLine(
    const google::protobuf::RepeatedPtrField<fs::GRIXNodeIpPorts> &nodes);

// A cluster name: letters, digits, '.', '_' and '-', not empty, at most 256.
bool IsClusterNameText(const std::string &name);
// Host text: blank-separated nodes, each of ';'-separated "host:port"
// (host: letters, digits, '.', '-', ':' for IPv6; port 1..65535).
bool IsGrixHostText(const std::string &text);

// The file's content; `localClusters` is the local clusters file's text.
std::string BuildGlobalClustersText(
    const google::protobuf::RepeatedPtrField<fs::grix::ClusterGroupConf> &group,
    const std::string &defaultCluster, const std::string &localClusters);

}  // namespace tesk
