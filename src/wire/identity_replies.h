// What the client takes from the location server's user, group and
// credential resolution replies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grix.pb.h"

namespace tesk {

struct ResolvedUser {
  uint32_t uid = 0;
  std::vector<uint32_t> gids;
  std::string name;
  std::string extra;  // field 10 of the credentials, when present
};

// A user resolution: its status when not 0; 2 (no such entry) when the
// credentials are absent, lack the uid or carry no group id; else 0.
int ReadResolvedUser(const fs::grix::ResolveUserResponse &reply,
                     ResolvedUser *user);

// A group resolution by name or by gid: its status when not 0; 2 when the
// asked-for field is absent (although it reads as 0 or empty); else 0.
int ReadResolvedGroupId(const fs::grix::ResolveGroupResponse &reply,
                        int32_t *gid);
int ReadResolvedGroupName(const fs::grix::ResolveGroupResponse &reply,
                          std::string *name);

}  // namespace tesk
