// Replica and volume-copy ordering by network topology: topologies are
// paths ("/data/rack1/node7"); the servers closest to the client come
// first, ties at the best distance are shuffled to spread the load.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "grix.pb.h"

namespace tesk {

constexpr int32_t kUnknownDistance = 1000;
constexpr int32_t kDroppedCopy = 1001;

// Path components below the deepest common one, on both sides; 0 for equal
// paths; kUnknownDistance when either is empty or does not start with '/'.
int32_t TopologyDistance(std::string_view client, std::string_view server);

// Sorts `scores` ascending with `order` alongside (a stable exchange sort)
// and shuffles the entries tied at the best score when it is known.
void SortByDistance(std::vector<int32_t> *scores, std::vector<int> *order);

// The positions of `servers` in their new order.
std::vector<int> ComputeServerDistances(
    const google::protobuf::RepeatedPtrField<fs::Server> &servers, int first, int count,
    std::string_view client);

// Reorders aservers: the reachable ones by distance, then the unreachable
// ones (taken from unreachableservers) by distance.
void OrderServersByTopology(fs::grix::ContainerInfo *info, std::string_view client);

// Reorders, and drops lagging mirrors from, the volume copies of a root
// lookup reply.
void OrderVolumesByTopology(fs::grix::ContainerRootLookupResponse *reply, std::string_view client);

}  // namespace tesk
