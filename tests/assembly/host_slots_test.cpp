// The asynchronous API as an embedding host drives it in a process that
// only loaded the library: operations start through the slots of the
// operation table the library exports, and clients come from the cluster
// the install folder names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "assembly_cluster.h"
#include "async/api/async_api.h"
#include "async/host/async_ops_table.h"
#include "grixs3server.pb.h"
#include "support/async_host.h"

namespace tesk {
namespace testing_assembly {
namespace {

using testcluster::AsyncHost;
using testcluster::Outcome;

// Both flags are combined in the open below, giving 0x101, since the file does not exist yet.
constexpr uint32_t kOpenWrite = 0x1;
constexpr uint32_t kOpenCreate = 0x100;
constexpr int32_t kHostStatsProgram = 33;
constexpr uint16_t kExecuteCommandProc = 3;
// Program and procedure also appear in the slow-call line, where 28 and 1 are printed as "28.1".
constexpr int32_t kFileServerProgram = 28;
constexpr uint16_t kGetattrProc = 1;

// The slots' types, as a host declares them.
using OpenFn = int (*)(AsyncClient *, const char *, uint32_t, uint32_t, AsyncOpenFile **,
                       WorkItemCallback, void *);
using LargePageAllocFn = int (*)(int32_t, uint8_t **, int32_t *, WorkItemCallback, void *);
using LargePageFreeFn = void (*)(int32_t, uint8_t *const *);
using CreateAccountFn = int (*)(AsyncClient *, const char *, const char *, const uint8_t *,
                                uint32_t, char **, WorkItemCallback, void *);

// The compiler cannot check this cast. F must match the real signature of the function in that
// slot, or the call is undefined behaviour.
template <typename F>
F Slot(int slot) {
  return reinterpret_cast<F>(AsyncOpsTable[slot]);
}

// One completion of a slot's operation, waited for (real time, bounded).
struct Completion {
  // Guards calls and error, which a library thread may write while the test waits.
  std::mutex mutex;
  std::condition_variable done;
  int calls = 0;
  int32_t error = -1;
  // Static, so that it can serve as a plain callback, with the Completion's address passed as
  // data. It notifies while holding the lock, so the waiter cannot return and destroy the
  // condition variable before notify_all is finished.
  static void Done(void *data, int32_t error) {
    auto *self = static_cast<Completion *>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->error = error;
    ++self->calls;
    self->done.notify_all();
  }
  // The predicate covers a completion that arrives before the wait begins. A timeout returns -1.
  // Since calls is never reset, each operation needs a Completion of its own.
  int32_t Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait_for(lock, std::chrono::seconds(60), [this] { return calls > 0; });
    return calls > 0 ? error : -1;
  }
};

// Built on first use and then shared by the tests, so the worker pool is set up once with 4. It is
// never deleted, so no destructor runs for it at exit.
AsyncHost &Host() {
  static AsyncHost *host = [] {
    auto *made = new AsyncHost(AsyncOpsTable);
    made->InitWorkerPool(4);
    return made;
  }();
  return *host;
}

// The term i >> 13 changes every 8192 bytes, so blocks that were swapped or repeated within a
// buffer show up. With seed 1, byte 0 is 7 and byte 8192 is 8, because 8192 * 131 adds nothing to
// the low eight bits. Seed 2 starts at 14, which tells the two buffers apart.
std::string Pattern(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 13)) & 0xff);
  return out;
}

TEST(AssemblyHostSlots, AClientAndAWriteBehindFileInAPlainProcess) {
  AsyncClient *client = nullptr;
  ASSERT_EQ(Host().InitClient(kClusterName, false, &client), 0);
  EXPECT_NE(client, nullptr);
  AsyncClient *byDefault = nullptr;
  ASSERT_EQ(Host().InitClient("default", false, &byDefault), 0);
  EXPECT_EQ(byDefault, client) << "the default cluster is the one the install folder names";

  const testcluster::SimFid dir = MakeEntry(RootDir(), "behind", 2);
  AsyncOpenFile *file = nullptr;
  Completion opened;
  // No client is passed, yet the file lands on the default cluster, as the lookup at the end
  // shows. The 0 returned here only means that the open was started; its own result and the file
  // pointer are read after Wait.
  ASSERT_EQ(Slot<OpenFn>(kSlotOpen)(nullptr, "/behind/data", kOpenCreate | kOpenWrite, 0644,
                                    &file, Completion::Done, &opened),
            0);
  ASSERT_EQ(opened.Wait(), 0);
  ASSERT_NE(file, nullptr);

  uint8_t *buffers[2] = {};
  int32_t obtained = 0;
  Completion allocated;
  ASSERT_EQ(Slot<LargePageAllocFn>(kSlotLargePageAlloc)(2, buffers, &obtained, Completion::Done,
                                                        &allocated),
            0);
  ASSERT_EQ(allocated.Wait(), 0) << "a large-page pool exists from the library's start";
  ASSERT_EQ(obtained, 2);
  // Two buffers of 128 KiB make a file of 262144 bytes, the second starting at offset 131072.
  const size_t kBuffer = 131072;
  const std::string first = Pattern(kBuffer, 1), second = Pattern(kBuffer, 2);
  memcpy(buffers[0], first.data(), kBuffer);
  memcpy(buffers[1], second.data(), kBuffer);
  AsyncHost::Op writes[2];
  // Both writes are started before either is waited for, so they may be under way together. The
  // buffers and the Op records must stay valid until WaitAll returns.
  Host().StartWrite(file, buffers[0], kBuffer, 0, false, &writes[0]);
  Host().StartWrite(file, buffers[1], kBuffer, static_cast<int32_t>(kBuffer), false, &writes[1]);
  ASSERT_TRUE(Host().WaitAll());
  for (const AsyncHost::Op &write : writes) {
    EXPECT_EQ(write.error, 0);
    EXPECT_EQ(write.deliveries.load(), 1);
  }
  ASSERT_EQ(Host().Close(file), 0) << "the write-behind writes reached the server";

  testcluster::SimFid written;
  ASSERT_TRUE(SimCluster().fs_namespace().Lookup(dir, "data", &written));
  // The contents are read only after Close, since a completed write-behind write need not have
  // reached the server. A plain comparison keeps 256 KiB of binary data out of a failure message.
  EXPECT_TRUE(SimCluster().file_store().Contents(written) == first + second);
}

TEST(AssemblyHostSlots, AFileServerCallAboveTheThresholdWritesItsTookLine) {
  AsyncClient *client = nullptr;
  ASSERT_EQ(Host().InitClient(kClusterName, false, &client), 0);
  const testcluster::SimFid fid = MakeEntry(RootDir(), "slow", 1);
  // One scripted delay of 100 + 50 = 150 ms puts the call clearly above the 100 ms threshold. It
  // has to be in place before the stat starts.
  SimCluster().switchboard().Script(kFileServerProgram, kGetattrProc,
                                    {Outcome::Delay(kSlowOpsThresholdMs + 50)});
  ::testing::internal::CaptureStderr();
  AsyncHost::Op stat;
  Host().StartFileStat(client, FidRecord{fid.cid, fid.cinum, fid.uniq}, &stat);
  // The result is kept and asserted only after the capture has ended, because a failing ASSERT
  // returns at once and would leave stderr captured for later tests.
  const bool finished = Host().WaitAll();
  const std::string text = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  EXPECT_EQ(stat.error, 0);
  // Only the start of the line is matched, since the measured time differs from run to run.
  EXPECT_NE(text.find("RPC 28.1 took "), std::string::npos) << text;
}

TEST(AssemblyHostSlots, AnAccountsVolumeIsCreatedThroughTheClusterCommandService) {
  AsyncClient *client = nullptr;
  ASSERT_EQ(Host().InitClient(kClusterName, true, &client), 0);
  // The cluster is shared by the whole program and may already have served commands, so the test
  // looks for growth over this count and not for a fixed number.
  const size_t before = SimCluster().switchboard().Count(kHostStatsProgram, kExecuteCommandProc);
  const std::string properties = fs::S3AccountProperties().SerializeAsString();
  char *errorText = nullptr;
  Completion created;
  // The properties and the error pointer are handed over by address and stay in this frame until
  // Wait has returned.
  ASSERT_EQ(Slot<CreateAccountFn>(kSlotCreateAccount)(
                client, "assembly", "owner", reinterpret_cast<const uint8_t *>(properties.data()),
                static_cast<uint32_t>(properties.size()), &errorText, Completion::Done,
                &created),
            0);
  ASSERT_EQ(created.Wait(), 0);
  EXPECT_GT(SimCluster().switchboard().Count(kHostStatsProgram, kExecuteCommandProc), before)
      << "the account's volume is asked of a node's command service";
}

}  // namespace
}  // namespace testing_assembly
}  // namespace tesk
