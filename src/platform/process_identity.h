// The user and group the process acts as. At load time: "root"/"root", ids 0.
// The Windows layer's user and group functions answer from it.
#pragma once

#include <cstdint>
#include <string>

namespace tesk {

struct ProcessIdentity {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string user = "root";
  std::string group = "root";
};

// With replace false only the first such call in the process takes effect:
// it sets both ids and names (a null name reads as "root"). With replace true
// every call takes effect: a uid that differs from the current one replaces
// it together with the user name (the given one, or "uid_<n>" when null);
// the same for the group ("gid_<n>"). Returns 0.
int SetProcessIdentity(const char *user, uint32_t uid, const char *group,
                       uint32_t gid, bool replace);

// A copy of the current identity, taken under the user-and-group lock.
ProcessIdentity GetProcessIdentity();

// Releases the user and group names: both read as "root" afterwards, the
// ids stay (the Java client's clean-up).
void ReleaseProcessIdentityNames();

}  // namespace tesk
