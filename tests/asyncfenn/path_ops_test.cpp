// The asynchronous operations by path over a real file-system client,
// started through the operation table and run on the worker pool:
// attributes by path, path walks (where they stopped, and past the
// caches when asked), and opens that create or refuse an existing file.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "async/host/async_ops_table.h"
#include "fenn_async_fixture.h"

namespace tesk {
namespace testing_asyncfenn {
namespace {

// Runs entries of AsyncOpsTable the way an outside caller would: Slot casts a table entry to a
// typed function, the test passes its own output variables and a Done as the callback argument,
// and the completion records the result there. A started operation returns 0 even when it is going
// to fail, so the real error is read from Done after Wait. The outputs and Done live on the test's
// stack and are read only once Wait has seen the delivery. The cache and RDMA tests need no Done,
// because they check the client's state right after the call returns.
struct Done {
  std::atomic<int> deliveries{0};
  std::atomic<int32_t> error{-1};
  std::atomic<int32_t> again{-1};

  // The error is stored before the count is raised, so a thread that sees a delivery also sees its
  // error. In the other order Wait could return while error still held -1.
  static void Two(void *self, int32_t error) {
    auto *done = static_cast<Done *>(self);
    done->error = error;
    done->deliveries.fetch_add(1);
  }
  // Two comes last because it raises the count that Wait polls; again must already be in place by
  // then.
  static void Walked(void *self, int32_t error, int32_t again) {
    static_cast<Done *>(self)->again = again;
    Two(self, error);
  }
  // Polls every millisecond for up to 20 seconds. The result is true only for a count of exactly
  // 1, so both a timeout (0) and a completion already delivered twice (2) fail the test.
  bool Wait() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (deliveries.load() == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return deliveries.load() == 1;
  }
};

// The cast is unchecked: F has to match the real signature behind the slot, and neither the
// compiler nor this helper notices a mismatch or a slot outside the table.
template <typename F>
F Slot(int slot) {
  return reinterpret_cast<F>(AsyncOpsTable[slot]);
}

using StatByPathFn = int (*)(AsyncClient *, const char *, uint64_t *, uint64_t *, uint64_t *,
                             uint64_t *, uint32_t *, FidRecord *, void *, WorkItemCallback,
                             void *);
using PathWalkFn = int (*)(AsyncClient *, const char *, uint8_t, uint8_t, uint8_t, uint8_t,
                           PathWalkResult *, const AsyncCredBlock *, AsyncPathWalkCompletion,
                           void *);
using OpenFn = int (*)(AsyncClient *, const char *, uint32_t, uint32_t, AsyncOpenFile **,
                       WorkItemCallback, void *);

TEST_F(FennAsyncTest, AttributesByPath) {
  const FidRecord file = NewFile(kCidA, "by.path", 31337);
  struct Case {
    const char *name;
    AsyncClient *client;
    const char *path;
    int32_t error;
  };
  // Bad arguments are expected to arrive through the callback too, with different errors: 2 for a
  // null client, 22 for a null path.
  const Case cases[] = {
      {"a file of the root volume", async_, "/by.path", 0},
      {"a name nobody made", async_, "/no.such", 2},
      {"no client", nullptr, "/by.path", 2},
      {"no path", async_, nullptr, 22},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The 9s are markers. A failed call must leave the outputs alone, so size and fid.cid are
    // expected to be 9 still.
    uint64_t lblocks = 9, nblocks = 9, mtime = 9, size = 9;
    uint32_t type = 9;
    FidRecord fid{9, 9, 9};
    Done done;
    ASSERT_EQ(
        Slot<StatByPathFn>(kSlotFileStatByPath)(c.client, c.path, &lblocks, &nblocks, &mtime, &size,
                                                &type, &fid, nullptr, Done::Two, &done),
        0);
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(done.error.load(), c.error);
    if (c.error == 0) {
      EXPECT_EQ(size, 31337u);
      // The file type sits in the upper 16 bits of the word, so any value from 0x10000 to 0x1ffff
      // passes as type 1.
      EXPECT_EQ(type >> 16, 1u);
      EXPECT_EQ(fid.cid, file.cid);
      EXPECT_EQ(fid.cinum, file.cinum);
      EXPECT_EQ(fid.uniq, file.uniq);
    } else {
      EXPECT_EQ(size, 9u);
      EXPECT_EQ(fid.cid, 9u);
    }
  }
}

// Walks that end early report the path left to walk: past a link into
// another cluster, and below an object-store bucket when asked to stop
// there (the bucket's id then comes back too).
TEST_F(FennAsyncTest, PathWalksReportWhereTheyStopped) {
  const FidRecord file = NewFile(kCidA, "walk.target", 4242);
  const testcluster::User user = testcluster::ProcessUser();
  testcluster::FsNamespace &names = cluster_->fs_namespace();
  testcluster::SimCaller caller;
  caller.uid = user.uid;
  caller.gids = user.gids;
  const testcluster::SimFid root{kCidA, 16, 2};
  testcluster::SimFid link, away;
  ASSERT_EQ(names.Make(caller, root, "walk.link", 3, 0777, "/walk.target", 0, &link), 0);
  // The walk of /walk.away/f stops at this link, and the text it reports is the link's target with
  // the unwalked rest added: /tesk/elsewhere/data plus /f.
  ASSERT_EQ(names.Make(caller, root, "walk.away", 3, 0777, "/tesk/elsewhere/data", 0, &away), 0);
  const testcluster::SimFid bucket =
      names.Add(root, "walk.bkt", 2, user.uid, user.gids.front(), 0755);
  ASSERT_TRUE(names.MarkBucket(bucket));
  names.Add(bucket, "obj", 1, user.uid, user.gids.front(), 0644);
  struct Case {
    const char *name;
    const char *path;
    uint8_t follow;
    uint8_t atBucket;
    int32_t error;
    uint32_t type;
    const char *text;  // null: untouched
    // Zero only skips the check below. The object in the bucket is walked to successfully, yet its
    // number is not compared.
    uint32_t cinum;    // 0: untouched
  };
  const Case cases[] = {
      {"a file", "/walk.target", 1, 0, 0, 1, nullptr, file.cinum},
      {"a link followed", "/walk.link", 1, 0, 0, 1, nullptr, file.cinum},
      {"a link not followed", "/walk.link", 0, 0, 0, 3, nullptr, link.cinum},
      {"a missing name: zeroed attributes", "/walk.none", 1, 0, 2, 0, nullptr, 0},
      {"a link into another cluster", "/walk.away/f", 1, 0, 136, 0, "/tesk/elsewhere/data/f", 0},
      {"a bucket walked through", "/walk.bkt/obj", 1, 0, 0, 1, nullptr, 0},
      {"a bucket stopped at", "/walk.bkt/obj", 1, 1, 40002, 0, "/obj", bucket.cinum},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PathWalkResult result;
    // The 0xee fill tells a field that was never written from one that was set to zero: after a
    // plain failure fileSize must be 0 while cid still reads 0xeeeeeeee.
    std::memset(&result, 0xee, sizeof result);
    // This pointer is only the fill pattern. It may be compared but never dereferenced.
    const char *untouched = result.text;
    // The callback is a plain function pointer with a single void argument, so the lambda cannot
    // capture and everything it needs travels in this struct.
    struct Seen {
      Done done;
      PathWalkResult *result;
      const char *untouched;
      std::string text;
    } seen{{}, &result, untouched, {}};
    ASSERT_EQ(Slot<PathWalkFn>(kSlotPathWalk)(
                  async_, c.path, c.follow, 0, 0, c.atBucket, &result, nullptr,
                  [](void *self, int32_t error, int32_t again) {
                    // The text is copied before Walked is called, since Walked lets the waiting
                    // test thread go on to read seen.text.
                    auto *s = static_cast<Seen *>(self);
                    // The text lives only while the completion runs.
                    if (s->result->text != s->untouched) s->text = s->result->text;
                    Done::Walked(&s->done, error, again);
                  },
                  &seen),
              0);
    ASSERT_TRUE(seen.done.Wait());
    EXPECT_EQ(seen.done.error.load(), c.error);
    EXPECT_EQ(seen.done.again.load(), c.error);
    // Checked for failures as well: type 0 there means the word was cleared, not left at its 0xee
    // fill.
    EXPECT_EQ(result.typeWord >> 16, c.type);
    if (c.text != nullptr) {
      EXPECT_EQ(seen.text, c.text);
    } else {
      EXPECT_EQ(result.text, untouched);
    }
    if (c.cinum != 0) {
      EXPECT_EQ(result.cinum, c.cinum);
    }
    if (c.error == 0 && c.cinum == file.cinum) {
      EXPECT_EQ(result.fileSize, 4242u);
    }
    // Error 40002 is left out because a walk stopped at a bucket does fill in an id. The cases
    // that reach these checks are errors 2 and 136.
    if (c.error != 0 && c.error != 40002) {
      EXPECT_EQ(result.fileSize, 0u);
      EXPECT_EQ(result.cid, 0xeeeeeeeeu);
    }
  }
}

// A walk asked to pass the caches by goes to the file server every time;
// otherwise a name walked once is found in them.
TEST_F(FennAsyncTest, PathWalksPastTheCachesAskTheServer) {
  NewFile(kCidA, "walk.cached", 1);
  // Counts the matching requests the cluster has recorded so far. Only differences between counts
  // are compared, so earlier traffic does not matter.
  auto walks = [] { return cluster_->switchboard().Requests(28, 21).size(); };
  auto walk = [](uint8_t skipCaches) {
    PathWalkResult result{};
    Done done;
    EXPECT_EQ(Slot<PathWalkFn>(kSlotPathWalk)(async_, "/walk.cached", 1, 0, skipCaches, 0, &result,
                                              nullptr, Done::Walked, &done),
              0);
    EXPECT_TRUE(done.Wait());
    EXPECT_EQ(done.error.load(), 0);
  };
  walk(0);
  // Taken after the first walk, which may or may not have had to ask the server; the checks below
  // hold for any starting value.
  const size_t warmed = walks();
  walk(0);
  EXPECT_EQ(walks(), warmed) << "the second walk was served by the caches";
  walk(1);
  walk(1);
  // Exactly one request for each of the two walks, so the answer to the first was not reused for
  // the second.
  EXPECT_EQ(walks(), warmed + 2);
}

TEST_F(FennAsyncTest, OpensByPathCreateWhenAskedAndRefuseAnExclusiveCreate) {
  NewFile(kCidA, "open.existing", 100);
  struct Case {
    const char *name;
    AsyncClient *client;
    const char *path;
    uint32_t flags;
    int32_t error;
  };
  // The flags differ by single bits: 0x101 is 0x1 with 0x100 added, which creates what is missing,
  // and 0x501 adds 0x400, which turns an existing file into error 17.
  const Case cases[] = {
      {"an existing file", async_, "/open.existing", 0, 0},
      {"create over an existing file opens it", async_, "/open.existing", 0x101, 0},
      {"an exclusive create of an existing file", async_, "/open.existing", 0x501, 17},
      {"a new file created", async_, "/open.created", 0x101, 0},
      {"a new file created with its directories", async_, "/open.dir/sub/f", 0x101, 0},
      {"a missing directory not made without create", async_, "/open.none/f", 0x1, 2},
      {"a missing file not created", async_, "/open.missing", 0x1, 2},
      {"no client and a relative path", nullptr, "open.existing", 0, 22},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, so a non-null pointer afterwards can only come from this open.
    AsyncOpenFile *file = nullptr;
    Done done;
    ASSERT_EQ(Slot<OpenFn>(kSlotOpen)(c.client, c.path, c.flags, 0644, &file, Done::Two, &done),
              0);
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(done.error.load(), c.error);
    EXPECT_EQ(file != nullptr, c.error == 0);
    if (file != nullptr) {
      EXPECT_EQ(file->client_, async_);
      EXPECT_EQ(host_->Close(file), 0);
    }
  }
  // The names are looked up in the cluster's own namespace, not through the client, so a create
  // that reached only the client's caches would fail here.
  testcluster::FsNamespace &names = cluster_->fs_namespace();
  testcluster::SimFid created, dir, sub;
  EXPECT_TRUE(names.Lookup({kCidA, 16, 2}, "open.created", &created));
  // These two are ASSERTs because the id each one finds is the starting point of the next lookup.
  ASSERT_TRUE(names.Lookup({kCidA, 16, 2}, "open.dir", &dir));
  ASSERT_TRUE(names.Lookup(dir, "sub", &sub));
  EXPECT_TRUE(names.Lookup(sub, "f", &created));
}

// The table of a directory keeps its column families under "olt" and
// "odt": dropping the directory's caches drops theirs, and nothing else.
TEST_F(FennAsyncTest, DirectoryCachesAreDroppedWithTheirTableSubdirectories) {
  ClientNameCaches &caches = names_->caches();
  // Entries are stored and looked up under the same uid; the invalidate call itself takes none.
  const uint32_t uid = geteuid();
  const PlainFid parent{kCidA, 16, 2}, dir{kCidA, 500, 1}, olt{kCidA, 501, 1},
      odt{kCidA, 502, 1}, other{kCidA, 503, 1};
  const std::string path = "/tab.dir";
  // One cache is keyed by the whole path, the other by parent id and name. The test fills both by
  // hand with made-up ids, so it creates no directories.
  caches.InsertFidCache(path, dir, uid);
  caches.InsertFidCache(path + "/olt", olt, uid);
  caches.InsertFidCache(path + "/odt", odt, uid);
  caches.InsertFidCache("/tab.other", other, uid);
  caches.UpdateDirentCache(parent, "tab.dir", dir, DirentKind::kPlain, uid,
                           &caches.direntCache());
  caches.UpdateDirentCache(dir, "olt", olt, DirentKind::kPlain, uid, &caches.direntCache());
  caches.UpdateDirentCache(parent, "tab.other", other, DirentKind::kPlain, uid,
                           &caches.direntCache());
  const auto cached = [&](const std::string &p) {
    PlainFid fid;
    return caches.LookupFidCache(p, &fid, uid);
  };
  // A hit counts only when nothing of the name is left over in rest, meaning the whole name was
  // resolved.
  const auto listed = [&](const PlainFid &start, const std::string &name) {
    PlainFid fid;
    std::string_view rest;
    int links = 0;
    return caches.LookupDirentCache(start, name, &fid, &rest, &links, uid) && rest.empty();
  };
  // Without these checks the EXPECT_FALSE lines below would also pass if the entries had never
  // been stored.
  ASSERT_TRUE(cached(path + "/olt"));
  ASSERT_TRUE(listed(dir, "olt"));

  using InvalidateFn = void (*)(AsyncClient *, const char *, void *, const char *, int32_t,
                                const FidRecord *, const FidRecord *);
  const FidRecord dirRecord{dir.cid, dir.cinum, dir.uniq};
  const FidRecord parentRecord{parent.cid, parent.cinum, parent.uniq};
  // The path finds the entries keyed by path, while the parent's id with the name, and the
  // directory's own id, identify the entries keyed by parent.
  Slot<InvalidateFn>(kSlotInvalidateDirCaches)(async_, "tab.dir", nullptr, path.c_str(),
                                               static_cast<int32_t>(path.size()), &dirRecord,
                                               &parentRecord);
  EXPECT_FALSE(cached(path));
  EXPECT_FALSE(cached(path + "/olt"));
  EXPECT_FALSE(cached(path + "/odt"));
  EXPECT_FALSE(listed(parent, "tab.dir"));
  EXPECT_FALSE(listed(dir, "olt"));
  // The sibling under the same parent must survive in both caches, which rules out an
  // implementation that simply empties them.
  EXPECT_TRUE(cached("/tab.other"));
  EXPECT_TRUE(listed(parent, "tab.other"));
}

TEST_F(FennAsyncTest, RdmaIsSwitchedOnTheClient) {
  using RdmaFn = void (*)(AsyncClient *, int32_t);
  Slot<RdmaFn>(kSlotSetRdmaAllowed)(async_, 0);
  EXPECT_FALSE(client_->switches().rdmaAllowed.load());
  // Using 7 instead of 1 shows that a nonzero value other than 1 also switches it on.
  Slot<RdmaFn>(kSlotSetRdmaAllowed)(async_, 7);
  EXPECT_TRUE(client_->switches().rdmaAllowed.load());
}

}  // namespace
}  // namespace testing_asyncfenn
}  // namespace tesk
