/*
 * Decides whether the user and group named in the client options are the ones the process runs as.
 * ApplySpoofedIdentity reads the effective uid and gid, has CheckSpoofedIdentity compare them with
 * the options, and only after a 0 passes names and numbers to SetProcessIdentity. Nothing is
 * installed when the check fails.
 */
#include "hdfs/spoofed_identity.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "config/client_init_params.h"
#include "platform/process_identity.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr char kDefaultName[] = "root";

// One changed field is enough: with spoofedUid 1000 and the rest at their defaults the check runs,
// and fails unless "root" has uid 1000.
bool NamesSomeone(const FennClientInitParams &options) {
  return options.spoofedUser != kDefaultName || options.spoofedGroup != kDefaultName ||
         options.spoofedUid != 0 || options.spoofedGid != 0;
}

std::string UserName(uid_t uid) {
  // A uid without a password entry still gets a name, 1234 becoming "uid_1234".
  const passwd *pw = getpwuid(uid);
  return pw != nullptr ? pw->pw_name : "uid_" + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group *gr = getgrgid(gid);
  return gr != nullptr ? gr->gr_name : "gid_" + std::to_string(gid);
}

}  // namespace

int CheckSpoofedIdentity(const FennClientInitParams &options, uid_t uid, gid_t gid) {
  if (!NamesSomeone(options)) return 0;
  const passwd *pw = getpwnam(options.spoofedUser.c_str());
  const group *gr = getgrnam(options.spoofedGroup.c_str());
  // Number and name must both match: the right uid with a name that is unknown or has another uid
  // is refused.
  const bool sameUser = static_cast<uid_t>(options.spoofedUid) == uid && pw != nullptr &&
                        pw->pw_uid == uid;
  const bool sameGroup = static_cast<gid_t>(options.spoofedGid) == gid && gr != nullptr &&
                         gr->gr_gid == gid;
  if (sameUser && sameGroup) return 0;
  TESK_TRACE(LibHdfsApi, Error,
             "InitLibrary: configured user %s group %s (%d/%d) is not the process's identity "
             "%u/%u",
             options.spoofedUser.c_str(), options.spoofedGroup.c_str(), options.spoofedUid,
             options.spoofedGid, static_cast<unsigned>(uid), static_cast<unsigned>(gid));
  return EACCES;
}

int ApplySpoofedIdentity(const FennClientInitParams &options) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (const int err = CheckSpoofedIdentity(options, uid, gid)) return err;
  return SetProcessIdentity(UserName(uid).c_str(), uid, GroupName(gid).c_str(), gid, false);
}

}  // namespace tesk
