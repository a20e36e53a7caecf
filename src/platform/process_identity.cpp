#include "platform/process_identity.h"

#include <cstdio>

#include "platform/posix.h"

namespace tesk {
namespace {

pthread_mutex_t identity_mutex = TESK_RECURSIVE_MUTEX_INITIALIZER;
ProcessIdentity identity;
bool identity_set = false;

class IdentityLock {
 public:
  IdentityLock() { pthread_mutex_lock(&identity_mutex); }
  ~IdentityLock() { pthread_mutex_unlock(&identity_mutex); }
  IdentityLock(const IdentityLock &) = delete;
  IdentityLock &operator=(const IdentityLock &) = delete;
};

std::string NameOrMadeUp(const char *name, const char *pattern, uint32_t id) {
  if (name != nullptr) return name;
  char made_up[512];
  std::snprintf(made_up, sizeof(made_up), pattern, id);
  return made_up;
}

}  // namespace

int SetProcessIdentity(const char *user, uint32_t uid, const char *group,
                       uint32_t gid, bool replace) {
  IdentityLock lock;
  if (!replace) {
    if (identity_set) return 0;
    identity_set = true;
    identity.uid = uid;
    identity.gid = gid;
    identity.user = user != nullptr ? user : "root";
    identity.group = group != nullptr ? group : "root";
    return 0;
  }
  if (uid != identity.uid) {
    identity.uid = uid;
    identity.user = NameOrMadeUp(user, "uid_%u", uid);
  }
  if (gid != identity.gid) {
    identity.gid = gid;
    identity.group = NameOrMadeUp(group, "gid_%u", gid);
  }
  return 0;
}

ProcessIdentity GetProcessIdentity() {
  IdentityLock lock;
  return identity;
}

void ReleaseProcessIdentityNames() {
  IdentityLock lock;
  identity.user = "root";
  identity.group = "root";
}

}  // namespace tesk
