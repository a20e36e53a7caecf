// Registration and heartbeat of a POSIX client at the simulated master
// location server: the files they read, what goes out (checked with
// protoc), the commands that come back, rotation past a location server
// that is not master, and a caller on a dispatcher slot that must never
// sleep.
#include <gtest/gtest.h>

#include <atomic>

#include "cidcache/referral_monitor.h"
#include "fs/client/referral_runner.h"
#include "rpc/server/rpc_threads.h"

#include <fstream>
#include <thread>

#include "cache_fixture.h"
#include "cidcache/posix_client.h"
#include "rpc/runtime/dispatch.h"
#include "security/security.h"
#include "platform/trace/gtrace.h"
#include "support/protoc_tool.h"

namespace tesk {
namespace testing_cidcache {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

constexpr uint16_t kRegister = 31;
constexpr uint16_t kHeartbeat = 33;

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct PosixCluster : CacheCluster {
  PosixCluster() {
    home = cluster->folder().home();
    WriteFile(home + "/hostname", "node1\n");
    WriteFile(home + "/hostid", "1a2b3cz\n");
    cache = OpenCache();
  }
  int Register(uint64_t *fsid, int *notRegistered, const char *mount = "/mnt/tesk") {
    return cache->RegisterPosixClient(mount, 1, fsid, notRegistered, false, home.c_str());
  }
  // As an NFS server exporting "/exports".
  int RegisterNfsServer(uint64_t *fsid) {
    int notRegistered = 0;
    return cache->RegisterPosixClient("/exports", 0, fsid, &notRegistered, true, home.c_str());
  }
  std::string home;
  std::unique_ptr<CidCache> cache;
};

TEST(PosixRegistrationTest, HostNameFileFirstLineOnly) {
  char tmpl[] = "/tmp/hostnameXXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    const char *text;
    int result;
    const char *name;
  } const cases[] = {
      {"node1\n", 0, "node1"},
      {"node1\nnode2\n", 0, "node1"},
      {"node1", 0, "node1"},
      {"\n", -1, ""},
      {"", -1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(tmpl, c.text);
    char buffer[256] = {};
    EXPECT_EQ(CidCache::ReadHostNameFile(tmpl, buffer), c.result);
    if (c.result == 0) {
      EXPECT_STREQ(buffer, c.name);
    }
  }
  char buffer[256] = {};
  WriteFile(tmpl, std::string(255, 'h') + "\n");
  EXPECT_EQ(CidCache::ReadHostNameFile(tmpl, buffer), 0);
  WriteFile(tmpl, std::string(256, 'h') + "\n");
  EXPECT_EQ(CidCache::ReadHostNameFile(tmpl, buffer), -1);
  unlink(tmpl);
  EXPECT_EQ(CidCache::ReadHostNameFile(tmpl, buffer), -1);
}

TEST(PosixRegistrationTest, HostIdIsTheLeadingHexDigits) {
  char dir[] = "/tmp/hostidXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  struct Case {
    const char *text;
    bool ok;
    uint64_t id;
  } const cases[] = {
      {"1a2b3cz\n", true, 0x1a2b3c},
      {"FFFF\n", true, 0xffff},
      {"0123456789abcdef99\n", true, 0x0123456789abcdefULL},
      {"g123\n", false, 0},
      {"", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(std::string(dir) + "/hostid", c.text);
    uint64_t id = 0;
    EXPECT_EQ(ReadHostIdFile(dir, &id), c.ok);
    if (c.ok) {
      EXPECT_EQ(id, c.id);
    }
  }
  unlink((std::string(dir) + "/hostid").c_str());
  rmdir(dir);
}

TEST(PosixRegistrationTest, ARegistrationCarriesTheClientAndGetsAStableFsid) {
  PosixCluster c;
  uint64_t fsid = 0;
  int notRegistered = 0;
  ASSERT_EQ(c.Register(&fsid, &notRegistered), 0);
  EXPECT_EQ(notRegistered, 0);
  EXPECT_EQ(fsid, PosixClientFsid("/mnt/tesk", 0x1a2b3c));
  EXPECT_EQ(fsid >> 63, 0u);
  uint64_t again = 0;
  ASSERT_EQ(c.Register(&again, &notRegistered), 0);
  EXPECT_EQ(again, fsid);
  testcluster::SimRegistrant registrant;
  ASSERT_TRUE(c.cluster->grix().FindRegistrant(fsid, &registrant));
  EXPECT_EQ(registrant.hostname, "node1");
  EXPECT_EQ(registrant.mountpath, "/mnt/tesk");

  const auto sent = c.board().Requests(kGrix, kRegister);
  ASSERT_FALSE(sent.empty());
  const std::string text =
      testing::ProtocDecode("tesk.fs.grix.FileServerRegisterRequest", sent.back().message);
  for (const std::string &line :
       {"fsid: " + std::to_string(fsid), std::string("hostname: \"node1\""),
        std::string("flag11: true"), std::string("flag23: true"), std::string("clienttype: NFS_V4"),
        std::string("flag45: true"), std::string("mountpath: \"/mnt/tesk\""),
        std::string("clienttype: GOLD")}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("features"), std::string::npos);
}

TEST(PosixRegistrationTest, FileProblemsAndAdmission) {
  {
    PosixCluster c;
    c.cluster->grix().SetPosixAdmission(false);
    uint64_t fsid = 0;
    int notRegistered = 0;
    EXPECT_EQ(c.Register(&fsid, &notRegistered), 0);
    EXPECT_EQ(notRegistered, 1);
  }
  {
    PosixCluster c;
    unlink((c.home + "/hostid").c_str());
    uint64_t fsid = 0;
    int notRegistered = 0;
    EXPECT_EQ(c.Register(&fsid, &notRegistered), 2);
    EXPECT_EQ(notRegistered, 1);
    fsid = 77;  // a given fsid needs no host id
    notRegistered = 0;
    EXPECT_EQ(c.Register(&fsid, &notRegistered), 0);
    EXPECT_EQ(fsid, 77u);
    unlink((c.home + "/hostname").c_str());
    EXPECT_EQ(c.Register(&fsid, &notRegistered), 2);
    const std::string longHome(300, 'x');
    EXPECT_EQ(c.cache->RegisterPosixClient("/m", 0, &fsid, &notRegistered, false,
                                           longHome.c_str()),
              22);
    EXPECT_EQ(c.Count(kRegister), 1u);
  }
}

TEST(PosixRegistrationTest, RegistrationMovesPastALocationServerThatIsNotMaster) {
  PosixCluster c;
  c.cluster->grix().SetMasterGrix(1);
  uint64_t fsid = 0;
  int notRegistered = 0;
  EXPECT_EQ(c.Register(&fsid, &notRegistered), 0);
  EXPECT_EQ(c.Count(kRegister), 2u);
}

TEST(PosixRegistrationTest, HeartbeatsCountAndCarryCommands) {
  PosixCluster c;
  int reregister = 0;
  uint32_t number = 0;
  // Not registered yet: the server asks for a registration.
  ASSERT_EQ(c.cache->PosixClientHeartbeat(99, &reregister, false, &number), 0);
  EXPECT_EQ(reregister, 1);
  uint64_t fsid = 0;
  int notRegistered = 0;
  ASSERT_EQ(c.Register(&fsid, &notRegistered), 0);
  struct Step {
    std::vector<int32_t> commands;
    int reregister;
  } const steps[] = {
      {{}, 0},
      {{fs::grix::FileServerCommand::NO_WORK}, 0},
      {{fs::grix::FileServerCommand::VOLUME_PROPERTIES,
        fs::grix::FileServerCommand::CONTAINER_DELETE},
       0},
      {{fs::grix::FileServerCommand::RELINQUISH_ALL_VIPS_REREG}, 1},
      {{fs::grix::FileServerCommand::SERVER_REGISTRATION}, 1},
  };
  uint32_t expected = 0;
  for (const Step &step : steps) {
    for (int32_t work : step.commands) c.cluster->grix().QueueServerCommand(work);
    reregister = 0;
    ASSERT_EQ(c.cache->PosixClientHeartbeat(fsid, &reregister, false, &number), 0);
    EXPECT_EQ(reregister, step.reregister);
    EXPECT_EQ(number, ++expected);
  }
  // The sequence numbers sent: 1 (after the first heartbeat) onwards.
  const auto sent = c.board().Requests(kGrix, kHeartbeat);
  ASSERT_EQ(sent.size(), 6u);
  const std::string last =
      testing::ProtocDecode("tesk.fs.grix.FileServerHeartbeatRequest", sent.back().message);
  EXPECT_NE(last.find("hbcount: 5"), std::string::npos) << last;
  EXPECT_NE(last.find("flag29: true"), std::string::npos) << last;
  EXPECT_NE(last.find("fsid: " + std::to_string(fsid)), std::string::npos) << last;
}

// A POSIX-mode heartbeat carries flag16 true; an NFS server's heartbeat,
// which carries the virtual-IP state, leaves the field out.
TEST(PosixRegistrationTest, OnlyPosixModeHeartbeatCarriesFlag16) {
  PosixCluster c;
  for (bool nfsServer : {false, true}) {
    c.board().Reset();
    int reregister = 0;
    uint32_t number = 0;
    ASSERT_EQ(c.cache->PosixClientHeartbeat(99, &reregister, nfsServer, &number), 0);
    const auto sent = c.board().Requests(kGrix, kHeartbeat);
    ASSERT_EQ(sent.size(), 1u);
    const std::string text =
        testing::ProtocDecode("tesk.fs.grix.FileServerHeartbeatRequest", sent[0].message);
    EXPECT_EQ(text.find("flag16: true") != std::string::npos, !nfsServer) << text;
    EXPECT_NE(text.find("flag10: true"), std::string::npos) << text;
  }
}

// An NFS server's heartbeat reports the held virtual-IP state: every entry
// in order, and only the acknowledgement lists that hold entries; an answer
// of status 0 empties the held state, another status keeps it. A POSIX
// client's heartbeat reports none of it.
TEST(PosixRegistrationTest, AnNfsServersHeartbeatReportsTheHeldVirtualIps) {
  fs::VirtualIPMonitorResponse held;
  held.add_vipinfos()->set_text8("first");
  held.add_vipinfos()->set_text8("second");
  held.mutable_vipack()->add_ipinfos2()->set_text8("acked");
  const struct {
    const char *what;
    bool nfsServer;
    bool hold;
    int status;
    bool reported;
    bool keptAfter;
  } cases[] = {
      {"nothing held", true, false, 0, false, false},
      {"held, answered", true, true, 0, true, false},
      {"held, refused", true, true, 5, true, true},
      {"a POSIX client", false, true, 0, false, true},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    PosixCluster c;
    if (k.hold) c.cache->HoldVirtualIps(held);
    if (k.status != 0) c.board().Script(kGrix, kHeartbeat, {Outcome::Status(k.status)});
    int reregister = 0;
    uint32_t number = 0;
    EXPECT_EQ(c.cache->PosixClientHeartbeat(99, &reregister, k.nfsServer, &number), k.status);
    const auto sent = c.board().Requests(kGrix, kHeartbeat);
    ASSERT_EQ(sent.size(), 1u);
    const std::string text =
        testing::ProtocDecode("tesk.fs.grix.FileServerHeartbeatRequest", sent[0].message);
    if (k.reported) {
      const size_t first = text.find("vipinfos {\n  text8: \"first\"\n}\n");
      const size_t second = text.find("vipinfos {\n  text8: \"second\"\n}\n");
      EXPECT_NE(first, std::string::npos) << text;
      EXPECT_NE(second, std::string::npos) << text;
      EXPECT_LT(first, second) << text;
      EXPECT_NE(text.find("vipack {\n  ipinfos2 {\n    text8: \"acked\"\n  }\n}\n"),
                std::string::npos)
          << text;
    } else {
      EXPECT_EQ(text.find("vipinfos"), std::string::npos) << text;
      EXPECT_EQ(text.find("vipack"), std::string::npos) << text;
    }
    const fs::VirtualIPMonitorResponse after = c.cache->HeldVirtualIps();
    EXPECT_EQ(after.SerializeAsString(), k.keptAfter ? held.SerializeAsString() : "");
  }
}

// With the memory monitor on, the heartbeat checks memory on the first and
// every 60th heartbeat and reports a raised alarm in MiB; the RPC counters
// go as changes since the previous report (the registration's included)
// and as totals, with the share of calls served and the time.
TEST(PosixRegistrationTest, ReportsCarryMemoryAlarmCounterChangesTotalsAndTime) {
  PosixCluster c;
  std::vector<uint64_t> area(20000, 0);
  SetRpcStatsArea(reinterpret_cast<uint64_t>(area.data()));
  CountRpcStat(0, 4, 0, 3);
  uint64_t fsid = 0;
  int notRegistered = 0;
  ASSERT_EQ(c.Register(&fsid, &notRegistered), 0);
  std::atomic<uint64_t> resident{1200000};
  std::atomic<int> reads{0};
  MemoryMonitor &memory = c.cache->Memory();
  memory.SetThresholds(ThresholdsFromHeapSizeMib(1000));
  memory.SetMonitorOn(true);
  memory.SetReader([&](uint64_t *kib) {
    reads.fetch_add(1);
    *kib = resident.load();
    return 0;
  });
  int reregister = 0;
  uint32_t number = 0;
  for (int i = 0; i < 61; ++i) {
    if (i == 1) resident.store(900000);  // below the low threshold: cleared at the 61st
    CountRpcStat(0, 4, 0, 2);
    if (i == 0) CountRpcStat(0, 4, 2, 1);  // one rejected call of the first two
    ASSERT_EQ(c.cache->PosixClientHeartbeat(fsid, &reregister, false, &number), 0);
  }
  SetRpcStatsArea(0);
  EXPECT_EQ(reads.load(), 2) << "checks on the first and the 61st heartbeat";

  const auto registered = c.board().Requests(kGrix, kRegister);
  ASSERT_EQ(registered.size(), 1u);
  fs::grix::FileServerRegisterRequest registration;
  ASSERT_TRUE(registration.ParseFromString(registered[0].message));
  ASSERT_TRUE(registration.has_hbstats()) << "the statistics are kept";
  EXPECT_EQ(registration.hbstats().num4(), 3u);
  EXPECT_EQ(registration.hbstats().num29(), 3u);
  EXPECT_FALSE(registration.hbstats().has_memalarm());

  const auto sent = c.board().Requests(kGrix, kHeartbeat);
  ASSERT_EQ(sent.size(), 61u);
  fs::grix::FileServerHeartbeatRequest first, second, last;
  ASSERT_TRUE(first.ParseFromString(sent[0].message));
  ASSERT_TRUE(second.ParseFromString(sent[1].message));
  ASSERT_TRUE(last.ParseFromString(sent[60].message));
  const std::string text = testing::ProtocDecode("tesk.fs.grix.FileServerHeartbeatStats",
                                                 first.hbstats().SerializeAsString());
  EXPECT_NE(text.find("memalarm: true"), std::string::npos) << text;
  EXPECT_NE(text.find("rssmb: 1171"), std::string::npos) << text;
  EXPECT_NE(text.find("rssalarmmb: 1100"), std::string::npos) << text;
  EXPECT_NE(text.find("num1: 0"), std::string::npos) << text;
  EXPECT_NE(text.find("num13: 50"), std::string::npos) << text;
  EXPECT_NE(text.find("servertime {"), std::string::npos) << text;
  EXPECT_TRUE(second.hbstats().memalarm()) << "kept until the next check";
  EXPECT_FALSE(last.hbstats().has_memalarm());
  EXPECT_TRUE(last.has_hbstats());
  // Two calls counted before each heartbeat (row of the procedure and the
  // slot's total row: the totals count calls once).
  for (const auto *report : {&first, &second, &last}) {
    EXPECT_EQ(report->hbstats().num1(), 0u);
    EXPECT_EQ(report->hbstats().num2(), 0u);
    EXPECT_EQ(report->hbstats().num3(), 0u);
    EXPECT_EQ(report->hbstats().num4(), 2u);
    EXPECT_TRUE(report->hbstats().has_servertime());
  }
  EXPECT_EQ(first.hbstats().num6(), 1u);
  EXPECT_EQ(second.hbstats().num6(), 0u);
  EXPECT_EQ(second.hbstats().num13(), 99u) << "none rejected: capped at 99";
  EXPECT_EQ(last.hbstats().num29(), 3u + 2u * 61);
  EXPECT_EQ(last.hbstats().num43(), 1u);
}

// The report says whether the process's trace was set to the debug level.
TEST(PosixRegistrationTest, ReportsCarryTheTraceDebugFlag) {
  PosixCluster c;
  uint64_t fsid = 0;
  int notRegistered = 0;
  ASSERT_EQ(c.Register(&fsid, &notRegistered), 0);
  std::vector<uint64_t> area(20000, 0);
  SetRpcStatsArea(reinterpret_cast<uint64_t>(area.data()));
  const bool before = TraceDebugFlag();
  int reregister = 0;
  uint32_t number = 0;
  for (bool raised : {false, true}) {
    SetTraceDebugFlag(raised);
    ASSERT_EQ(c.cache->PosixClientHeartbeat(fsid, &reregister, false, &number), 0);
  }
  SetTraceDebugFlag(before);
  SetRpcStatsArea(0);
  const auto sent = c.board().Requests(kGrix, kHeartbeat);
  ASSERT_EQ(sent.size(), 2u);
  fs::grix::FileServerHeartbeatRequest lowered, raised;
  ASSERT_TRUE(lowered.ParseFromString(sent[0].message));
  ASSERT_TRUE(raised.ParseFromString(sent[1].message));
  EXPECT_FALSE(lowered.hbstats().has_flag24());
  EXPECT_TRUE(raised.hbstats().flag24());
}

// An NFS server's registration starts the process's one referral monitor.
// An NFS server registers for virtual-IP acknowledgements instead of as a
// POSIX client: the feature, no client information and no flag23.
TEST(PosixRegistrationTest, AnNfsServerRegistrationAsksForVipAcks) {
  PosixCluster c;
  uint64_t fsid = 0;
  ASSERT_EQ(c.RegisterNfsServer(&fsid), 0);
  const auto sent = c.board().Requests(kGrix, kRegister);
  ASSERT_FALSE(sent.empty());
  const std::string text =
      testing::ProtocDecode("tesk.fs.grix.FileServerRegisterRequest", sent.back().message);
  for (const std::string &line :
       {std::string("features: \"feature.vip.ack\""), std::string("hostname: \"node1\""),
        std::string("flag11: true"), std::string("clienttype: NFS_V4"),
        std::string("flag45: true")}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("flag23"), std::string::npos) << text;
  EXPECT_EQ(text.find("posixclientinfo"), std::string::npos) << text;
  c.cache.reset();
  ReleaseReferralMonitorTurn();
}

TEST(PosixRegistrationTest, AnNfsServerRegistrationStartsTheReferralMonitorOnce) {
  PosixCluster c;
  uint64_t fsid = 0;
  ASSERT_EQ(c.RegisterNfsServer(&fsid), 0);
  EXPECT_FALSE(TakeReferralMonitorTurn()) << "the registration took the turn";
  ASSERT_EQ(c.RegisterNfsServer(&fsid), 0);
  c.cache.reset();  // the monitor stops with its cache
  ReleaseReferralMonitorTurn();
}

// An NFS server's heartbeat reports the external NFS servers' exports the
// referral monitor left in its file, and deletes the file: a file that does
// not parse is reported with status -1.
TEST(PosixRegistrationTest, AnNfsServersHeartbeatReportsTheExportsFile) {
  PosixCluster c;
  uint64_t fsid = 0;
  ASSERT_EQ(c.RegisterNfsServer(&fsid), 0);
  const std::string path = ExportFilePath(fsid);
  ASSERT_FALSE(path.empty());
  fs::grix::GetNfsExportsResponse exports;
  exports.set_status(0);
  fs::grix::ExternalNfsServer *server = exports.add_nfsservers();
  server->set_servername("ext1");
  server->set_ips("10.0.0.1");
  server->add_exports()->set_path("/export/a");
  struct Case {
    const char *what;
    bool file;
    std::string bytes;
    std::vector<std::string> want;
    std::vector<std::string> absent;
  } const cases[] = {
      {"the exports", true, exports.SerializeAsString(),
       {"extnfsserversinfo", "servername: \"ext1\"", "path: \"/export/a\""}, {"status: -1"}},
      {"a file that does not parse", true, std::string("\xff\xff\xff", 3),
       {"extnfsserversinfo", "status: -1"}, {"ext1"}},
      {"no file", false, "", {}, {"extnfsserversinfo"}},
  };
  for (const Case &k : cases) {
    if (k.file) WriteFile(path, k.bytes);
    c.board().Reset();
    int reregister = 0;
    uint32_t number = 0;
    ASSERT_EQ(c.cache->PosixClientHeartbeat(fsid, &reregister, true, &number), 0) << k.what;
    const auto sent = c.board().Requests(kGrix, kHeartbeat);
    ASSERT_EQ(sent.size(), 1u) << k.what;
    const std::string text =
        testing::ProtocDecode("tesk.fs.grix.FileServerHeartbeatRequest", sent[0].message);
    for (const std::string &want : k.want)
      EXPECT_NE(text.find(want), std::string::npos) << k.what << text;
    for (const std::string &absent : k.absent)
      EXPECT_EQ(text.find(absent), std::string::npos) << k.what << text;
    EXPECT_NE(access(path.c_str(), F_OK), 0) << k.what << ": the file is consumed";
  }
  c.cache.reset();  // the monitor stops with its cache
  ReleaseReferralMonitorTurn();
}

// The cluster-group list of a registration reaches the owner; a ticket in
// it that came over a plain binding is never installed.
TEST(PosixRegistrationTest, ClusterGroupTicketsNeedAnAuthenticatedMaster) {
  struct Owner : DefaultCidCacheClient {
    void ClusterGroupsReceived(
        const google::protobuf::RepeatedPtrField<fs::grix::ClusterGroupConf> &groups,
        bool) override {
      for (const auto &group : groups) names.push_back(group.clustername());
    }
    std::vector<std::string> names;
  };
  PosixCluster c;
  c.cluster->grix().AddClusterGroupEntry(
      {"cache.test", "127.0.0.1:7222", {}, "c2VjcmV0LXRpY2tldA==", ""});
  Owner owner;
  CidCache cache("cache.test", &owner);
  uint32_t root = 0;
  ASSERT_EQ(cache.Init("root.vol", c.Options(), &root), 0);
  uint64_t fsid = 0;
  int notRegistered = 0;
  ASSERT_EQ(cache.RegisterPosixClient("/mnt/t", 0, &fsid, &notRegistered, false, c.home.c_str()),
            0);
  EXPECT_EQ(owner.names, std::vector<std::string>{"cache.test"});
  fs::TicketAndKey ticket;
  EXPECT_NE(fs::Security::GetSecurityInstance()->GetTicketAndKeyForCluster(fs::ServerKey,
                                                                           "cache.test", &ticket),
            0);
}

// A heartbeat whose location server drops the connection: a plain thread
// backs off and tries the other location server; a dispatcher slot gives
// up at once without sleeping and leaves the report to the worker.
TEST(PosixRegistrationTest, ADispatcherSlotNeverSleepsOnAFailedHeartbeat) {
  for (const bool dispatcher : {false, true}) {
    SCOPED_TRACE(dispatcher ? "dispatcher slot" : "plain thread");
    PosixCluster c;
    uint64_t fsid = 0;
    int notRegistered = 0;
    ASSERT_EQ(c.Register(&fsid, &notRegistered), 0);
    c.cluster->grix().SetMasterGrix(1);
    c.board().Script(kGrix, kHeartbeat, {Outcome::Of(Fault::kCloseConnection)});
    c.clock.ClearSleeps();
    int result = -1;
    std::vector<int64_t> slept;
    std::thread caller([&] {
      if (dispatcher) RegisterDispatcherThread(21, c.loop->instance());
      BackoffClock::RecordSleeps();
      int reregister = 0;
      uint32_t number = 0;
      result = c.cache->PosixClientHeartbeat(fsid, &reregister, false, &number);
    });
    caller.join();
    if (dispatcher) {
      EXPECT_NE(result, 0);
      EXPECT_TRUE(c.clock.SleptMillis().empty());
      EXPECT_EQ(c.Count(kHeartbeat), 1u);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_FALSE(c.clock.SleptMillis().empty());
      EXPECT_GE(c.Count(kHeartbeat), 2u);
    }
  }
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk

namespace tesk {
namespace testing_cidcache {
namespace {

// The RDMA mark of a heartbeat answer reaches the cache's owner only when
// the answer carries one.
TEST(PosixRegistrationTest, HeartbeatAnswersTellTheOwnerWhetherRdmaIsAllowed) {
  struct Owner : DefaultCidCacheClient {
    void SetRdmaAllowed(bool allowed) override { told.push_back(allowed); }
    std::vector<bool> told;
  };
  PosixCluster c;
  Owner owner;
  CidCache cache("cache.test", &owner);
  uint32_t root = 0;
  ASSERT_EQ(cache.Init("root.vol", c.Options(), &root), 0);
  uint64_t fsid = 0;
  int notRegistered = 0;
  ASSERT_EQ(cache.RegisterPosixClient("/mnt/t", 0, &fsid, &notRegistered, false, c.home.c_str()),
            0);
  struct Step {
    int mark;  // what the location server says: -1 nothing, 0 or 1
    std::vector<bool> told;
  } const steps[] = {{-1, {}}, {1, {true}}, {0, {true, false}}, {-1, {true, false}}};
  for (const Step &step : steps) {
    c.cluster->grix().SetRdmaAllowed(step.mark);
    int reregister = 0;
    uint32_t number = 0;
    ASSERT_EQ(cache.PosixClientHeartbeat(fsid, &reregister, false, &number), 0);
    EXPECT_EQ(owner.told, step.told) << step.mark;
  }
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
