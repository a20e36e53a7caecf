/*
 * Keeps one process-wide identity behind a mutex that the public functions hold for their whole
 * body through IdentityLock. The setter has two modes: without replace only the first such call
 * takes effect, with replace the user and the group are updated separately.
 */
#include "platform/process_identity.h"

#include <cstdio>

#include "platform/posix.h"

namespace tesk {
namespace {

pthread_mutex_t identity_mutex = TESK_RECURSIVE_MUTEX_INITIALIZER;
bool identity_set = false;

// Built on first use, so the load-time initialisation can give it its first
// value in its own order.
ProcessIdentity &Identity() {
  static ProcessIdentity identity;
  return identity;
}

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
  // A null name is made up from the number, such as "uid_1000" for uid 1000.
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
    Identity().uid = uid;
    Identity().gid = gid;
    Identity().user = user != nullptr ? user : "root";
    Identity().group = group != nullptr ? group : "root";
    return 0;
  }
  // The name follows the number: while the uid is unchanged, the user argument is ignored.
  if (uid != Identity().uid) {
    Identity().uid = uid;
    Identity().user = NameOrMadeUp(user, "uid_%u", uid);
  }
  if (gid != Identity().gid) {
    Identity().gid = gid;
    Identity().group = NameOrMadeUp(group, "gid_%u", gid);
  }
  return 0;
}

ProcessIdentity GetProcessIdentity() {
  IdentityLock lock;
  // The result is copied before the lock's destructor runs, so the caller can read it without the
  // mutex.
  return Identity();
}

void ReleaseProcessIdentityNames() {
  IdentityLock lock;
  Identity().user = "root";
  Identity().group = "root";
}

}  // namespace tesk
