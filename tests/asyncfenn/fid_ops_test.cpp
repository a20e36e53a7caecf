// The asynchronous operations on file ids over a real file-system client,
// started through the operation table: chunk ids in batches with holes and
// the end of the file, advice, unnamed files created and removed, and the
// local road's refusals. Arguments out of range are refused with 22 before
// anything is sent.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "async/host/async_ops_table.h"
#include "fenn_async_fixture.h"

namespace tesk {
namespace testing_asyncfenn {
namespace {

// Procedures of program 28, used here only to count the requests that reached the servers.
constexpr uint16_t kGetFidMapProc = 6;
constexpr uint16_t kCreateDanglingProc = 44;
constexpr uint16_t kAdviseProc = 126;

// One operation's completion as the host sees it.
struct Done {
  std::atomic<int> deliveries{0};
  // Starts at -1 so that a completion that never ran can't be taken for success.
  std::atomic<int32_t> error{-1};
  void *value = nullptr;

  // The count is raised last. Wait watches only the count, so whatever is stored before it is
  // visible to the test once Wait returns.
  static void Two(void *self, int32_t error) {
    auto *done = static_cast<Done *>(self);
    done->error = error;
    done->deliveries.fetch_add(1);
  }
  // The value is a plain pointer, not an atomic, so it has to be stored before Two raises the
  // count.
  static void Three(void *self, int32_t error, void *value) {
    auto *done = static_cast<Done *>(self);
    done->value = value;
    Two(self, error);
  }
  // Polls for up to 20 seconds. False means either that nothing was delivered in time or that more
  // than one delivery was already counted.
  bool Wait() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (deliveries.load() == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return deliveries.load() == 1;
  }
};

// The cast is unchecked: F has to match the signature of the function in that slot exactly, or the
// call is undefined behaviour. Keep the aliases below in step with the table.
template <typename F>
F Slot(int slot) {
  return reinterpret_cast<F>(AsyncOpsTable[slot]);
}

using FetchFidsFn = int (*)(AsyncClient *, const FidRecord *, uint64_t, uint32_t, FidRecord *,
                            uint8_t *, WorkItemCallback, void *);
using AdviseFn = int (*)(AsyncClient *, const FidRecord *, int64_t, int64_t, uint8_t,
                         WorkItemCallback, void *);
using CreateFidFn = int (*)(AsyncClient *, uint32_t, const FidRecord *, uint32_t, uint32_t,
                            uint32_t, uint64_t, uint64_t, FidRecord *, uint64_t *,
                            AsyncFidCompletion, void *);
using DeleteFidFn = int (*)(AsyncClient *, const FidRecord *, void *, AsyncFidCompletion,
                            void *);
using LocalFn = int (*)(AsyncClient *, uint16_t, uint16_t, uint16_t, const uint8_t *, int32_t,
                        ReplyCopy, void *, WorkItemCallback, void *);

testcluster::SimFid Sim(const FidRecord &fid) { return {fid.cid, fid.cinum, fid.uniq}; }

// Compares every returned id with the chunk allocated at its index. Holes and indexes past the end
// must both come back as zero ids, so only the past-end flag tells them apart.
TEST_F(FennAsyncTest, ChunkIdsComeInBatchesWithHolesAndTheFilesEnd) {
  // Size 0 makes NewFile allocate nothing, which leaves the layout to the three calls below:
  // chunks 0, 2 and 1500, with holes between them.
  const FidRecord file = NewFile(kCidB, "chunky", 0);
  testcluster::FileStore &store = cluster_->file_store();
  testcluster::SimFid chunk0, chunk2, chunk1500;
  ASSERT_EQ(store.Allocate(Sim(file), 0, &chunk0), 0);
  ASSERT_EQ(store.Allocate(Sim(file), 2, &chunk2), 0);
  ASSERT_EQ(store.Allocate(Sim(file), 1500, &chunk1500), 0);

  struct Case {
    const char *name;
    uint64_t first;
    uint32_t count;
    size_t requests;  // GetFidMap requests the fetch takes
    bool past_end;
  };
  // The last chunk is 1500. Indexes 0 to 3 stay below it, so the flag is 0 although 1 and 3 are
  // holes; 0 to 1599 run beyond it, so the flag is 1 and the fetch takes two requests. A count of
  // 0 sends nothing but still completes, with the flag cleared.
  const Case cases[] = {
      {"the first chunks, a hole between", 0, 4, 1, false},
      {"across a batch boundary", 0, 1600, 2, true},
      {"entirely past the end", 1501, 3, 1, true},
      {"nothing asked", 7, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = cluster_->switchboard().Count(28, kGetFidMapProc);
    // Neither the nines nor the 7 below is a possible answer, so an entry or flag the fetch forgot
    // to write fails the comparison.
    std::vector<FidRecord> out(c.count, FidRecord{9, 9, 9});
    uint8_t past_end = 7;
    Done done;
    ASSERT_EQ(Slot<FetchFidsFn>(kSlotFetchFids)(async_, &file, c.first, c.count, out.data(),
                                                &past_end, Done::Two, &done),
              0);
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(done.error.load(), 0);
    EXPECT_EQ(past_end, c.past_end ? 1 : 0);
    EXPECT_EQ(cluster_->switchboard().Count(28, kGetFidMapProc) - before, c.requests);
    for (uint32_t i = 0; i < c.count; ++i) {
      const uint64_t index = c.first + i;
      const testcluster::SimFid want =
          index == 0 ? chunk0 : index == 2 ? chunk2 : index == 1500 ? chunk1500
                                                                    : testcluster::SimFid{};
      // ASSERT stops at the first wrong id; a shifted batch would otherwise report up to 1600
      // failures.
      ASSERT_EQ(out[i].cid, want.cid) << index;
      ASSERT_EQ(out[i].cinum, want.cinum) << index;
      ASSERT_EQ(out[i].uniq, want.uniq) << index;
    }
  }
}

// A failed fetch leaves the caller's array as it was; a reply carrying
// more ids than asked for is refused, not copied past the array.
TEST_F(FennAsyncTest, AFailedChunkFetchLeavesTheArrayAlone) {
  const FidRecord file = NewFile(kCidA, "fetch.fails", 0);
  const FidRecord unknown{kCidA, 999999, 1};
  testcluster::FileStore &store = cluster_->file_store();
  testcluster::SimFid chunk;
  // Chunk 9 lies beyond the two ids asked for, so the file itself has more to give than the
  // request covers.
  ASSERT_EQ(store.Allocate(Sim(file), 0, &chunk), 0);
  ASSERT_EQ(store.Allocate(Sim(file), 9, &chunk), 0);
  struct Case {
    const char *name;
    FidRecord fid;
    int extra;
    int32_t error;
  };
  const Case cases[] = {
      {"a file the server does not know", unknown, 0, 2},
      {"more ids than asked for", file, 3, 134},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case, as the first one needs a plain reply. With 3 extra, a request for two ids
    // is answered with more than the array of two can hold, and the fetch must end with 134.
    store.SetExtraFids(c.extra);
    std::vector<FidRecord> out(2, FidRecord{9, 9, 9});
    Done done;
    Slot<FetchFidsFn>(kSlotFetchFids)(async_, &c.fid, 0, 2, out.data(), nullptr, Done::Two,
                                      &done);
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(done.error.load(), c.error);
    for (const FidRecord &r : out) EXPECT_EQ(r.cid, 9u);
  }
  // The store is shared by the whole suite, so later tests need the extra ids switched off again.
  store.SetExtraFids(0);
}

// The file is in kCidB, whose master is "node3", so the counts are taken there. A refused range
// must end with 22 and leave that count unchanged.
TEST_F(FennAsyncTest, AdviceReachesTheFilesServerAndBadRangesAreRefused) {
  const FidRecord file = NewFile(kCidB, "advised", 1 << 16);
  struct Case {
    const char *name;
    int64_t offset, length;
    int32_t error;
    size_t sent;
  };
  const Case cases[] = {
      {"will need a range", 4096, 65536, 0, 1},
      {"a negative offset", -1, 10, 22, 0},
      {"a negative length", 0, -10, 22, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Received("node3", kAdviseProc);
    Done done;
    Slot<AdviseFn>(kSlotAdviseFid)(async_, &file, c.offset, c.length, 1, Done::Two, &done);
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(done.error.load(), c.error);
    EXPECT_EQ(Received("node3", kAdviseProc) - before, c.sent);
  }
}

TEST_F(FennAsyncTest, UnnamedFilesAreMadeAtTheContainersMasterAndRemoved) {
  // Starts with values that the checks below would reject, so they prove the id was written by the
  // call.
  FidRecord created{1, 2, 3};
  uint64_t value = 77;
  Done made;
  const size_t before = Received("node3", kCreateDanglingProc);
  Slot<CreateFidFn>(kSlotCreateFid)(async_, kCidB, nullptr, 1, 1, 31, 65536, 0, &created,
                                    &value, Done::Three, &made);
  ASSERT_TRUE(made.Wait());
  ASSERT_EQ(made.error.load(), 0);
  // The third completion argument is the caller's own output pointer, not a new record.
  EXPECT_EQ(made.value, &created);
  EXPECT_EQ(created.cid, kCidB);
  EXPECT_NE(created.cinum, 0u);
  EXPECT_EQ(Received("node3", kCreateDanglingProc) - before, 1u);
  testcluster::SimInode inode;
  EXPECT_TRUE(cluster_->fs_namespace().Get(Sim(created), &inode));

  // Only its address matters: deletion has no output, so its completion returns the pointer given
  // to the call.
  int marker = 0;
  Done removed;
  Slot<DeleteFidFn>(kSlotDeleteFid)(async_, &created, &marker, Done::Three, &removed);
  ASSERT_TRUE(removed.Wait());
  EXPECT_EQ(removed.error.load(), 0);
  EXPECT_EQ(removed.value, &marker);
  EXPECT_FALSE(cluster_->fs_namespace().Get(Sim(created), &inode));
}

TEST_F(FennAsyncTest, CreateArgumentsOutOfRangeAreRefusedBeforeSending) {
  struct Case {
    const char *name;
    uint32_t type, subtype, compression;
  };
  // Each row breaks one argument and keeps the others at values the creation test above succeeds
  // with (1, 1, 31), so a refusal can have only one cause. Types 0 and 14, and subtypes 0 and 15,
  // are probed from both ends.
  const Case cases[] = {
      {"type 0", 0, 1, 31},           {"type 14", 14, 1, 31},
      {"subtype 0", 1, 0, 31},        {"subtype 15", 1, 15, 31},
      {"compression 1", 1, 1, 1},     {"compression 32", 1, 1, 32},
  };
  const size_t before = cluster_->switchboard().Count(28, kCreateDanglingProc);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FidRecord out{5, 5, 5};
    uint64_t value = 0;
    Done done;
    Slot<CreateFidFn>(kSlotCreateFid)(async_, kCidA, nullptr, c.type, c.subtype, c.compression,
                                      0, 0, &out, &value, Done::Three, &done);
    // There is no Wait here on purpose: a range refusal runs the completion before the slot's
    // function returns. The output pointer is handed back even so.
    EXPECT_EQ(done.deliveries.load(), 1);
    EXPECT_EQ(done.error.load(), 22);
    EXPECT_EQ(done.value, &out);
  }
  // A directory can not be made unnamed: the step refuses it.
  FidRecord out{};
  uint64_t value = 0;
  Done directory;
  Slot<CreateFidFn>(kSlotCreateFid)(async_, kCidA, nullptr, 2, 1, 31, 0, 0, &out, &value,
                                    Done::Three, &directory);
  // Type 2 is within the range checked up front and is turned down later, so this completion may
  // arrive after the call has returned and has to be waited for.
  ASSERT_TRUE(directory.Wait());
  EXPECT_EQ(directory.error.load(), 22);
  // Covers all seven refused creations at once, the directory included.
  EXPECT_EQ(cluster_->switchboard().Count(28, kCreateDanglingProc), before);
  // Removing nothing is refused with the pass-through handed back.
  int marker = 0;
  Done nothing;
  Slot<DeleteFidFn>(kSlotDeleteFid)(async_, nullptr, &marker, Done::Three, &nothing);
  EXPECT_EQ(nothing.deliveries.load(), 1);
  EXPECT_EQ(nothing.error.load(), 22);
  EXPECT_EQ(nothing.value, &marker);
}

// The call itself returns 0 even when it is refused; the 22 arrives through the completion.
TEST_F(FennAsyncTest, TheLocalRoadRefusesProgramsAndPortsItDoesNotServe) {
  const std::string request;
  struct Case {
    const char *name;
    uint16_t program, port;
  };
  // The first two rows pair one program with ports on either side of the range, and the third
  // pairs a port inside it with an unknown program, so each check is reached by itself.
  const Case cases[] = {
      {"a port outside 5660-5691", 39, 5700},
      {"a port below the range", 39, 5659},
      {"a program of no local service", 77, 5660},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Done done;
    // The slot takes the port before the program, the reverse of the order in Case. Both are
    // uint16_t, so the compiler would not notice a swap.
    ASSERT_EQ(Slot<LocalFn>(kSlotSendRpcToLocalService)(async_, c.port, c.program, 1, nullptr, 0,
                                                        nullptr, nullptr, Done::Two, &done),
              0);
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(done.error.load(), 22);
  }
}

}  // namespace
}  // namespace testing_asyncfenn
}  // namespace tesk
