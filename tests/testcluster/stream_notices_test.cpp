// The stream server's activations of idle feeds, called directly: a feed
// that gets a row after a fetch found it idle is announced to the
// listener's current primary fetch only. A helper fetch's answer, or that of
// a parked primary fetch its caller gave up (it sent a newer one), may reach
// nobody, and the consumer would never fetch the feed again.
#include <gtest/gtest.h>

#include "testcluster/programs/stream_server.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace testcluster {
namespace {

constexpr uint16_t kFetch = 1;
constexpr uint32_t kCid = 2049;
const char kFeed[] = "feed-a";

class StreamNoticesTest : public ::testing::Test {
 protected:
  StreamNoticesTest() : server_(&feeds_, &tables_, &groups_) {
    table_ = tables_.CreateTable(SimFid{}, "stream", kCid);
    tables_.WithTable(table_, [&](SimTable &t) { tablet_ = t.tablets[0].fid; });
  }

  Answer Fetch(bool primary) {
    fs::MessageFetchRequest request;
    request.set_listenerid("listener");
    request.set_primaryfetch(primary);
    fs::ScanRequest *scan = request.add_scanreqs();
    scan->mutable_tablet()->set_cid(tablet_.cid);
    scan->mutable_tablet()->set_cinum(tablet_.cinum);
    scan->mutable_tablet()->set_uniq(tablet_.uniq);
    scan->set_startrow(kFeed);
    Answer answer;
    EXPECT_TRUE(server_.Serve(kFetch, request.SerializeAsString(), {}, &answer));
    return answer;
  }

  void PutRow() {
    SimFeedTablet where;
    where.table = table_;
    where.cid = tablet_.cid;
    where.cinum = tablet_.cinum;
    where.uniq = tablet_.uniq;
    SimMessageRow row;
    row.table = table_;
    row.feed = kFeed;
    row.document = "{}";
    row.fields.count = 1;
    int64_t first = 0;
    ASSERT_EQ(feeds_.TakeMessageRow(where, row, &first), 0);
  }

  static int Activations(const Answer &answer) {
    fs::MessageFetchResponse response;
    EXPECT_TRUE(response.ParseFromString(answer.message));
    return response.activefeeds_size();
  }

  StreamFeeds feeds_;
  TableModel tables_;
  StreamGroups groups_;
  StreamServerProgram server_;
  SimFid table_;
  SimFid tablet_;
};

TEST_F(StreamNoticesTest, AParkedPrimaryFetchSupersededByANewerOneEndsWithoutTheActivation) {
  Answer given_up = Fetch(true);
  ASSERT_TRUE(given_up.park);
  Answer current = Fetch(true);
  ASSERT_TRUE(current.park);
  PutRow();
  EXPECT_TRUE(given_up.park(&given_up));
  EXPECT_EQ(Activations(given_up), 0);
  EXPECT_TRUE(current.park(&current));
  EXPECT_EQ(Activations(current), 1);
}

TEST_F(StreamNoticesTest, AHelperFetchLeavesTheActivationToThePrimaryFetch) {
  Answer primary = Fetch(true);
  ASSERT_TRUE(primary.park);
  PutRow();
  const Answer helper = Fetch(false);
  EXPECT_FALSE(helper.park);
  EXPECT_EQ(Activations(helper), 0);
  EXPECT_TRUE(primary.park(&primary));
  EXPECT_EQ(Activations(primary), 1);
  // Taken once: the next primary fetch hears of it no more.
  EXPECT_EQ(Activations(Fetch(true)), 0);
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
