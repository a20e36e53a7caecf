#include "fs/client/user_lookup.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/errno_text.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "security/user_group_resolution.h"

namespace tesk {

namespace {

size_t BufferSize(int which) {
  const long size = sysconf(which);
  return size > 0 ? static_cast<size_t>(size) : 16384;
}

bool FindUser(const char *name, uint32_t uid, passwd *entry, std::vector<char> *buffer) {
  buffer->resize(BufferSize(_SC_GETPW_R_SIZE_MAX));
  for (;;) {
    passwd *found = nullptr;
    const int error = name ? getpwnam_r(name, entry, buffer->data(), buffer->size(), &found)
                           : getpwuid_r(uid, entry, buffer->data(), buffer->size(), &found);
    if (error == ERANGE && buffer->size() < (1u << 20)) {
      buffer->resize(buffer->size() * 2);
      continue;
    }
    return error == 0 && found != nullptr;
  }
}

}  // namespace

int GetGidsForUser(const char *name, uint32_t uid, uint32_t *outUid,
                   std::vector<uint32_t> *gids) {
  gids->clear();
  if (name) {
    TESK_TRACE(Client, Debug, "GetGidsForUser: entered with user name %s", name);
  } else {
    TESK_TRACE(Client, Debug, "GetGidsForUser: entered with user id %d", static_cast<int>(uid));
  }
  passwd entry{};
  std::vector<char> buffer;
  errno = 0;
  if (!FindUser(name, uid, &entry, &buffer)) {
    const long long error = errno != 0 ? errno : ENOENT;
    if (name) {
      TESK_TRACE(Client, Error, "GetUid failed, could not get userinfo for user %s, error %lld",
                 name, error);
    } else {
      TESK_TRACE(Client, Error, "GetUid failed, could not get userinfo for uid %d, error %lld",
                 static_cast<int>(uid), error);
    }
    return -1;
  }
  TESK_TRACE(Client, Debug, "GetGidsForUser: Setting user %s ID as %lld in credentials",
             entry.pw_name, static_cast<long long>(entry.pw_uid));
  *outUid = entry.pw_uid;
  int count = 1;
  std::vector<gid_t> groups(1);
  if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    if (count <= 0) {
      // A failed lookup is a failure, not a user without groups.
      TESK_TRACE(Client, Error, "Failed to get group information for user %s, Error: %s",
                 entry.pw_name, ErrnoToString(errno));
      return -1;
    }
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
      TESK_TRACE(Client, Error, "Failed to get group information for user %s, Error: %s",
                 entry.pw_name, ErrnoToString(errno));
      return -1;
    }
    TESK_TRACE(Client, Debug, "GetGidsForUser: Got gids for user %s, uid: %d, nGroups: %d",
               entry.pw_name, static_cast<int>(entry.pw_uid), count);
  }
  groups.resize(static_cast<size_t>(count));
  auto primary = std::find(groups.begin(), groups.end(), entry.pw_gid);
  if (primary != groups.end()) std::iter_swap(groups.begin(), primary);
  gids->assign(groups.begin(), groups.end());
  return 0;
}

namespace {

// A resolver's new text as a string (the decimal id when there is none).
std::string NameOrNumber(char *name, uint32_t id) {
  if (name == nullptr) return std::to_string(id);
  std::string text(name);
  free(name);
  return text;
}

}  // namespace

std::string GetUserNameForUid(uint32_t uid) { return NameOrNumber(ResolveUserName(uid), uid); }

std::string GetGroupNameForGid(uint32_t gid) { return NameOrNumber(ResolveGroupName(gid), gid); }

int GetUid(const char *name, uint32_t *uid) {
  if (name == nullptr || ResolveUserUid(name, uid) != 0) {
    TESK_TRACE(Client, Error, "GetUid failed, could not get userinfo for user %s, error: %s(%lld)",
               name ? name : "(null)", ErrnoToString(kInvalid), static_cast<long long>(kInvalid));
    return kInvalid;
  }
  return 0;
}

int GetGid(const char *name, uint32_t *gid) {
  if (name == nullptr || ResolveGroupId(name, gid) != 0) {
    TESK_TRACE(Client, Error,
               "GetGid failed, could not get groupinfo for group %s, error: %s(%lld)",
               name ? name : "(null)", ErrnoToString(kInvalid), static_cast<long long>(kInvalid));
    return kInvalid;
  }
  return 0;
}

}  // namespace tesk
