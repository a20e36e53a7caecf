// Bulk-load imports and the key-value multi-operation against the simulated
// table and file servers: success, the statuses the loader reacts to after
// one try, the statuses the reply policy retries, and containers without a
// server.
#include "table/admin/bulk_import_rpc.h"
#include "table/tablet_cache.h"
#include "table/table_fixture.h"

namespace tesk {
namespace testing_table {
namespace {

using testcluster::Outcome;

// The switchboard files requests under a pair of numbers, one of these two and then the procedure.
// Imports go to kTable, the key-value batch to kFileServer.
constexpr int kTable = 35;
constexpr int kFileServer = 28;

class BulkImportTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // A failed assertion here keeps the test body from running, so the tests can count on low_ and
    // lowFid_ naming a real tablet.
    ASSERT_EQ(TabletCache::GetTablet(table_.get(), client_, RowKey(10), &low_, false), 0);
    ToFidMsg(low_.fid, &lowFid_);
  }

  // Segments covering [first, last] of the low tablet, with the caller's
  // credentials.
  fs::ImportSegmentRequest Segments(const std::vector<std::pair<int, int>> &ranges) {
    fs::ImportSegmentRequest request;
    *request.mutable_tablet() = lowFid_;
    // The request is complete before the import call gets it, credentials included.
    // KvStoreMultiOpDB differs: it fills them in itself.
    client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
    // Each pair becomes one segment, so {{1, 2}, {498, 501}} gives two, the second reaching past
    // the tablet's end at row500.
    for (auto [first, last] : ranges) {
      fs::ImportSegment *segment = request.add_segments();
      segment->set_startkey(RowKey(first));
      segment->set_endkey(RowKey(last));
      segment->set_numlogicalblocks(4);
    }
    return request;
  }

  fs::ImportBucketRequest Bucket(int first, int last) {
    fs::ImportBucketRequest request;
    *request.mutable_tablet() = lowFid_;
    client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
    fs::FidMsg *bucket = request.mutable_bucketfid();
    bucket->set_cid(kTableCid);
    bucket->set_cinum(77);
    bucket->set_uniq(1);
    request.set_startkey(RowKey(first));
    request.set_endkey(RowKey(last));
    return request;
  }

  TabletEntry low_;  // [ , row500)
  // low_.fid in message form, as the requests and the import calls take it. It is not looked up
  // again after a split.
  fs::FidMsg lowFid_;
};

TEST_F(BulkImportTest, SegmentsAndBucketsReachTheirTablet) {
  fs::ImportSegmentResponse segments;
  // 499 is the last number below the tablet's end at row500, so both segments fit. The reply has
  // one status for each.
  ASSERT_EQ(ImportSegment(client_, lowFid_, Segments({{1, 100}, {101, 499}}), &segments), 0);
  ASSERT_EQ(segments.statuses_size(), 2);
  fs::ImportBucketResponse bucket;
  EXPECT_EQ(ImportBucket(client_, lowFid_, Bucket(3, 9), &bucket), 0);

  // What the server received is what the loader built, credentials and
  // all, on the tablet's own server.
  const auto sent = cluster_->switchboard().Requests(kTable, kImportSegmentProc);
  ASSERT_EQ(sent.size(), 1u);
  fs::ImportSegmentRequest seen;
  ASSERT_TRUE(seen.ParseFromString(sent[0].message));
  EXPECT_EQ(seen.segments(1).endkey(), RowKey(499));
  EXPECT_TRUE(seen.has_creds());
  EXPECT_EQ(ToPlainFid(seen.tablet()), low_.fid);
}

// Statuses 34 and 116 come back to the caller unchanged after one send, so neither is retried.
// They come from the simulated server's own checks; nothing is scripted here.
TEST_F(BulkImportTest, StaleTabletsEndTheImportAfterOneTry) {
  struct Case {
    const char *name;
    std::function<int()> call;
    int result;
    uint16_t procedure;
  } cases[] = {
      {"segment beyond the tablet",
       [&] {
         fs::ImportSegmentResponse r;
         return ImportSegment(client_, lowFid_, Segments({{1, 2}, {498, 501}}), &r);
       },
       34, kImportSegmentProc},
      {"bucket beyond the tablet",
       [&] {
         fs::ImportBucketResponse r;
         return ImportBucket(client_, lowFid_, Bucket(400, 600), &r);
       },
       34, kImportBucketProc},
      {"segment into a split tablet",
       [&] {
         // The split outlives this case, since Reset on the switchboard leaves the tables alone.
         // The bucket case after it relies on that, and the two cases before it expect the status
         // of a whole tablet, so the order matters.
         cluster_->tables().Split(tableFid_, RowKey(250));
         fs::ImportSegmentResponse r;
         return ImportSegment(client_, lowFid_, Segments({{1, 2}}), &r);
       },
       116, kImportSegmentProc},
      {"bucket into a split tablet",
       [&] {
         fs::ImportBucketResponse r;
         return ImportBucket(client_, lowFid_, Bucket(1, 2), &r);
       },
       116, kImportBucketProc},
  };
  for (const Case &c : cases) {
    // Counts start over for each case; otherwise the two segment cases would add up to 2.
    cluster_->switchboard().Reset();
    EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(cluster_->switchboard().Count(kTable, c.procedure), 1u) << c.name;
  }
}

TEST_F(BulkImportTest, ReplyPolicyDecidesOtherStatuses) {
  struct Case {
    // One scripted outcome answers one send, and when the script runs out the simulated server
    // answers itself. So a single 40 gives one refused send and one served: result 0, two sends.
    std::vector<Outcome> script;
    int result;
    size_t sends;
  } cases[] = {
      {{Outcome::Status(7)}, 7, 1},
      {{Outcome::Status(40)}, 0, 2},
      {{Outcome::Status(19)}, 0, 2},
  };
  for (const Case &c : cases) {
    for (uint16_t procedure : {kImportSegmentProc, kImportBucketProc}) {
      cluster_->switchboard().Reset();
      cluster_->switchboard().Script(kTable, procedure, c.script);
      int result;
      if (procedure == kImportSegmentProc) {
        fs::ImportSegmentResponse r;
        result = ImportSegment(client_, lowFid_, Segments({{1, 2}}), &r);
      } else {
        fs::ImportBucketResponse r;
        result = ImportBucket(client_, lowFid_, Bucket(1, 2), &r);
      }
      EXPECT_EQ(result, c.result) << procedure << " " << c.script.front().value;
      EXPECT_EQ(cluster_->switchboard().Count(kTable, procedure), c.sends)
          << procedure << " " << c.script.front().value;
    }
  }
}

TEST_F(BulkImportTest, NoServerNeverReportsAnUnsentImportAsDone) {
  locations_->mirrors[kMirrorCid] = true;
  locations_->replicaOf[kMirrorCid] = 0;  // readable, but has no master
  // Neither container has a master: 4040 has no server and the mirror only a replica. Both give
  // -19, not 0, so a caller cannot take unsent work for finished work.
  for (uint32_t cid : {4040u, kMirrorCid}) {
    fs::FidMsg tablet = lowFid_;
    tablet.set_cid(cid);
    fs::ImportSegmentResponse segments;
    EXPECT_EQ(ImportSegment(client_, tablet, Segments({{1, 2}}), &segments), -19) << cid;
    fs::ImportBucketResponse bucket;
    EXPECT_EQ(ImportBucket(client_, tablet, Bucket(1, 2), &bucket), -19) << cid;
    fs::KvStoreMultiOpDBRequest request;
    fs::KvStoreMultiOpDBResponse response;
    *request.mutable_fid() = tablet;
    EXPECT_EQ(KvStoreMultiOpDB(client_, tablet, &request, &response), -19) << cid;
  }
  // Nothing is reset in the loop, so these zeros cover both containers.
  EXPECT_EQ(cluster_->switchboard().Count(kTable, kImportSegmentProc), 0u);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, kImportBucketProc), 0u);
  EXPECT_EQ(cluster_->switchboard().Count(kFileServer, kKvStoreMultiOpDBProc), 0u);
}

TEST_F(BulkImportTest, KeyValueBatchCarriesTheClientsCredentials) {
  fs::FidMsg file;
  file.set_cid(kTableCid);
  file.set_cinum(16);
  file.set_uniq(2);
  // Builds one insert under a string key and one delete under a number key, and leaves the
  // credentials unset.
  auto batch = [&](const fs::FidMsg &fid) {
    fs::KvStoreMultiOpDBRequest request;
    *request.mutable_fid() = fid;
    fs::KvMsg *insert = request.mutable_inslist()->add_kvmsgs();
    insert->mutable_key()->set_varkey("k1");
    insert->set_value("v1");
    request.mutable_dellist()->add_kvmsgs()->mutable_key()->set_uintkey(9);
    return request;
  };
  struct Case {
    const char *name;
    fs::FidMsg fid;
    std::vector<Outcome> script;
    int result;
    // Two scripted 19s and then the server's own answer make three sends, while 11 ends the call
    // at once.
    size_t sends;
  } cases[] = {
      {"applied", file, {}, 0, 1},
      {"unknown file", [&] { fs::FidMsg f = file; f.set_cinum(999); return f; }(), {}, 2, 1},
      {"busy server", file, {Outcome::Status(11)}, 11, 1},
      {"container moved twice, then applied", file,
       {Outcome::Status(19), Outcome::Status(19)}, 0, 3},
  };
  for (const Case &c : cases) {
    cluster_->switchboard().Reset();
    cluster_->switchboard().Script(kFileServer, kKvStoreMultiOpDBProc, c.script);
    fs::KvStoreMultiOpDBRequest request = batch(c.fid);
    fs::KvStoreMultiOpDBResponse response;
    EXPECT_EQ(KvStoreMultiOpDB(client_, c.fid, &request, &response), c.result) << c.name;
    EXPECT_EQ(cluster_->switchboard().Count(kFileServer, kKvStoreMultiOpDBProc), c.sends)
        << c.name;
    // The batch was built without credentials, so finding them in the caller's request shows that
    // KvStoreMultiOpDB wrote them there, whatever the result.
    EXPECT_TRUE(request.has_creds()) << c.name;
  }
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
