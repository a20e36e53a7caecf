// Server key and server ticket fetches against a simulated cluster: the
// process holds the cluster's server ticket file (a GrixKey ticket), asks
// the location servers in order and stores the key and the tickets the
// master sends. The key fetch runs over plain bindings (the client's
// security for the cluster switched on); the ticket fetch over bindings
// authenticated with a user's ticket of a secure cluster.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "cache_fixture.h"
#include "cidcache/server_key_async.h"
#include "cidcache/server_key_retrieval.h"
#include "rpc/runtime/dispatch.h"
#include "platform/errno_text.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/rpc_log.h"
#include "security/security.h"
#include "security/security_log.h"
#include "security/server_key_fetch.h"
#include "support/own_process.h"
#include "support/protoc_tool.h"

namespace tesk {
namespace testing_cidcache {
namespace {

using testcluster::Outcome;

constexpr uint16_t kKeyProc = 190;
constexpr uint16_t kTicketProc = 192;

class KeyCluster {
 public:
  explicit KeyCluster(bool secure = false)
      : secure_(secure), name_("key" + std::to_string(++serial_) + ".test") {
    clock_override_.reset(new ScopedClockOverride(clock));
    BackoffClock::RecordSleeps();
    InstallBindingLayer();
    testcluster::ClusterOptions options;
    options.name = name_;
    options.node_count = 2;
    options.grix_count = 2;
    options.secure = secure;
    options.users = {{"svc", 2000, {2000, 2001}}};
    cluster.reset(new testcluster::Cluster(options));
    EXPECT_EQ(cluster->Start(), 0);
    cluster->grix().SetMasterGrix(1);
    // The client's clusters file names the cluster secure, whatever its
    // bindings (each fixture's cluster has a name of its own: the
    // security options of a name are set once).
    testcluster::ClusterLine line = cluster->Line();
    line.secure = true;
    EXPECT_EQ(cluster->folder().WriteClustersFile({line}), 0);
    const char *old = std::getenv("TESK_HOME");
    if (old) oldHome_ = old;
    hadHome_ = old != nullptr;
    setenv("TESK_HOME", cluster->folder().home().c_str(), 1);
    fs::TicketAndKey grixTicket;
    EXPECT_EQ(cluster->model().MintTicket("svc", fs::GrixKey, 4102444800ULL, &grixTicket), 0);
    EXPECT_EQ(cluster->folder().WriteServerTicketFile({{name(), grixTicket}}), 0);
    grixTicket_ = grixTicket;
    loop.reset(new ClientLoop(secure ? name_.c_str() : nullptr));
  }
  ~KeyCluster() {
    loop.reset();
    cluster.reset();
    if (hadHome_) setenv("TESK_HOME", oldHome_.c_str(), 1);
    else unsetenv("TESK_HOME");
  }

  // Runs `fn` on a thread of the client's RPC instance (its security
  // stores are the ones the fetch fills).
  void OnClient(const std::function<void()> &fn) {
    std::thread thread([&] {
      RegisterDispatcherThread(20, loop->instance());
      BackoffClock::RecordSleeps();
      fs::Security *security = fs::Security::GetSecurityInstance();
      if (secure_) {
        // A user's ticket opens the bindings; the server ticket's entry
        // is in the store as a server process would have it.
        ASSERT_EQ(security->SetTicketAndKeyFile(
                      cluster->folder().TicketFilePath("svc").c_str()), 0);
        ASSERT_EQ(security->SetTicketAndKey(fs::GrixKey, name(), &grixTicket_), 0);
      }
      fn();
    });
    thread.join();
  }

  // The binding to location-server node `node`, authenticated with the
  // user's ticket on a secure cluster.
  RpcBinding *Binding(size_t node) {
    fs::RpcBindingRequest request;
    in_addr parsed{};
    inet_pton(AF_INET, cluster->node(node).config().address.c_str(), &parsed);
    IpAddr(ntohl(parsed.s_addr)).ToIPAddress(request.add_ips());
    request.set_port(cluster->node(node).port());
    request.set_moduleidx(1);
    request.set_peerid(cluster->node(node).server_id());
    if (secure_) {
      request.set_secure(true);
      request.set_clustername(name());
      request.set_keytype(fs::ServerKey);
    }
    return GetBindingToOn(loop->instance(), request);
  }

  const char *name() const { return name_.c_str(); }
  size_t Count(uint16_t procedure) { return cluster->switchboard().Count(kGrix, procedure); }

  BackoffClock clock;
  std::unique_ptr<testcluster::Cluster> cluster;
  std::unique_ptr<ClientLoop> loop;

 private:
  std::unique_ptr<ScopedClockOverride> clock_override_;
  static int serial_;
  bool secure_;
  std::string name_;
  fs::TicketAndKey grixTicket_;
  std::string oldHome_;
  bool hadHome_ = false;
};

int KeyCluster::serial_ = 0;

// Runs the fetch slot (CPU 1) of an RPC instance until stopped.
class FetchSlot {
 public:
  FetchSlot(int instance, BackoffClock *clock)
      : thread_([this, instance, clock] {
          RegisterDispatcherThread(1, instance);
          while (!stop_.load()) {
            DispatchRunLoop(false);
            clock->Advance(10000000);  // timers of seconds pass in a few milliseconds
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~FetchSlot() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct AsyncResult {
  std::atomic<int> calls{0};
  std::atomic<int> error{-1};
  std::atomic<int> slot{-1};
};

void RecordResult(uint64_t userData, int error) {
  auto *result = reinterpret_cast<AsyncResult *>(userData);
  result->error.store(error);
  result->slot.store(DispatchGetCpu());
  result->calls.fetch_add(1);
}

// Started from slot 20, which runs its own loop until the callback came.
void WaitOnSlot(AsyncResult *result) {
  for (int i = 0; i < 20000 && result->calls.load() == 0; ++i) {
    DispatchRunLoop(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The blocking fetch runs its chain on the fetch slot and waits for it.
TEST(ServerKeyRetrievalTest, HostsAreTriedInOrderUntilTheMasterAnswers) {
  KeyCluster c;
  FetchSlot slot(c.loop->instance(), &c.clock);
  RpcBinding *bindings[] = {c.Binding(0), c.Binding(1)};  // node 0 is not master
  c.OnClient([&] {
    ASSERT_EQ(FetchServerKeyFromGrix(bindings, 2, c.name()), 0);
    fs::TicketAndKey ticket;
    ASSERT_EQ(fs::Security::GetSecurityInstance()->GetTicketAndKeyForCluster(
                  fs::ServerKey, c.name(), &ticket), 0);
    EXPECT_EQ(ticket.usercreds().uid(), 2000u);
    EXPECT_EQ(ticket.expirytime(), fs::Security::MAX_EXPIRY_TIME);
    // The default cluster's keys become the process's keys.
    fs::Key key;
    ASSERT_EQ(fs::Security::GetSecurityInstance()->GetKey(fs::ServerKey, &key), 0);
    EXPECT_EQ(key.key(), c.cluster->model().ServerKey(fs::ServerKey).key());
    ASSERT_EQ(fs::Security::GetSecurityInstance()->GetKey(fs::ClusterKey, &key), 0);
    EXPECT_EQ(key.key(), c.cluster->model().ServerKey(fs::ClusterKey).key());
    // A ticket already there: nothing is asked.
    EXPECT_EQ(FetchServerKeyFromGrix(bindings, 2, c.name()), 0);
  });
  EXPECT_EQ(c.Count(kKeyProc), 2u);
  EXPECT_TRUE(c.clock.SleptMillis().empty()) << "the waits are timers, not sleeps";
  // What went out: the server ticket's credentials and the request flag.
  const auto sent = c.cluster->switchboard().Requests(kGrix, kKeyProc);
  const std::string decoded =
      testing::ProtocDecode("tesk.fs.grix.GetServerKeyRequest", sent.back().message);
  EXPECT_NE(decoded.find("uid: 2000"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("flag2: true"), std::string::npos) << decoded;
}

TEST(ServerKeyRetrievalTest, StatusesEndOrContinueTheFetch) {
  struct Case {
    const char *name;
    int master;                       // -1: no master, every host answers 30
    std::vector<Outcome> script;      // outcomes of procedure 190 in order
    int result;
    size_t asked;
    int waits;                        // 3 s waits for a host becoming master
  };
  const Case cases[] = {
      {"no privilege ends at the first host", 0, {Outcome::Status(1)}, 1, 1, 0},
      {"another status ends the fetch", 0, {Outcome::Status(5)}, 5, 1, 0},
      {"every host passes", -1, {}, 30, 2, 0},
      {"becoming master waits 3 s on the same host", 0,
       {Outcome::Status(3), Outcome::Status(3)}, 0, 3, 2},
  };
  SetSecurityLogLevel(2);
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    KeyCluster c;
    c.cluster->grix().SetMasterGrix(test.master < 0 ? 7 : test.master);
    c.cluster->switchboard().Script(kGrix, kKeyProc, test.script);
    RpcBinding *bindings[] = {c.Binding(0), c.Binding(1)};
    FetchSlot slot(c.loop->instance(), &c.clock);
    const int64_t before = c.clock.MonotonicNanos();
    ::testing::internal::CaptureStderr();
    c.OnClient([&] { EXPECT_EQ(FetchServerKeyFromGrix(bindings, 2, c.name()), test.result); });
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.Count(kKeyProc), test.asked);
    EXPECT_TRUE(c.clock.SleptMillis().empty()) << "nothing sleeps";
    EXPECT_GE(c.clock.MonotonicNanos() - before, int64_t(test.waits) * 3000000000LL)
        << "each retry waits until the library's clock passed 3 s";
    EXPECT_NE(lines.find("Dispatching the sync call to populate the server key to RpC CPU\n"),
              std::string::npos) << lines;
    EXPECT_NE(lines.find("Waking up the sync populate server key call\n"), std::string::npos)
        << lines;
    size_t waits = 0;
    for (size_t at = 0; (at = lines.find("Sleeping for 3 before retrying for server key\n", at)) !=
                        std::string::npos;
         ++at) {
      ++waits;
    }
    EXPECT_EQ(waits, size_t(test.waits)) << lines;
  }
  SetSecurityLogLevel(0);
}

// Blacklisted users in the server's answer reach the blacklist of the
// first RPC thread (the fetch's slot), where decryption checks them.
TEST(ServerKeyRetrievalTest, TheAnswersBlacklistReachesTheFirstRpcThread) {
  KeyCluster c;
  c.cluster->model().Blacklist(7001, 1700000000123ULL);
  c.cluster->model().Blacklist(7002, 42);
  RpcBinding *bindings[] = {c.Binding(1)};
  {
    FetchSlot slot(c.loop->instance(), &c.clock);
    c.OnClient([&] { ASSERT_EQ(FetchServerKeyFromGrix(bindings, 1, c.name()), 0); });
  }
  std::thread([&] {
    RegisterDispatcherThread(1, c.loop->instance());
    EXPECT_EQ(fs::Security::GetSecurityInstance()->GetBlacklistTime(7001), 1700000000123ULL);
    EXPECT_EQ(fs::Security::GetSecurityInstance()->GetBlacklistTime(7002), 42u);
    EXPECT_EQ(fs::Security::GetSecurityInstance()->GetBlacklistTime(7003), 0u);
  }).join();
  std::thread([&] {
    RegisterDispatcherThread(24, c.loop->instance());
    EXPECT_EQ(fs::Security::GetSecurityInstance()->GetBlacklistTime(7001), 0u)
        << "the other RPC threads' tables are not the fetch's";
  }).join();
}

// In a process of its own: a fetch of any earlier case for the default
// cluster made its key the process's key, and the process keeps it.
TEST(ServerKeyRetrievalTest, AReplyWithoutAKeyInstallsNothing) {
  testing::InOwnProcess([] {
    KeyCluster c;
    c.cluster->model().SetServerKey(fs::ServerKey, fs::Key());  // the master sends an empty key
    RpcBinding *bindings[] = {c.Binding(1)};
    FetchSlot slot(c.loop->instance(), &c.clock);
    c.OnClient([&] {
      EXPECT_EQ(FetchServerKeyFromGrix(bindings, 1, c.name()), EBADMSG);
      fs::TicketAndKey ticket;
      EXPECT_NE(fs::Security::GetSecurityInstance()->GetTicketAndKeyForCluster(
                    fs::ServerKey, c.name(), &ticket), 0);
      fs::Key key;
      EXPECT_NE(fs::Security::GetSecurityInstance()->GetKey(fs::ServerKey, &key), 0);
    });
  });
}

TEST(ServerKeyRetrievalTest, PopulateServerKeySyncRunsTheInstalledFetch) {
  KeyCluster c;
  InstallServerKeyFetch();
  RpcBinding *bindings[] = {c.Binding(1)};
  FetchSlot slot(c.loop->instance(), &c.clock);
  c.OnClient([&] { EXPECT_EQ(PopulateServerKeySync(bindings, 1, c.name()), 0); });
  EXPECT_EQ(c.Count(kKeyProc), 1u);
  // On the fetch slot itself the wait could never end: refused at once.
  std::thread([&] {
    RegisterDispatcherThread(1, c.loop->instance());
    EXPECT_EQ(FetchServerKeyFromGrix(bindings, 1, "other.cluster.of.nobody"), EDEADLK);
  }).join();
}

TEST(ServerKeyRetrievalTest, ServerTicketsAreInstalledOnlyForOwnClustersOverSecureBindings) {
  KeyCluster c(true);
  RpcBinding *bindings[] = {c.Binding(0), c.Binding(1)};
  FetchSlot slot(c.loop->instance(), &c.clock);
  c.OnClient([&] {
    ServerKeyRetriever retriever;
    // A cluster this client's clusters file does not name: refused.
    AsyncResult stranger;
    PopulateServerTicketAsync(bindings, 2, c.name(), "stranger.cluster", fs::ClusterKey,
                              RecordResult, reinterpret_cast<uint64_t>(&stranger), &retriever);
    WaitOnSlot(&stranger);
    EXPECT_EQ(stranger.error.load(), 13);
    fs::TicketAndKey ticket;
    EXPECT_NE(fs::Security::GetSecurityInstance()->GetTicketAndKeyForCluster(
                  fs::ClusterKey, "stranger.cluster", &ticket), 0);
    // Its own cluster: installed.
    AsyncResult own;
    PopulateServerTicketAsync(bindings, 2, c.name(), c.name(), fs::ClusterKey, RecordResult,
                              reinterpret_cast<uint64_t>(&own), &retriever);
    WaitOnSlot(&own);
    EXPECT_EQ(own.error.load(), 0);
    EXPECT_EQ(fs::Security::GetSecurityInstance()->GetTicketAndKeyForCluster(
                  fs::ClusterKey, c.name(), &ticket), 0);
  });
  const auto sent = c.cluster->switchboard().Requests(kGrix, kTicketProc);
  ASSERT_FALSE(sent.empty());
  fs::grix::GetServerTicketRequest request;
  ASSERT_TRUE(request.ParseFromString(sent.back().message));
  EXPECT_EQ(request.clustername(), c.name());
  EXPECT_EQ(request.keytype(), fs::ClusterKey);
  EXPECT_EQ(request.creds().uid(), 2000u);
  // A binding that is not authenticated is never trusted with a ticket,
  // nor is a reply that did not come from the master.
  const std::string conf = c.cluster->folder().ClustersFilePath();
  EXPECT_FALSE(MayInstallServerTicket(c.Binding(1), false, c.name(), conf));
  EXPECT_TRUE(MayInstallServerTicket(c.Binding(1), true, c.name(), conf));
  KeyCluster plain;
  EXPECT_FALSE(MayInstallServerTicket(plain.Binding(1), true, c.name(), conf));
}

TEST(ServerKeyRetrievalTest, TheUtilityTicketComesFromTheServerTicketFile) {
  KeyCluster c;
  c.OnClient([&] {
    ASSERT_EQ(SetupKrellUtilTicket(), 0);
    fs::Key key;
    ASSERT_EQ(fs::Security::GetSecurityInstance()->GetKey(fs::KrellUtilKey, &key), 0);
    fs::TicketAndKey grixTicket;
    ASSERT_EQ(fs::Security::GetSecurityInstance()->GetTicketAndKeyForCluster(
                  fs::GrixKey, c.name(), &grixTicket), 0);
    EXPECT_EQ(key.key(), grixTicket.userkey().key());
    fs::TicketAndKey util;
    ASSERT_EQ(fs::Security::GetSecurityInstance()->GetTicketAndKeyForCluster(
                  fs::KrellUtilKey, c.name(), &util), 0);
    EXPECT_EQ(util.usercreds().uid(), 2000u);
    EXPECT_EQ(util.expirytime(), fs::Security::MAX_EXPIRY_TIME);
    // A failure is told on the RPC log of the instance's first RPC thread.
    const RpcLogTarget first{c.loop->instance(), 0};
    FILE *log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    SetRpcLogStream(first, log);
    const std::string missing = c.cluster->folder().home() + "/conf/none";
    EXPECT_EQ(SetupKrellUtilTicketFromFile(missing.c_str()), -1);
    SetRpcLogStream(first, nullptr);
    std::fflush(log);
    std::rewind(log);
    char text[512] = {};
    const size_t got = std::fread(text, 1, sizeof(text) - 1, log);
    std::fclose(log);
    const std::string expected = "Failed to set the server ticket file " + missing + ", err (2) " +
                                 ErrnoToString(2) + "\n";
    EXPECT_EQ(std::string(text, got), expected);
  });
}

TEST(ServerKeyRetrievalTest, AsyncKeyFetchRunsOnTheFetchSlotAndCallsBackOnTheCaller) {
  struct Case {
    const char *name;
    int master;  // -1: every host answers 30
    std::vector<Outcome> script;
    int result;
    size_t asked;
  };
  const Case cases[] = {
      {"the master answers after a host that is not", 1, {}, 0, 2},
      {"becoming master: the same host after a timer", 0,
       {Outcome::Status(3), Outcome::Status(3)}, 0, 3},
      {"no privilege", 0, {Outcome::Status(1)}, 1, 1},
      {"every host passes", -1, {}, 30, 2},
      {"a closed connection moves to the next host", 1,
       {Outcome::Of(testcluster::Fault::kCloseConnection)}, 0, 2},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    KeyCluster c;
    c.cluster->grix().SetMasterGrix(test.master < 0 ? 7 : test.master);
    c.cluster->switchboard().Script(kGrix, kKeyProc, test.script);
    RpcBinding *bindings[] = {c.Binding(0), c.Binding(1)};
    FetchSlot slot(c.loop->instance(), &c.clock);
    AsyncResult result;
    ServerKeyRetriever retriever;
    c.OnClient([&] {
      PopulateServerKeyAsync(bindings, 2, c.name(), false, RecordResult,
                             reinterpret_cast<uint64_t>(&result), &retriever);
      WaitOnSlot(&result);
      if (test.result == 0) {
        fs::TicketAndKey ticket;
        EXPECT_EQ(fs::Security::GetSecurityInstance()->GetTicketAndKeyForCluster(
                      fs::ServerKey, c.name(), &ticket), 0);
      }
    });
    EXPECT_EQ(result.calls.load(), 1);
    EXPECT_EQ(result.error.load(), test.result);
    EXPECT_EQ(result.slot.load(), 20) << "the callback runs on the caller's slot";
    EXPECT_EQ(c.Count(kKeyProc), test.asked);
    EXPECT_TRUE(c.clock.SleptMillis().empty()) << "the fetch never sleeps";
  }
}

TEST(ServerKeyRetrievalTest, AsyncEarlyAnswersCallBackBeforeReturning) {
  KeyCluster c;
  FetchSlot slot(c.loop->instance(), &c.clock);
  RpcBinding *bindings[] = {c.Binding(1)};
  c.OnClient([&] {
    ServerKeyRetriever retriever;
    // No server ticket entry for the cluster: the lookup's error.
    AsyncResult missing;
    PopulateServerKeyAsync(bindings, 1, "unknown.cluster", false, RecordResult,
                           reinterpret_cast<uint64_t>(&missing), &retriever);
    EXPECT_EQ(missing.calls.load(), 1);
    EXPECT_EQ(missing.error.load(), 2);
    // Key and ticket already there: nothing asked, by key or by ticket.
    ASSERT_EQ(FetchServerKeyFromGrix(bindings, 1, c.name()), 0);
    for (bool keyStoreOnly : {true, false}) {
      AsyncResult present;
      PopulateServerKeyAsync(bindings, 1, c.name(), keyStoreOnly, RecordResult,
                             reinterpret_cast<uint64_t>(&present), &retriever);
      EXPECT_EQ(present.calls.load(), 1);
      EXPECT_EQ(present.error.load(), 0);
    }
  });
  EXPECT_EQ(c.Count(kKeyProc), 1u);
}

TEST(ServerKeyRetrievalTest, AClusterWithoutSecurityIsAnsweredBeforeAnyStoreIsAsked) {
  ASSERT_EQ(fs::Security::GetSecurityInstance()->SetClusterOption("plain.key.test", "secure",
                                                                   "false"),
            0);
  const int level = SecurityLogLevel();
  SetSecurityLogLevel(2);
  ServerKeyRetriever retriever;
  AsyncResult result;
  ::testing::internal::CaptureStderr();
  PopulateServerKeyAsync(nullptr, 0, "plain.key.test", false, RecordResult,
                         reinterpret_cast<uint64_t>(&result), &retriever);
  const std::string log = ::testing::internal::GetCapturedStderr();
  SetSecurityLogLevel(level);
  EXPECT_EQ(result.calls.load(), 1);
  EXPECT_EQ(result.error.load(), 0);
  EXPECT_NE(log.find("Call to populate the server key for cluster plain.key.test.\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Checking the presence of server ticket"), std::string::npos) << log;
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
