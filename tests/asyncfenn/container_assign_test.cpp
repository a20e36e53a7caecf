// Container assignment over a real file-system client: the master location
// server names the containers, the client's cache takes them in (so the
// next call to one of them asks the location server nothing), and the
// serialised reply is the caller's while its completion runs.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "async/host/async_ops_table.h"
#include "async/steps/container_assign.h"
#include "fenn_async_fixture.h"

namespace tesk {
namespace testing_asyncfenn {
namespace {

using AssignFn = int (*)(AsyncClient *, int32_t, uint8_t, const IpAddr *, uint16_t, uint8_t **,
                         int32_t *, WorkItemCallback, void *);

struct Assigned {
  std::atomic<int> deliveries{0};
  int32_t error = -1;
  uint8_t *bytes = nullptr;
  int32_t length = -1;
  fs::grix::ContainerAssignResponse reply;  // parsed inside the completion
  bool parsed = false;

  static void Done(void *self, int32_t error) {
    auto *a = static_cast<Assigned *>(self);
    a->error = error;
    if (a->bytes != nullptr) a->parsed = a->reply.ParseFromArray(a->bytes, a->length);
    a->deliveries.fetch_add(1);
  }
  bool Wait() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (deliveries.load() == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return deliveries.load() == 1;
  }
};

TEST_F(FennAsyncTest, AssignedContainersEnterTheClientsCache) {
  constexpr uint32_t kAssignedA = 3701, kAssignedB = 3702;
  const uint64_t first = cluster_->node(1).server_id();
  const uint64_t second = cluster_->node(2).server_id();
  cluster_->grix().AddContainer({kAssignedA, 37, first, {first}, false, 0, 0});
  cluster_->grix().AddContainer({kAssignedB, 37, second, {second}, false, 0, 0});
  const FidRecord a = NewFile(kAssignedA, "in.assigned", 11);
  const FidRecord b = NewFile(kAssignedB, "in.assigned", 22);

  testcluster::Switchboard &board = cluster_->switchboard();
  const size_t assigns = board.Count(2345, kContainerAssignProc);
  Assigned assigned;
  ASSERT_EQ(reinterpret_cast<AssignFn>(AsyncOpsTable[kSlotContainerAssign])(
                async_, 37, 1, nullptr, 0, &assigned.bytes, &assigned.length, Assigned::Done,
                &assigned),
            0);
  ASSERT_TRUE(assigned.Wait());
  EXPECT_EQ(assigned.error, 0);
  ASSERT_TRUE(assigned.parsed);
  ASSERT_EQ(assigned.reply.containers_size(), 2);
  EXPECT_EQ(assigned.reply.containers(0).cid(), static_cast<int32_t>(kAssignedA));
  EXPECT_EQ(assigned.reply.containers(1).cid(), static_cast<int32_t>(kAssignedB));
  // The request reached the master location server once, as the caller
  // filled it.
  const auto sent = board.Requests(2345, kContainerAssignProc);
  ASSERT_EQ(sent.size(), assigns + 1);
  EXPECT_EQ(sent.back().node, "node1");

  // Both containers are known now: their files are reached without a
  // container lookup, each at its own master.
  const size_t lookups = board.Count(2345, 4);
  const size_t at2 = Received("node2", 1), at3 = Received("node3", 1);
  for (const FidRecord &fid : {a, b}) {
    testcluster::AsyncHost::Op op;
    host_->StartFileStat(async_, fid, &op);
    ASSERT_TRUE(host_->WaitAll());
    EXPECT_EQ(op.error, 0);
  }
  EXPECT_EQ(board.Count(2345, 4), lookups);
  EXPECT_EQ(Received("node2", 1) - at2, 1u);
  EXPECT_EQ(Received("node3", 1) - at3, 1u);
}

// Without outputs the reply is not handed out; a volume without
// containers is the location server's answer in the reply's status.
TEST_F(FennAsyncTest, AnAssignmentWithoutOutputsOrContainers) {
  Assigned assigned;
  ASSERT_EQ(reinterpret_cast<AssignFn>(AsyncOpsTable[kSlotContainerAssign])(
                async_, 999, 0, nullptr, 0, nullptr, nullptr, Assigned::Done, &assigned),
            0);
  ASSERT_TRUE(assigned.Wait());
  EXPECT_EQ(assigned.error, 0);
  EXPECT_EQ(assigned.bytes, nullptr);
}

}  // namespace
}  // namespace testing_asyncfenn
}  // namespace tesk
