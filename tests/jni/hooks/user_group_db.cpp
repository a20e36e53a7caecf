// Users and groups of the system's database for the JVM tests, preloaded
// into the JVM (LD_PRELOAD) so that the library's lookups reach them first:
// the group "jni.crowd" with 5000 members, "crowd0" to "crowd4999", and the
// user "jni.crowd.user" (uid 52601, primary group 52600) who belongs to
// 70000 groups, 52600 to 122599. Both are far larger than a first lookup
// buffer holds. Every other name goes on to the C library's own lookup.
#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kCrowd = "jni.crowd";
constexpr gid_t kCrowdGid = 52600;
constexpr int kMembers = 5000;
constexpr const char *kCrowdUser = "jni.crowd.user";
constexpr uid_t kCrowdUid = 52601;
constexpr int kUserGroups = 70000;

template <typename Function>
Function Next(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The bytes to skip so that pointers stored at `buffer` are aligned.
size_t PointerSkip(const char *buffer) {
  return (alignof(char *) - reinterpret_cast<uintptr_t>(buffer) % alignof(char *)) %
         alignof(char *);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int getgrnam_r(const char *name, struct group *entry,
                                                      char *buffer, size_t size,
                                                      struct group **result) {
  using Lookup = int (*)(const char *, struct group *, char *, size_t, struct group **);
  if (std::strcmp(name, kCrowd) != 0) {
    static const auto real = Next<Lookup>("getgrnam_r");
    return real(name, entry, buffer, size, result);
  }
  *result = nullptr;
  const size_t skip = PointerSkip(buffer);
  size_t texts = std::strlen(kCrowd) + 2;  // the name and an empty password
  for (int i = 0; i < kMembers; ++i) {
    texts += static_cast<size_t>(std::snprintf(nullptr, 0, "crowd%d", i)) + 1;
  }
  const size_t pointers = sizeof(char *) * (kMembers + 1);
  if (size < skip + pointers + texts) return ERANGE;
  char **members = reinterpret_cast<char **>(buffer + skip);
  char *text = buffer + skip + pointers;
  entry->gr_name = text;
  text += std::sprintf(text, "%s", kCrowd) + 1;
  entry->gr_passwd = text;
  *text++ = '\0';
  for (int i = 0; i < kMembers; ++i) {
    members[i] = text;
    text += std::sprintf(text, "crowd%d", i) + 1;
  }
  members[kMembers] = nullptr;
  entry->gr_gid = kCrowdGid;
  entry->gr_mem = members;
  *result = entry;
  return 0;
}

__attribute__((visibility("default"))) int getpwnam_r(const char *name, struct passwd *entry,
                                                      char *buffer, size_t size,
                                                      struct passwd **result) {
  using Lookup = int (*)(const char *, struct passwd *, char *, size_t, struct passwd **);
  if (std::strcmp(name, kCrowdUser) != 0) {
    static const auto real = Next<Lookup>("getpwnam_r");
    return real(name, entry, buffer, size, result);
  }
  *result = nullptr;
  const size_t name_size = std::strlen(kCrowdUser) + 1;
  if (size < name_size + 4) return ERANGE;  // the name and three empty texts
  std::memcpy(buffer, kCrowdUser, name_size);
  char *empty = buffer + name_size;
  std::memset(empty, 0, 4);
  *entry = {};
  entry->pw_name = buffer;
  entry->pw_passwd = empty;
  entry->pw_gecos = empty + 1;
  entry->pw_dir = empty + 2;
  entry->pw_shell = empty + 3;
  entry->pw_uid = kCrowdUid;
  entry->pw_gid = kCrowdGid;
  *result = entry;
  return 0;
}

__attribute__((visibility("default"))) int getgrouplist(const char *user, gid_t group,
                                                        gid_t *groups, int *ngroups) {
  using List = int (*)(const char *, gid_t, gid_t *, int *);
  if (std::strcmp(user, kCrowdUser) != 0) {
    static const auto real = Next<List>("getgrouplist");
    return real(user, group, groups, ngroups);
  }
  const int room = *ngroups;
  *ngroups = kUserGroups;
  if (room < kUserGroups) return -1;
  for (int i = 0; i < kUserGroups; ++i) groups[i] = kCrowdGid + static_cast<gid_t>(i);
  return kUserGroups;
}

}  // extern "C"
