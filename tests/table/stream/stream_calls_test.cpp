// The stream-server calls against the simulated stream server: fetches
// into per-feed buffers (plain, sealed and with a broken length),
// heartbeats, keyed calls with their early ends, producer ids,
// log-compaction events, and feed statistics merged across tablets.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "fs/client/library_startup.h"
#include "platform/inline_iov_array.h"
#include "table/stream/stream_server_calls.h"
#include "testcluster/cluster.h"
#include "testcluster/programs/data_codecs.h"
#include "testcluster/programs/stream_server.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace {

using testcluster::Outcome;
using testcluster::SimFeedTablet;

// The container the client is opened on and in which this suite makes its feeds and stream tables.
// A test that wants a container without a server names another one, such as 77.
constexpr uint32_t kCid = 2049;

// The uniq of 1 matches the feeds built here by hand; StreamTable overwrites it with the uniq the
// table model gave out.
fs::FidMsg Fid(uint32_t cinum, uint32_t cid = kCid) {
  fs::FidMsg fid;
  fid.set_cid(cid);
  fid.set_cinum(cinum);
  fid.set_uniq(1);
  return fid;
}

// A tablet [start, end) of the stream's table as the tablet cache holds it.
TabletEntry T(const fs::FidMsg &fid, const std::string &start, const std::string &end) {
  TabletEntry tablet;
  tablet.fid = ToPlainFid(fid);
  tablet.startKey = start;
  tablet.endKey = end;
  return tablet;
}

// Borrows the bytes of s without copying them. Key("q") as a call argument is fine, because the
// temporary string lives until the call returns; a KeyBytes kept in a variable would need a string
// that outlives it.
KeyBytes Key(const std::string &s) {
  return KeyBytes{reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

// The tablet cache of one stream's table as the calls see it; a removal
// can switch it to what a fresh lookup finds.
class FakeStreamTable : public StreamTableView {
 public:
  std::string PathText() override { return "/s1"; }
  uint64_t SchemaVersion() override { return 7; }
  // The start key belongs to the tablet and the end key does not; an empty end key means no upper
  // bound. With tablets ["", "m") and ["m", ""), the key "m" lands in the second. When no tablet
  // holds the key the answer is 2 and out is left as it was.
  int GetTablet(KeyBytes key, TabletEntry *out) override {
    ++lookups;
    std::string k(reinterpret_cast<const char *>(key.data), key.length);
    for (const TabletEntry &t : tablets) {
      if (k >= t.startKey && (t.endKey.empty() || k < t.endKey)) {
        *out = t;
        return 0;
      }
    }
    return 2;
  }
  // Which tablet is dropped makes no difference: the whole list is swapped for afterRemoval. While
  // afterRemoval is empty the list stays, so the next lookup finds the same stale tablet again.
  void RemoveTablet(const TabletEntry &) override {
    ++removals;
    if (!afterRemoval.empty()) tablets = afterRemoval;
  }

  std::vector<TabletEntry> tablets;
  std::vector<TabletEntry> afterRemoval;
  int lookups = 0;
  int removals = 0;
};

class StreamCallsTest : public ::testing::Test {
 protected:
  // FeedStatTest inherits this, so a run of both suites calls JavaInit twice in one process, and
  // both calls have to return 0.
  static void SetUpTestSuite() { ASSERT_EQ(JavaInit(nullptr, nullptr, 1), 0); }
  void SetUp() override {
    testcluster::ClusterOptions options;
    options.name = "stream.calls";
    cluster_ = std::make_unique<testcluster::Cluster>(options);
    ASSERT_EQ(cluster_->Start(), 0);
    in_addr parsed{};
    inet_pton(AF_INET, cluster_->node(0).config().address.c_str(), &parsed);
    RootServer server;
    // inet_pton leaves the address in network byte order, so ntohl turns it round for IpAddr;
    // without that, a little-endian machine would get the bytes reversed.
    server.address = IpAddr(ntohl(parsed.s_addr));
    server.port = cluster_->node(0).port();
    int error = 0;
    client_ = NewFennClient(options.name.c_str(), nullptr, kCid, &server, false, nullptr, &error,
                            1, false);
    ASSERT_NE(client_, nullptr) << error;
    calls_ = std::make_unique<StreamServerCalls>(client_);
  }
  // The calls object was built on the raw client pointer, so it goes first, then the client, and
  // the cluster last as a member of the fixture. GoogleTest runs this even when an ASSERT in SetUp
  // fails, hence the null check.
  void TearDown() override {
    calls_.reset();
    if (client_ != nullptr) DeleteFennClient(client_);
  }

  // A stream table of the model split at `splits`: the server answers
  // calls on its tablets and refuses others as stale.
  testcluster::SimFid StreamTable(const std::vector<std::string> &splits,
                                  std::vector<fs::FidMsg> *tablets) {
    const testcluster::SimFid table =
        cluster_->tables().CreateTable(testcluster::SimFid{kCid, 1, 1}, "s1", kCid, splits);
    // Marks the table as a stream and copies out each tablet's full id in the model's order, so
    // tablets[0] is the one before the first split key.
    cluster_->tables().WithTable(table, [&](testcluster::SimTable &t) {
      t.stream = true;
      for (const testcluster::SimTablet &tablet : t.tablets) {
        tablets->push_back(Fid(tablet.fid.cinum, tablet.fid.cid));
        tablets->back().set_uniq(tablet.fid.uniq);
      }
    });
    return table;
  }

  RpcBinding *Binding() {
    int index = 0, error = 0;
    return client_->locations()->GetBinding(kCid, true, &index, &error, false);
  }
  testcluster::Switchboard &board() { return cluster_->switchboard(); }
  // Requests of program 37, the stream server, received since the cluster started. Refused and
  // retried sends count too, so a test that makes several calls compares against an earlier count.
  size_t Sent(uint16_t procedure) { return board().Requests(37, procedure).size(); }

  // Three feeds: rows of 10 + 20 bytes, no rows, rows of 5 + 5 bytes.
  void AddThreeFeeds() {
    SimFeedTablet a;
    a.cid = kCid;
    a.cinum = 1;
    a.uniq = 1;
    a.rows = {{"key1", {{1, "value1"}}}, {"k2", {{1, std::string(18, 'b')}}}};
    SimFeedTablet b = a;
    b.cinum = 2;
    // The feed without rows sits between two that have some, so a fetch of all three has to pair
    // the later rows with the right feed.
    b.rows.clear();
    SimFeedTablet c = a;
    c.cinum = 3;
    c.rows = {{"c1", {{4, "xyz"}}}, {"c2", {{4, "pqr"}}}};
    for (const SimFeedTablet &t : {a, b, c}) cluster_->stream_feeds().AddTablet(t);
  }
  fs::MessageFetchRequest FetchOfThree() {
    fs::MessageFetchRequest request;
    for (uint32_t cinum : {1u, 2u, 3u}) *request.add_scanreqs()->mutable_tablet() = Fid(cinum);
    return request;
  }

  std::unique_ptr<testcluster::Cluster> cluster_;
  FennClient *client_ = nullptr;
  std::unique_ptr<StreamServerCalls> calls_;
};

// Copies the bytes out by the entry's own length. The index is not checked, so assert count()
// first.
std::string Piece(const InlineIovArray &array, uint32_t i) {
  return std::string(static_cast<const char *>(array.entries()[i].iov_base),
                     array.entries()[i].iov_len);
}

// Three feeds are asked for but two buffers come back, since feed 2 has no rows. Each buffer holds
// keys and values back to back, 30 and 10 bytes here.
TEST_F(StreamCallsTest, FetchFillsOneBufferPerFeedWithRows) {
  AddThreeFeeds();
  for (bool sealed : {false, true}) {
    SCOPED_TRACE(sealed);
    // The plain pass has to come first, because nothing in the loop turns encryption off again.
    if (sealed) cluster_->stream_feeds().EncryptFetches(testcluster::SimRandomKey());
    fs::MessageFetchRequest request = FetchOfThree();
    fs::MessageFetchResponse response;
    InlineIovArray buffers(true);
    ASSERT_EQ(calls_->TolvanMessageFetchRPC(Binding(), &request, &response, &buffers), 0);
    // The reply carries a key only in the sealed pass, yet both passes expect the same readable
    // bytes, so the call has to unseal the data before it returns.
    EXPECT_EQ(response.has_msgfetchkey(), sealed);
    ASSERT_EQ(buffers.count(), 2u);
    EXPECT_EQ(Piece(buffers, 0), "key1value1k2" + std::string(18, 'b'));
    EXPECT_EQ(Piece(buffers, 1), "c1xyzc2pqr");
  }
}

TEST_F(StreamCallsTest, FetchRefusesBrokenRepliesAndCallerErrors) {
  AddThreeFeeds();
  fs::MessageFetchRequest request = FetchOfThree();
  for (bool sealed : {false, true}) {
    SCOPED_TRACE(sealed);
    if (sealed) cluster_->stream_feeds().EncryptFetches(testcluster::SimRandomKey());
    // Makes the length the server reports disagree with the data it sends. Both plain and sealed
    // replies must then end in 22.
    cluster_->stream_feeds().SkewFetchLength(3);
    fs::MessageFetchResponse response;
    InlineIovArray buffers(true);
    EXPECT_EQ(calls_->TolvanMessageFetchRPC(Binding(), &request, &response, &buffers), 22);
  }
  // Back to honest lengths; otherwise the 22 expected below for a used array could come from the
  // skew instead.
  cluster_->stream_feeds().SkewFetchLength(0);
  fs::MessageFetchResponse response;
  InlineIovArray buffers(true);
  EXPECT_EQ(calls_->TolvanMessageFetchRPC(nullptr, &request, &response, &buffers), -2);
  // The array must be empty on entry: one buffer already in it is enough for 22.
  buffers.AddBuffer(4);
  EXPECT_EQ(calls_->TolvanMessageFetchRPC(Binding(), &request, &response, &buffers), 22);
  InlineIovArray fresh(true);
  // A server status is handed back as it is, and the caller's array stays empty.
  board().Script(37, 1, {Outcome::Status(5)});
  EXPECT_EQ(calls_->TolvanMessageFetchRPC(Binding(), &request, &response, &fresh), 5);
  EXPECT_EQ(fresh.count(), 0u);
}

TEST_F(StreamCallsTest, HeartbeatSendsCredentialsOnce) {
  fs::HeartbeatRequest request;
  request.set_groupid("g");
  fs::HeartbeatResponse response;
  // A null binding gives -2 before anything is sent, which the zero count confirms.
  EXPECT_EQ(calls_->TolvanListenerHeartbeatRPC(nullptr, &request, &response), -2);
  EXPECT_EQ(Sent(3), 0u);
  ASSERT_EQ(calls_->TolvanListenerHeartbeatRPC(Binding(), &request, &response), 0);
  // Status 11 is returned after one send, without a retry: the two calls with a binding make two
  // requests in total.
  board().Script(37, 3, {Outcome::Status(11)});
  EXPECT_EQ(calls_->TolvanListenerHeartbeatRPC(Binding(), &request, &response), 11);
  ASSERT_EQ(Sent(3), 2u);
  fs::HeartbeatRequest seen;
  ASSERT_TRUE(seen.ParseFromString(board().Requests(37, 3)[0].message));
  EXPECT_TRUE(seen.has_creds());
  EXPECT_EQ(seen.creds().uid(), client_->Identity().uid);
}

// The key "q" sorts after the split key "m", so every case must reach tablets[1]. Each case
// scripts the server's first answers and states the result and the number of sends.
TEST_F(StreamCallsTest, KeyedCallsGoToTheKeysTabletAndEndEarlyOnMovedTablets) {
  std::vector<fs::FidMsg> tablets;
  StreamTable({"m"}, &tablets);
  FakeStreamTable table;
  table.tablets = {T(tablets[0], "", "m"), T(tablets[1], "m", "")};
  struct Case {
    const char *name;
    uint16_t procedure;
    std::vector<Outcome> script;
    int expected;
    size_t sends;
  };
  // An empty script lets the simulated server answer by itself. 116 and 34 end the call after one
  // send, while 20028 is retried: the scripted answer is used up by the first send and the second
  // gets the server's own 0, which makes two sends.
  const Case cases[] = {
      {"subscription", 4, {}, 0, 1},
      {"subscription moved", 4, {Outcome::Status(116)}, 116, 1},
      {"subscription retried", 4, {Outcome::Status(20028)}, 0, 2},
      {"ack outside tablet", 5, {Outcome::Status(34)}, 34, 1},
      {"join", 6, {}, 0, 1},
      {"join outside tablet", 6, {Outcome::Status(34)}, 34, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = Sent(c.procedure);
    board().Script(37, c.procedure, c.script);
    int result = -1;
    fs::FidMsg sentFid;
    // The call writes the chosen tablet's id into the caller's request, so it can be read back
    // here; a join keeps it in metatabletfid, the other two in tabletfid.
    if (c.procedure == 4) {
      fs::SubscriptionRequest request;
      fs::SubscriptionResponse response;
      result = calls_->TolvanSubscription(&table, Key("q"), &request, &response);
      sentFid = request.tabletfid();
    } else if (c.procedure == 5) {
      fs::SubscriptionUpdateAck ack;
      result = calls_->TolvanSubscriptionAck(&table, Key("q"), &ack);
      sentFid = ack.tabletfid();
    } else {
      fs::JoinGroupRequest request;
      fs::JoinGroupResponse response;
      result = calls_->TolvanJoinGroup(&table, Key("q"), &request, &response);
      sentFid = request.metatabletfid();
    }
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(Sent(c.procedure) - before, c.sends);
    EXPECT_EQ(sentFid.cinum(), tablets[1].cinum());
  }
  // Keyed calls leave the tablet cache to their callers.
  EXPECT_EQ(table.removals, 0);
}

TEST_F(StreamCallsTest, NoServerOrNoTabletMeansNothingSent) {
  FakeStreamTable table;
  // The tablet is found, but its container 77 has no server, so the call fails with a negative
  // result. Once the list is cleared, the lookup's own 2 comes back instead.
  table.tablets = {T(Fid(10, 77), "", "")};
  fs::SubscriptionRequest request;
  fs::SubscriptionResponse response;
  int result = calls_->TolvanSubscription(&table, Key("k"), &request, &response);
  EXPECT_LT(result, 0);
  table.tablets.clear();
  EXPECT_EQ(calls_->TolvanSubscription(&table, Key("k"), &request, &response), 2);
  EXPECT_EQ(Sent(4), 0u);
}

TEST_F(StreamCallsTest, ProducerIdAndLogCompaction) {
  std::vector<fs::FidMsg> tablets;
  const testcluster::SimFid stream = StreamTable({}, &tablets);
  fs::FidMsg streamFid = Fid(stream.cinum, stream.cid);
  streamFid.set_uniq(stream.uniq);
  // Holds no tablets, so a key lookup would answer 2. InitProducerID still succeeds, because the
  // request already names its tablet.
  FakeStreamTable table;
  fs::InitPIDRequest request;
  *request.mutable_tabletfid() = tablets[0];
  fs::InitPIDResponse response;
  ASSERT_EQ(calls_->InitProducerID(&table, &request, &response), 0);
  EXPECT_EQ(response.producerid(), 1000);

  // Event 3 is refused with 22 before sending. The null topic is not the cause, since events 0 and
  // 2 are sent without one below.
  EXPECT_EQ(calls_->AddLogCompactionEvent(streamFid, 3, nullptr, 0, 0), 22);
  EXPECT_EQ(Sent(7), 0u);
  // The stream holds no topic "topicA": the server answers 2.
  ASSERT_EQ(calls_->AddLogCompactionEvent(streamFid, 1, "topicA", 6, 42), 2);
  fs::LogCompactionEventRequest seen;
  ASSERT_TRUE(seen.ParseFromString(board().Requests(37, 7).back().message));
  EXPECT_EQ(seen.eventmsgval().topic(), "topicA");
  EXPECT_EQ(seen.eventmsgval().topicuniq(), 42);
  EXPECT_EQ(seen.streamfid().cinum(), stream.cinum);
  // A null topic leaves the field unset rather than set to an empty string.
  ASSERT_EQ(calls_->AddLogCompactionEvent(streamFid, 0, nullptr, 0, 0), 0);
  ASSERT_TRUE(seen.ParseFromString(board().Requests(37, 7).back().message));
  EXPECT_FALSE(seen.eventmsgval().has_topic());
  // The feature switched off: the reply policy gives up on 40 after its
  // uncounted retries.
  board().SetStanding(37, 7, Outcome::Status(40));
  // The outcome is a standing one because a scripted one would be used up by the first send, and
  // the retries have to meet 40 as well.
  EXPECT_EQ(calls_->AddLogCompactionEvent(streamFid, 2, nullptr, 0, 0), 40);
}

// The statistics call reports c1 as num1, first as firstseq and last as lastseq. The time range is
// left for the caller to set.
SimFeedTablet StatTablet(uint32_t cinum, const std::string &start, const std::string &end,
                         int64_t c1, int64_t first, int64_t last) {
  SimFeedTablet t;
  t.cid = kCid;
  t.cinum = cinum;
  t.uniq = 1;
  t.startKey = start;
  t.endKey = end;
  t.counter1 = c1;
  t.firstValue = first;
  t.lastValue = last;
  return t;
}

// Adds a cached table whose tablets a test can make disagree with the server's, to drive the walk
// over a key range and its recovery from stale entries.
class FeedStatTest : public StreamCallsTest {
 protected:
  // Three adjoining tablets cover all keys: up to "f", "f" to "p", and from "p" on. Server and
  // cache agree at first; tests of stale tablets then change table_ alone.
  void AddThreeTablets() {
    SimFeedTablet a = StatTablet(21, "", "f", 5, 100, 150);
    a.hasTimeRange = true;
    a.minTime = 10;
    a.maxTime = 20;
    SimFeedTablet b = StatTablet(22, "f", "p", 7, 200, 250);
    b.hasTimeRange = true;
    b.minTime = 5;
    b.maxTime = 30;
    SimFeedTablet c = StatTablet(23, "p", "", 0, 300, 350);  // reports no time range
    for (const SimFeedTablet &t : {a, b, c}) cluster_->stream_feeds().AddTablet(t);
    table_.tablets = {T(Fid(21), "", "f"), T(Fid(22), "f", "p"), T(Fid(23), "p", "")};
  }
  FakeStreamTable table_;
};

TEST_F(FeedStatTest, RangeMergesEveryTablet) {
  AddThreeTablets();
  fs::TopicFeedStatInfo out;
  ASSERT_EQ(calls_->TolvanTopicFeedStat(&table_, Key("a"), Key("z"), &out, true), 0);
  // 5 + 7 + 0 from the three tablets. The sequence numbers span from the first tablet's 100 to the
  // last one's 350.
  EXPECT_EQ(out.num1(), 12);
  EXPECT_EQ(out.firstseq(), 100);
  EXPECT_EQ(out.lastseq(), 350);
  // The third tablet reports no time range: it counts as [0, 0].
  EXPECT_EQ(out.timerange().minstamp(), 0);
  EXPECT_EQ(out.timerange().maxstamp(), 30);
  // The merged result carries the id of the last tablet visited.
  EXPECT_EQ(out.fid().cinum(), 23u);
  EXPECT_EQ(Sent(2), 3u);
  fs::TopicFeedStatRequest first;
  ASSERT_TRUE(first.ParseFromString(board().Requests(37, 2)[0].message));
  // The request carries the caller's whole range, not one cut at the tablet's end key "f".
  EXPECT_EQ(first.startkey(), "a");
  EXPECT_EQ(first.endkey(), "z");
  EXPECT_EQ(first.schemaversion(), 7u);
  EXPECT_TRUE(first.flag6());
}

TEST_F(FeedStatTest, EmptyOrBackwardRangesSendNothing) {
  AddThreeTablets();
  fs::TopicFeedStatInfo out;
  // A leftover value, so that the has_num1 check shows the call clears out even when it sends
  // nothing.
  out.set_num1(99);
  // An empty end key makes the range empty here, unlike a tablet's empty end key, which means no
  // bound.
  for (auto [start, end] : {std::pair<const char *, const char *>{"a", ""}, {"k", "k"},
                            {"k", "b"}}) {
    EXPECT_EQ(calls_->TolvanTopicFeedStat(&table_, Key(start), Key(end), &out, false), 0);
    EXPECT_FALSE(out.has_num1());
  }
  EXPECT_EQ(Sent(2), 0u);
}

TEST_F(FeedStatTest, TabletsThatReportTimeRangesMergeThem) {
  AddThreeTablets();
  fs::TopicFeedStatInfo out;
  // The first two tablets only: [10, 20] and [5, 30] give [5, 30].
  ASSERT_EQ(calls_->TolvanTopicFeedStat(&table_, Key("a"), Key("m"), &out, false), 0);
  EXPECT_EQ(out.timerange().minstamp(), 5);
  EXPECT_EQ(out.timerange().maxstamp(), 30);
}

// "c" lies before the first tablet's end key "f", so the walk has no next tablet to visit.
TEST_F(FeedStatTest, OneTabletWithoutNextKeyEndsAfterOneCall) {
  AddThreeTablets();
  fs::TopicFeedStatInfo out;
  ASSERT_EQ(calls_->TolvanTopicFeedStat(&table_, Key("a"), Key("c"), &out, false), 0);
  EXPECT_EQ(Sent(2), 1u);
  EXPECT_EQ(out.fid().cinum(), 21u);
  EXPECT_EQ(out.num1(), 5);
}

TEST_F(FeedStatTest, MovedTabletIsLookedUpAgainForTheSameKey) {
  AddThreeTablets();
  // The cache still thinks the first tablet reaches to "p".
  auto fresh = table_.tablets;
  // The server's tablet 21 ends at "f", so it refuses "g". After the removal the same key is
  // looked up again and found in tablet 22, and the walk goes on to 23.
  table_.tablets = {T(Fid(21), "", "p"), T(Fid(23), "p", "")};
  table_.afterRemoval = fresh;
  fs::TopicFeedStatInfo out;
  ASSERT_EQ(calls_->TolvanTopicFeedStat(&table_, Key("g"), Key("z"), &out, false), 0);
  EXPECT_EQ(table_.removals, 1);
  // 7 + 0 from tablets 22 and 23; the refused tablet 21 adds nothing of its 5.
  EXPECT_EQ(out.num1(), 7);
  EXPECT_EQ(out.fid().cinum(), 23u);
}

TEST_F(FeedStatTest, RepeatedOutOfRangeAnswersEndTheWalk) {
  AddThreeTablets();
  table_.tablets = {T(Fid(21), "", "")};  // never refreshed
  fs::TopicFeedStatInfo out;
  EXPECT_EQ(calls_->TolvanTopicFeedStat(&table_, Key("g"), Key("z"), &out, false), 34);
  // Every refusal drops the tablet, the last one included, so removals equal sends: the first try
  // plus kMaxTabletRefreshes more.
  EXPECT_EQ(table_.removals, StreamServerCalls::kMaxTabletRefreshes + 1);
  EXPECT_EQ(Sent(2), size_t(StreamServerCalls::kMaxTabletRefreshes + 1));
}

TEST_F(FeedStatTest, StaleTabletFoundAgainEndsOtherwiseWalkGoesOn) {
  AddThreeTablets();
  table_.tablets = {T(Fid(29), "", "")};  // a tablet the server no longer has
  fs::TopicFeedStatInfo out;
  // Unlike the out-of-range answer, 116 is not tried again when the lookup returns the same
  // tablet: one send and the walk ends.
  EXPECT_EQ(calls_->TolvanTopicFeedStat(&table_, Key("a"), Key("z"), &out, false), 116);
  EXPECT_EQ(Sent(2), 1u);
  // Now the removal brings in different tablets, so the same 116 on tablet 29 only restarts the
  // lookup and the walk covers all three.
  table_.afterRemoval = {T(Fid(21), "", "f"), T(Fid(22), "f", "p"), T(Fid(23), "p", "")};
  ASSERT_EQ(calls_->TolvanTopicFeedStat(&table_, Key("a"), Key("z"), &out, false), 0);
  EXPECT_EQ(out.num1(), 12);
}

// The tablet is named by its id, so the request has no start key, and the response comes back
// unmerged. A tablet the server does not have gives 116 directly.
TEST_F(FeedStatTest, SingleTabletHandsBackTheRawResponse) {
  AddThreeTablets();
  fs::TopicFeedStatResponse response;
  ASSERT_EQ(calls_->TolvanStatFeedsOnTablet(&table_, Fid(22), &response), 0);
  ASSERT_EQ(response.feedstats_size(), 1);
  EXPECT_EQ(response.feedstats(0).num1(), 7);
  fs::TopicFeedStatRequest seen;
  ASSERT_TRUE(seen.ParseFromString(board().Requests(37, 2).back().message));
  EXPECT_FALSE(seen.has_startkey());
  EXPECT_FALSE(seen.flag6());
  EXPECT_EQ(calls_->TolvanStatFeedsOnTablet(&table_, Fid(28), &response), 116);
}

}  // namespace
}  // namespace tesk
