// Requests to the file servers against the simulated cluster: scripted
// server outcomes decide the attempts, the servers they reach, the
// back-offs taken on the manual clock and the final result; every step of
// a call runs on the slot of its file id.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "async/async_slab_registry.h"
#include "async/steps/krell_comm.h"
#include "async/api/request_work_areas.h"
#include "fileserver.pb.h"
#include "async/sender_fixture.h"
#include "support/protoc_tool.h"

namespace tesk {
namespace testing_async {
namespace {

using testcluster::Fault;
using testcluster::Outcome;
using testcluster::StatusReplyProgram;

// Together with kFileServerProgram this keys the scripts and the recorded requests on the board.
constexpr uint16_t kGetattrProc = 1;

// The client's side as the sender sees it: servers taken in turn, and a
// reply policy that passes the transport result or else the reply's status
// on, handing out the scripted back-offs.
class FakeKrellRoute : public KrellRoute {
 public:
  // Hands out the servers round robin: with two of them, lookups 0, 1, 2 give servers 0, 1, 0.
  // With none it reports lookup_error and returns null.
  RpcBinding *GetBinding(uint32_t, bool, int32_t *, int32_t *error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    slots.push_back(DispatchGetCpu());
    if (servers.empty()) {
      *error = lookup_error;
      return nullptr;
    }
    return servers[lookups_++ % servers.size()];
  }
  bool hard_mount() override { return hard; }
  // A transport result takes precedence, and the reply's status counts only when that result is 0.
  // The raised try count picks the back-off: delays {100, 250} give 100 after the first failure
  // and 250 after the second, and a success or a further failure gives 0. It sets no limit on the
  // attempts, so giving up is left to the sender.
  int HandleKrellRpcResult(uint16_t, uint16_t, RpcBinding *, int32_t, const fs::FidMsg &,
                           int32_t result, int32_t status, bool, int32_t *tries, int32_t *,
                           int32_t, bool, int32_t *delay_ms) override {
    std::lock_guard<std::mutex> lock(mutex_);
    slots.push_back(DispatchGetCpu());
    ++*tries;
    const int32_t verdict = result != 0 ? result : status;
    const size_t index = static_cast<size_t>(*tries - 1);
    *delay_ms = verdict != 0 && index < delays.size() ? delays[index] : 0;
    // Only positive delays are queued, so a 0 from TakeDelay can only mean that none is pending.
    if (*delay_ms > 0) pending_delays_.push_back(*delay_ms);
    ++verdicts_;
    return verdict;
  }
  // Adds up the deltas, so a total of 0 after completion shows that the sender balanced its
  // counting.
  void CountCall(uint16_t program, uint16_t, int delta) override {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(program, kFileServerProgram);
    outstanding += delta;
  }
  void ForgetFidPath(const fs::FidMsg &fid) override {
    std::lock_guard<std::mutex> lock(mutex_);
    forgotten.push_back(fid.cinum());
  }

  // The oldest back-off handed out and not yet taken, or 0.
  int32_t TakeDelay() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_delays_.empty()) return 0;
    const int32_t delay = pending_delays_.front();
    pending_delays_.erase(pending_delays_.begin());
    return delay;
  }
  int Verdicts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return verdicts_;
  }

  // The tests use the public fields without the mutex: they set servers, hard and delays before
  // sending and read the records after completion. Changing them while a call is in flight would
  // be a data race.
  std::vector<RpcBinding *> servers;
  int32_t lookup_error = 0;
  bool hard = false;
  std::vector<int32_t> delays;
  std::vector<int> slots;
  int outstanding = 0;
  std::vector<uint32_t> forgotten;

 private:
  // Calls for different files run on different slots, so the methods that record something can be
  // entered from several threads at once.
  std::mutex mutex_;
  size_t lookups_ = 0;
  size_t verdicts_ = 0;
  std::vector<int32_t> pending_delays_;
};

// Waits for the completion, moving the manual clock over each back-off the
// policy handed out once it is clear that nothing moves without it.
void Drive(SenderCluster &cluster, FakeKrellRoute &route, Completion &done, int slot,
           std::vector<int32_t> *backoffs) {
  for (int round = 0; round < 400 && !done.Wait(25); ++round) {
    const int32_t delay = route.TakeDelay();
    // Nothing is owed yet: the attempt may still be in flight, or it is retried without a
    // back-off.
    if (delay == 0) continue;
    // The number of verdicts is remembered before the pause. If an attempt ran although the clock
    // stood still, the number would grow and the assertion below would fail.
    const int verdicts = route.Verdicts();
    usleep(50000);
    // A failing ASSERT here leaves only Drive, so the caller still goes on to its own wait and
    // checks.
    ASSERT_EQ(route.Verdicts(), verdicts) << "a new attempt came before its back-off";
    ASSERT_EQ(done.Calls(), 0);
    backoffs->push_back(delay);
    // A timer fires once its deadline lies behind the clock.
    cluster.Advance(delay + 1, slot);
    // A timer armed after the move waits for one more.
    for (int wait = 0; wait < 20 && route.Verdicts() == verdicts && !done.Wait(25); ++wait) {}
    // The second move is made only if neither a verdict nor the completion has arrived, which
    // means the timer was armed against the clock after its first move.
    if (route.Verdicts() == verdicts && done.Calls() == 0) cluster.Advance(delay + 1, slot);
  }
}

// The cast is unchecked, so this may be passed only with calls whose reply object is a
// GetattrResponse.
int GetattrStatus(uint16_t, uint16_t, const google::protobuf::MessageLite &reply) {
  return static_cast<const fs::GetattrResponse &>(reply).status();
}

struct Attempt {
  int64_t status;   // what the server's reply says
  Outcome outcome;  // what the switchboard does with the call
};

Attempt Status(int64_t status) { return {status, Outcome::Answer()}; }
Attempt Fails(Outcome outcome) { return {0, outcome}; }

struct Case {
  const char *name;
  bool hard;
  bool fail_fast;
  std::vector<Attempt> attempts;
  // Serves both as the route's script and as the expected list of back-offs. Each entry must
  // therefore be positive and belong to a failed attempt. Attempts beyond its end are retried
  // without a delay.
  std::vector<int32_t> delays;
  int32_t result;
};

TEST(KrellCommTest, ScriptedOutcomesDecideAttemptsServersBackoffsAndResult) {
  const Attempt closed = Fails(Outcome::Of(Fault::kCloseConnection));
  const Case cases[] = {
      {"answered at once", false, false, {Status(0)}, {}, 0},
      {"try again twice, backing off", false, false, {Status(11), Status(11), Status(0)},
       {100, 250}, 0},
      {"soft mount gives up after 3", false, false, {Status(5), Status(5), Status(5)}, {}, 5},
      {"hard mount tries 10 times", true, false, std::vector<Attempt>(10, Status(5)), {}, 5},
      {"hard mount failing fast tries 3", true, true, {Status(5), Status(5), Status(5)}, {}, 5},
      {"status 40 ends the call", true, false, {Status(40)}, {}, 40},
      {"an expired ticket is not retried", true, false, {Status(127)}, {}, 127},
      {"no ticket is not retried", true, false, {Status(20020)}, {}, 20020},
      {"a tiered file is tried again", false, false, {Status(20023), Status(0)}, {}, 0},
      {"a closed connection is tried again", false, false, {closed, Status(0)}, {}, 0},
      {"two closed connections fail fast with 19", false, true, {closed, closed}, {}, 19},
      {"empty replies do not parse", false, false,
       std::vector<Attempt>(3, Status(StatusReplyProgram::kEmptyReply)), {}, 134},
      {"an error reply ends the call", true, false,
       {Fails(Outcome::ControlReply(2))}, {}, 40},
  };
  SenderCluster cluster(2);
  // Each case runs through both ways of sending, which must agree on attempts, back-offs and
  // result.
  for (const bool typed : {false, true}) {
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (typed ? ", typed form" : ", bytes form"));
    // The cluster is shared by all cases, so the requests and scripts of the previous one have to
    // be cleared first.
    cluster.board().Reset();
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < c.attempts.size(); ++i) {
      // Attempt i is scripted on node i % 2, which matches the order in which the route hands out
      // its servers. Changing one without the other would put the statuses on the wrong node.
      cluster.krell(i % 2).Script(kGetattrProc, {c.attempts[i].status});
      outcomes.push_back(c.attempts[i].outcome);
    }
    cluster.board().Script(kFileServerProgram, kGetattrProc, outcomes);

    FakeKrellRoute route;
    route.servers = {cluster.BindingTo(0), cluster.BindingTo(1)};
    route.hard = c.hard;
    route.delays = c.delays;
    fs::FidMsg fid;
    fid.set_cid(2049);
    fid.set_cinum(37);
    fid.set_uniq(5);
    fs::GetattrRequest request;
    *request.mutable_node() = fid;
    const std::string bytes = request.SerializeAsString();
    KrellCall call;
    Completion done;
    fs::GetattrResponse reply;
    // The slot comes from cid plus cinum, and uniq takes no part. Here the key is 2086: with 16
    // work slots, 2086 % 16 is 6, and adding the first slot, 6, gives slot 12.
    const int slot = PickKrellWorkThread(2049 + 37);
    if (typed) {
      ASSERT_EQ(SendTypedRequestToKrell(&call, &route, &fid, kFileServerProgram, kGetattrProc,
                                        &request, &reply, GetattrStatus, false, slot,
                                        c.fail_fast, {}, Completion::Done, &done),
                0);
    } else {
      // This form is not told a slot and has to derive the same one from the fid, which the check
      // of route.slots below confirms. A return of 0 only means the call was accepted; its outcome
      // arrives through the completion.
      ASSERT_EQ(SendRequestToKrell(&call, &route, &fid, kFileServerProgram, kGetattrProc,
                                   reinterpret_cast<const uint8_t *>(bytes.data()),
                                   static_cast<int32_t>(bytes.size()), nullptr, nullptr,
                                   c.fail_fast, Completion::Done, &done),
                0);
    }
    std::vector<int32_t> backoffs;
    Drive(cluster, route, done, slot, &backoffs);
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(done.result, c.result);
    EXPECT_EQ(done.Calls(), 1);
    EXPECT_EQ(backoffs, c.delays);
    EXPECT_EQ(route.outstanding, 0);
    // Attempts went to the servers in turn, each with the request as sent.
    const auto requests = cluster.board().Requests(kFileServerProgram, kGetattrProc);
    // An ASSERT, because requests[0] is read further down.
    ASSERT_EQ(requests.size(), c.attempts.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].node, i % 2 == 0 ? "node1" : "node2") << i;
      EXPECT_EQ(requests[i].message, bytes) << i;
    }
    // Covers binding lookups and verdicts alike, retries included, so a timer that resumed the
    // call on another slot would be noticed.
    for (int used : route.slots) EXPECT_EQ(used, slot);
    // The server got the fid the file's slot was chosen by.
    EXPECT_EQ(testing::ProtocDecode("tesk.fs.GetattrRequest", requests[0].message),
              "node {\n  cid: 2049\n  cinum: 37\n  uniq: 5\n}\n");
    // Only the typed form fills the reply object; the bytes form was given no reply callback.
    if (typed && c.result == 0) {
      EXPECT_EQ(reply.status(), 0);
    }
  }
  }
}

// The argument must point to a std::string. Assigning with an explicit length keeps zero bytes,
// and a later reply replaces an earlier one.
void CopyReply(int32_t length, const uint8_t *bytes, void *arg) {
  static_cast<std::string *>(arg)->assign(reinterpret_cast<const char *>(bytes), length);
}

TEST(KrellCommTest, ReplyBytesReachTheCallerAndTheStatusTheyCarryIsRead) {
  SenderCluster cluster(1);
  // Three replies are scripted because a soft mount gives up after its third failure. The negative
  // status must come through with its sign.
  cluster.krell(0).Script(kGetattrProc, {-3, -3, -3});
  FakeKrellRoute route;
  route.servers = {cluster.BindingTo(0)};
  fs::FidMsg fid;
  fid.set_cid(7);
  fid.set_cinum(9);
  KrellCall call;
  Completion done;
  std::string reply;
  // A null request of length 0 is accepted as an empty message; the fid that selects server and
  // slot is passed separately.
  ASSERT_EQ(SendRequestToKrell(&call, &route, &fid, kFileServerProgram, kGetattrProc, nullptr, 0,
                               CopyReply, &reply, false, Completion::Done, &done),
            0);
  std::vector<int32_t> backoffs;
  Drive(cluster, route, done, PickKrellWorkThread(16), &backoffs);
  EXPECT_EQ(done.result, -3);
  // The reply bytes are delivered although the call itself ends with an error.
  EXPECT_EQ(testing::ProtocDecode("tesk.fs.GetattrResponse", reply), "status: -3\n");
  EXPECT_EQ(cluster.board().Count(kFileServerProgram, kGetattrProc), 3u);
}

TEST(KrellCommTest, NoServerForTheContainerFailsAtOnceWithTheLookupErrorNegated) {
  const struct {
    int32_t lookup_error;
    int32_t result;
  } cases[] = {{19, -19}, {22, -22}, {0, -19}};
  // No SenderCluster is made here, so the test starts the runtime whose slots will run the calls.
  StartClientRuntime();
  for (const auto &c : cases) {
    // The list of servers stays empty, which makes GetBinding return null with the scripted error.
    FakeKrellRoute route;
    route.lookup_error = c.lookup_error;
    fs::FidMsg fid;
    fid.set_cid(0);
    KrellCall call;
    Completion done;
    // The start still returns 0: a missing server is reported through the completion and not
    // through the return value.
    ASSERT_EQ(SendRequestToKrell(&call, &route, &fid, kFileServerProgram, kGetattrProc, nullptr,
                                 0, nullptr, nullptr, false, Completion::Done, &done),
              0);
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(done.result, c.result) << c.lookup_error;
    EXPECT_EQ(route.outstanding, 0);
  }
}

TEST(KrellCommTest, RequestBytesThatAreNoMessageAreRefusedWithoutCompletion) {
  FakeKrellRoute route;
  fs::FidMsg fid;
  KrellCall call;
  Completion done;
  const uint8_t broken[] = {0x0a, 0x05, 0x61};  // a field longer than the bytes
  // Refusal is reported by the return value alone. A caller that waited for the completion after a
  // 22 would wait in vain.
  EXPECT_EQ(SendRequestToKrell(&call, &route, &fid, kFileServerProgram, kGetattrProc, broken,
                               sizeof broken, nullptr, nullptr, false, Completion::Done, &done),
            22);
  // A negative length is refused too, unlike the null request of length 0 used elsewhere.
  EXPECT_EQ(SendRequestToKrell(&call, &route, &fid, kFileServerProgram, kGetattrProc, nullptr,
                               -1, nullptr, nullptr, false, Completion::Done, &done),
            22);
  EXPECT_EQ(done.Calls(), 0);
}

TEST(KrellCommTest, ABucketRenameThatCompletedForgetsThePathsOfItsFiles) {
  constexpr uint16_t kBucketRenameProc = 407;
  SenderCluster cluster(1);
  // The cinums 11 and 12 differ from the 2 of the fid the call is sent for, so the forgotten list
  // shows which of them were used.
  const std::string twoFiles =
      testing::ProtocEncode("tesk.fs.S3BucketRenameRequest",
                            "text1: \"a\" fids { cid: 1 cinum: 11 uniq: 1 } "
                            "fids { cid: 1 cinum: 12 uniq: 1 }");
  const struct {
    const char *name;
    std::string request;
    bool typed;
    int32_t result;
    std::vector<uint32_t> forgotten;
  } cases[] = {
      {"two files", twoFiles, false, 0, {11, 12}},
      {"two files, typed form", twoFiles, true, 0, {11, 12}},
      // Bytes that are a message but not a rename request (a file id that
      // is no FidMsg): the rename was done, its files can not be named.
      {"unreadable request", testing::HexToBytes("32 02 ff ff"), false, 104, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeKrellRoute route;
    route.servers = {cluster.BindingTo(0)};
    fs::FidMsg fid;
    fid.set_cid(1);
    fid.set_cinum(2);
    KrellCall call;
    Completion done;
    fs::S3BucketRenameRequest typedRequest;
    fs::S3BucketRenameResponse typedReply;
    if (c.typed) {
      // The typed form needs a parsed message, so the unreadable request can be tried only in the
      // bytes form.
      ASSERT_TRUE(typedRequest.ParseFromString(c.request));
      ASSERT_EQ(SendTypedRequestToKrell(
                    &call, &route, &fid, kFileServerProgram, kBucketRenameProc, &typedRequest,
                    &typedReply,
                    [](uint16_t, uint16_t, const google::protobuf::MessageLite &reply) {
                      return static_cast<const fs::S3BucketRenameResponse &>(reply).status();
                    },
                    true, PickKrellWorkThread(1 + 2), false, {}, Completion::Done, &done),
                0);
    } else {
      ASSERT_EQ(SendRequestToKrell(&call, &route, &fid, kFileServerProgram, kBucketRenameProc,
                                   reinterpret_cast<const uint8_t *>(c.request.data()),
                                   static_cast<int32_t>(c.request.size()), nullptr, nullptr,
                                   false, Completion::Done, &done),
                0);
    }
    ASSERT_TRUE(done.Wait());
    // For the unreadable request the result is 104 although the server answered, so the caller
    // learns that cached paths may be stale; nothing is forgotten then.
    EXPECT_EQ(done.result, c.result);
    EXPECT_EQ(route.forgotten, c.forgotten);
  }
}

// Many calls at once from several threads, over every work slot and both
// servers: each completes once, each work area from its slab goes back.
TEST(KrellCommTest, ManyConcurrentCallsCompleteOnceEach) {
  SenderCluster cluster(2);
  FakeKrellRoute route;
  route.servers = {cluster.BindingTo(0), cluster.BindingTo(1)};
  AsyncSlabRegistry registry;
  BuildAsyncSlabRegistry(&registry, kAsyncSlabFull);
  constexpr int kThreads = 4;
  constexpr int kEach = 64;
  // Sized once and never resized, because the calls hold pointers to its elements until they
  // complete.
  std::vector<Completion> done(kThreads * kEach);
  std::vector<SendRpcToKrellWA *> areas(done.size());
  std::vector<std::thread> starters;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, as the loop changes t while the thread is starting.
    starters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Gives each call an index of its own: thread 2 with i = 5 gets 2 * 64 + 5 = 133. The
        // threads therefore write to separate elements of areas and need no lock.
        const size_t n = static_cast<size_t>(t * kEach + i);
        SendRpcToKrellWA *area = TakeWorkArea<SendRpcToKrellWA>(registry);
        StampStep(&area->header, kAsyncApiSource, static_cast<int>(n));
        // With cinum fixed at 1 the slot key is n + 1, so neighbouring calls fall on neighbouring
        // slots and the load spreads over all of them.
        area->fid.set_cid(static_cast<uint32_t>(n));
        area->fid.set_cinum(1);
        area->fid.set_uniq(1);
        areas[n] = area;
        // The call state and the fid live inside the work area, so the area must stay taken until
        // the completion has run.
        EXPECT_EQ(SendRequestToKrell(&area->call, &route, &area->fid, kFileServerProgram,
                                     kGetattrProc, nullptr, 0, nullptr, nullptr, false,
                                     Completion::Done, &done[n]),
                  0);
      }
    });
  }
  // Joining first makes sure that each entry of areas is written before the loop below returns it.
  for (auto &starter : starters) starter.join();
  for (size_t n = 0; n < done.size(); ++n) {
    ASSERT_TRUE(done[n].Wait()) << n;
    EXPECT_EQ(done[n].result, 0);
    EXPECT_EQ(done[n].Calls(), 1);
    ReturnWorkArea(areas[n], registry);
  }
  EXPECT_EQ(SlabOf<SendRpcToKrellWA>(registry)->in_use_count(), 0);
  // Exactly 256 requests for 256 calls: none was lost and none was sent twice.
  EXPECT_EQ(cluster.board().Count(kFileServerProgram, kGetattrProc), done.size());
  EXPECT_EQ(route.outstanding, 0);
}

TEST(KrellCommTest, UpdatesAndSlotsFollowTheProcedureAndTheFile) {
  EXPECT_TRUE(KrellProcedureIsUpdate(28, 12));
  EXPECT_TRUE(KrellProcedureIsUpdate(28, 407));
  EXPECT_TRUE(KrellProcedureIsUpdate(35, 124));
  EXPECT_FALSE(KrellProcedureIsUpdate(28, 1));
  // Program and procedure decide together: 12 is an update for program 28 but not for 35.
  EXPECT_FALSE(KrellProcedureIsUpdate(35, 12));
  // The number of slots is asked for at run time, so the expected values below are computed from
  // it.
  const int n = KrellWorkSlotCount();
  ASSERT_GE(n, 1);
  ASSERT_LE(n, 16);
  // The keys lie around the wrap at 16 and at the top of the 32-bit range. With 16 slots, 15 gives
  // slot 21, 16 wraps to 6, and 0xffffffff gives 21 again; a signed remainder would go wrong on
  // the last.
  for (uint32_t key : {0u, 1u, 15u, 16u, 0xffffffffu}) {
    EXPECT_EQ(PickKrellWorkThread(key), static_cast<int>(key % n) + 6) << key;
  }
}

}  // namespace
}  // namespace testing_async
}  // namespace tesk
