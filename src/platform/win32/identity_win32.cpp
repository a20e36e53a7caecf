// User and group functions over the process identity (Windows has no
// POSIX users): the current user and group, root, and made-up entries.
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/process_identity.h"
#include "platform/win32/posix_win32.h"

namespace {

// A user or group in one form, owning its name until a Fill function copies it to the caller's
// buffer. Group entries carry uid 0, which FillGroup does not read.
struct Entry {
  std::string name;
  uint32_t uid;
  uint32_t gid;
};

// Finds an entry for every uid. The process's own uid is compared first, so a process running as
// uid 0 keeps its own user name instead of "root". Any other number is made up: 1234 gives the
// name "uid_1234" with uid and gid 1234.
Entry UserEntry(uid_t uid) {
  tesk::ProcessIdentity id = tesk::GetProcessIdentity();
  if (uid == id.uid) return {id.user, id.uid, id.gid};
  if (uid == 0) return {"root", 0, 0};
  char name[512];
  snprintf(name, sizeof(name), "uid_%u", uid);
  return {name, uid, uid};
}

// Follows the same order as UserEntry: own group, root, then a made-up name such as "gid_1234".
Entry GroupEntry(gid_t gid) {
  tesk::ProcessIdentity id = tesk::GetProcessIdentity();
  if (gid == id.gid) return {id.group, 0, id.gid};
  if (gid == 0) return {"root", 0, 0};
  char name[512];
  snprintf(name, sizeof(name), "gid_%u", gid);
  return {name, 0, gid};
}

// The entry of a user name: the current user's or root's; unknown names
// have no entry.
bool UserEntryByName(const char *name, Entry *entry) {
  tesk::ProcessIdentity id = tesk::GetProcessIdentity();
  if (name == nullptr) return false;
  if (id.user == name) {
    *entry = {id.user, id.uid, id.gid};
  } else if (strcmp(name, "root") == 0) {
    *entry = {"root", 0, 0};
  } else {
    return false;
  }
  return true;
}

// Matches only the current group's name or "root". On false the entry is left as it was, so
// callers must not read it.
bool GroupEntryByName(const char *name, Entry *entry) {
  tesk::ProcessIdentity id = tesk::GetProcessIdentity();
  if (name == nullptr) return false;
  if (id.group == name) {
    *entry = {id.group, 0, id.gid};
  } else if (strcmp(name, "root") == 0) {
    *entry = {"root", 0, 0};
  } else {
    return false;
  }
  return true;
}

// The name in the caller's buffer (with its terminating zero), or null
// when it does not fit.
char *CopyName(const std::string &name, char *buffer, size_t size) {
  // Equality is refused too, since the terminating zero needs one more byte: a 4-character name
  // needs a size of at least 5.
  if (buffer == nullptr || name.size() >= size) return nullptr;
  memcpy(buffer, name.c_str(), name.size() + 1);
  return buffer;
}

// The name pointer refers into the caller's buffer, so the buffer must live as long as the passwd
// entry is used.
void FillPasswd(const Entry &e, struct passwd *entry, char *buffer, size_t size) {
  entry->pw_name = CopyName(e.name, buffer, size);
  entry->pw_uid = e.uid;
  entry->pw_gid = e.gid;
}

void FillGroup(const Entry &e, struct group *entry, char *buffer, size_t size) {
  entry->gr_name = CopyName(e.name, buffer, size);
  entry->gr_gid = e.gid;
  entry->gr_mem = nullptr;
}

}  // namespace

// The identity is asked for on each call, not cached here. The effective ids below are the same as
// the real ones.
uid_t getuid(void) { return tesk::GetProcessIdentity().uid; }
uid_t geteuid(void) { return getuid(); }
gid_t getgid(void) { return tesk::GetProcessIdentity().gid; }
gid_t getegid(void) { return getgid(); }

// The current group is the only one reported. With size 0 nothing is written and the result 1
// tells the caller how much room to provide.
int getgroups(int size, gid_t *list) {
  if (size > 0) list[0] = getgid();
  return 1;
}

// For the current user the list is the process's group, followed by `group` if that differs. For
// any other name, or null, it is `group` alone.
int getgrouplist(const char *user, gid_t group, gid_t *groups, int *ngroups) {
  if (ngroups == nullptr) return -1;
  tesk::ProcessIdentity id = tesk::GetProcessIdentity();
  gid_t list[2];
  int length = 0;
  if (user != nullptr && id.user == user) {
    list[length++] = id.gid;
    if (group != id.gid) list[length++] = group;
  } else {
    list[length++] = group;
  }
  // Too little room: the needed count goes back through ngroups and groups is not touched, so the
  // caller can enlarge it and call again.
  if (*ngroups < length) {
    *ngroups = length;
    return -1;
  }
  memcpy(groups, list, length * sizeof(gid_t));
  return 0;
}

struct passwd *getpwuid(uid_t uid) {
  // Like the POSIX call: one static entry that the next call overwrites.
  static struct passwd entry;
  static char name[512];
  // The temporary entry dies after this statement; its name survives in the static buffer.
  FillPasswd(UserEntry(uid), &entry, name, sizeof(name));
  return &entry;
}

// There is no "not found" case, because UserEntry makes up an entry for an unknown uid.
int getpwuid_r(uid_t uid, struct passwd *entry, char *buffer, size_t size,
               struct passwd **result) {
  FillPasswd(UserEntry(uid), entry, buffer, size);
  *result = entry;
  return 0;
}

int getgrgid_r(gid_t gid, struct group *entry, char *buffer, size_t size,
               struct group **result) {
  FillGroup(GroupEntry(gid), entry, buffer, size);
  *result = entry;
  return 0;
}

// An unknown or null name is not an error: the call returns 0 with a null result, so callers must
// test the result pointer as well.
int getpwnam_r(const char *name, struct passwd *entry, char *buffer,
               size_t size, struct passwd **result) {
  Entry e;
  if (!UserEntryByName(name, &e)) {
    *result = nullptr;
    return 0;
  }
  FillPasswd(e, entry, buffer, size);
  *result = entry;
  return 0;
}

int getgrnam_r(const char *name, struct group *entry, char *buffer,
               size_t size, struct group **result) {
  Entry e;
  if (!GroupEntryByName(name, &e)) {
    *result = nullptr;
    return 0;
  }
  FillGroup(e, entry, buffer, size);
  *result = entry;
  return 0;
}

int setuid(uid_t) { return -1; }  // not supported on Windows

// Gives 1024 for every name asked, including the two buffer-size queries; that exceeds the
// 512-byte arrays in which made-up names are built.
long sysconf(int) { return 1024; }
