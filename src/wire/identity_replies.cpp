/*
 * Each reader checks the reply's status, then the presence of the fields it needs, and only then
 * writes its output, so a non-zero return leaves the output untouched.
 */
#include "wire/identity_replies.h"

#include "platform/error_numbers.h"

namespace tesk {

namespace grix = fs::grix;

int ReadResolvedUser(const grix::ResolveUserResponse &reply, ResolvedUser *user) {
  if (reply.status() != 0) return reply.status();
  const fs::CredentialsMsg &creds = reply.creds();
  // `creds` may refer to the default instance when the field is absent, which is why presence is
  // tested before its values are used.
  if (!reply.has_creds() || !creds.has_uid() || creds.gids_size() == 0) return kNoEntry;
  user->uid = creds.uid();
  user->gids.assign(creds.gids().begin(), creds.gids().end());
  user->name = creds.username();
  // Assigning an empty string when the field is absent keeps a reused `user` from holding older
  // bytes.
  user->extra = creds.has_credbytes() ? creds.credbytes() : std::string();
  return 0;
}

int ReadResolvedGroupId(const grix::ResolveGroupResponse &reply, int32_t *gid) {
  if (reply.status() != 0) return reply.status();
  if (!reply.has_gid()) return kNoEntry;
  *gid = reply.gid();
  return 0;
}

int ReadResolvedGroupName(const grix::ResolveGroupResponse &reply,
                          std::string *name) {
  if (reply.status() != 0) return reply.status();
  if (!reply.has_groupname()) return kNoEntry;
  *name = reply.groupname();
  return 0;
}

}  // namespace tesk
