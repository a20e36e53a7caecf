// Users and groups as access-control expressions name them: the name
// lookups of the readable-to-stored conversion and the id lookups of the
// stored-to-readable one. The databases are reached through a directory of
// four lookup functions, the system's by default, so that a caller (a test)
// can supply its own users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/posix.h"

namespace tesk {

struct AceNameDirectory {
  int (*userByName)(const char *name, passwd *entry, char *buffer, size_t size, passwd **found);
  int (*groupByName)(const char *name, group *entry, char *buffer, size_t size, group **found);
  int (*userById)(uid_t uid, passwd *entry, char *buffer, size_t size, passwd **found);
  int (*groupById)(gid_t gid, group *entry, char *buffer, size_t size, group **found);
};

// getpwnam_r, getgrnam_r, getpwuid_r and getgrgid_r.
const AceNameDirectory &SystemAceNames();

// The first buffer size of a name lookup: the platform's suggestion for
// user (or group) records, 16384 when it gives none; asked once.
size_t AceNameLookupBufferSize(bool groups);
// The last buffer size a name lookup tries: the first one above 4 MiB.
constexpr size_t kAceLookupBufferLimit = size_t(4) << 20;
// The first buffer size of an id lookup.
constexpr size_t kAceIdLookupBufferSize = 256;

// A user or group name to its id: 0, or 2 after printing "Failed to resolve
// uid for user: %s" (gid for group) on standard error.
int AceUidForName(const AceNameDirectory &names, const char *name, uint32_t *uid);
int AceGidForName(const AceNameDirectory &names, const char *name, uint32_t *gid);

// The name of a uid or gid; false when the database does not know it.
bool AceUserNameOf(const AceNameDirectory &names, uint32_t uid, std::string *name);
bool AceGroupNameOf(const AceNameDirectory &names, uint32_t gid, std::string *name);

}  // namespace tesk
