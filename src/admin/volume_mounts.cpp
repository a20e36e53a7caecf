// Mounting a volume at a directory entry, and removing such a mount point,
// through the file server that holds the parent directory.
#include "admin/admin_call.h"
#include "admin/admin_support.h"
#include "admin/mount_target.h"
#include "admin/volume_admin.h"
#include "cidcache/cid_cache.h"
#include "fileserver.pb.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint16_t kVolMountProc = 85;
constexpr uint16_t kVolUnmountProc = 86;

// Errors a caller expects and handles: no ERROR line for them.
bool IsQuietMountError(int error) {
  return error == kOtherCluster || error == kQuietLookupError || error == kTierOverwrite;
}

void LogMountFailure(const char *volumeName, const char *mountPath, int error,
                     const fs::FidMsg &parent) {
  if (IsQuietMountError(error)) {
    TESK_TRACE(Client, Debug,
               "Volume mount failed for volume %s, Path %s, error %lld, for parent fid "
               "%llu.%llu.%llu",
               volumeName, mountPath, static_cast<long long>(error), TESK_FID_MSG_ARGS(parent));
  } else {
    TESK_TRACE(Client, Error,
               "Volume mount failed for volume %s, Path %s, error %lld, for parent fid "
               "%llu.%llu.%llu",
               volumeName, mountPath, static_cast<long long>(error), TESK_FID_MSG_ARGS(parent));
  }
}

}  // namespace

int MountVolume(FennClient *client, const fs::FidMsg &parent, const char *entryName,
                const char *mountPath, const char *volumeName, const char *userName, int mode) {
  if (client == nullptr || entryName == nullptr || mountPath == nullptr ||
      volumeName == nullptr) {
    return kInvalid;
  }
  // The names go into the file server's namespace as they are: a volume
  // name outside the strict set, or a path that does not name the entry
  // right under its parent, is refused before anything is sent.
  if (!IsSafeVolumeName(volumeName) || CheckMountTarget(mountPath, entryName) != 0) {
    LogMountFailure(volumeName, mountPath, kInvalid, parent);
    return kInvalid;
  }
  fs::VolMountRequest request;
  fs::VolMountResponse reply;
  *request.mutable_parent() = parent;
  request.set_name(entryName);
  request.set_volname(volumeName);
  request.set_mountpath(mountPath);
  request.set_flag5(true);
  request.mutable_sattr()->set_mode(static_cast<uint32_t>(mode));
  FennClient::CallShape shape = AdminShape(parent, true);
  shape.creds = request.mutable_creds();
  shape.userName = userName;
  shape.sattr = request.mutable_sattr();
  // An identity that cannot be built ends the call before any request,
  // without a failure line.
  if (const int error = FillAdminCredentials(client, &shape)) return error;
  const int error = RunAdminCall(client, "VolMountProc", kVolMountProc, shape, &request, &reply,
                                 AdminReplyStatus<fs::VolMountResponse>, [&](RequestLineUse use) {
                                   TESK_REQUEST_LINE(use, "VolMountProc volume %s Path %s",
                                                     volumeName, mountPath);
                                 });
  if (error != 0) LogMountFailure(volumeName, mountPath, error, parent);
  return error;
}

int UnmountVolume(FennClient *client, const fs::FidMsg &parent, const char *entryName,
                  const char *volumeName, const char *userName) {
  if (client == nullptr || entryName == nullptr) return kInvalid;
  fs::VolUnmountRequest request;
  fs::VolUnmountResponse reply;
  *request.mutable_parent() = parent;
  request.set_name(entryName);
  FennClient::CallShape shape = AdminShape(parent, true);
  shape.creds = request.mutable_creds();
  shape.userName = userName;
  if (const int error = FillAdminCredentials(client, &shape)) return error;
  const int error =
      RunAdminCall(client, "VolUnmountProc", kVolUnmountProc, shape, &request, &reply,
                   AdminReplyStatus<fs::VolUnmountResponse>, [&](RequestLineUse use) {
                     TESK_REQUEST_LINE(use, "VolUnmountProc volume DirEntry %s", entryName);
                   });
  if (error != 0) {
    TESK_TRACE(Client, Error,
               "Unmount volume failed, could not unmount volume DirEntry %s, error %s(%lld), "
               "for parent fid %llu.%llu.%llu",
               entryName, ApiCommonErrorString(error), static_cast<long long>(error),
               TESK_FID_MSG_ARGS(parent));
    return error;
  }
  // The next lookup of the volume asks the location server again.
  CidCache *cache = AdminCidCacheOf(client);
  if (cache != nullptr && volumeName != nullptr) cache->RemoveVolumeName(volumeName);
  return 0;
}

}  // namespace tesk
