// The simulated cluster of this test program, reached the way a stream
// application reaches its cluster: the clusters file of its folder (the
// client's home) lists it as the default cluster. Started before any test;
// its second node serves container kSecondNodeCid.
#pragma once

#include <string>

#include "fs/cache/plain_fid.h"
#include "testcluster/cluster.h"
#include "tolvancommon.pb.h"

namespace tesk {
namespace testing_streams {

constexpr const char *kStreamClusterName = "streams.sim";
constexpr uint32_t kSecondNodeCid = 2050;

testcluster::Cluster &StreamSimCluster();

// A stream table at `path` (its directory is made first) with the
// families of a stream ("default", the table's first family, for the
// messages, and "topicMeta", "cursors", "partitionAssigns") and the stream
// attributes given; false on failure.
bool MakeStreamTable(const std::string &path, const fs::TolvanTableAttr &attr, PlainFid *fid);
// A table at `path` that is not a stream.
bool MakePlainTable(const std::string &path, PlainFid *fid);

}  // namespace testing_streams
}  // namespace tesk
