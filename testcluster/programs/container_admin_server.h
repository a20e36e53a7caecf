// Container administration of the simulated file server: the inodes of a
// container page by page, and the snapshot containers of a container page
// by page (two entries a page, the cookie holding where the next starts).
// The server keeps a container's snapshot containers in the attribute
// "trusted.sim.snapshots" of its root directory.
#pragma once

#include <cstdint>
#include <string>

#include "testcluster/fs_namespace.h"
#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

constexpr uint16_t kContainerGetInodesProc = 90;
constexpr uint16_t kGetSnapshotListProc = 201;
// Entries of one snapshot-list page.
constexpr int kSnapshotListPage = 2;

// Records `snapCid` as the next snapshot container of `cid` (whose root
// directory must exist); false when it does not.
bool AddSnapshotOf(FsNamespace *names, uint32_t cid, uint32_t snapCid);

bool IsContainerAdminProcedure(uint16_t procedure);
// Fills `answer`; false for a procedure that is not one of them. An
// unknown container is status 2.
bool ServeContainerAdmin(FsNamespace *names, uint16_t procedure, const std::string &request,
                         Answer *answer);

}  // namespace testcluster
}  // namespace tesk
