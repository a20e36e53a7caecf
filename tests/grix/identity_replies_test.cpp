// Reading user, group and tier lookups.
#include <gtest/gtest.h>

#include "wire/identity_replies.h"

namespace tesk {
namespace {

namespace grix = fs::grix;

// A reply without a status gives 2, and a nonzero status is passed through as it is. With status
// 0, a uid and at least one group id must be present, otherwise the result is again 2.
TEST(IdentityReplies, User) {
  grix::ResolveUserResponse reply;
  ResolvedUser user;
  EXPECT_EQ(ReadResolvedUser(reply, &user), 2);
  reply.set_status(130);
  EXPECT_EQ(ReadResolvedUser(reply, &user), 130);
  reply.set_status(0);
  reply.mutable_creds()->set_uid(1000);
  EXPECT_EQ(ReadResolvedUser(reply, &user), 2);  // no group id
  reply.mutable_creds()->add_gids(50);
  reply.mutable_creds()->add_gids(60);
  reply.mutable_creds()->set_username("bob");
  // The length argument keeps the leading zero byte, which would otherwise make the string empty.
  reply.mutable_creds()->set_credbytes(std::string("\0\1", 2));
  EXPECT_EQ(ReadResolvedUser(reply, &user), 0);
  EXPECT_EQ(user.uid, 1000u);
  EXPECT_EQ(user.gids, (std::vector<uint32_t>{50, 60}));
  EXPECT_EQ(user.name, "bob");
  EXPECT_EQ(user.extra, std::string("\0\1", 2));
  reply.mutable_creds()->clear_uid();
  EXPECT_EQ(ReadResolvedUser(reply, &user), 2);
}

// Failed reads must leave the output untouched, hence the starting values 7 and "kept". Presence
// decides, not value, so gid 0 is a valid result.
TEST(IdentityReplies, GroupFieldMustBePresent) {
  grix::ResolveGroupResponse reply;
  reply.set_status(0);
  int32_t gid = 7;
  std::string name = "kept";
  EXPECT_EQ(ReadResolvedGroupId(reply, &gid), 2);
  EXPECT_EQ(gid, 7);
  EXPECT_EQ(ReadResolvedGroupName(reply, &name), 2);
  EXPECT_EQ(name, "kept");
  reply.set_gid(0);
  reply.set_groupname("wheel");
  EXPECT_EQ(ReadResolvedGroupId(reply, &gid), 0);
  EXPECT_EQ(gid, 0);
  EXPECT_EQ(ReadResolvedGroupName(reply, &name), 0);
  EXPECT_EQ(name, "wheel");
  reply.set_status(22);
  // The status takes priority even though a gid is present.
  EXPECT_EQ(ReadResolvedGroupId(reply, &gid), 22);
}

}  // namespace
}  // namespace tesk
