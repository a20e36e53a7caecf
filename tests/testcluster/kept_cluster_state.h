// What the kept-cluster tests share: a cluster on a fresh data folder, a
// change of every kind of state the cluster keeps, and a description of
// that state through the models' own readers, which a cluster made again
// on the folder must give alike.
#pragma once

#include <cstdint>
#include <string>

#include "testcluster/cluster.h"

namespace tesk {
namespace testcluster {
namespace testing_kept {

inline constexpr uint32_t kCid = 2049;
inline const SimFid kRoot{kCid, 16, 2};
inline const SimCaller kOwner{1000, {1000, 60}};

// A fresh folder in the scratch folder.
std::string NewFolder();
// The options of the kept cluster on `dir`.
ClusterOptions OptionsOn(const std::string &dir);
// Changes every kind of state the cluster keeps, through the models.
void ChangeEverything(Cluster &cluster);
// Everything the models tell of the fids and names ChangeEverything made.
std::string Describe(Cluster &cluster);

}  // namespace testing_kept
}  // namespace testcluster
}  // namespace tesk
