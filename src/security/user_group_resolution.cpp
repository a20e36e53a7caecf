/*
 * Turns user and group names into ids and back, trying the system's databases first and, on a
 * miss, a query to the location server. System lookups share one retry loop that grows the buffer
 * from a start size cached per database. The query pointers are process-wide atomics; while one is
 * null, its question counts as unanswered. Functions that return a name hand over a strdup copy.
 */
#include "security/user_group_resolution.h"

#include "platform/error_numbers.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tesk {

namespace {

constexpr long kDefaultBufferSize = 16384;
constexpr long kLastDoubledSize = 4194304;  // the largest buffer tried is twice this

std::atomic<decltype(IdentityQueries::user)> g_user_query{nullptr};
std::atomic<decltype(IdentityQueries::group)> g_group_query{nullptr};
std::atomic<long> g_passwd_size{0};
std::atomic<long> g_group_size{0};

// Zero in the cache means not asked yet. Threads arriving together may each call sysconf and store
// the same number, so relaxed ordering is enough. A negative reply is cached as 16384.
long StartSize(std::atomic<long> *cached, int name) {
  long size = cached->load(std::memory_order_relaxed);
  if (size == 0) {
    size = sysconf(name);
    if (size < 0) size = kDefaultBufferSize;
    cached->store(size, std::memory_order_relaxed);
  }
  return size;
}

// Runs a reentrant lookup, doubling the buffer while it reports ERANGE:
// true with `found` set when the entry exists.
template <typename Entry, typename Lookup>
bool LookUp(long start, Lookup lookup, Entry *entry, std::vector<char> *buffer) {
  for (long size = start;; size *= 2) {
    // The entry's text pointers lead into this buffer, so the caller owns it and must keep it
    // alive while reading the entry.
    buffer->assign(static_cast<size_t>(size), '\0');
    Entry *found = nullptr;
    const int error = lookup(entry, buffer->data(), buffer->size(), &found);
    if (error == ERANGE) {
      // From 16384 the size doubles up to 4194304, which is not above the limit, so 8388608 is
      // still tried; ERANGE there ends as not found.
      if (size > kLastDoubledSize) return false;
      continue;
    }
    // A lookup without a match may return 0 and leave `found` null, so both are tested.
    return error == 0 && found != nullptr;
  }
}

bool FindUser(const char *name, passwd *entry, std::vector<char> *buffer) {
  return LookUp(
      GetPasswdBufferSize(),
      [name](passwd *e, char *b, size_t n, passwd **r) { return getpwnam_r(name, e, b, n, r); },
      entry, buffer);
}

bool FindUser(uint32_t uid, passwd *entry, std::vector<char> *buffer) {
  return LookUp(
      GetPasswdBufferSize(),
      [uid](passwd *e, char *b, size_t n, passwd **r) { return getpwuid_r(uid, e, b, n, r); },
      entry, buffer);
}

bool FindGroup(const char *name, group *entry, std::vector<char> *buffer) {
  return LookUp(
      GetGroupBufferSize(),
      [name](group *e, char *b, size_t n, group **r) { return getgrnam_r(name, e, b, n, r); },
      entry, buffer);
}

bool FindGroup(uint32_t gid, group *entry, std::vector<char> *buffer) {
  return LookUp(
      GetGroupBufferSize(),
      [gid](group *e, char *b, size_t n, group **r) { return getgrgid_r(gid, e, b, n, r); }, entry,
      buffer);
}

bool AskForUser(const fs::grix::ResolveKeyCloakUserRequest &request,
                fs::grix::ResolveKeyCloakUserResponse *response) {
  // Loaded once into a local, so the null test and the call use the same function even if
  // SetIdentityQueries runs in between.
  auto query = g_user_query.load(std::memory_order_acquire);
  return query && query(request, response) && response->has_creds();
}

bool AskForGroup(const fs::grix::ResolveGroupRequest &request,
                 fs::grix::ResolveGroupResponse *response) {
  auto query = g_group_query.load(std::memory_order_acquire);
  return query && query(request, response);
}

}  // namespace

void SetIdentityQueries(const IdentityQueries &queries) {
  g_user_query.store(queries.user, std::memory_order_release);
  g_group_query.store(queries.group, std::memory_order_release);
}

long GetPasswdBufferSize() { return StartSize(&g_passwd_size, _SC_GETPW_R_SIZE_MAX); }
long GetGroupBufferSize() { return StartSize(&g_group_size, _SC_GETGR_R_SIZE_MAX); }

namespace {

struct UserIds {
  bool hasUid = false;
  uint32_t uid = 0;
  bool hasGid = false;
  uint32_t gid = 0;
};

// The system's entry, else what the location server's answer carries.
UserIds LookUpUserIds(const char *name) {
  UserIds ids;
  passwd entry;
  std::vector<char> buffer;
  if (FindUser(name, &entry, &buffer)) {
    ids.hasUid = ids.hasGid = true;
    ids.uid = entry.pw_uid;
    ids.gid = entry.pw_gid;
    return ids;
  }
  fs::grix::ResolveKeyCloakUserRequest request;
  request.set_username(name);
  fs::grix::ResolveKeyCloakUserResponse response;
  if (!AskForUser(request, &response)) return ids;
  ids.hasUid = response.creds().has_uid();
  // An unset field reads as the protobuf default, so `uid` counts only while hasUid is true.
  ids.uid = response.creds().uid();
  ids.hasGid = response.creds().gids_size() > 0;
  if (ids.hasGid) ids.gid = response.creds().gids(0);
  return ids;
}

}  // namespace

// Either id is enough, and the output of a missing one stays untouched: an answer with groups 100
// and 200 but no uid sets *gid to 100, leaves *uid alone and returns 0, while ResolveUserUid
// returns -kNoEntry for it.
int ResolveUserIds(const char *name, uint32_t *uid, uint32_t *gid) {
  const UserIds ids = LookUpUserIds(name);
  if (ids.hasUid && uid) *uid = ids.uid;
  if (ids.hasGid && gid) *gid = ids.gid;
  return ids.hasUid || ids.hasGid ? 0 : -kNoEntry;
}

int ResolveUserUid(const char *name, uint32_t *uid) {
  const UserIds ids = LookUpUserIds(name);
  if (!ids.hasUid) return -kNoEntry;
  *uid = ids.uid;
  return 0;
}

char *SystemUserName(uint32_t uid) {
  passwd entry;
  std::vector<char> buffer;
  // pw_name points into the local buffer, which is gone after the return, hence the copy.
  return FindUser(uid, &entry, &buffer) ? strdup(entry.pw_name) : nullptr;
}

char *ResolveUserName(uint32_t uid) {
  if (char *name = SystemUserName(uid)) return name;
  fs::grix::ResolveKeyCloakUserRequest request;
  // The cast keeps the bits: uid 4294967294 goes out as -2.
  request.set_uid(static_cast<int32_t>(uid));
  fs::grix::ResolveKeyCloakUserResponse response;
  if (!AskForUser(request, &response) || !response.creds().has_username()) return nullptr;
  return strdup(response.creds().username().c_str());
}

int ResolveGroupId(const char *name, uint32_t *gid) {
  group entry;
  std::vector<char> buffer;
  if (FindGroup(name, &entry, &buffer)) {
    *gid = entry.gr_gid;
    return 0;
  }
  fs::grix::ResolveGroupRequest request;
  request.set_groupname(name);
  fs::grix::ResolveGroupResponse response;
  if (!AskForGroup(request, &response) || !response.has_gid()) return -1;
  *gid = static_cast<uint32_t>(response.gid());
  return 0;
}

char *ResolveGroupName(uint32_t gid) {
  group entry;
  std::vector<char> buffer;
  if (FindGroup(gid, &entry, &buffer)) return strdup(entry.gr_name);
  fs::grix::ResolveGroupRequest request;
  request.set_gid(static_cast<int32_t>(gid));
  fs::grix::ResolveGroupResponse response;
  if (!AskForGroup(request, &response) || !response.has_groupname()) return nullptr;
  return strdup(response.groupname().c_str());
}

int SystemGroupList(const char *name, uint32_t primary, std::vector<uint32_t> *ids) {
  // The system's list of a user it does not know would hold the primary
  // group alone; such a user's groups are the location server's.
  passwd entry;
  std::vector<char> buffer;
  if (!FindUser(name, &entry, &buffer)) return -1;
  int needed = 0;
  // The list always holds the primary group, so the first answer reports
  // a shortage with the number needed.
  if (getgrouplist(name, static_cast<gid_t>(primary), nullptr, &needed) != -1) return -1;
  std::vector<gid_t> found(static_cast<size_t>(needed));
  int count = needed;
  // `count` goes in as the capacity and comes back as the number filled. If the user gained groups
  // since the sizing call, the list no longer fits and this fails.
  if (getgrouplist(name, static_cast<gid_t>(primary), found.data(), &count) == -1) return -kNoEntry;
  found.resize(static_cast<size_t>(count));
  // Puts the primary group first by a swap, not a sort: with primary 5, {10, 20, 5} becomes {5,
  // 20, 10}.
  if (!found.empty() && found[0] != primary) {
    auto first = std::find(found.begin() + 1, found.end(), static_cast<gid_t>(primary));
    if (first != found.end()) std::iter_swap(found.begin(), first);
  }
  // `ids` is replaced only here, so a failed call leaves the caller's list as it was.
  ids->assign(found.begin(), found.end());
  return 0;
}

int LocationServerGroupList(const char *name, std::vector<uint32_t> *ids) {
  fs::grix::ResolveKeyCloakUserRequest request;
  request.set_username(name);
  fs::grix::ResolveKeyCloakUserResponse response;
  if (!AskForUser(request, &response) || response.creds().gids_size() == 0) return -1;
  // Keeps the answer's order; its first entry is the one LookUpUserIds takes as the gid.
  ids->assign(response.creds().gids().begin(), response.creds().gids().end());
  return 0;
}

int SystemGroupMembers(const char *name, std::vector<std::string> *names) {
  group entry;
  std::vector<char> buffer;
  if (!FindGroup(name, &entry, &buffer)) return -1;
  names->clear();
  // gr_mem ends with a null pointer and lies in the local buffer, so each name is copied. A known
  // group without members gives an empty list and 0.
  for (char **member = entry.gr_mem; member && *member; ++member) names->emplace_back(*member);
  return 0;
}

}  // namespace tesk
