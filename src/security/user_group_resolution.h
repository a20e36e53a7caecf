// User and group identities: the operating system's databases first, then
// the location server of the default cluster for identities the system
// does not know. The location-server question goes through a replaceable
// query (installed by the client library once it can reach the location
// server); without one only the system is asked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "grix.pb.h"

namespace tesk {

// One location-server question: true when the call completed (an answer
// meaning "no such user or group" is a completed call), with `response`
// filled.
struct IdentityQueries {
  bool (*user)(const fs::grix::ResolveKeyCloakUserRequest &request,
               fs::grix::ResolveKeyCloakUserResponse *response) = nullptr;
  bool (*group)(const fs::grix::ResolveGroupRequest &request,
                fs::grix::ResolveGroupResponse *response) = nullptr;
};
void SetIdentityQueries(const IdentityQueries &queries);

// 0 when the user id or the group id was found, -2 otherwise.
int ResolveUserIds(const char *name, uint32_t *uid, uint32_t *gid);
// 0 with the user id when the system or the location server gives one, -2
// otherwise: a user the location server knows only by its groups has no
// id to act as, and is never answered with some other one.
int ResolveUserUid(const char *name, uint32_t *uid);
// A new text (free()) with the name, or null.
char *ResolveUserName(uint32_t uid);
// 0 found, -1 not found.
int ResolveGroupId(const char *name, uint32_t *gid);
char *ResolveGroupName(uint32_t gid);

// The system's name of a user id (a new text, free()), or null; the
// location server is not asked.
char *SystemUserName(uint32_t uid);

// The group list of a user known to the system, primary group first: 0;
// -1 when the system does not know the user, -2 when the system's list
// could not be had.
int SystemGroupList(const char *name, uint32_t primary, std::vector<uint32_t> *ids);
// The location server's group list of a user: 0, or -1 when it gives none.
int LocationServerGroupList(const char *name, std::vector<uint32_t> *ids);
// Member names of a group known to the system, in the system's order: 0,
// or -1 when the group is unknown.
int SystemGroupMembers(const char *name, std::vector<std::string> *names);

// Starting sizes of the lookup buffers (16384 when the system gives none).
long GetPasswdBufferSize();
long GetGroupBufferSize();

}  // namespace tesk
