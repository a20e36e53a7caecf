// Volume mounts, snapshots and volume links: blocking file-server requests
// of a client, each through the administrative call loop, acting for the
// calling thread's user unless a user name is given. Each returns 0 or an
// error number.
#pragma once

#include <cstdint>

#include "common.pb.h"

namespace tesk {

class FennClient;

// -- mounts (volume_mounts.cpp) --
// Mounts `volumeName` as the entry `entryName` of directory `parent`, at
// `mountPath` (the full path, whose last component is `entryName`), with
// the mount point's `mode`, for `userName` (null: the thread's user). 22
// without a request for a volume name outside letters, digits, '.', '_'
// and '-' (or starting with '-', or holding ".."), or a mount path that
// does not name `entryName` right under its parent.
int MountVolume(FennClient *client, const fs::FidMsg &parent, const char *entryName,
                const char *mountPath, const char *volumeName, const char *userName, int mode);
// Removes the mount point `entryName` of `parent`; on success the client's
// location cache forgets `volumeName` (may be null).
int UnmountVolume(FennClient *client, const fs::FidMsg &parent, const char *entryName,
                  const char *volumeName, const char *userName);

// -- snapshots (snapshots.cpp) --
// Snapshot `snapshotName` of volume `volumeId` whose root container is
// `rootCid`; `volumeName` only names it in the log. `flag` and `number`
// (sent when not 0) go to the server as they are; `capability` travels in
// the credentials. A snapshot that exists already is this call's own when
// the server kept this call's verifier: complete, the call succeeds; still
// being made, it is removed and made again (after 4, 8, ... 80 s, then 4
// again). Any other existing snapshot gives 17.
int CreateSnapshotLite(FennClient *client, const char *volumeName, int32_t volumeId,
                       uint32_t rootCid, const char *snapshotName, bool flag, int32_t number,
                       const char *userName, int32_t capability);

// -- volume links (volume_links.cpp) --
// The entry `linkName` of `parent` leading to volume `volumeName`: a
// writable link or a mirror link, mode 0666, owned by the thread's user.
int createVolLink(FennClient *client, const char *volumeName, const fs::FidMsg &parent,
                  const char *linkName, bool writable, bool secondFlag);
int deleteVolLink(FennClient *client, const fs::FidMsg &parent, const char *linkName);

}  // namespace tesk
