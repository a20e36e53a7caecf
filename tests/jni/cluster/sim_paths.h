// Paths of the simulated namespace as the commands name them: from the
// root directory of the root volume (container 3001) unless said.
#pragma once

#include <string>

#include "command_line.h"

namespace tesk {
namespace jnitest {

constexpr uint32_t kRootCid = 3001;
// The file server of the second node, which holds the root volume.
constexpr uint64_t kSecondServer = 2002;

// The fid of `path` below `start`: false when an entry on the way is missing.
bool WalkFrom(Session &session, testcluster::SimFid start, const std::string &path,
              testcluster::SimFid *fid);
// The same from the root volume's root directory.
bool SimFidOf(Session &session, const std::string &path, testcluster::SimFid *fid);
// "/a/b" -> "/a" and "b".
std::string ParentOf(const std::string &path);
std::string NameOf(const std::string &path);

}  // namespace jnitest
}  // namespace tesk
