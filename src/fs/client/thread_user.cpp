#include "fs/client/thread_user.h"

#include "fs/client/fenn_client.h"
#include "platform/trace.h"

namespace tesk {

namespace {
thread_local std::unique_ptr<ThreadUserInfo> threadUser;
// The identity stamp of the client whose default user the record holds as
// that client set it; 0 once anything else set it.
thread_local uint64_t threadDefaultStamp = 0;
}  // namespace

ThreadUserInfo *ThreadUser() { return threadUser.get(); }

void SetThreadLocalUserInfo(uint32_t uid, const uint32_t *gids, int count, int32_t gid,
                            const void *bytes, int length, uint32_t extraValue) {
  threadDefaultStamp = 0;
  if (!threadUser) threadUser = std::make_unique<ThreadUserInfo>();
  ThreadUserInfo &info = *threadUser;
  if (uid != info.uid) {
    info.hasName = false;
    info.userName.clear();
  }
  info.uid = uid;
  info.gid = gid;
  info.gids.assign(gids, gids + (count > 0 ? count : 0));
  info.extraValue = extraValue;
  info.hasBytes = bytes != nullptr && length > 0;
  info.userBytes.assign(info.hasBytes ? static_cast<const char *>(bytes) : "",
                        info.hasBytes ? static_cast<size_t>(length) : 0);
  TESK_TRACE(Client, Debug, "SetThreadLocalUserInfo: set user ID to %lld in thread memory at %p",
             static_cast<long long>(uid), static_cast<void *>(&info));
}

void SetThreadLocalDefaultUserInfo(const FennClient &client) {
  // Read before the identity: a change meanwhile shows as a new stamp.
  const uint64_t stamp = client.IdentityStamp();
  if (threadUser && stamp == threadDefaultStamp) return;
  const DefaultIdentity identity = client.Identity();
  TESK_TRACE(Client, Debug, "SetThreadLocalDefaultUserInfo: setting default user ID of %lld",
             static_cast<long long>(identity.uid));
  SetThreadLocalUserInfo(identity.uid, identity.gids.data(),
                         static_cast<int>(identity.gids.size()), -1, nullptr, 0, 0);
  threadDefaultStamp = stamp;
}

std::unique_ptr<ThreadUserInfo> SaveThreadLocalUserInfo(uint32_t uid) {
  if (!threadUser) return nullptr;
  auto saved = std::make_unique<ThreadUserInfo>();
  saved->uid = threadUser->uid;
  if (uid != threadUser->uid && !threadUser->gids.empty()) {
    saved->gids = threadUser->gids;
    saved->hasBytes = threadUser->hasBytes;
    saved->userBytes = threadUser->userBytes;
  }
  return saved;
}

void RestoreThreadLocalUserInfo(std::unique_ptr<ThreadUserInfo> saved) {
  threadDefaultStamp = 0;
  if (!saved) {
    threadUser.reset();
    return;
  }
  if (!threadUser) threadUser = std::make_unique<ThreadUserInfo>();
  if (saved->uid != threadUser->uid) *threadUser = std::move(*saved);
}

}  // namespace tesk
