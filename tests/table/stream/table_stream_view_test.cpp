// Stream-server calls on a stream's table whose tablets come from the
// tablet cache and the simulated table server: a keyed call goes to the
// tablet that holds its key, and after the caller drops a split tablet the
// next call finds the new one.
#include "table/stream/stream_server_calls.h"
#include "table/stream/table_stream_view.h"
#include "table/tablet_cache.h"
#include "table/table_fixture.h"

namespace tesk {
namespace testing_table {
namespace {

constexpr int kStream = 37;

KeyBytes Key(const std::string &s) {
  return KeyBytes{reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

// The file id of the tablet the table model holds `key` in.
PlainFid ModelTablet(testcluster::TableModel &model, const testcluster::SimFid &table,
                     const std::string &key) {
  PlainFid found;
  model.WithTable(table, [&](testcluster::SimTable &t) {
    for (const testcluster::SimTablet &tablet : t.tablets) {
      if (tablet.Holds(key)) found = Plain(tablet.fid);
    }
  });
  return found;
}

using TableStreamViewTest = TableTest;

TEST_F(TableStreamViewTest, KeyedCallsFollowTheTabletCache) {
  StreamServerCalls calls(client_);
  TableStreamView view(client_, table_.get());
  EXPECT_EQ(view.PathText(), "/vol/tables/t1");
  const std::string key = RowKey(700);
  fs::SubscriptionRequest request;
  fs::SubscriptionResponse response;
  ASSERT_EQ(calls.TolvanSubscription(&view, Key(key), &request, &response), 0);
  const PlainFid before = ModelTablet(cluster_->tables(), tableFid_, key);
  EXPECT_EQ(ToPlainFid(request.tabletfid()), before);

  // The tablet splits: the server refuses the old tablet as stale, and the
  // calls leave the cache to their caller, who drops the tablet and calls
  // again.
  cluster_->tables().Split(tableFid_, RowKey(600));
  fs::JoinGroupRequest join;
  fs::JoinGroupResponse joined;
  ASSERT_EQ(calls.TolvanJoinGroup(&view, Key(key), &join, &joined), 116);
  EXPECT_EQ(ToPlainFid(join.metatabletfid()), before);
  TabletEntry stale;
  ASSERT_EQ(view.GetTablet(Key(key), &stale), 0);
  view.RemoveTablet(stale);
  ASSERT_EQ(calls.TolvanJoinGroup(&view, Key(key), &join, &joined), 0);
  const PlainFid after = ModelTablet(cluster_->tables(), tableFid_, key);
  EXPECT_NE(after, before);
  EXPECT_EQ(ToPlainFid(join.metatabletfid()), after);
  EXPECT_EQ(cluster_->switchboard().Count(kStream, 6), 2u);

  // A key of no tablet: the lookup's error, nothing sent.
  testcluster::SimFid unknown = tableFid_;
  unknown.cinum += 999;
  TableHandle gone(Plain(unknown), "/vol/tables/gone");
  TableStreamView goneView(client_, &gone);
  EXPECT_NE(calls.TolvanSubscription(&goneView, Key(key), &request, &response), 0);
  EXPECT_EQ(cluster_->switchboard().Count(kStream, 4), 1u);
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
