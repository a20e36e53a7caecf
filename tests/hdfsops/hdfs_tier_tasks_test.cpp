// Tier file tasks and the tiering administration of a connected client
// against the simulated gateway and file servers: offload, recall, abort
// and transfer status with their polls, busy gateways and refusals, the
// local-data status of a file, audits, purges, offload cookies,
// stripelets and stripes. Waits run on a clock whose sleeps on the test's
// thread are recorded and skipped.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>

#include <string>

#include "admin/container_admin.h"
#include "braskgateway.pb.h"
#include "cidcache/cid_cache.h"
#include "fs/client/cid_cache_locations.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs_fixture.h"
#include "support/backoff_clock.h"
#include "support/trace_capture.h"
#include "tier/tier_api.h"

namespace tesk {
namespace testing_hdfs {
namespace {

namespace gw = fs::braskgateway;
using testcluster::SimFid;
using testing::BackoffClock;
using testcluster::SimInode;

constexpr int32_t kGatewayProgram = 38;
constexpr uint16_t kFileTransferProc = 5;
constexpr uint32_t kBackendCid = 2081;

class HdfsTierTasksTest : public HdfsTest {
 protected:
  static void SetUpTestSuite() {
    SimCluster().grix().AddContainer({kBackendCid, 5, 1001, {1001}, false, 0, 0});
  }
  void SetUp() override {
    HdfsTest::SetUp();
    use_ = std::make_unique<ScopedClockOverride>(clock_);
    BackoffClock::RecordSleeps();
    testcluster::SimContainer root;
    ASSERT_TRUE(SimCluster().grix().FindContainer(kRootCid, &root));
    volume_ = root.rwvolid != 0 ? root.rwvolid : root.volid;
    testcluster::SimVolumeTier tier;
    tier.gwid = 94;
    tier.gw_address = SimCluster().node(2).config().address;
    tier.gw_port = SimCluster().node(2).port();
    SimCluster().grix().SetVolumeTier(volume_, tier);
    model().SetTransferScript(0, 1);
    model().SetTransferTarget(kBackendCid, 99);
    model().SetBusyAnswers(0);
    // A client of its own: what tasks keep on a client (the busy count)
    // starts afresh.
    own_ = hdfsConnectNewInstance("default", 0);
    ASSERT_NE(own_, nullptr) << errno;
    client_ = own_->parts->client;
  }
  void TearDown() override {
    if (own_ != nullptr) hdfsDisconnect(own_);
    BackoffClock::RecordSleeps(false);
    use_.reset();
    HdfsTest::TearDown();
  }
  testcluster::TierModel &model() { return SimCluster().file_store().tier(); }
  SimFid File(const std::string &path, size_t size) {
    WriteFile(path, size);
    SimInode inode;
    SimFid fid;
    EXPECT_TRUE(Model(path, &inode, &fid));
    return fid;
  }
  struct Result {
    int32_t outcome = -1;
    std::string message, gateway;
    bool replyValid = false;
    int32_t kindFound = -1;
    gw::FileTransferResponse reply;
  };
  Result Run(const std::string &path, int32_t kind, bool wait, TierTransferId id = {},
             bool console = false) {
    Result r;
    char message[120] = {}, gateway[80] = {};
    TierTaskTexts texts{message, sizeof message, gateway, sizeof gateway};
    r.outcome = TierOp(client_, path.c_str(), nullptr, kind, console, wait, id, &r.reply,
                       &r.replyValid, texts, &r.kindFound);
    r.message = message;
    r.gateway = gateway;
    return r;
  }

  BackoffClock clock_;
  std::unique_ptr<ScopedClockOverride> use_;
  int32_t volume_ = 0;
  hdfsFS own_ = nullptr;
  FennClient *client_ = nullptr;
};

TEST_F(HdfsTierTasksTest, OutcomesOfScriptedGateways) {
  struct Case {
    const char *name;
    int32_t kind;
    bool wait;
    int32_t polls;         // "in progress" answers before the end
    int32_t finalStatus;   // of the transfer
    int32_t busy;          // "gateway busy" answers first
    int32_t outcome;
    const char *message;
    int32_t kindFound;
  };
  const Case cases[] = {
      {"queued without waiting", FILE_OFFLOAD, false, 0, 1, 0, FTOS_REQ_QUEUED,
       "File transfer request queued.", FILE_OFFLOAD},
      {"offload waited for", FILE_OFFLOAD, true, 3, 1, 0, FTOS_SUCCESS, "File offload completed.",
       FILE_OFFLOAD},
      {"recall that failed", FILE_RECALL, true, 1, 2, 0, OP_FAIL, "File recall failed.",
       FILE_RECALL},
      {"aborted", FILE_OFFLOAD, true, 0, 5, 0, FTOS_ABORTED, "Transfer aborted.", FILE_OFFLOAD},
      {"busy twice, then done", FILE_OFFLOAD, true, 0, 1, 2, FTOS_SUCCESS,
       "File offload completed.", FILE_OFFLOAD},
      {"no transfer to abort", FILE_ABORT, false, 0, 1, 0, FTOS_JOB_NOT_AVAILABLE,
       "File has no active transfer in progress.", -1},
      {"status of no transfer", FILE_TIEROP_STATUS, false, 0, 1, 0, FTOS_JOB_NOT_AVAILABLE,
       "File has no active transfer in progress.", -1},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/task" + std::to_string(++n);
    const SimFid fid = File(path, 100000);
    model().SetTransferScript(c.polls, c.finalStatus);
    model().SetBusyAnswers(c.busy);
    clock_.ClearSleeps();
    const Result r = Run(path, c.kind, c.wait);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.kindFound, c.kindFound);
    EXPECT_TRUE(r.replyValid);
    EXPECT_EQ(r.gateway, "[" + SimCluster().node(2).config().address + "]:" +
                             std::to_string(SimCluster().node(2).port()));
    // Small files are polled every 5 s; a busy gateway is waited 10 s.
    std::vector<int64_t> expected(static_cast<size_t>(c.busy), 10000);
    if (c.wait && c.kind != FILE_ABORT) {
      expected.insert(expected.end(), static_cast<size_t>(c.polls + 1), 5000);
    }
    EXPECT_EQ(clock_.SleptMillis(), expected);
    if (!c.wait) {
      EXPECT_TRUE(c.outcome != FTOS_REQ_QUEUED || r.reply.has_ftid());
    }
    if (c.outcome == FTOS_SUCCESS) {
      EXPECT_TRUE(model().Offloaded(fid));
    }
  }
}

TEST_F(HdfsTierTasksTest, TheTransferIdGoesOnlyWithAUniquifier) {
  const std::string path = dir_ + "/ftid";
  File(path, 1000);
  Run(path, FILE_TIEROP_STATUS, false, {5, 6, 0});
  Run(path, FILE_TIEROP_STATUS, false, {-1, 6, 9});
  const auto sent = board().Requests(kGatewayProgram, kFileTransferProc);
  ASSERT_EQ(sent.size(), 2u);
  gw::FileTransferRequest first, second;
  ASSERT_TRUE(first.ParseFromString(sent[0].message));
  ASSERT_TRUE(second.ParseFromString(sent[1].message));
  EXPECT_FALSE(first.has_ftid());
  ASSERT_TRUE(second.has_ftid());
  ASSERT_EQ(second.ftid().values1_size(), 2);
  EXPECT_EQ(second.ftid().values1(0), ~0ull);  // widened with its sign
  EXPECT_EQ(second.ftid().values1(1), 6u);
  EXPECT_EQ(second.ftid().value2(), 9u);
  EXPECT_EQ(second.op(), gw::STATUS);
  EXPECT_EQ(second.path(), path);
  EXPECT_TRUE(second.has_creds());
}

TEST_F(HdfsTierTasksTest, RefusalsAndWrongTargets) {
  const std::string path = dir_ + "/refused";
  File(path, 1000);
  // A kind no task has does nothing: outcome 0, no text, nothing sent.
  Result r = Run(path, 7, true);
  EXPECT_EQ(r.outcome, 0);
  EXPECT_EQ(r.message, "");
  EXPECT_FALSE(r.replyValid);
  EXPECT_EQ(board().Count(kGatewayProgram, kFileTransferProc), 0u);
  // The gateway refuses the request.
  board().Script(kGatewayProgram, kFileTransferProc, {testcluster::Outcome::Status(5)});
  board().Script(kGatewayProgram, kFileTransferProc, {testcluster::Outcome::Status(22)});
  r = Run(path, FILE_OFFLOAD, true);
  EXPECT_EQ(r.outcome, OP_FAIL);
  EXPECT_EQ(r.message, "Error with file transfer (code : 22)\n");
  // Directories and missing files.
  r = Run(dir_, FILE_OFFLOAD, true);
  EXPECT_EQ(r.outcome, INVALID_FILE);
  EXPECT_EQ(r.message, "Operation supported on regular files only");
  r = Run(dir_ + "/missing", FILE_RECALL, true);
  EXPECT_EQ(r.outcome, INVALID_FILE);
  EXPECT_EQ(r.message.rfind("Tierfile transfer failed, ", 0), 0u);
  // A volume without a tier.
  SimCluster().grix().SetVolumeTier(volume_, testcluster::SimVolumeTier());
  board().Script(2345, 260, {testcluster::Outcome::Status(22)});
  r = Run(path, FILE_OFFLOAD, true);
  EXPECT_EQ(r.outcome, NO_GATEWAY);
}

// A gateway that cannot be reached is asked for again (after 30 s, the
// same one still in place); the same address again ends the task.
TEST_F(HdfsTierTasksTest, AGatewayLostAndFoundAtTheSameAddressEndsTheTask) {
  const std::string path = dir_ + "/lost";
  File(path, 1000);
  board().Script(kGatewayProgram, kFileTransferProc,
                 {testcluster::Outcome::Of(testcluster::Fault::kCloseConnection)});
  const size_t lookups = board().Count(2345, 260);
  const Result r = Run(path, FILE_OFFLOAD, true);
  EXPECT_EQ(r.outcome, NO_GATEWAY);
  EXPECT_EQ(r.message, "Lost connection to gateway.");
  EXPECT_EQ(board().Count(2345, 260), lookups + 2);  // the task's look-up and the refresh
  const std::vector<int64_t> slept = clock_.SleptMillis();
  EXPECT_NE(std::find(slept.begin(), slept.end(), 30000), slept.end());
}

TEST_F(HdfsTierTasksTest, AClientWaitsForABusyGatewayAtMostTwentyOneTimes) {
  const std::string path = dir_ + "/busy";
  File(path, 1000);
  model().SetBusyAnswers(100);
  Result r = Run(path, FILE_OFFLOAD, true);
  EXPECT_EQ(r.outcome, OP_FAIL);
  EXPECT_EQ(r.message, "Gateway busy.  Please retry after some time.");
  EXPECT_EQ(clock_.SleptMillis(), std::vector<int64_t>(21, 10000));
  // The count is the client's: the next busy answer is not waited for.
  clock_.ClearSleeps();
  r = Run(path, FILE_OFFLOAD, true);
  EXPECT_EQ(r.outcome, OP_FAIL);
  EXPECT_TRUE(clock_.SleptMillis().empty());
}

TEST_F(HdfsTierTasksTest, PollsWithoutProgressTimeOut) {
  const std::string path = dir_ + "/slow";
  File(path, 1000);
  model().SetTransferScript(100000, 1);
  const Result r = Run(path, FILE_OFFLOAD, true);
  EXPECT_EQ(r.outcome, OP_TIMEOUT);
  EXPECT_EQ(r.message, "Gateway taking too long.");
  EXPECT_EQ(clock_.SleptMillis().size(), 721u);  // 3600 s of 5 s polls, then one more
}

// The poll limit (720 polls of 5 s) counts polls without progress: with
// the console flag a change of the fid counts starts it again, without it
// nothing does; answers that the gateway is busy or at its limit keep the
// poll going whatever the count, which still grows.
TEST_F(HdfsTierTasksTest, ProgressAndBusyAnswersWhilePolling) {
  const std::string path = dir_ + "/polled";
  File(path, 1000);
  constexpr int32_t kInProgress = 6, kMaxPending = 10, kNotReady = 13;
  std::vector<int32_t> busyThenOn(700, kInProgress);
  busyThenOn.insert(busyThenOn.end(), 15, kMaxPending);
  busyThenOn.insert(busyThenOn.end(), 15, kNotReady);
  busyThenOn.push_back(kInProgress);
  struct Case {
    const char *name;
    std::vector<int32_t> polls;
    bool progressing, console;
    int32_t outcome;
    size_t sleeps;
  };
  const Case cases[] = {
      {"progress seen on the console", std::vector<int32_t>(730, kInProgress), true, true,
       FTOS_SUCCESS, 731},
      {"progress not looked at", std::vector<int32_t>(730, kInProgress), true, false, OP_TIMEOUT,
       721},
      {"busy answers past the limit, then in progress", busyThenOn, false, false, OP_TIMEOUT,
       731},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    model().SetTransferPolls(c.polls, 1, c.progressing);
    clock_.ClearSleeps();
    const Result r = Run(path, FILE_OFFLOAD, true, {}, c.console);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(clock_.SleptMillis().size(), c.sleeps);
  }
}

TEST_F(HdfsTierTasksTest, PollIntervalsByFileSize) {
  EXPECT_EQ(TierPollInterval(8388608), 5);
  EXPECT_EQ(TierPollInterval(8388609), 10);
  EXPECT_EQ(TierPollInterval(167772160), 10);
  EXPECT_EQ(TierPollInterval(167772161), 30);
}

TEST_F(HdfsTierTasksTest, LocalDataStatusChunkByChunk) {
  const std::string offloaded = dir_ + "/gone";
  const SimFid gone = File(offloaded, 3 * kChunkSize / 2);
  testcluster::SimOffloadOptions options;
  options.backendCid = kBackendCid;
  ASSERT_EQ(model().Offload(&names(), gone, options), 0);
  SimCluster().file_store().SetTiered(gone, 99);
  const std::string partly = dir_ + "/partly";
  const SimFid part = File(partly, 3 * kChunkSize / 2);
  options.keepLocal = {65536};
  ASSERT_EQ(model().Offload(&names(), part, options), 0);
  SimCluster().file_store().SetTiered(part, 99);
  const std::string plain = dir_ + "/plain";
  File(plain, 1000);
  const std::string empty = dir_ + "/empty";
  File(empty, 0);
  struct Case {
    std::string path;
    int32_t outcome;
    const char *message;
  };
  const Case cases[] = {
      {offloaded, NO_LOCAL_DATA, "File does not have local data."},
      {partly, HAS_LOCAL_DATA, "File has local data."},
      {plain, FILE_NOT_TIERED, "File is not on a tiered volume."},
      {empty, FILE_EMPTY, "File empty."},
      {dir_, INVALID_FILE, "Tiered status can be determined only for regular files."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const Result r = Run(c.path, FILE_TIERSTATUS, false);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.message, c.message);
  }
}

// Whether a chunk keeps data of its own: the file server's owned extents
// tell, and for a file of a mirror volume the gateway must hold none of
// the VCDs they name.
TEST_F(HdfsTierTasksTest, CompletelyOffloadedAsksTheGatewayOnlyForMirrors) {
  testcluster::SimOffloadOptions options;
  options.backendCid = kBackendCid;
  const SimFid gone = File(dir_ + "/gone", 200000);  // four clusters
  ASSERT_EQ(model().Offload(&names(), gone, options), 0);
  const SimFid part = File(dir_ + "/part", 200000);
  options.keepLocal = {65536};
  ASSERT_EQ(model().Offload(&names(), part, options), 0);
  struct Case {
    const char *name;
    SimFid file;
    bool mirror;
    bool present;   // the gateway's answer for each VCD
    int32_t refused;  // a status the gateway answers instead (0: none)
    int result;
    bool done;
    size_t asked;   // presence requests
  };
  const Case cases[] = {
      {"offloaded", gone, false, true, 0, 0, true, 0},
      {"local data left", part, false, false, 0, 0, false, 0},
      {"mirror, the gateway still holds its VCDs", gone, true, true, 0, 0, false, 1},
      {"mirror, the gateway holds none", gone, true, false, 0, 0, true, 1},
      {"mirror with local data left", part, true, false, 0, 0, false, 0},
      {"mirror, the gateway refuses: done as the scan left it", gone, true, false, 13, 13, true,
       1},
  };
  constexpr uint16_t kPresenceProc = 10;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    model().SetVcdsPresent(c.present);
    if (c.refused != 0) {
      board().Script(kGatewayProgram, kPresenceProc, {testcluster::Outcome::Status(c.refused)});
    }
    testcluster::SimFileData data;
    ASSERT_TRUE(SimCluster().file_store().Get(c.file, &data));
    ASSERT_FALSE(data.chunks.empty());
    fs::FidMsg chunk;
    chunk.set_cid(data.chunks.begin()->second.cid);
    chunk.set_cinum(data.chunks.begin()->second.cinum);
    chunk.set_uniq(data.chunks.begin()->second.uniq);
    const size_t before = board().Count(kGatewayProgram, kPresenceProc);
    bool done = !c.done, tiered = false;
    EXPECT_EQ(CompletelyOffloaded(&own_->parts->Data(), chunk, &done, &tiered, c.mirror, nullptr,
                                  1),
              c.result);
    EXPECT_EQ(done, c.done);
    EXPECT_TRUE(tiered);
    const auto asked = board().Requests(kGatewayProgram, kPresenceProc);
    ASSERT_EQ(asked.size(), before + c.asked);
    if (c.asked > 0) {
      gw::IsVcdPresentRequest request;
      ASSERT_TRUE(request.ParseFromString(asked.back().message));
      EXPECT_EQ(request.vcdids_size(), 4);
      EXPECT_EQ(request.volid(), static_cast<uint64_t>(volume_));
      EXPECT_TRUE(request.has_creds());
    }
  }
  model().SetVcdsPresent(true);
}

// The tier tasks' gateway: asked of the location server, and after a
// failure asked again 30 s later only when no other task replaced it.
TEST_F(HdfsTierTasksTest, TheTierGatewayIsRefreshedOnlyWhenStillTheFailedOne) {
  constexpr int32_t kGrix = 2345;
  constexpr uint16_t kGatewayLookup = 260;
  const uint32_t volume = static_cast<uint32_t>(volume_);
  size_t lookups = board().Count(kGrix, kGatewayLookup);
  ASSERT_EQ(GetTierGateway(client_, volume, nullptr, false), 0);
  EXPECT_EQ(board().Count(kGrix, kGatewayLookup), ++lookups);
  const fs::IPAddress current = GetTierGatewayAddress(client_);
  EXPECT_TRUE(current.has_hostipaddr() || current.host() != 0);
  fs::IPAddress other = current;
  other.clear_hostipaddr();
  other.set_host(current.host() + 1);
  clock_.ClearSleeps();
  // Another gateway than the failed one is in place: nothing is asked.
  ASSERT_EQ(GetTierGateway(client_, volume, &other, true), 0);
  EXPECT_EQ(board().Count(kGrix, kGatewayLookup), lookups);
  EXPECT_TRUE(clock_.SleptMillis().empty());
  // The failed one is still in place: asked again after 30 s.
  ASSERT_EQ(GetTierGateway(client_, volume, &current, true), 0);
  EXPECT_EQ(board().Count(kGrix, kGatewayLookup), ++lookups);
  EXPECT_EQ(clock_.SleptMillis(), std::vector<int64_t>{30000});
  // "Try again" is waited for 10 s after each of at most 8 sends.
  clock_.ClearSleeps();
  board().Script(kGrix, kGatewayLookup,
                 std::vector<testcluster::Outcome>(8, testcluster::Outcome::Status(11)));
  EXPECT_EQ(GetTierGateway(client_, volume, nullptr, false), 11);
  EXPECT_EQ(board().Count(kGrix, kGatewayLookup), lookups + 8);
  EXPECT_EQ(clock_.SleptMillis(), std::vector<int64_t>(8, 10000));
  // Two addresses are the same gateway by their IP bytes, or by their host
  // fields when either has none.
  EXPECT_TRUE(SameGatewayAddress(current, current));
  EXPECT_FALSE(SameGatewayAddress(current, other));
  fs::IPAddress hostOnly;
  hostOnly.set_host(other.host());
  EXPECT_TRUE(SameGatewayAddress(other, hostOnly));
}

// A container record handed in with its gateways fills the location cache
// for a container it does not hold yet; a cached container keeps its
// servers.
TEST_F(HdfsTierTasksTest, AGatewayRecordFillsOnlyAContainerNotYetCached) {
  constexpr uint32_t kUncachedCid = 7345;
  constexpr uint16_t kContainerLookup = 4;
  CidCache &cache = dynamic_cast<CidCacheLocations &>(*client_->locations()).cache();
  const testcluster::Node &other = SimCluster().node(2);
  auto record = [&](uint32_t cid) {
    fs::grix::ContainerInfo info;
    info.set_cid(static_cast<int32_t>(cid));
    info.set_volid(volume_);
    fs::IPAddress *address = info.add_aservers()->add_ips();
    in_addr parsed{};
    inet_pton(AF_INET, other.config().address.c_str(), &parsed);
    address->set_host(static_cast<int32_t>(ntohl(parsed.s_addr)));
    address->set_port(other.port());
    *info.mutable_mserver() = info.aservers(0);
    return info;
  };
  int row = 0, error = 0;
  RpcBinding *cached = cache.GetBinding(kRootCid, false, &row, &error);
  ASSERT_NE(cached, nullptr) << error;
  EXPECT_EQ(UpdateCidCacheGwInfo(client_, record(kRootCid)), cached);
  EXPECT_EQ(cache.GetBinding(kRootCid, false, &row, &error), cached);

  const size_t lookups = board().Count(2345, kContainerLookup);
  RpcBinding *filled = UpdateCidCacheGwInfo(client_, record(kUncachedCid));
  ASSERT_NE(filled, nullptr);
  EXPECT_NE(filled, cached);
  EXPECT_EQ(cache.GetBinding(kUncachedCid, false, &row, &error), filled);
  EXPECT_EQ(board().Count(2345, kContainerLookup), lookups);
}

TEST_F(HdfsTierTasksTest, AuditPurgeAndOffloadCookie) {
  const std::string path = dir_ + "/audited";
  const SimFid fid = File(path, 1000);
  fs::TieredAuditRequest audit;
  audit.mutable_fid()->set_cid(fid.cid);
  audit.mutable_fid()->set_cinum(fid.cinum);
  audit.mutable_fid()->set_uniq(fid.uniq);
  fs::TieredAuditResponse audited;
  const uint64_t before = model().audits();
  EXPECT_EQ(TieredAudit(client_, &audit, &audited), 0);
  EXPECT_EQ(model().audits(), before + 1);

  struct Case {
    std::vector<uint32_t> stale;
    int scripted;
    size_t room;
    int result;
    size_t count;
  };
  const Case cases[] = {
      {{}, 0, 4, 0, 0},
      {{7, 9}, 0, 4, 116, 2},
      {{7, 9}, 5, 4, 5, 0},  // a failed purge names no container
      {{7, 9, 11}, 0, 2, 116, 2},  // never written past the caller's room
  };
  for (const Case &c : cases) {
    model().SetStaleContainers(c.stale);
    if (c.scripted != 0) board().Script(28, 202, {testcluster::Outcome::Status(c.scripted)});
    fs::TieredDataPurgeRequest purge;
    *purge.add_vcdlists()->mutable_fid() = audit.fid();
    uint32_t stale[4] = {0, 0, 0, 0xdead};
    size_t count = 0;
    EXPECT_EQ(TieredDataPurge(client_, fid.cid, &purge, stale, c.room, &count), c.result);
    EXPECT_EQ(count, c.count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(stale[i], c.stale[i]);
    EXPECT_EQ(stale[3], 0xdeadu);
  }
  model().SetStaleContainers({});
  uint64_t first = 0, second = 0;
  EXPECT_EQ(GetOffloadReadCookie(client_, fid.cid, &first), 0);
  EXPECT_EQ(GetOffloadReadCookie(client_, fid.cid, &second), 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(first >> 32, fid.cid);
}

TEST_F(HdfsTierTasksTest, StripeletsAndStripes) {
  fs::FidMsg made[4];
  uint32_t count = 0;
  int32_t value = 0;
  ASSERT_EQ(CreateStripelet(client_, kRootCid, 3, made, &count, &value, true), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(made[0].cid(), kRootCid);
  // Ids of two containers are refused before anything is sent.
  fs::FidMsg mixed[2] = {made[0], made[1]};
  mixed[1].set_cid(kRootCid + 1);
  const size_t sent = Calls(301);
  EXPECT_EQ(DeleteStripelet(client_, 2, mixed, &count, &value), 22);
  EXPECT_EQ(DeleteStripelet(client_, 0, mixed, &count, &value), 22);
  EXPECT_EQ(Calls(301), sent);
  EXPECT_EQ(DeleteStripelet(client_, 3, made, &count, &value), 0);
  EXPECT_EQ(count, 3u);

  RpcBinding *gateway = nullptr;
  ASSERT_EQ(GetTierGateway(client_, static_cast<uint32_t>(volume_), nullptr, false), 0);
  gateway = GetGatewayBinding(client_);
  ASSERT_NE(gateway, nullptr);
  fs::FidMsg stripes[2];
  uint32_t allocated = 0;
  ASSERT_EQ(ECAllocStripe(client_, gateway, 5, 1, stripes, 2, &allocated), 0);
  EXPECT_EQ(allocated, 5u);  // the reply's count; the array holds the first two
  EXPECT_TRUE(model().HasStripe({stripes[1].cid(), stripes[1].cinum(), stripes[1].uniq()}));
  ASSERT_EQ(ECAllocStripe(client_, gateway, 1, 1, stripes, 2, nullptr), 0);
  EXPECT_EQ(ECDeleteStripe(client_, gateway, 0, 1, stripes), 0);
  EXPECT_FALSE(model().HasStripe({stripes[0].cid(), stripes[0].cinum(), stripes[0].uniq()}));
  EXPECT_NE(ECDeleteStripe(client_, gateway, 0, 1, stripes), 0);
}

// Stripelet calls fail fast: three sends at most, also on a hard-mounted
// client, and nothing written to the caller's array.
TEST_F(HdfsTierTasksTest, StripeletCallsStopAfterThreeTries) {
  ASSERT_TRUE(fs_->client->locations()->HardMount());
  board().SetStanding(28, 300, testcluster::Outcome::Of(testcluster::Fault::kCloseConnection));
  fs::FidMsg made[2];
  made[0].set_cid(77);
  uint32_t count = 9;
  int32_t value = 9;
  const size_t sent = Calls(300);
  EXPECT_NE(CreateStripelet(client_, kRootCid, 2, made, &count, &value, true), 0);
  EXPECT_EQ(Calls(300), sent + 3);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(made[0].cid(), 77u);
  board().Reset();
}

// A container the cluster does not know has no binding: each call writes
// its own binding line and names itself, comma and all, in the line of the
// missing binding.
TEST_F(HdfsTierTasksTest, StripeletCallsWithoutABindingSayWhich) {
  constexpr uint32_t kUnknownCid = 987654;
  fs::FidMsg fids[1];
  fids[0].set_cid(kUnknownCid);
  fids[0].set_cinum(5);
  fids[0].set_uniq(6);
  uint32_t count = 9;
  int32_t value = 9;
  const std::string lines = testing_support::TraceOf({TraceModule::Client}, [&] {
    EXPECT_NE(CreateStripelet(client_, kUnknownCid, 1, fids, &count, &value, true), 0);
    EXPECT_NE(DeleteStripelet(client_, 1, fids, &count, &value), 0);
  });
  for (const char *line :
       {"CreateStripeletProc cid:987654", "CreateStripeletProc, GetBinding failed for cid 987654",
        "DeleteStripeletProc fid 987654.5.6",
        "DeleteStripeletProc, GetBinding failed for cid 987654"}) {
    EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
  }
}

TEST_F(HdfsTierTasksTest, ContainerVcdStatisticsAndList) {
  const std::string path = dir_ + "/stats";
  const SimFid fid = File(path, 200000);
  fs::ContainerVcdStatsResponse stats;
  ASSERT_EQ(ContainerVcdStats(client_, kRootCid, &stats), 0);
  const uint64_t before = stats.stat2();
  testcluster::SimOffloadOptions options;
  options.backendCid = kBackendCid;
  ASSERT_EQ(model().Offload(&names(), fid, options), 0);
  ASSERT_EQ(ContainerVcdStats(client_, kRootCid, &stats), 0);
  EXPECT_EQ(stats.stat2(), before + 4);  // 200000 bytes: four clusters
  board().Script(28, 400, {testcluster::Outcome::Status(2)});
  EXPECT_EQ(ContainerVcdStats(client_, kRootCid, &stats), 2);
  fs::ContainerVcdListRequest list;
  list.set_cid(kRootCid);
  fs::ContainerVcdListResponse listed;
  EXPECT_EQ(ContainerVcdList(client_, &list, &listed), 0);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
