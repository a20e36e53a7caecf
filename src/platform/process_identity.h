// The process's user and group identity as the library's user and group
// emulation sees it. Until the client sets an identity it is "root", uid 0,
// gid 0.
#pragma once

#include <cstdint>

namespace tesk {

struct IdentityUser {
  const char *name;
  uint32_t uid;
  uint32_t gid;
};

struct IdentityGroup {
  const char *name;
  uint32_t gid;  // groups carry no member list
};

struct ProcessIdentity {
  const char *fallback_user_name;
  const char *fallback_group_name;
  const char *user_name;
  const char *group_name;
  uint32_t uid;
  uint32_t gid;
  IdentityUser user;
  IdentityGroup group;
  IdentityUser root_user;
  IdentityGroup root_group;
};

// The process-wide identity record (first values given at load).
ProcessIdentity &CurrentProcessIdentity();

}  // namespace tesk
