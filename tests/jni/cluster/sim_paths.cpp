/*
 * Resolves slash-separated paths to fids by looking up one component after another in the
 * session's simulated namespace, and splits a path at its last slash into parent and name.
 */
#include "sim_paths.h"

namespace tesk {
namespace jnitest {

bool WalkFrom(Session &session, testcluster::SimFid start, const std::string &path,
              testcluster::SimFid *fid) {
  const testcluster::FsNamespace &names = session.Started().fs_namespace();
  *fid = start;
  size_t begin = 0;
  while (begin < path.size()) {
    size_t slash = path.find('/', begin);
    if (slash == std::string::npos) slash = path.size();
    // Empty parts are skipped, so "/a//b/" looks up a, then b below it, and "" leaves the fid at
    // start.
    if (slash > begin && !names.Lookup(*fid, path.substr(begin, slash - begin), fid)) {
      return false;
    }
    begin = slash + 1;
  }
  return true;
}

bool SimFidOf(Session &session, const std::string &path, testcluster::SimFid *fid) {
  return WalkFrom(session, testcluster::SimFid{kRootCid, 16, 2}, path, fid);
}

std::string ParentOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  // "/a" gives "", which WalkFrom resolves to its start.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace jnitest
}  // namespace tesk
