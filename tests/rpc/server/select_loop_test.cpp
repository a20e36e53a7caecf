#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread_start.h"
#include "rpc/binding/binding_table.h"
#include "rpc/server/rpc_loop_turns.h"
#include "rpc/server/rpc_server.h"
#include "rpc/connection/rpc_socket_io.h"
#include "rpc/runtime/rpc_call_layer.h"

namespace tesk {
namespace {

constexpr int kInstance = 12;

int ConnectTo(uint16_t port) {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(sock);
    return -1;
  }
  return sock;
}

// Waits (up to 10 s) until the peer closes `sock`; true when it did.
bool PeerCloses(int sock) {
  pollfd p{sock, POLLIN, 0};
  if (poll(&p, 1, 10000) != 1) return false;
  char byte;
  return recv(sock, &byte, 1, 0) == 0;
}

// A server of (kInstance, index) whose loop runs on its own thread.
class LoopingServer {
 public:
  explicit LoopingServer(int index, RpcPollFunction poll_function = nullptr) {
    RpcServerInitParams params;
    params.instance = kInstance;
    params.thread_index = index;
    server_.Init(params);
    if (poll_function) server_.SetPollFunction(poll_function);
  }
  ~LoopingServer() { Stop(); }

  int Listen() { return server_.Listen(0, true, 0); }
  void Start() {
    thread_ = std::thread([this] { server_.Run(); });
  }
  void Stop() {
    if (!thread_.joinable()) return;
    server_.RequestStop();
    thread_.join();
  }
  // Waits for a loop that ends by itself.
  void Join() { thread_.join(); }
  RpcServer &server() { return server_; }

 private:
  RpcServer server_;
  std::thread thread_;
};

// The loop's own behaviour, without a call layer: an earlier test of the
// process may have installed the binding layer, which reads every accepted
// connection as frames. It is put back afterwards.
class SelectLoopTest : public ::testing::Test {
 protected:
  SelectLoopTest() : installed_(GetRpcCallLayer()) { SetRpcCallLayer(nullptr); }
  ~SelectLoopTest() override { SetRpcCallLayer(&installed_); }

 private:
  const RpcCallLayer installed_;
};

TEST(SelectSetsTest, ASocketIsInASetOnce) {
  RpcWatchSets sets;
  sets.Add(7, kWatchRead | kWatchError);
  sets.Add(7, kWatchRead);
  EXPECT_EQ(sets.Count(kWatchRead), 1u);
  EXPECT_EQ(sets.Count(kWatchError), 1u);
  EXPECT_EQ(sets.Count(kWatchWrite), 0u);
  sets.Remove(7, kWatchRead);
  sets.Remove(7, kWatchRead);
  EXPECT_EQ(sets.Count(kWatchRead), 0u);
  EXPECT_TRUE(sets.Contains(7, kWatchError));
}

TEST(SelectSetsTest, RemovingTheHighestSocketLowersTheBoundByOne) {
  RpcWatchSets sets;
  for (int s : {3, 9, 10}) {
    sets.Add(s, kWatchRead);
    sets.RaiseBound(s);
  }
  EXPECT_EQ(sets.bound(), 11);
  sets.Forget(3);
  EXPECT_EQ(sets.bound(), 11);
  sets.Forget(10);
  EXPECT_EQ(sets.bound(), 10);
  std::vector<pollfd> fds;
  sets.BuildPollList(&fds);
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_EQ(fds[0].fd, 9);
  EXPECT_EQ(fds[0].events, POLLIN);
}

TEST(SelectSetsTest, ForgettingASocketChangesItsGeneration) {
  RpcWatchSets sets;
  sets.Add(5, kWatchRead);
  const uint32_t before = sets.Generation(5);
  sets.Forget(5);
  sets.Add(5, kWatchRead);
  EXPECT_NE(sets.Generation(5), before);
}

TEST(SelectSetsTest, ConnectAndWriteRolesMoveBetweenSets) {
  RpcServer server;
  server.WatchConnect(20);
  EXPECT_FALSE(server.watch_sets().Contains(20, kWatchRead));
  EXPECT_TRUE(server.watch_sets().Contains(20, kWatchWrite));
  EXPECT_TRUE(server.watch_sets().Contains(20, kWatchError));
  server.ConnectDone(20);
  EXPECT_TRUE(server.watch_sets().Contains(20, kWatchRead));
  EXPECT_FALSE(server.watch_sets().Contains(20, kWatchWrite));
  server.WatchWrite(20);
  server.StopWrite(20);
  server.StopRead(20);
  EXPECT_FALSE(server.watch_sets().Contains(20, kWatchRead));
  EXPECT_TRUE(server.watch_sets().Contains(20, kWatchError));
  EXPECT_EQ(server.watch_sets().bound(), 21);
}

TEST_F(SelectLoopTest, WakeFramesAreTakenAndOtherDataClosesTheConnection) {
  LoopingServer looping(0);
  const int port = looping.Listen();
  ASSERT_GT(port, 0);
  looping.Start();
  const int client = ConnectTo(static_cast<uint16_t>(port));
  ASSERT_GE(client, 0);
  const char empty[11] = {};
  ASSERT_EQ(send(client, empty, sizeof empty, 0), 11);
  pollfd p{client, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 200), 0);  // still open, nothing sent back
  ASSERT_EQ(send(client, "x", 1, 0), 1);
  EXPECT_TRUE(PeerCloses(client));
  close(client);
}

TEST_F(SelectLoopTest, AWakeUpReachesALoopWithNothingToDo) {
  LoopingServer looping(1);
  ASSERT_GT(looping.Listen(), 0);
  looping.Start();
  // The loop sleeps without time-out; only the wake-up's frame ends it.
  looping.server().Wakeup();
  for (int i = 0; i < 1000 && looping.server().wake_pending(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(looping.server().wake_pending());
  looping.Stop();  // a second wake-up carries the stop
}

TEST_F(SelectLoopTest, ServesMoreThanTenTwentyFourDescriptors) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  constexpr rlim_t kWanted = 2600;
  if (limit.rlim_cur < kWanted) {
    rlimit raised = limit;
    raised.rlim_cur = std::min<rlim_t>(kWanted, limit.rlim_max);
    if (raised.rlim_cur < kWanted || setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      GTEST_SKIP() << "cannot raise the descriptor limit to " << kWanted;
    }
  }
  LoopingServer looping(2);
  const int port = looping.Listen();
  ASSERT_GT(port, 0);
  looping.Start();
  // Each connection costs two descriptors here (client and accepted side),
  // so the server's sockets pass 1024 well before the last one.
  std::vector<int> clients;
  for (int i = 0; i < 1200; ++i) {
    const int client = ConnectTo(static_cast<uint16_t>(port));
    ASSERT_GE(client, 0) << i;
    clients.push_back(client);
  }
  const char empty[11] = {};
  for (int client : {clients.front(), clients.back()}) {
    ASSERT_EQ(send(client, empty, sizeof empty, 0), 11);
    ASSERT_EQ(send(client, "junk", 4, 0), 4);
    EXPECT_TRUE(PeerCloses(client));
  }
  for (int client : clients) close(client);
  looping.Stop();
}

// Work handed over by an item the loop runs: what ran where, and whether
// the loop served an item the handed work posted and waited for.
struct HandOver {
  int instance = kInstance;
  int cpu = 0;
  HandOver *inner = nullptr;  // started from the handed work instead of `served`
  WorkItemHeader start{}, served{};
  bool taken = false;  // what RunAfterPassingRpcLoop answered
  std::thread::id loop_thread, handed_thread, served_thread;
  int cpu_while_handed = -1;
  std::mutex mutex;
  std::condition_variable changed;
  bool served_ran = false, handed_done = false, served_while_blocked = false;

  static void Start(void *data, int32_t) {
    auto *h = static_cast<HandOver *>(data);
    h->loop_thread = std::this_thread::get_id();
    h->taken = RunAfterPassingRpcLoop(Handed, h);
    if (!h->taken) h->Finish();
  }
  static void Handed(void *data) {
    auto *h = static_cast<HandOver *>(data);
    h->handed_thread = std::this_thread::get_id();
    int instance = 0;
    h->cpu_while_handed = DispatchGetCpuAndInstance(&instance);
    if (h->inner != nullptr) {
      h->inner->Run();
      Served(h, 0);
    } else {
      PostToSlot(h->instance, h->cpu, &h->served, Served, h, 0);
    }
    std::unique_lock<std::mutex> lock(h->mutex);
    h->served_while_blocked =
        h->changed.wait_for(lock, std::chrono::seconds(60), [h] { return h->served_ran; });
    lock.unlock();
    h->Finish();
  }
  static void Served(void *data, int32_t) {
    auto *h = static_cast<HandOver *>(data);
    std::lock_guard<std::mutex> lock(h->mutex);
    h->served_thread = std::this_thread::get_id();
    h->served_ran = true;
    h->changed.notify_all();
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex);
    handed_done = true;
    changed.notify_all();
  }
  // Posts the start to the loop and waits until the handed work is done.
  bool Run() {
    PostToSlot(instance, cpu, &start, Start, this, 0);
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [this] { return handed_done; });
  }
};

// Work handed over by a completion runs on the thread that ran the
// completion, no longer a dispatcher thread, while the loop goes on
// serving on the other thread: work posted to the loop and waited for from
// the handed work comes back, round after round, and the loop stops.
TEST_F(SelectLoopTest, HandedWorkRunsOnItsThreadWhileTheLoopServesOn) {
  // Kept until the loop has stopped, which may still touch their items.
  HandOver rounds[3];
  LoopingServer looping(1);
  ASSERT_GT(looping.Listen(), 0);
  looping.Start();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    HandOver &h = rounds[round];
    h.cpu = GetRpcThreadCpu(1);
    ASSERT_TRUE(h.Run());
    // The thread that ran the last round's work waits for its turn again
    // only once that work has ended; until then the loop's holder rightly
    // hands nothing over, and the start is posted again.
    for (int wait = 0; !h.taken && round > 0 && wait < 60000; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      h.handed_done = false;
      ASSERT_TRUE(h.Run());
    }
    EXPECT_TRUE(h.taken);
    EXPECT_EQ(h.handed_thread, h.loop_thread);
    EXPECT_NE(h.cpu_while_handed, h.cpu);
    EXPECT_TRUE(h.served_while_blocked);
    EXPECT_NE(h.served_thread, h.handed_thread);
  }
  looping.Stop();
}

// While one thread runs handed work, the thread serving the loop hands
// nothing more over: nobody would serve the loop meanwhile.
TEST_F(SelectLoopTest, NothingMoreIsHandedOverWhileHandedWorkRuns) {
  HandOver outer, inner;
  LoopingServer looping(1);
  ASSERT_GT(looping.Listen(), 0);
  looping.Start();
  outer.cpu = inner.cpu = GetRpcThreadCpu(1);
  outer.inner = &inner;
  ASSERT_TRUE(outer.Run());
  EXPECT_TRUE(outer.taken);
  EXPECT_TRUE(inner.handed_done);
  EXPECT_FALSE(inner.taken);
  EXPECT_NE(inner.loop_thread, outer.handed_thread);
  looping.Stop();
}

int RefuseThread(pthread_t *, ThreadBody, void *) { return EAGAIN; }

// Nothing is handed over off the loop, nor when the loop's second thread
// cannot start: the completion then runs its work some other way.
TEST_F(SelectLoopTest, WorkIsHandedOverOnlyOnALoopWithASecondThread) {
  EXPECT_FALSE(RunAfterPassingRpcLoop([](void *) { ADD_FAILURE() << "ran off the loop"; },
                                      nullptr));
  ScopedThreadStarterOverride refuse(RefuseThread);
  HandOver h;
  LoopingServer looping(1);
  ASSERT_GT(looping.Listen(), 0);
  looping.Start();
  h.cpu = GetRpcThreadCpu(1);
  ASSERT_TRUE(h.Run());
  EXPECT_FALSE(h.taken);
  looping.Stop();
}

std::atomic<int> g_failed_polls{0};
RpcServer *g_failing_server = nullptr;

int FailingPoll(pollfd *, nfds_t, int) {
  if (g_failed_polls.fetch_add(1) + 1 >= 12) g_failing_server->RequestStop();
  errno = ENOMEM;
  return -1;
}

TEST_F(SelectLoopTest, APersistentWaitFailurePausesInsteadOfSpinning) {
  ManualClock clock(1'700'000'000'000'000'000, /*skip_sleeps=*/true);
  ScopedClockOverride use(clock);
  g_failed_polls = 0;
  LoopingServer looping(3, FailingPoll);
  g_failing_server = &looping.server();
  const int64_t start = clock.MonotonicNanos();
  looping.server().set_trace_level(1);
  ::testing::internal::CaptureStderr();
  looping.Start();
  looping.Join();  // the twelfth failure asks the loop to stop
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_failed_polls.load(), 12);
  // Pauses of 1, 2, 4, ... ms, capped at one second, between the attempts.
  const int64_t paused_ms = (clock.MonotonicNanos() - start) / 1'000'000;
  EXPECT_GE(paused_ms, 1 + 2 + 4 + 8 + 16 + 32 + 64 + 128 + 256 + 512 + 1000);
  EXPECT_NE(written.find("select failed(-1) error "), std::string::npos) << written;
}

TEST_F(SelectLoopTest, FailuresAreQuietBelowTraceLevelOne) {
  ManualClock clock(1'700'000'000'000'000'000, /*skip_sleeps=*/true);
  ScopedClockOverride use(clock);
  g_failed_polls = 0;
  LoopingServer looping(3, FailingPoll);
  g_failing_server = &looping.server();
  ::testing::internal::CaptureStderr();
  looping.Start();
  looping.Join();
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written.find("select failed"), std::string::npos) << written;
}

TEST_F(SelectLoopTest, AListenerInErrorIsReopenedOnItsPort) {
  RpcServerInitParams params;
  params.instance = kInstance;
  params.thread_index = 0;
  RpcServer server;
  server.Init(params);
  const int port = server.Listen(0, true, 0);
  ASSERT_GT(port, 0);
  const int old_socket = server.listen_socket(0);
  server.RemoveSocket(old_socket);
  EXPECT_EQ(server.FindListenIndex(old_socket), -1);
  EXPECT_EQ(server.ListenAny(static_cast<uint16_t>(port), 0, 0), port);
  EXPECT_EQ(server.listen_count(), 1);
  EXPECT_GE(server.FindListenIndex(server.listen_socket(0)), 0);
}

// A poll that reports an error on the listening socket named here once,
// and counts the polls of the loop after that report.
std::atomic<int> g_listener_in_error{-1};
std::atomic<int> g_polls_after_error{0};

int ListenerErrorPoll(pollfd *fds, nfds_t count, int timeout_ms) {
  const int listener = g_listener_in_error.exchange(-1);
  for (nfds_t i = 0; listener >= 0 && i < count; ++i) {
    if (fds[i].fd != listener) continue;
    for (nfds_t j = 0; j < count; ++j) fds[j].revents = 0;
    fds[i].revents = POLLERR;
    g_polls_after_error = 0;
    return 1;
  }
  ++g_polls_after_error;
  return poll(fds, count, std::min(timeout_ms, 50));
}

TEST_F(SelectLoopTest, TheLoopReopensAListenerInErrorOnItsPort) {
  LoopingServer looping(2, ListenerErrorPoll);
  const int port = looping.Listen();
  ASSERT_GT(port, 0);
  const int old_socket = looping.server().listen_socket(0);
  g_polls_after_error = -1;
  ::testing::internal::CaptureStderr();
  g_listener_in_error = old_socket;
  looping.Start();
  // The loop has served the error once it polls again.
  for (int i = 0; i < 1000 && g_polls_after_error.load() < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(g_polls_after_error.load(), 1);
  // The reopened listener is watched by the loop: a connection to the same
  // port is accepted and served (its stray byte closes it).
  const int sock = ConnectTo(static_cast<uint16_t>(port));
  ASSERT_GE(sock, 0);
  ASSERT_EQ(send(sock, "x", 1, 0), 1);
  EXPECT_TRUE(PeerCloses(sock));
  close(sock);
  looping.Stop();
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find("Some error on socket " + std::to_string(old_socket) + "\n"),
            std::string::npos)
      << written;
  EXPECT_EQ(looping.server().listen_count(), 1);
  EXPECT_GE(looping.server().FindListenIndex(looping.server().listen_socket(0)), 0);
  EXPECT_EQ(looping.server().listen_port(0), port);
}

// The non-blocking set-up of sockets, failing with the error set here.
std::atomic<int> g_non_blocking_error{0};

int ConfiguredNonBlocking(int socket) {
  if (const int error = g_non_blocking_error.load()) return error;
  return fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK) == 0 ? 0 : errno;
}

TEST_F(SelectLoopTest, AListenerThatCannotBeMadeNonBlockingIsNotOpened) {
  LoopingServer looping(0);
  looping.server().SetNonBlockingFunction(ConfiguredNonBlocking);
  g_non_blocking_error = ENOTTY;
  EXPECT_EQ(looping.Listen(), -ENOTTY);
  EXPECT_EQ(looping.server().listen_count(), 0);
  g_non_blocking_error = 0;
  EXPECT_GT(looping.Listen(), 0);
  EXPECT_EQ(looping.server().listen_count(), 1);
}

TEST_F(SelectLoopTest, AConnectionThatCannotBeMadeNonBlockingIsClosedAndTheLoopGoesOn) {
  LoopingServer looping(0);
  looping.server().SetNonBlockingFunction(ConfiguredNonBlocking);
  const int port = looping.Listen();
  ASSERT_GT(port, 0);
  looping.Start();
  g_non_blocking_error = ENOMEM;
  const int refused = ConnectTo(static_cast<uint16_t>(port));
  ASSERT_GE(refused, 0);
  EXPECT_TRUE(PeerCloses(refused));
  close(refused);
  // The loop still serves: the next connection is read (and its stray byte
  // closes it).
  g_non_blocking_error = 0;
  const int served = ConnectTo(static_cast<uint16_t>(port));
  ASSERT_GE(served, 0);
  ASSERT_EQ(send(served, "x", 1, 0), 1);
  EXPECT_TRUE(PeerCloses(served));
  close(served);
}

TEST(SelectSocketIoTest, ScatterReadsReportWouldBlockAsTryAgain) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  char first[3], second[4];
  iovec buffers[2] = {{first, sizeof first}, {second, sizeof second}};
  errno = 0;
  EXPECT_EQ(SocketReadv(pair[0], buffers, 2), -1);
  EXPECT_EQ(errno, 11);
  ASSERT_EQ(SocketSend(pair[1], "abcdef", 6), 6);
  EXPECT_EQ(SocketReadv(pair[0], buffers, 2), 6);
  EXPECT_EQ(std::string(first, 3) + std::string(second, 3), "abcdef");
  close(pair[1]);
  char byte;
  EXPECT_EQ(SocketRecv(pair[0], &byte, 1), 0);
  EXPECT_EQ(SocketSend(pair[0], "x", 1), -1);  // no SIGPIPE
  close(pair[0]);
}

TEST(SelectWakeupTest, AWakeUpThatCannotConnectGivesUpAndLetsTheNextTry) {
  RpcServerInitParams params;
  params.instance = kInstance;
  params.thread_index = 1;
  RpcServer server;
  server.Init(params);
  const int port = server.Listen(0, true, 0);
  ASSERT_GT(port, 0);
  server.RemoveSocket(server.listen_socket(0));  // nothing listens on the port now

  ::testing::internal::CaptureStderr();
  server.Wakeup();  // returns: no endless reconnecting under the wake mutex
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(server.wake_pending());
  EXPECT_NE(written.find("ConnectTo: socket error 111\n"), std::string::npos) << written;
  const uint64_t wakeups = GetRpcInstanceStats(kInstance).wakeups.load();

  ASSERT_EQ(server.ListenAny(static_cast<uint16_t>(port), 0, 0), port);
  server.Wakeup();
  EXPECT_TRUE(server.wake_pending());
  server.Wakeup();  // pending: costs nothing
  EXPECT_EQ(GetRpcInstanceStats(kInstance).wakeups.load(), wakeups + 1);
  server.ClearWakePending();
  EXPECT_FALSE(server.wake_pending());
}

}  // namespace
}  // namespace tesk
