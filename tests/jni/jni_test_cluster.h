// The simulated cluster the Java drivers started (null before).
#pragma once

#include <string>

#include "testcluster/cluster.h"

tesk::testcluster::Cluster *JniTestCluster();
// Cluster "jni.open" of TestHooks.startLocatedCluster whose created files
// hold data: the location server's port, or -1.
int StartLocatedFileCluster();
// Moves the manual clock of TestHooks.useManualClock on.
void AdvanceTestClock(int64_t nanoseconds);
// The simulated fid of `path` (from the root volume's root); false when
// an entry on the way is missing.
bool SimFidOf(const std::string &path, tesk::testcluster::SimFid *fid);
