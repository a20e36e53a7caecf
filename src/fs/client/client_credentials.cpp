// Whose credentials a request carries: the thread user, a named user, the
// client's default identity, or received credentials, with the rule that
// decides whether a caller may act as another user.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fileserver.pb.h"
#include "fs/client/client_settings.h"
#include "fs/client/client_uid_cache.h"
#include "fs/client/fenn_client.h"
#include "fs/client/thread_user.h"
#include "fs/client/user_lookup.h"
#include "platform/errno_text.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {
constexpr uint32_t kByName = 2147483647;
}  // namespace

uint64_t FennClient::NewIdentityStamp() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1) + 1;
}

DefaultIdentity FennClient::Identity() const {
  std::lock_guard<std::mutex> lock(identityLock_);
  return identity_;
}

bool FennClient::ServerResolutionRule() const {
  if (forceLocalResolution_) return false;
  if (isSecure_) return impersonationEnabled_ && !ticketFlag11_;
  return Settings().resolveUserAtServer;
}

bool FennClient::ImpersonationAllowed() const {
  return isSecure_ ? impersonationEnabled_.load() : true;
}

bool FennClient::UserValidForOperation(uint32_t uid, const char *name) const {
  const uint32_t defaultUid = Identity().uid;
  if (!checkImpersonation_) {
    TESK_TRACE(Client, Debug, "UserValidForOperation: Impersonation check not required");
    return true;
  }
  if (uid == defaultUid) {
    TESK_TRACE(Client, Debug,
               "UserValidForOperation: userID passed, %u, is the same as default userID %u; "
               "impersonation not in effect",
               uid, defaultUid);
    return true;
  }
  if (name == nullptr) {
    TESK_TRACE(Client, Error,
               "User %d is attempting to impersonate user %u but no user name was found for "
               "user ID %u",
               static_cast<int>(defaultUid), uid, uid);
    return false;
  }
  if (impersonationEnabled_) return true;
  TESK_TRACE(Client, Error,
             "User %d is attempting to impersonate user %d but impersonation is not enabled for "
             "%u.  Check your configuration to ensure that impersonation is enabled for %u",
             static_cast<int>(defaultUid), static_cast<int>(uid), defaultUid, defaultUid);
  return false;
}

int FennClient::InitCreds() {
  const int count = getgroups(0, nullptr);
  if (count < 0) {
    const int err = errno;
    TESK_TRACE(Client, Error, "Failed to get group information %s(%lld)", ErrnoToString(err),
               static_cast<long long>(err));
    return -1;
  }
  TESK_TRACE(Client, Debug, "InitCreds: number of groups = %lld", static_cast<long long>(count));
  std::vector<gid_t> groups(static_cast<size_t>(count) + 1);
  const int got = getgroups(count, groups.data());
  if (got < 0) {
    const int err = errno;
    TESK_TRACE(Client, Error, "Failed to get group information %s(%lld)", ErrnoToString(err),
               static_cast<long long>(err));
    return -1;
  }
  groups.resize(static_cast<size_t>(got));
  DefaultIdentity identity;
  identity.uid = geteuid();
  identity.gid = getegid();
  identity.realUid = getuid();
  TESK_TRACE(Client, Debug, "InitCreds: default user ID = %llu",
             static_cast<unsigned long long>(identity.uid));
  identity.primaryGid = getgid();
  bool found = false;
  for (size_t i = 0; i < groups.size(); ++i) {
    TESK_TRACE(Client, Debug, "Added gid %lld", static_cast<long long>(groups[i]));
    if (found || groups[i] != identity.primaryGid) continue;
    found = true;
    TESK_TRACE(Client, Debug, "effective gid %lld found in the group list",
               static_cast<long long>(groups[i]));
    if (i != 0) {
      std::swap(groups[0], groups[i]);
      TESK_TRACE(Client, Debug, "effective gid moved to top from index %d", static_cast<int>(i));
    }
  }
  if (!found) {
    TESK_TRACE(Client, Debug, "effective gid not found - adding");
    // The first group goes to the end; the process gid takes its place.
    if (groups.empty()) {
      groups.push_back(identity.primaryGid);
    } else {
      groups.push_back(groups[0]);
      groups[0] = identity.primaryGid;
    }
  }
  identity.gids.assign(groups.begin(), groups.end());
  std::lock_guard<std::mutex> lock(identityLock_);
  identity_ = std::move(identity);
  identityStamp_.store(NewIdentityStamp(), std::memory_order_release);
  return 0;
}

int FennClient::ResolveUserByName(const char *name, uint32_t *uid, std::vector<uint32_t> *gids,
                                  std::string *bytes) {
  {
    std::lock_guard<std::mutex> lock(userNameLock_);
    if (!ticketUserName_.empty() && ticketUserName_ == name) {
      const DefaultIdentity identity = Identity();
      *uid = identity.uid;
      *gids = identity.gids;
      bytes->clear();
      return 0;
    }
  }
  TESK_TRACE(Client, Debug, "Setting impersonatedUser as %d",
             static_cast<int>(impersonationEnabled_.load()));
  if (ServerResolutionRule() || impersonationEnabled_) {
    const int error = cidCache_ ? cidCache_->GetUserInfo(name, kByName, uid, gids, bytes)
                                : ClientLocations::kNoLocationServer;
    if (error == 0) return 0;
    if (error != ClientLocations::kNoLocationServer) {
      TESK_TRACE(Client, Error, "Failed to fetch user: %s info from grix, err: %d", name, error);
      return 1;
    }
  }
  bytes->clear();
  if (GetGidsForUser(name, 0, uid, gids) != 0) {
    TESK_TRACE(Client, Error, "Failed to fetch user: %s info locally, err: %d", name, -1);
    return 1;
  }
  return 0;
}

int FennClient::GetUidForUser(const char *name, uint32_t *uid) {
  if (name != nullptr) {
    std::vector<uint32_t> gids;
    std::string bytes;
    return ResolveUserByName(name, uid, &gids, &bytes) == 0 ? 0 : kInvalid;
  }
  const ThreadUserInfo *info = ThreadUser();
  if ((isSecure_ && !impersonationEnabled_) || info == nullptr) {
    *uid = Identity().uid;
  } else {
    *uid = info->uid;
  }
  return 0;
}

int FennClient::FillThreadIdentity(ThreadUserInfo *info, fs::CredentialsMsg *creds,
                                   fs::SetattrMsg *sattr) {
  creds->set_uid(info->uid);
  TESK_TRACE(Client, Debug,
             "AddCredentials: Setting user ID as %lld in credentials from thread storage at %p in "
             "thread %lld egid: %llu",
             static_cast<long long>(info->uid), static_cast<void *>(info),
             static_cast<long long>(pthread_self()), static_cast<unsigned long long>(info->gid));
  if (info->gids.empty()) {
    // The uid cache fills the groups and, where the record has none yet,
    // the credential bytes and the name.
    uidCache_->GetUserInfo(info->uid, &info->gids, info->hasBytes ? nullptr : &info->userBytes,
                           info->hasName ? nullptr : &info->userName);
    if (!info->hasBytes) info->hasBytes = !info->userBytes.empty();
    if (!info->hasName) info->hasName = !info->userName.empty();
    if (info->gids.empty() && info->gid == -1) {
      TESK_TRACE(Client, Error, "Could not retrieve group information for uid %lld",
                 static_cast<long long>(info->uid));
      return kInvalid;
    }
  }
  if (info->gid != -1) {
    const uint32_t primary = static_cast<uint32_t>(info->gid);
    auto found = std::find(info->gids.begin(), info->gids.end(), primary);
    if (found == info->gids.end()) {
      info->gids.push_back(primary);
      found = info->gids.end() - 1;
    }
    std::iter_swap(info->gids.begin(), found);
  }
  if (info->hasName) creds->set_username(info->userName);
  for (uint32_t gid : info->gids) creds->add_gids(gid);
  if (ticketHasIdLists_ && !info->hasBytes) {
    if (!uidCache_->GetCredBytes(info->uid, &info->userBytes)) return kNoEntry;
    info->hasBytes = true;
  }
  if (info->hasBytes) creds->set_credbytes(info->userBytes);
  if (sattr != nullptr) {
    sattr->set_uid(info->uid);
    if (info->gid != -1) {
      sattr->set_gid(static_cast<uint32_t>(info->gid));
    } else if (!info->gids.empty()) {
      sattr->set_gid(info->gids.front());
    }
  }
  return 0;
}

int FennClient::AddCredentials(fs::CredentialsMsg *creds, const char *userName,
                               fs::SetattrMsg *sattr, const int32_t *capability) {
  creds->Clear();
  if (separateAuditPath_) creds->set_credflagc(true);
  if (credentialsFlag11_) creds->set_credflagd(true);
  if (capability != nullptr) {
    // The caller's 32-bit value widened with its sign.
    creds->mutable_capabilities()->set_capabilitymask(
        static_cast<uint64_t>(static_cast<int64_t>(*capability)));
  }
  if (userName != nullptr) {
    uint32_t uid = 0;
    std::vector<uint32_t> gids;
    std::string bytes;
    if (ResolveUserByName(userName, &uid, &gids, &bytes) != 0) return kInvalid;
    // Acting as a named user is subject to the impersonation rule: on a
    // secure cluster the ticket must allow it, elsewhere the rule decides.
    if (uid != Identity().uid &&
        (!ImpersonationAllowed() || !UserValidForOperation(uid, userName))) {
      creds->Clear();
      return kDenied;
    }
    creds->set_uid(uid);
    for (uint32_t gid : gids) creds->add_gids(gid);
    if (!bytes.empty()) creds->set_credbytes(bytes);
    if (sattr != nullptr) {
      sattr->set_uid(uid);
      if (!gids.empty()) sattr->set_gid(gids.front());
    }
  } else {
    ThreadUserInfo *info = nullptr;
    const DefaultIdentity identity = Identity();
    bool fetched = false;
    if (!(isSecure_ && !impersonationEnabled_)) {
      info = ThreadUser();
      fetched = info != nullptr;
    }
    if (info != nullptr && info->uid != identity.uid) {
      if (const int error = FillThreadIdentity(info, creds, sattr)) {
        creds->Clear();
        return error;
      }
    } else {
      creds->set_uid(identity.uid);
      for (uint32_t gid : identity.gids) creds->add_gids(gid);
      if (sattr != nullptr) {
        sattr->set_uid(identity.uid);
        sattr->set_gid(identity.gid);
      }
    }
    if (fetched && info->extraValue != 0) creds->set_credworda(info->extraValue);
  }
  if (Settings().daemon) creds->set_credflagb(true);
  return 0;
}

void FennClient::SetThreadUserFromCredentials(const fs::CredentialsMsg *creds) {
  if (creds == nullptr || (isSecure_ && !impersonationEnabled_)) return;
  // Received credentials are adopted only when this client may act as
  // their user.
  const char *name = creds->has_username() ? creds->username().c_str() : nullptr;
  if (!UserValidForOperation(creds->uid(), name)) return;
  std::vector<uint32_t> gids(creds->gids().begin(), creds->gids().end());
  const int32_t gid = gids.empty() ? -1 : static_cast<int32_t>(gids.front());
  SetThreadLocalUserInfo(creds->uid(), gids.data(), static_cast<int>(gids.size()), gid,
                         creds->has_credbytes() ? creds->credbytes().data() : nullptr,
                         creds->has_credbytes() ? static_cast<int>(creds->credbytes().size()) : 0,
                         creds->has_credworda() ? creds->credworda() : 0);
}

}  // namespace tesk
