// Requests to the location server against the simulated cluster: the slot
// a call runs on, the rotation over the location servers, back-offs on the
// manual clock and the final result, for scripted replies and faults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "async/steps/grix_comm.h"
#include "async/steps/krell_comm.h"
#include "grix.pb.h"
#include "async/sender_fixture.h"
#include "platform/trace/gtrace.h"
#include "support/protoc_tool.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_async {
namespace {

using testcluster::Fault;
using testcluster::Outcome;
using testcluster::StatusReplyProgram;

constexpr uint16_t kContainerLookupProc = 4;
constexpr uint16_t kVolumeLookupProc = 16;

// The location-server list of the container location cache: a current and
// a master index over the hosts; the rotation gives up once it counted more
// tries than twice the hosts.
class FakeGrixRoute : public GrixRoute {
 public:
  RpcBinding *GetGrixBinding(bool master) override {
    std::lock_guard<std::mutex> lock(mutex_);
    slots.push_back(DispatchGetCpu());
    if (hosts.empty()) return nullptr;
    lookups.push_back(master ? 'M' : 'C');
    return hosts[master ? master_index : current_index];
  }
  bool MoveToNextGrix(RpcBinding *, int32_t *tries, bool master, bool) override {
    std::lock_guard<std::mutex> lock(mutex_);
    slots.push_back(DispatchGetCpu());
    size_t &index = master ? master_index : current_index;
    index = (index + 1) % hosts.size();
    ++*tries;
    ++moves_;
    return *tries > static_cast<int32_t>(2 * hosts.size());
  }
  bool hard_mount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return hard;
  }
  void set_hard_mount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    hard = true;
  }
  bool soft_mount_switch() override { return soft_switch; }
  int Moves() {
    std::lock_guard<std::mutex> lock(mutex_);
    return moves_;
  }

  std::vector<RpcBinding *> hosts;
  size_t current_index = 0;
  size_t master_index = 0;
  bool hard = false;
  bool soft_switch = false;
  std::vector<int> slots;
  std::string lookups;  // M: master index, C: current index

 private:
  std::mutex mutex_;
  int moves_ = 0;
};

void CopyReply(int32_t length, const uint8_t *bytes, void *arg) {
  static_cast<std::string *>(arg)->assign(reinterpret_cast<const char *>(bytes), length);
}

// Requests the nodes received for (2345, procedure), as node numbers.
std::string NodesAsked(SenderCluster &cluster, uint16_t procedure) {
  std::string nodes;
  for (const auto &request : cluster.board().Requests(2345, procedure)) {
    nodes += request.node.substr(4);
  }
  return nodes;
}

// Waits for the completion; each time no request came for a while, moves
// the manual clock by `step_ms` and records it. A back-off of n steps
// therefore shows as at least n moves.
void Drive(SenderCluster &cluster, Completion &done, int slot, int64_t step_ms,
           std::vector<int64_t> *moved) {
  size_t seen = cluster.board().Requests().size();
  for (int round = 0; round < 400 && !done.Wait(200); ++round) {
    const size_t now = cluster.board().Requests().size();
    if (now != seen) {
      seen = now;
      continue;
    }
    cluster.Advance(step_ms, slot);
    moved->push_back(step_ms);
  }
}

struct Attempt {
  int64_t status;
  Outcome outcome;
};
Attempt Status(int64_t status) { return {status, Outcome::Answer()}; }
Attempt Fails(Outcome outcome) { return {0, outcome}; }

struct Case {
  const char *name;
  uint16_t procedure;
  bool hard;
  bool soft_switch;
  std::vector<Attempt> attempts;
  int slot;
  std::string nodes;    // which node took each attempt
  std::string lookups;  // index each binding came from
  int32_t result;
  int64_t waited_s;     // seconds of back-off before the result
};

TEST(GrixCommTest, ScriptedRepliesDecideSlotRotationBackoffsAndResult) {
  const Attempt refused = Fails(Outcome::ControlReply(2));
  const Case cases[] = {
      {"any server answers", kContainerLookupProc, false, false, {Status(0)}, 5, "1", "C", 0, 0},
      {"master-only call", kVolumeLookupProc, false, false, {Status(0)}, 4, "1", "M", 0, 0},
      {"other statuses are the caller's", kContainerLookupProc, false, false, {Status(2)}, 5,
       "1", "C", 0, 0},
      {"not the master: next master host", kContainerLookupProc, false, false,
       {Status(30), Status(0)}, 5, "12", "CM", 0, 0},
      {"hard mount, master-only, try again: 1 s then 2 s", kVolumeLookupProc, true, false,
       {Status(3), Status(3), Status(0)}, 4, "111", "MMM", 0, 3},
      {"soft switch, soft mount: gives up with 3", kContainerLookupProc, false, true,
       {Status(3), Status(3), Status(3), Status(3)}, 5, "1212", "CCCC", 3, 0},
      {"switch off: try again makes the client hard-mounted", kContainerLookupProc, false,
       false, {Status(3), Status(0)}, 5, "12", "CC", 0, 0},
      {"error replies: soft mount backs off 1 s, gives up with 40", kContainerLookupProc, false,
       false, {refused, refused, refused, refused, refused}, 5, "12121", "CCCCC", 40, 4},
      {"refused ticket is not retried", kContainerLookupProc, true, false,
       {Fails(Outcome::ControlReply(3))}, 5, "1", "C", 20021, 0},
      {"closed connections: soft mount gives up with 11", kContainerLookupProc, false, false,
       std::vector<Attempt>(5, Fails(Outcome::Of(Fault::kCloseConnection))), 5, "12121",
       "CCCCC", 11, 4},
  };
  SenderCluster cluster(2);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cluster.board().Reset();
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < c.attempts.size(); ++i) {
      const size_t node = static_cast<size_t>(c.nodes[i] - '1');
      cluster.grix(node).Script(c.procedure, {c.attempts[i].status});
      outcomes.push_back(c.attempts[i].outcome);
    }
    cluster.board().Script(2345, c.procedure, outcomes);
    FakeGrixRoute route;
    route.hosts = {cluster.BindingTo(0), cluster.BindingTo(1)};
    route.hard = c.hard;
    route.soft_switch = c.soft_switch;
    fs::grix::ContainerLookupRequest request;
    request.add_cids(2049);
    const std::string bytes = request.SerializeAsString();
    GrixCall call;
    Completion done;
    std::string reply;
    ASSERT_EQ(SendRequestToGrix(&call, &route, 2345, c.procedure,
                                reinterpret_cast<const uint8_t *>(bytes.data()),
                                static_cast<int32_t>(bytes.size()), CopyReply, &reply,
                                Completion::Done, &done),
              0);
    std::vector<int64_t> moved;
    Drive(cluster, done, c.slot, 1001, &moved);
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(done.result, c.result);
    EXPECT_EQ(done.Calls(), 1);
    EXPECT_EQ(NodesAsked(cluster, c.procedure), c.nodes);
    EXPECT_EQ(route.lookups, c.lookups);
    EXPECT_GE(static_cast<int64_t>(moved.size()), c.waited_s);
    for (int used : route.slots) EXPECT_EQ(used, c.slot);
    for (const auto &received : cluster.board().Requests(2345, c.procedure)) {
      EXPECT_EQ(received.message, bytes);
    }
    // A try-again reply with the switch off left the client hard-mounted.
    if (std::string(c.name).rfind("switch off", 0) == 0) {
      EXPECT_TRUE(route.hard);
    }
  }
}

TEST(GrixCommTest, AnEmptyReplyCompletesWithAnErrorAndNoLocationServerWith32) {
  SenderCluster cluster(1);
  cluster.grix(0).Script(kContainerLookupProc, {StatusReplyProgram::kEmptyReply});
  FakeGrixRoute route;
  route.hosts = {cluster.BindingTo(0)};
  GrixCall call;
  Completion done;
  std::string reply = "untouched";
  ASSERT_EQ(SendRequestToGrix(&call, &route, 2345, kContainerLookupProc, nullptr, 0, CopyReply,
                              &reply, Completion::Done, &done),
            0);
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(done.result, 134);
  EXPECT_EQ(reply, "untouched");

  FakeGrixRoute empty;
  GrixCall lonely;
  Completion none;
  ASSERT_EQ(SendRequestToGrix(&lonely, &empty, 2345, kContainerLookupProc, nullptr, 0, nullptr,
                              nullptr, Completion::Done, &none),
            0);
  ASSERT_TRUE(none.Wait());
  EXPECT_EQ(none.result, 32);
}

// The failure line of a transport error names the location server by its
// address, as the connection knows it.
TEST(GrixCommTest, AFailedRequestNamesTheServerAddress) {
  SenderCluster cluster(1);
  cluster.board().Script(2345, kContainerLookupProc, {Outcome::Of(Fault::kCloseConnection)});
  FakeGrixRoute route;
  route.hosts = {cluster.BindingTo(0)};
  route.soft_switch = true;
  fs::grix::ContainerLookupRequest request;
  request.add_cids(2049);
  const std::string bytes = request.SerializeAsString();
  GrixCall call;
  Completion done;
  std::string reply;
  int sent = -1;
  bool completed = false;
  const std::string printed = testing_support::TraceOf({}, [&] {
    sent = SendRequestToGrix(&call, &route, 2345, kContainerLookupProc,
                             reinterpret_cast<const uint8_t *>(bytes.data()),
                             static_cast<int32_t>(bytes.size()), CopyReply, &reply,
                             Completion::Done, &done);
    if (sent != 0) return;
    std::vector<int64_t> moved;
    Drive(cluster, done, 5, 1001, &moved);
    completed = done.Wait();
  });
  ASSERT_EQ(sent, 0);
  ASSERT_TRUE(completed);
  char address[266] = "";
  ASSERT_TRUE(cluster.BindingTo(0)->FormatCurrentPeer(address, sizeof address));
  EXPECT_NE(printed.find(std::string("RPC to GRIX ") + address + " failed with error "),
            std::string::npos)
      << address << "\n" << printed;
}

int32_t LookupStatus(const google::protobuf::MessageLite &reply) {
  return static_cast<const fs::grix::ContainerLookupResponse &>(reply).status();
}

TEST(GrixCommTest, TheTypedFormReadsTheStatusFromTheParsedReply) {
  SenderCluster cluster(2);
  cluster.grix(0).Script(kContainerLookupProc, {30});
  cluster.grix(1).Script(kContainerLookupProc, {17});
  FakeGrixRoute route;
  route.hosts = {cluster.BindingTo(0), cluster.BindingTo(1)};
  fs::grix::ContainerLookupRequest request;
  request.add_cids(9);
  fs::grix::ContainerLookupResponse reply;
  GrixCall call;
  Completion done;
  GrixSendRequest(&call, &route, 2345, kContainerLookupProc, &request, &reply, LookupStatus,
                  Completion::Done, &done);
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(done.result, 0);
  EXPECT_EQ(reply.status(), 17);
  EXPECT_EQ(route.lookups, "CM");
  EXPECT_EQ(testing::ProtocDecode("tesk.fs.grix.ContainerLookupRequest",
                                  cluster.board().Requests(2345, kContainerLookupProc)[1].message),
            "cids: 9\n");
}

// A call that backs off holds no dispatcher thread: while it waits on its
// timer, another call on the same slot is sent and completes, and the
// rotation that gave up on every host did not sleep either.
TEST(GrixCommTest, BackingOffNeverHoldsTheSlot) {
  SenderCluster cluster(1);
  cluster.grix(0).Script(kVolumeLookupProc, {3});
  FakeGrixRoute route;
  route.hosts = {cluster.BindingTo(0)};
  route.hard = true;
  GrixCall waiting;
  Completion waiting_done;
  ASSERT_EQ(SendRequestToGrix(&waiting, &route, 2345, kVolumeLookupProc, nullptr, 0, nullptr,
                              nullptr, Completion::Done, &waiting_done),
            0);
  ASSERT_TRUE(cluster.board().WaitForRequests(2345, kVolumeLookupProc, 1,
                                              std::chrono::milliseconds(10000)));
  usleep(50000);
  GrixCall other;
  Completion other_done;
  ASSERT_EQ(SendRequestToGrix(&other, &route, 2345, kVolumeLookupProc, nullptr, 0, nullptr,
                              nullptr, Completion::Done, &other_done),
            0);
  ASSERT_TRUE(other_done.Wait());
  EXPECT_EQ(other_done.result, 0);
  EXPECT_EQ(waiting_done.Calls(), 0);
  cluster.Advance(1001, kGrixMasterSlot);
  ASSERT_TRUE(waiting_done.Wait());
  EXPECT_EQ(waiting_done.result, 0);

  // Closed connections on a hard mount: the rotation gives up after two
  // tries and the next attempt waits min(tries, 90) s on a timer.
  cluster.board().Reset();
  cluster.board().Script(2345, kVolumeLookupProc, {Outcome::Of(Fault::kCloseConnection),
                                                   Outcome::Of(Fault::kCloseConnection),
                                                   Outcome::Of(Fault::kCloseConnection)});
  GrixCall hard;
  Completion hard_done;
  ASSERT_EQ(SendRequestToGrix(&hard, &route, 2345, kVolumeLookupProc, nullptr, 0, nullptr,
                              nullptr, Completion::Done, &hard_done),
            0);
  std::vector<int64_t> moved;
  Drive(cluster, hard_done, kGrixMasterSlot, 1001, &moved);
  ASSERT_TRUE(hard_done.Wait());
  EXPECT_EQ(hard_done.result, 0);
  // 1 s before the second and the third try; the third failure finds 3
  // tries and waits 3 s.
  EXPECT_GE(moved.size(), 1u + 1u + 3u);
  EXPECT_EQ(cluster.board().Count(2345, kVolumeLookupProc), 4u);
}

TEST(GrixCommTest, MasterOnlyProceduresStartOnSlotFour) {
  const struct {
    uint16_t program;
    uint16_t procedure;
    bool master;
  } cases[] = {{2345, 2, true},   {2345, 16, true},  {2345, 33, true}, {2345, 72, true},
               {2345, 327, true}, {2345, 4, false},  {2345, 32, false}, {6001, 2, false},
               {5001, 16, false}};
  for (const auto &c : cases) {
    EXPECT_EQ(GrixProcedureIsMasterOnly(c.program, c.procedure), c.master)
        << c.program << ":" << c.procedure;
  }
}

// A timer armed from a dispatcher slot runs there, once its delay on the
// library's clock has passed and not before.
TEST(GrixCommTest, AScheduledTimerRunsOnItsSlotAfterItsDelay) {
  StartClientRuntime();
  constexpr int kSlot = kFirstKrellWorkSlot;
  struct Armed {
    WorkItemHeader item{};
    std::mutex mutex;
    std::vector<std::pair<int, int32_t>> runs;  // (slot, argument)
    static void Arm(void *data, int32_t) {
      auto *self = static_cast<Armed *>(data);
      AsyncScheduleTimer(250, Fired, self, 7, &self->item);
    }
    static void Fired(void *data, int32_t argument) {
      auto *self = static_cast<Armed *>(data);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->runs.emplace_back(DispatchGetCpu(), argument);
    }
    size_t Runs() {
      std::lock_guard<std::mutex> lock(mutex);
      return runs.size();
    }
  } armed;
  Completion queued;
  // Armed on the slot, then a marker queued behind it: once the marker ran,
  // the timer is in place.
  WorkItemHeader arm{}, marker{};
  DispatchToCpu(kSlot, Armed::Arm, &armed, 0, 0, &arm);
  DispatchToCpu(kSlot, Completion::Done, &queued, 0, 0, &marker);
  ASSERT_TRUE(queued.Wait());
  AdvanceAndWake(249, kSlot);
  Completion passed;
  WorkItemHeader second{};
  DispatchToCpu(kSlot, Completion::Done, &passed, 0, 0, &second);
  ASSERT_TRUE(passed.Wait());
  EXPECT_EQ(armed.Runs(), 0u) << "not before its delay";
  AdvanceAndWake(2, kSlot);
  for (int turn = 0; turn < 1000 && armed.Runs() == 0; ++turn) {
    Completion turned;
    WorkItemHeader item{};
    DispatchToCpu(kSlot, Completion::Done, &turned, 0, 0, &item);
    ASSERT_TRUE(turned.Wait());
  }
  std::lock_guard<std::mutex> lock(armed.mutex);
  ASSERT_EQ(armed.runs.size(), 1u);
  EXPECT_EQ(armed.runs[0], std::make_pair(kSlot, int32_t{7}));
}

}  // namespace
}  // namespace testing_async
}  // namespace tesk
