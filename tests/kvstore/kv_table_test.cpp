// The key-value store client and its scanner against the simulated
// cluster, found as the client's home through hdfsConnect: stores created
// and opened by path, single keys written, read and removed synchronously
// and through the event queue (completions on the submitting slot), keys
// sent in the field of the store's key type, and scans in batches with
// cookies.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "fs/client/fenn_client.h"
#include "hdfs/hdfs_handles.h"
#include "kvstore/kv_scanner.h"
#include "kvstore/kv_table.h"
#include "rpc/runtime/dispatch.h"
#include "support/client_home_cluster.h"
#include "support/protoc_tool.h"
#include "support/slot_thread.h"
#include "support/trace_capture.h"
#include "tesk/hdfs.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace kvstore_test {
namespace {

using kvstore::KvAsyncContext;
using kvstore::KvScanner;
using kvstore::KvTable;

testcluster::Cluster *g_cluster = nullptr;
// Registration happens during static initialisation, before main runs the tests, and googletest
// then owns the environment. It is handed the address of g_cluster, through which the tests reach
// the simulated cluster.
const ::testing::Environment *const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ClientHomeCluster("kvstore.sim", &g_cluster));

// The server number given to the switchboard when a test asks for the requests that were sent.
constexpr int kFileServer = 28;

// Gives each test its own connection, directory, credentials and event queue, so tests can choose
// store names without regard to one another.
class KvTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_ = hdfsConnect("default", 0);
    ASSERT_NE(fs_, nullptr);
    // The counter is static because a new fixture object is made for each test while the cluster
    // stays the same: the first test works in /kv1, the next in /kv2.
    static int count = 0;
    dir_ = "/kv" + std::to_string(++count);
    ASSERT_EQ(hdfsCreateDirectory(fs_, dir_.c_str()), 0);
    ASSERT_EQ(fs_->client->AddCredentials(&creds_, nullptr, nullptr, nullptr), 0);
    queue_ = std::make_unique<fs::RpcEventQueue>(fs_->client);
  }
  void TearDown() override {
    // The queue was built on the connection's client, so it has to go before the disconnect.
    // TearDown also runs after a failed SetUp, hence the null check on fs_.
    queue_.reset();
    if (fs_ != nullptr) hdfsDisconnect(fs_);
  }
  // Hands back Init's own result instead of asserting on it, so a test can also expect a refusal.
  int Open(KvTable *table, const std::string &name, int keyType = fs::UintKey) {
    return table->Init(fs_->client, &fs_->parts->Ops(), dir_, name, keyType, creds_, queue_.get());
  }
  // `size` goes in as the buffer's capacity and comes back as the value's length. A failed lookup
  // gives an empty string, just as an empty value would, so callers tell them apart by `*result`.
  std::string Lookup(KvTable *table, uint32_t key, int *result) {
    char buffer[256];
    uint32_t size = sizeof buffer;
    *result = table->KVLookup(key, buffer, &size);
    return *result == 0 ? std::string(buffer, size) : std::string();
  }

  hdfsFS fs_ = nullptr;
  std::string dir_;
  fs::CredentialsMsg creds_;
  std::unique_ptr<fs::RpcEventQueue> queue_;
};

// An asynchronous lookup's completion writes its line whatever its result:
// a value found, and a key that has none.
TEST_F(KvTableTest, LookupCompletionsAreLogged) {
  KvTable table;
  ASSERT_EQ(Open(&table, "logged"), 0);
  ASSERT_EQ(table.KVInsert(3, "v", 1), 0);
  fs::FidMsg fid;
  ASSERT_EQ(table.GetFid(&fid), 0);
  const std::string fidText = std::to_string(fid.cid()) + "." + std::to_string(fid.cinum()) +
                              "." + std::to_string(fid.uniq());
  // Key 3 was stored above and key 4 never was, so the loop covers one successful completion and
  // one failing one.
  for (uint32_t key : {3u, 4u}) {
    char buffer[8];
    uint32_t size = sizeof buffer;
    int result = -1;
    // The waiting form is used so that the operation's result is known when the capture ends; the
    // same number must then appear in the logged line.
    const std::string lines = testing_support::TraceOf(
        {TraceModule::KVTable}, [&] { result = table.LookupWait(key, buffer, &size); });
    EXPECT_EQ(result == 0, key == 3) << result;
    EXPECT_NE(lines.find("LookupDone, err:" + std::to_string(result) + ", KvFid: " + fidText),
              std::string::npos)
        << "key " << key << ": " << lines;
  }
}

TEST_F(KvTableTest, StoreIsCreatedWrittenReadAndRemoved) {
  KvTable table;
  ASSERT_EQ(Open(&table, "store"), 0);
  // The refusal comes from the table object being open already, not from the store existing: a
  // second object opens the same store with 0 further down.
  EXPECT_EQ(Open(&table, "store"), 17);
  fs::FidMsg fid;
  ASSERT_EQ(table.GetFid(&fid), 0);
  testcluster::SimInode inode;
  // Reads the inode straight from the simulated namespace, so the mode is checked where the
  // cluster keeps it. The mask 07777 leaves just the permission bits to compare.
  ASSERT_TRUE(g_cluster->fs_namespace().Get({fid.cid(), fid.cinum(), fid.uniq()}, &inode));
  EXPECT_EQ(inode.mode & 07777, 0660u);  // octal: read and write for owner and group
  std::string path;
  ASSERT_EQ(table.GetName(&path), 0);
  EXPECT_EQ(path, dir_ + "/store");

  ASSERT_EQ(table.KVInsert(5, "five", 4), 0);
  ASSERT_EQ(table.KVInsert(6, "six!", 4), 0);
  int result = 0;
  EXPECT_EQ(Lookup(&table, 5, &result), "five");
  // A buffer one byte short: 34 and the value's length, nothing copied.
  char small[3] = {'x', 'x', 'x'};
  uint32_t size = sizeof small;
  EXPECT_EQ(table.KVLookup(6, small, &size), 34);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::string(small, 3), "xxx");
  ASSERT_EQ(table.Delete(5), 0);
  Lookup(&table, 5, &result);
  EXPECT_EQ(result, 2);

  // A second client object opens the store another one made.
  KvTable other;
  ASSERT_EQ(Open(&other, "store"), 0);
  EXPECT_EQ(Lookup(&other, 6, &result), "six!");
  bool empty = true;
  ASSERT_EQ(KvTable::IsStoreEmpty(&fs_->parts->Ops(), dir_, "store", &empty), 0);

  ASSERT_EQ(table.Remove(), 0);
  // After Remove the object no longer accepts writes: an insert answers 1, and a second Remove
  // below answers 22.
  EXPECT_EQ(table.KVInsert(7, "x", 1), 1);
  // A removal forgets the directory's cached inode also when its unlink
  // fails (the other object's store is gone already).
  PlainFid dirFid;
  FileAttr dirAttr;
  ASSERT_EQ(fs_->parts->Ops().Lookupfid(dir_, &dirFid, &dirAttr, true, nullptr, nullptr), 0);
  InodeTable &inodes = fs_->parts->Data().inodes();
  bool created = false;
  // Puts the directory's inode into the client's table with the attributes just looked up, so that
  // the failing removal has a cached entry to forget.
  inodes.CreateOrUpdate(dirFid, &dirAttr, nullptr, false, true, true, &created, false);
  EXPECT_EQ(other.Remove(), 2);
  // Asks for the same inode again without attributes: `created` becomes true only if the entry had
  // to be made anew, which shows that the failed Remove dropped the old one.
  inodes.CreateOrUpdate(dirFid, nullptr, nullptr, false, false, false, &created, false);
  EXPECT_TRUE(created) << "the directory's inode was still cached";
  EXPECT_EQ(table.Remove(), 22);
  EXPECT_EQ(KvTable::IsStoreEmpty(&fs_->parts->Ops(), dir_, "store", &empty), 2);
}

TEST_F(KvTableTest, InitRefusesBadArguments) {
  struct Case {
    const char *name;
    std::string dir, store;
    int keyType, result;
  } cases[] = {
      {"empty directory", "", "s", 1, 22},
      {"missing directory", "/no/such/dir", "s", 1, 2},
      {"empty name", "", "", 1, 22},
      {"key type 3", "<dir>", "s", 3, 22},
      {"empty name after the directory", "<dir>", "", 1, 22},
  };
  for (const Case &c : cases) {
    KvTable table;
    // The fixture's directory is known only at run time, so the table marks it with "<dir>" and it
    // is filled in here. The cases that use it reach the name and key type checks with a directory
    // that exists.
    const std::string dir = c.dir == "<dir>" ? dir_ : c.dir;
    EXPECT_EQ(table.Init(fs_->client, &fs_->parts->Ops(), dir, c.store, c.keyType, creds_,
                         queue_.get()),
              c.result)
        << c.name;
    // A refused Init must leave the object closed, whichever argument caused the refusal.
    EXPECT_FALSE(table.initialised()) << c.name;
  }
}

TEST_F(KvTableTest, KeysTravelInTheFieldOfTheKeyType) {
  for (int keyType : {1, 2}) {
    KvTable table;
    ASSERT_EQ(Open(&table, "typed" + std::to_string(keyType), keyType), 0);
    // Clears the requests recorded so far. Without this the second round would also read the first
    // round's inserts, whose keys are in uintkey, and fail the field checks for key type 2.
    g_cluster->switchboard().Reset();
    ASSERT_EQ(table.KVInsert(7, "v", 1), 0);
    // Key 7 goes through the synchronous calls and key 8 through the waiting calls on the event
    // queue, so both paths have to choose the same key field.
    ASSERT_EQ(table.InsertWait(8, "w", 1), 0);
    int result = 0;
    EXPECT_EQ(Lookup(&table, 7, &result), "v");
    char buffer[8];
    uint32_t size = sizeof buffer;
    EXPECT_EQ(table.LookupWait(8, buffer, &size), 0);
    EXPECT_EQ(std::string(buffer, size), "w");
    // Inserts travel as method 33 and lookups as method 34. Each insert carries its key in the
    // first mutation, where exactly one of the two key fields may be set.
    for (const auto &sent : g_cluster->switchboard().Requests(kFileServer, 33)) {
      fs::KvStoreMultiopRequest request;
      ASSERT_TRUE(request.ParseFromString(sent.message));
      const fs::KvStoreKey &key = request.kvmutations(0).kvsetmsg().key();
      EXPECT_EQ(key.has_uintkey(), keyType == 1);
      EXPECT_EQ(key.has_longkey(), keyType == 2);
      const uint64_t value = keyType == 1 ? key.uintkey() : key.longkey();
      EXPECT_TRUE(value == 7 || value == 8) << value;
    }
    for (const auto &sent : g_cluster->switchboard().Requests(kFileServer, 34)) {
      fs::KvstoreLookupRequest request;
      ASSERT_TRUE(request.ParseFromString(sent.message));
      EXPECT_EQ(request.key().has_longkey(), keyType == 2);
    }
  }
}

// Results of asynchronous operations and the slots they completed on.
struct Outcomes {
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<std::pair<int, int>> seen;  // (result, slot)
  // Serves as the completion callback, with the Outcomes object as its context pointer. The slot
  // is read here, on the thread that runs the completion, because that is what the tests compare.
  static void Done(void *self, int result) {
    auto *o = static_cast<Outcomes *>(self);
    std::lock_guard<std::mutex> lock(o->mutex);
    o->seen.emplace_back(result, DispatchGetCpu());
    o->cond.notify_all();
  }
  // Blocks until `n` results have arrived in total, not `n` further ones: Wait(3) after Wait(1)
  // also returns the first. The vector is copied under the lock, so later completions do not
  // disturb the caller.
  std::vector<std::pair<int, int>> Wait(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [&] { return seen.size() >= n; });
    return seen;
  }
};

// Keeps the work item, contexts, buffer and size of the operations in one object, which has to
// outlive their completions. Run starts the insert and Next the two operations that follow it.
struct AsyncOnSlot {
  WorkItemHeader item{};
  KvTable *table = nullptr;
  Outcomes *outcomes = nullptr;
  KvAsyncContext insert, lookup, remove, refused;
  char buffer[16];
  uint32_t size = sizeof buffer;
  static void Run(void *data, int32_t) {
    auto *self = static_cast<AsyncOnSlot *>(data);
    self->table->InsertAsync(11, "eleven", 6, Outcomes::Done, self->outcomes, &self->insert);
  }
  static void Next(void *data, int32_t) {
    auto *self = static_cast<AsyncOnSlot *>(data);
    self->table->LookupAsync(11, self->buffer, &self->size, Outcomes::Done, self->outcomes,
                             &self->lookup);
    // Lookup and delete are in flight together, so each has a context of its own. Key 12 was never
    // inserted.
    self->table->DeleteAsync(12, Outcomes::Done, self->outcomes, &self->remove);
  }
};

TEST_F(KvTableTest, AsynchronousOperationsCompleteOnTheSubmittingSlot) {
  KvTable table;
  ASSERT_EQ(Open(&table, "async"), 0);
  constexpr int kSlot = 22;
  testing::SlotThread slot(kSlot);
  Outcomes outcomes;
  AsyncOnSlot work;
  work.table = &table;
  work.outcomes = &outcomes;
  DispatchToCpu(kSlot, AsyncOnSlot::Run, &work, 0, 0, &work.item);
  ASSERT_EQ(outcomes.Wait(1)[0], std::make_pair(0, kSlot));
  // The work item can be used again because the wait above has shown that the insert started by
  // its first run is complete.
  DispatchToCpu(kSlot, AsyncOnSlot::Next, &work, 0, 0, &work.item);
  const auto seen = outcomes.Wait(3);
  for (const auto &[result, cpu] : seen) EXPECT_EQ(cpu, kSlot);
  std::vector<int> results;
  for (const auto &s : seen) results.push_back(s.first);
  // The insert is known to be first, but the lookup and the delete may finish in either order, so
  // only the results after the first are sorted.
  std::sort(results.begin() + 1, results.end());
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0}));  // deleting a missing key is no error
  EXPECT_EQ(std::string(work.buffer, work.size), "eleven");

  // A table that is not open answers through the callback with 22.
  KvTable closed;
  Outcomes refusal;
  KvAsyncContext context;
  closed.InsertAsync(1, "x", 1, Outcomes::Done, &refusal, &context);
  EXPECT_EQ(refusal.Wait(1)[0].first, 22);
}

// Batches of a scan as the callback object sees them.
struct Batches : kvstore::KvScanCallback {
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<int> results;
  std::vector<std::string> values;
  void EntriesReceived(const fs::KvList &entries, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (const fs::KvMsg &entry : entries.kvmsgs()) values.push_back(entry.value());
  }
  void ScanBatchFinished(int result) override {
    std::lock_guard<std::mutex> lock(mutex);
    results.push_back(result);
    cond.notify_all();
  }
  int Next(KvScanner *scanner) {
    std::unique_lock<std::mutex> lock(mutex);
    // The count is taken before the scan starts, so a batch that finishes before the wait begins
    // is still noticed. The lock is dropped around DoScan because the callbacks take the same
    // mutex.
    const size_t before = results.size();
    lock.unlock();
    EXPECT_EQ(scanner->DoScan(), 0);
    lock.lock();
    cond.wait(lock, [&] { return results.size() > before; });
    return results.back();
  }
};

TEST_F(KvTableTest, ScansReadTheStoreInBatchesWithCookies) {
  KvTable table;
  ASSERT_EQ(Open(&table, "scanned"), 0);
  for (uint32_t key = 0; key < 30; ++key) {
    const std::string value = "value" + std::to_string(key);
    // Keys run 0, 3, 6 up to 87 while values are numbered 0 to 29, so the store has gaps and a
    // value's number is its place in key order.
    ASSERT_EQ(table.KVInsert(key * 3, value.data(), static_cast<uint32_t>(value.size())), 0);
  }
  // Pages cut by the pair count (no status 28) and by the byte budget.
  for (const auto &[pairs, bytes] : {std::pair<size_t, size_t>{8, 1 << 20}, {100, 40}}) {
    // With 8 pairs to a page the 30 entries need at least four batches; in the second round the
    // pair limit of 100 is never reached and the 40-byte budget makes the cuts.
    g_cluster->kv_files().SetScanPage(pairs, bytes);
    KvScanner scanner;
    Batches batches;
    fs::KvList results;
    ASSERT_EQ(scanner.Init(&table, &creds_, fs_->client, queue_.get(), &batches, &results), 0);
    int batchCount = 0;
    // The limit of 100 batches ends the loop should the scanner never report that it is finished.
    while (!scanner.finished() && batchCount < 100) {
      const int result = batches.Next(&scanner);
      ASSERT_TRUE(result == 0 || result == 28) << result;
      ++batchCount;
    }
    EXPECT_GT(batchCount, 1);
    // Exactly 30 values, each at its own index, means that no entry was lost, repeated or
    // reordered where one batch ended and the next resumed.
    ASSERT_EQ(batches.values.size(), 30u) << pairs;
    for (uint32_t key = 0; key < 30; ++key) {
      EXPECT_EQ(batches.values[key], "value" + std::to_string(key));
    }
    // A finished scan answers 2.
    EXPECT_EQ(batches.Next(&scanner), 2);
  }
  // The page size belongs to the shared cluster, so the small budget would otherwise still apply
  // to the scan below, which must fit in one batch.
  g_cluster->kv_files().SetScanPage(1000, 1 << 20);

  // The function form: one batch holds the whole store.
  KvScanner scanner;
  fs::KvList results;
  KvAsyncContext context;
  Outcomes outcomes;
  ASSERT_EQ(scanner.InitNext(&table, &creds_, fs_->client, queue_.get(), &results, &context,
                             Outcomes::Done, &outcomes),
            0);
  // Drops the requests of the earlier scans, so that the single scan request expected below is the
  // one DoScanNext sends.
  g_cluster->switchboard().Reset();
  scanner.DoScanNext();
  const auto seen = outcomes.Wait(1);
  EXPECT_EQ(seen[0].first, 0);
  EXPECT_EQ(results.kvmsgs_size(), 30);
  EXPECT_TRUE(scanner.finished());
  // A batch asks as the store's range scans do: flags 4 and 7 false, flag
  // 11 true, field 10 left out.
  const auto sent = g_cluster->switchboard().Requests(kFileServer, 35);
  ASSERT_EQ(sent.size(), 1u);
  // Decoding to text shows which fields are really present, so a field sent as false can be told
  // from one left out.
  const std::string text = testing::ProtocDecode("tesk.fs.KvstoreScanRequest", sent[0].message);
  for (const char *field : {"flag4: false", "flag7: false", "flag11: true"}) {
    EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
  }
  EXPECT_EQ(text.find("num10"), std::string::npos) << text;
}

}  // namespace
}  // namespace kvstore_test
}  // namespace tesk
