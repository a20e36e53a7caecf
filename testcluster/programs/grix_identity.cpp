#include "testcluster/programs/grix_identity.h"

#include "grix.pb.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int32_t kNoSuchEntry = kNotFound;

std::string GroupReply(const GrixModel &grix, const std::string &request) {
  fs::grix::ResolveGroupRequest in;
  fs::grix::ResolveGroupResponse out;
  if (!in.ParseFromString(request) || in.has_groupname() == in.has_gid()) {
    out.set_status(kInvalid);
    return out.SerializeAsString();
  }
  std::string name = in.groupname();
  uint32_t gid = static_cast<uint32_t>(in.gid());
  const bool found =
      in.has_groupname() ? grix.FindGroup(name, &gid) : grix.FindGroupName(gid, &name);
  out.set_status(found ? 0 : kNoSuchEntry);
  if (found) {
    out.set_groupname(name);
    out.set_gid(static_cast<int32_t>(gid));
  }
  return out.SerializeAsString();
}

std::string UserReply(const Model &model, const std::string &request) {
  fs::grix::ResolveKeyCloakUserRequest in;
  fs::grix::ResolveKeyCloakUserResponse out;
  if (!in.ParseFromString(request) || in.has_username() == in.has_uid()) {
    out.set_status(kInvalid);
    return out.SerializeAsString();
  }
  out.set_status(kNoSuchEntry);
  for (const User &user : model.Users()) {
    if (in.has_username() ? user.name == in.username()
                          : !user.groupsOnly && user.uid == static_cast<uint32_t>(in.uid())) {
      out.set_status(0);
      fs::CredentialsMsg *creds = out.mutable_creds();
      if (!user.groupsOnly) creds->set_uid(user.uid);
      for (uint32_t gid : user.gids) creds->add_gids(gid);
      creds->set_username(user.name);
      break;
    }
  }
  return out.SerializeAsString();
}

}  // namespace

std::string IdentityReply(const Model &model, const GrixModel &grix, uint16_t procedure,
                          const std::string &request) {
  return procedure == 371 ? GroupReply(grix, request) : UserReply(model, request);
}

}  // namespace testcluster
}  // namespace tesk
