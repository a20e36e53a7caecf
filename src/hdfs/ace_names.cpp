/*
 * Looks up users and groups through the four functions of an AceNameDirectory. Each lookup hands
 * WithGrowingBuffer a lambda that makes one call with the buffer it is given, copies the wanted
 * field out and reports a hit; the helper repeats it with a larger buffer as needed. Only the
 * lookups by name print a message on failure.
 */
#include "hdfs/ace_names.h"

#include "platform/error_numbers.h"

#include <cerrno>
#include <cstdio>
#include <vector>

namespace tesk {

namespace {

size_t SuggestedSize(int which) {
  // sysconf answers -1 when it has no suggestion, which the signed type and the test for > 0
  // catch.
  const long size = sysconf(which);
  return size > 0 ? static_cast<size_t>(size) : 16384;
}

// Runs `lookup` with a buffer doubled while it answers ERANGE; a name
// lookup stops after its first try with a buffer above the limit, an id
// lookup at the limit. True when an entry was found.
template <typename Lookup>
bool WithGrowingBuffer(size_t first, Lookup lookup) {
  std::vector<char> buffer(first);
  for (;;) {
    bool found = false;
    const int error = lookup(buffer.data(), buffer.size(), &found);
    // The size is tested before doubling: from 16384 the buffer reaches 4 MiB, still passes, and
    // gets one last try at 8 MiB.
    if (error == ERANGE && buffer.size() <= kAceLookupBufferLimit) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A lookup can succeed without an entry, so error 0 alone does not mean found.
    return error == 0 && found;
  }
}

}  // namespace

const AceNameDirectory &SystemAceNames() {
  static const AceNameDirectory system{getpwnam_r, getgrnam_r, getpwuid_r, getgrgid_r};
  return system;
}

size_t AceNameLookupBufferSize(bool groups) {
  // Both sizes are read on the first call, whichever one it asks for.
  static const size_t users = SuggestedSize(_SC_GETPW_R_SIZE_MAX);
  static const size_t groupSize = SuggestedSize(_SC_GETGR_R_SIZE_MAX);
  return groups ? groupSize : users;
}

int AceUidForName(const AceNameDirectory &names, const char *name, uint32_t *uid) {
  const bool found = WithGrowingBuffer(AceNameLookupBufferSize(false),
                                       [&](char *buffer, size_t size, bool *hit) {
    passwd entry{};
    passwd *result = nullptr;
    const int error = names.userByName(name, &entry, buffer, size, &result);
    // `*uid` is written only on a hit, so a failed lookup leaves the caller's value alone.
    if (error == 0 && result != nullptr) *uid = result->pw_uid, *hit = true;
    return error;
  });
  if (found) return 0;
  fprintf(stderr, "Failed to resolve uid for user: %s\n", name);
  return kNoEntry;
}

int AceGidForName(const AceNameDirectory &names, const char *name, uint32_t *gid) {
  const bool found = WithGrowingBuffer(AceNameLookupBufferSize(true),
                                       [&](char *buffer, size_t size, bool *hit) {
    group entry{};
    group *result = nullptr;
    const int error = names.groupByName(name, &entry, buffer, size, &result);
    if (error == 0 && result != nullptr) *gid = result->gr_gid, *hit = true;
    return error;
  });
  if (found) return 0;
  fprintf(stderr, "Failed to resolve gid for group: %s\n", name);
  return kNoEntry;
}

bool AceUserNameOf(const AceNameDirectory &names, uint32_t uid, std::string *name) {
  return WithGrowingBuffer(kAceIdLookupBufferSize, [&](char *buffer, size_t size, bool *hit) {
    passwd entry{};
    passwd *result = nullptr;
    const int error = names.userById(uid, &entry, buffer, size, &result);
    // The entry's strings live in `buffer`, which is gone once WithGrowingBuffer returns, so the
    // name is copied out here.
    if (error == 0 && result != nullptr && result->pw_name != nullptr) {
      *name = result->pw_name, *hit = true;
    }
    return error;
  });
}

bool AceGroupNameOf(const AceNameDirectory &names, uint32_t gid, std::string *name) {
  return WithGrowingBuffer(kAceIdLookupBufferSize, [&](char *buffer, size_t size, bool *hit) {
    group entry{};
    group *result = nullptr;
    const int error = names.groupById(gid, &entry, buffer, size, &result);
    if (error == 0 && result != nullptr && result->gr_name != nullptr) {
      *name = result->gr_name, *hit = true;
    }
    return error;
  });
}

}  // namespace tesk
