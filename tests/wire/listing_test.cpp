#include <gtest/gtest.h>

#include "wire/listing.h"

namespace tesk {
namespace {

TEST(InodeListing, PagesCookiesAndDone) {
  std::vector<fs::GetInodeAttributesRequest> requests;
  fs::GetInodeAttributesResponse next;
  auto call = [&](const fs::GetInodeAttributesRequest &request,
                  fs::GetInodeAttributesResponse *reply) {
    requests.push_back(request);
    *reply = next;
    return 0;
  };

  next.set_status(0);
  next.mutable_inodelist()->set_num1(99);
  next.mutable_inodelist()->add_inodes()->set_num1(1);
  next.mutable_inodelist()->add_inodes()->set_num1(2);
  next.mutable_cookie()->set_num1(5);
  next.mutable_cookie()->set_num3(6);

  fs::InodeIteratorCookie cookie;
  uint8_t done = 7;
  google::protobuf::RepeatedPtrField<fs::InodeMetadata> inodes;
  inodes.Add()->set_num1(100);
  ASSERT_EQ(GetInodeAttributesPage(3, 256000049, call, &cookie, &done, &inodes), 0);
  EXPECT_FALSE(requests[0].has_cookie());
  EXPECT_EQ(requests[0].snapcid(), 256000049u);
  ASSERT_EQ(inodes.size(), 2);
  EXPECT_EQ(inodes[1].num1(), 2u);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(cookie.num3(), 6u);

  // The next page sends the cookie back; a reply without list or cookie
  // empties both and marks the end.
  next.Clear();
  next.set_done(true);
  ASSERT_EQ(GetInodeAttributesPage(3, 256000049, call, &cookie, &done, &inodes), 0);
  EXPECT_EQ(requests[1].cookie().num1(), 5u);
  EXPECT_EQ(requests[1].cookie().num3(), 6u);
  EXPECT_EQ(inodes.size(), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(cookie.ByteSizeLong(), 0u);

  // A cookie without its first field is not sent.
  cookie.set_num3(8);
  ASSERT_EQ(GetInodeAttributesPage(3, 0, call, &cookie, &done, &inodes), 0);
  EXPECT_FALSE(requests[2].has_cookie());

  next.set_status(EACCES);
  cookie.set_num1(1);
  EXPECT_EQ(GetInodeAttributesPage(3, 0, call, &cookie, &done, &inodes), EACCES);
  EXPECT_EQ(cookie.num1(), 1u);
}

}  // namespace
}  // namespace tesk
