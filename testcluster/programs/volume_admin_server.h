// Volume administration of the simulated file server (program 28):
// snapshots with their verifier (67), volume mounts (85) and unmounts (86),
// volume links (87, 88), and the audit records of refused policy changes
// (402). Every request must carry credentials (else status 13), and the
// namespace checks the caller's rights on the parent directory. A mount
// point and a volume link are both entries that lead to a volume; mounting
// marks the volume mounted at the location server, unmounting clears it.
#pragma once

#include <cstdint>
#include <string>

#include "testcluster/fs_namespace.h"
#include "testcluster/grix_model.h"
#include "testcluster/program_module.h"
#include "testcluster/volume_snapshots.h"

namespace tesk {
namespace testcluster {

constexpr uint16_t kSnapVolumeV2Proc = 67;
constexpr uint16_t kVolMountProc = 85;
constexpr uint16_t kVolUnmountProc = 86;
constexpr uint16_t kVolLinkAddProc = 87;
constexpr uint16_t kVolLinkRemoveProc = 88;
constexpr uint16_t kExternalAuditProc = 402;

// Fills `answer`; false for a procedure that is not one of them.
bool ServeVolumeAdmin(FsNamespace *names, GrixModel *grix, VolumeSnapshots *snapshots,
                      uint16_t procedure, const std::string &request, Answer *answer);

}  // namespace testcluster
}  // namespace tesk
