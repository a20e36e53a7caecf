// Users and groups: GetGidsForUser asks the operating system's databases;
// the name lookups ask them first, then the location server of the default
// cluster.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tesk {

// The user `name` (or, with a null name, `uid`) and its groups, primary
// group first. 0, or -1 when the user is unknown or its groups cannot be
// read.
int GetGidsForUser(const char *name, uint32_t uid, uint32_t *outUid,
                   std::vector<uint32_t> *gids);
// The name of a uid or gid, or its decimal number when it has none.
std::string GetUserNameForUid(uint32_t uid);
std::string GetGroupNameForGid(uint32_t gid);
// 0, or 22 when the name is unknown.
int GetUid(const char *name, uint32_t *uid);
int GetGid(const char *name, uint32_t *gid);

}  // namespace tesk
