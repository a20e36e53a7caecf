#include <gtest/gtest.h>

#include "wire/listing.h"

namespace tesk {
namespace {

// A file server that answers snapshot-list requests from a list of pages
// and records the requests it got.
struct SnapshotServer {
  std::vector<fs::GetSnapshotListResponse> pages;
  std::vector<fs::GetSnapshotListRequest> requests;
  int error_on_call = -1;  // index of the call that fails with EIO

  SnapshotListCall Call() {
    return [this](const fs::GetSnapshotListRequest &request,
                  fs::GetSnapshotListResponse *reply) {
      EXPECT_EQ(reply->ByteSizeLong(), 0u) << "reply not cleared";
      size_t index = requests.size();
      requests.push_back(request);
      if (static_cast<int>(index) == error_on_call) return EIO;
      *reply = pages.at(index);
      return 0;
    };
  }
};

fs::GetSnapshotListResponse Page(std::vector<uint32_t> cids, bool done,
                                 int cookie = -1) {
  fs::GetSnapshotListResponse page;
  page.set_status(0);
  for (uint32_t cid : cids) {
    fs::SnapCidInfo *info = page.mutable_snapshotlist()->add_snapcids();
    info->set_num1(7);
    info->set_cid(cid);
    info->set_num3(cid * 2);
  }
  if (done) page.set_done(true);
  if (cookie >= 0) page.mutable_cookie()->set_num2(cookie);
  return page;
}

TEST(SnapshotListing, ContainerWithoutSnapshots) {
  SnapshotServer server;
  server.pages = {Page({}, true)};
  fs::SnapshotList out;
  ASSERT_EQ(GetSnapshotList(2049, server.Call(), &out), 0);
  ASSERT_EQ(out.snapcids_size(), 1);
  EXPECT_EQ(out.snapcids(0).num1(), 1u);
  EXPECT_EQ(out.snapcids(0).cid(), 2049u);
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(server.requests[0].SerializeAsString(),
            std::string("\x08\x81\x10", 3));  // cid alone
}

TEST(SnapshotListing, ThreePagesInOrderWithCookiesSentBack) {
  SnapshotServer server;
  server.pages = {Page({256000050, 256000051}, false, 11),
                  Page({256000052}, false, 12),
                  Page({256000053}, true)};
  server.pages[2].mutable_snapshotlist()->set_num4(4);
  server.pages[2].mutable_snapshotlist()->set_num5(5);
  fs::SnapshotList out;
  ASSERT_EQ(GetSnapshotList(9, server.Call(), &out), 0);
  std::vector<uint32_t> cids;
  for (const fs::SnapCidInfo &info : out.snapcids()) cids.push_back(info.cid());
  EXPECT_EQ(cids, (std::vector<uint32_t>{256000050, 256000051, 256000052,
                                         256000053, 9}));
  EXPECT_EQ(out.snapcids(0).num3(), 512000100u);
  EXPECT_EQ(out.num4(), 4u);
  EXPECT_EQ(out.num5(), 5u);
  ASSERT_EQ(server.requests.size(), 3u);
  EXPECT_FALSE(server.requests[0].has_cookie());
  EXPECT_EQ(server.requests[1].cookie().SerializeAsString(),
            server.pages[0].cookie().SerializeAsString());
  EXPECT_EQ(server.requests[2].cookie().num2(), 12u);
}

TEST(SnapshotListing, EmptyCookieIsSentAsPresent) {
  SnapshotServer server;
  server.pages = {Page({1}, false), Page({2}, true)};
  server.pages[0].mutable_cookie();  // present, no fields
  fs::SnapshotList out;
  ASSERT_EQ(GetSnapshotList(9, server.Call(), &out), 0);
  EXPECT_TRUE(server.requests[1].has_cookie());
}

TEST(SnapshotListing, ErrorsEndTheListing) {
  SnapshotServer failing;
  failing.pages = {Page({1}, false, 1)};
  failing.error_on_call = 1;
  fs::SnapshotList out;
  EXPECT_EQ(GetSnapshotList(9, failing.Call(), &out), EIO);

  SnapshotServer refusing;
  refusing.pages = {Page({1}, true)};
  refusing.pages[0].set_status(ENOENT);
  EXPECT_EQ(GetSnapshotList(9, refusing.Call(), &out), ENOENT);
}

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
