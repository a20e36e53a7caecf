// The asynchronous API driven through the operation table over a real
// file-system client: each file's calls reach the master of its container
// as the simulated location server names it, location-server requests go
// through the client's container location cache, and the client's reply
// policy backs off on a timer of the call's slot, never by sleeping there.
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "async/host/async_ops_table.h"
#include "fenn_async_fixture.h"
#include "grix.pb.h"

namespace tesk {
namespace testing_asyncfenn {
namespace {

using testcluster::AsyncHost;
using testcluster::Outcome;
using testcluster::StandInByte;

constexpr uint16_t kGetattrProc = 1;
constexpr uint16_t kReadProc = testcluster::kStandInReadProc;
constexpr uint16_t kWriteProc = testcluster::kStandInWriteProc;
constexpr uint64_t kFileBytes = 1 << 20;
constexpr uint64_t kChunkBytes = 65536;  // NewFile's chunks

bool Matches(const AsyncHost::Op &op, uint32_t cinum, uint64_t offset) {
  for (int64_t i = 0; i < op.result; ++i) {
    if (op.buffer[i] != StandInByte(cinum, offset + i)) return false;
  }
  return true;
}

bool WaitFor(const std::function<bool()> &done, int timeout_ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_F(FennAsyncTest, ConcurrentOperationsReachTheMasterOfEachFilesContainer) {
  struct File {
    uint32_t cid;
    FidRecord fid;
    AsyncOpenFile *open;
  };
  std::vector<File> files;
  for (int i = 0; i < 6; ++i) {
    const uint32_t cid = i % 2 == 0 ? kCidA : kCidB;
    File f{cid, NewFile(cid, "mixed" + std::to_string(i), kFileBytes), nullptr};
    f.open = Open(f.fid);
    ASSERT_NE(f.open, nullptr);
    files.push_back(f);
  }
  const size_t reads_before[2] = {Received("node2", kReadProc), Received("node3", kReadProc)};
  const size_t writes_before[2] = {Received("node2", kWriteProc), Received("node3", kWriteProc)};

  struct Started {
    size_t file;
    int kind;  // 0 stat, 1 read, 2 write
    uint64_t offset;
  };
  std::mt19937 random(17);
  constexpr int kOps = 300;
  std::vector<AsyncHost::Op> ops(kOps);
  std::vector<Started> started;
  std::vector<std::vector<uint8_t>> written(kOps);
  size_t reads[2] = {0, 0}, writes[2] = {0, 0};
  for (int i = 0; i < kOps; ++i) {
    const size_t which = random() % files.size();
    const File &f = files[which];
    const int kind = static_cast<int>(random() % 3);
    const uint64_t offset = random() % (kFileBytes - 8192);
    const uint64_t length = 1 + random() % 8192;
    started.push_back({which, kind, offset});
    const int side = f.cid == kCidA ? 0 : 1;
    // One data request per chunk the range touches.
    const size_t pieces = (offset + length - 1) / kChunkBytes - offset / kChunkBytes + 1;
    if (kind == 0) {
      host_->StartFileStat(async_, f.fid, &ops[i]);
    } else if (kind == 1) {
      reads[side] += pieces;
      host_->StartRead(f.open, length, static_cast<int32_t>(offset), &ops[i]);
    } else {
      // The file's own pattern, so a write that lands elsewhere shows.
      writes[side] += pieces;
      written[i].resize(length);
      for (uint64_t k = 0; k < length; ++k) written[i][k] = StandInByte(f.fid.cinum, offset + k);
      host_->StartWrite(f.open, written[i].data(), length, static_cast<int32_t>(offset), true,
                        &ops[i]);
    }
  }
  ASSERT_TRUE(host_->WaitAll());
  for (int i = 0; i < kOps; ++i) {
    SCOPED_TRACE(i);
    const File &f = files[started[i].file];
    EXPECT_EQ(ops[i].deliveries.load(), 1);
    EXPECT_EQ(ops[i].error, 0);
    if (started[i].kind == 0) {
      EXPECT_EQ(ops[i].fileSize, kFileBytes);
    } else if (started[i].kind == 1) {
      EXPECT_GT(ops[i].result, 0);
      EXPECT_TRUE(Matches(ops[i], f.fid.cinum, started[i].offset));
    } else {
      EXPECT_EQ(ops[i].result, static_cast<int64_t>(written[i].size()));
    }
  }
  // Every data call went to the one node the location server names as
  // its container's master (the chunks of a file lie in its container),
  // one per chunk touched, and none was sent twice.
  EXPECT_EQ(Received("node2", kReadProc) - reads_before[0], reads[0]);
  EXPECT_EQ(Received("node3", kReadProc) - reads_before[1], reads[1]);
  EXPECT_EQ(Received("node2", kWriteProc) - writes_before[0], writes[0]);
  EXPECT_EQ(Received("node3", kWriteProc) - writes_before[1], writes[1]);
  for (const File &f : files) EXPECT_EQ(host_->Close(f.open), 0);
}

// A "no master" status makes the client's policy drop the container's
// location and back off for a while before it asks again. Another file
// whose calls share the dispatcher slot is served meanwhile: the back-off
// is a timer, not a sleep of the slot.
TEST_F(FennAsyncTest, TheReplyPolicysBackOffLeavesTheSlotFree) {
  const FidRecord slow = NewFile(kCidA, "backs.off", 4096);
  FidRecord quick{};
  for (int i = 0;; ++i) {
    ASSERT_LT(i, 64);
    quick = NewFile(kCidA, "same.slot" + std::to_string(i), 8192);
    if (PickKrellWorkThread(quick.cid + quick.cinum) ==
        PickKrellWorkThread(slow.cid + slow.cinum)) {
      break;
    }
  }
  testcluster::Switchboard &board = cluster_->switchboard();
  const size_t grix_lookups = board.Count(2345, 4);
  const size_t getattrs = board.Count(28, kGetattrProc);
  board.Script(28, kGetattrProc, {Outcome::Status(3)});
  AsyncHost::Op first, second;
  host_->StartFileStat(async_, slow, &first);
  ASSERT_TRUE(WaitFor([&] { return board.Count(28, kGetattrProc) > getattrs; }));
  host_->StartFileStat(async_, quick, &second);
  ASSERT_TRUE(WaitFor([&] { return second.deliveries.load() == 1; }));
  EXPECT_EQ(second.error, 0);
  EXPECT_EQ(second.fileSize, 8192u);
  EXPECT_EQ(first.deliveries.load(), 0) << "the slot slept through the back-off";
  ASSERT_TRUE(host_->WaitAll());
  EXPECT_EQ(first.deliveries.load(), 1);
  EXPECT_EQ(first.error, 0);
  EXPECT_EQ(first.fileSize, 4096u);
  EXPECT_EQ(board.Count(28, kGetattrProc) - getattrs, 3u);
  // The container's location was asked for again.
  EXPECT_GT(board.Count(2345, 4), grix_lookups);
}

// A "tiered file" answer is one more the policy retries while the call has
// tries left: the next answer is the file's.
TEST_F(FennAsyncTest, ATieredFileAnswerIsAskedAgainWhileTriesRemain) {
  const FidRecord file = NewFile(kCidA, "tiered.answer", 4096);
  testcluster::Switchboard &board = cluster_->switchboard();
  const size_t getattrs = board.Count(28, kGetattrProc);
  board.Script(28, kGetattrProc, {Outcome::Status(20023)});
  AsyncHost::Op op;
  host_->StartFileStat(async_, file, &op);
  ASSERT_TRUE(host_->WaitAll());
  EXPECT_EQ(op.deliveries.load(), 1);
  EXPECT_EQ(op.error, 0);
  EXPECT_EQ(op.fileSize, 4096u);
  EXPECT_EQ(board.Count(28, kGetattrProc) - getattrs, 2u);
}

struct GrixReply {
  std::mutex mutex;
  std::string bytes;
  static void Copy(int32_t length, const uint8_t *bytes, void *self) {
    auto *reply = static_cast<GrixReply *>(self);
    std::lock_guard<std::mutex> lock(reply->mutex);
    reply->bytes.assign(reinterpret_cast<const char *>(bytes), static_cast<size_t>(length));
  }
};

using SendGrixFn = int (*)(AsyncClient *, uint16_t, uint16_t, const uint8_t *, int32_t,
                           ReplyCopy, void *, WorkItemCallback, void *);

int SendGrix(AsyncClient *client, const std::string &request, GrixReply *reply,
             AsyncHost::Op *op) {
  auto send = reinterpret_cast<SendGrixFn>(AsyncOpsTable[kSlotSendGrixRequest]);
  op->host = nullptr;
  return send(
      client, 2345, 4, reinterpret_cast<const uint8_t *>(request.data()),
      static_cast<int32_t>(request.size()), GrixReply::Copy, reply,
      [](void *data, int32_t error) {
        auto *o = static_cast<AsyncHost::Op *>(data);
        o->error = error;
        o->deliveries.fetch_add(1);
      },
      op);
}

TEST_F(FennAsyncTest, LocationServerRequestsGoThroughTheClientsCache) {
  fs::grix::ContainerLookupRequest request;
  request.add_cids(static_cast<int32_t>(kCidB));
  GrixReply reply;
  AsyncHost::Op op;
  const size_t before = cluster_->switchboard().Count(2345, 4);
  ASSERT_EQ(SendGrix(async_, request.SerializeAsString(), &reply, &op), 0);
  ASSERT_TRUE(WaitFor([&] { return op.deliveries.load() == 1; }));
  EXPECT_EQ(op.error, 0);
  fs::grix::ContainerLookupResponse answer;
  {
    std::lock_guard<std::mutex> lock(reply.mutex);
    ASSERT_TRUE(answer.ParseFromString(reply.bytes));
  }
  EXPECT_EQ(answer.status(), 0);
  ASSERT_EQ(answer.containers_size(), 1);
  EXPECT_EQ(answer.containers(0).cid(), static_cast<int32_t>(kCidB));
  EXPECT_EQ(answer.containers(0).mserver().serverid(), cluster_->node(2).server_id());
  const auto sent = cluster_->switchboard().Requests(2345, 4);
  ASSERT_GT(sent.size(), before);
  EXPECT_EQ(sent.back().node, "node1");
}

// A direct-mode client has no location server: its location-server
// requests find no binding, while its file-server calls still work.
TEST_F(FennAsyncTest, ADirectModeClientHasNoLocationServer) {
  const FidRecord fid = NewFile(kCidA, "direct", 12345);
  in_addr parsed{};
  inet_pton(AF_INET, cluster_->node(1).config().address.c_str(), &parsed);
  RootServer server;
  server.address = IpAddr(ntohl(parsed.s_addr));
  server.port = cluster_->node(1).port();
  int error = 0;
  FennClient *direct =
      NewFennClient("async.fenn", nullptr, kCidA, &server, false, nullptr, &error, 1, false);
  ASSERT_NE(direct, nullptr) << error;
  {
    NamespaceClient names(direct, nullptr);
    FennAsyncClient async(direct, &names);
    GrixReply reply;
    AsyncHost::Op lookup;
    ASSERT_EQ(SendGrix(&async, "", &reply, &lookup), 0);
    ASSERT_TRUE(WaitFor([&] { return lookup.deliveries.load() == 1; }));
    EXPECT_EQ(lookup.error, kGrixCallNoBinding);
    AsyncHost::Op stat;
    host_->StartFileStat(&async, fid, &stat);
    ASSERT_TRUE(host_->WaitAll());
    EXPECT_EQ(stat.error, 0);
    EXPECT_EQ(stat.fileSize, 12345u);
  }
  DeleteFennClient(direct);
}

}  // namespace
}  // namespace testing_asyncfenn
}  // namespace tesk
