// Slabs of work areas: the in-use list through allocation and release in
// every order, the dump of what is in flight, the registry's places by
// flavour and who may read the dump; and many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "async/api/admin_work_areas.h"
#include "async/api/api_work_areas.h"
#include "async/api/fid_work_areas.h"
#include "async/api/path_work_areas.h"
#include "async/async_slab_registry.h"
#include "async/api/request_work_areas.h"
#include "async/work_area.h"
#include "support/protoc_tool.h"

namespace tesk {
namespace {

// A work area with members that are built and destroyed with it.
struct ProbeWA {
  // One counter is shared by all ProbeWA objects. It is atomic because the threaded test builds
  // and destroys them on several threads at once.
  static std::atomic<int> alive;
  ProbeWA() { alive.fetch_add(1); }
  ~ProbeWA() { alive.fetch_sub(1); }

  // StampStep writes the last step in here, and the dump reads that step back from it.
  WorkItemHeader header{};
  std::string name = "probe";
  // The dump prints this pointer as num7, so an area that leaves it null shows 0 there.
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(ProbeWA);
};
std::atomic<int> ProbeWA::alive{0};

// Follows the links from the oldest area to the newest and takes no lock of its own, so call it
// only while no other thread allocates from or frees into the slab.
std::vector<ProbeWA *> InUse(CWASlab<ProbeWA> &slab) {
  std::vector<ProbeWA *> areas;
  for (ProbeWA *area = slab.in_use_oldest(); area != nullptr; area = area->in_use_newer) {
    areas.push_back(area);
  }
  return areas;
}

TEST(CWASlabTest, TheInUseListStaysInOrderWhateverIsFreed) {
  // Three work areas a, b, c (oldest first); free some of them in order.
  const struct {
    const char *name;
    // Indices into the three areas, in the order in which they are released.
    std::vector<int> freed;
    // Indices of the areas still in use afterwards, oldest first, which is the order InUse
    // returns.
    std::vector<int> left;
  } cases[] = {
      {"oldest", {0}, {1, 2}},
      {"newest", {2}, {0, 1}},
      {"middle", {1}, {0, 2}},
      {"all, oldest first", {0, 1, 2}, {}},
      {"all, newest first", {2, 1, 0}, {}},
      {"middle then oldest", {1, 0}, {2}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CWASlab<ProbeWA> slab("probe");
    // The counter is compared with this starting value rather than with zero, so areas alive
    // elsewhere would not disturb the check.
    const int before = ProbeWA::alive.load();
    // A braced list is evaluated from left to right, so areas[0] is certain to be the oldest and
    // areas[2] the newest.
    ProbeWA *areas[3] = {slab.Alloc(), slab.Alloc(), slab.Alloc()};
    EXPECT_EQ(ProbeWA::alive.load(), before + 3);
    for (int index : c.freed) slab.Free(areas[index]);
    std::vector<ProbeWA *> left;
    for (int index : c.left) left.push_back(areas[index]);
    EXPECT_EQ(InUse(slab), left);
    // Walked from the newest end the list is the same, reversed.
    std::vector<ProbeWA *> backward;
    for (ProbeWA *area = slab.in_use_newest(); area != nullptr; area = area->in_use_older) {
      // Inserting at the front undoes the reversed walk: with b freed the walk meets c and then a,
      // and the vector ends as {a, c}, equal to left. A release that repaired only one of the two
      // link directions would pass one walk and fail the other.
      backward.insert(backward.begin(), area);
    }
    EXPECT_EQ(backward, left);
    EXPECT_EQ(slab.in_use_count(), static_cast<int32_t>(left.size()));
    // Nothing is kept for reuse: every release destroyed its work area.
    EXPECT_EQ(slab.cache_count(), 0);
    EXPECT_EQ(ProbeWA::alive.load(), before + static_cast<int>(left.size()));
    // This counts areas ever taken and does not fall on release, so it is 3 even in the cases that
    // free everything.
    EXPECT_EQ(slab.total_allocs(), 3u);
    // With the rest released too, both ends of the list must be null. An end left pointing at a
    // destroyed area would show here.
    for (ProbeWA *area : left) slab.Free(area);
    EXPECT_EQ(slab.in_use_oldest(), nullptr);
    EXPECT_EQ(slab.in_use_newest(), nullptr);
  }
}

TEST(CWASlabTest, TheDumpListsWorkAreasInUseOldestFirstWithTheirLastStep) {
  CWASlab<ProbeWA> slab("probeDump");
  EXPECT_EQ(std::string(slab.name()), "probeDump");
  EXPECT_EQ(slab.element_size(), static_cast<int32_t>(sizeof(ProbeWA)));
  // The expected limit is 1048576 divided by the size of one area, rounded down by the integer
  // division.
  EXPECT_EQ(slab.max_free(), static_cast<int32_t>(1048576 / sizeof(ProbeWA)));
  fs::PrintServerResponse empty;
  slab.DumpInUse(&empty);
  EXPECT_EQ(empty.threads_size(), 0);

  ProbeWA *first = slab.Alloc();
  ProbeWA *idle = slab.Alloc();  // taken, its first step not stamped yet
  ProbeWA *second = slab.Alloc();
  // Only the address of this variable matters: it has to come back as num7 of the first entry.
  int user_data = 0;
  first->userData = &user_data;
  StampStep(&first->header, kKrellCommSource, 120);
  StampStep(&second->header, kAsyncApiSource, 7);
  fs::PrintServerResponse response;
  response.set_status(0);
  slab.DumpInUse(&response);
  // Three areas are in use but only two entries appear, because the dump leaves out an area that
  // has no step stamped yet.
  ASSERT_EQ(response.threads_size(), 2);
  EXPECT_EQ(response.threads(0).num2(), reinterpret_cast<uintptr_t>(first));
  EXPECT_EQ(response.threads(1).num2(), reinterpret_cast<uintptr_t>(second));
  EXPECT_EQ(response.threads(0).num7(), reinterpret_cast<uintptr_t>(&user_data));
  // The entry as protoc reads it: name, address, user data, last step.
  fs::PrintServerResponse one;
  one.set_status(0);
  *one.add_threads() = response.threads(1);
  // The real address differs from run to run, so a fixed 1 takes its place before the entry is
  // compared as text.
  one.mutable_threads(0)->set_num2(1);
  EXPECT_EQ(testing::ProtocDecode("tesk.fs.PrintServerResponse", one.SerializeAsString()),
            "status: 0\nthreads {\n  text1: \"probeDump\"\n  num2: 1\n  stack {\n"
            "    text1: \"fs\\\\client\\\\fileclient\\\\cc\\\\async\\\\fsasyncapi\"\n"
            "    num3: 7\n  }\n  num7: 0\n}\n");
  // The idle area is released as well: it was missing from the dump but is still in use in the
  // slab.
  for (ProbeWA *area : {first, idle, second}) slab.Free(area);
}

TEST(CWASlabTest, ManyThreadsTakeAndReturnWhileTheDumpWalks) {
  CWASlab<ProbeWA> slab("probeThreads");
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<bool> stop{false};
  std::thread dumper([&] {
    while (!stop.load()) {
      fs::PrintServerResponse response;
      slab.DumpInUse(&response);
      // How many entries a dump holds depends on timing, so only the name is checked, which has to
      // be right in each entry.
      for (const auto &entry : response.threads()) EXPECT_EQ(entry.text1(), "probeThreads");
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      std::vector<ProbeWA *> held;
      for (int i = 0; i < kRounds; ++i) {
        ProbeWA *area = slab.Alloc();
        StampStep(&area->header, kAsyncProcSource, i);
        held.push_back(area);
        // A worker holds at most five areas, and four after this release. It returns its own
        // oldest one, which other workers' areas may surround in the list, so unlinking from the
        // middle happens under load.
        if (held.size() > 4) {
          slab.Free(held.front());
          held.erase(held.begin());
        }
      }
      for (ProbeWA *area : held) slab.Free(area);
    });
  }
  for (auto &worker : workers) worker.join();
  // The dumper is stopped only after the workers are joined, so it keeps walking through their
  // whole run. It must be joined before the slab goes out of scope, and the counts below are read
  // once no other thread is left.
  stop.store(true);
  dumper.join();
  EXPECT_EQ(slab.in_use_count(), 0);
  // Each round takes one area, so 8 threads with 2000 rounds make 16000. The cast makes the
  // product 64 bits wide, like the counter.
  EXPECT_EQ(slab.total_allocs(), uint64_t(kThreads) * kRounds);
  EXPECT_EQ(slab.in_use_oldest(), nullptr);
}

TEST(AsyncSlabRegistryTest, FlavoursFillTheirPlacesOfTheTypesDefined) {
  const struct {
    int32_t flavour;
    // The places that must hold a slab; each place not listed must be empty. The flavour 7 in the
    // table is expected to fill none.
    std::vector<int> filled;
  } cases[] = {
      {kAsyncSlabFull,
       {AsyncOpenFidWA::kSlabPlace, FileStatWA::kSlabPlace, AsyncWriteProcWA::kSlabPlace,
        AsyncReadWA::kSlabPlace, SyncConfirmWA::kSlabPlace, kGrixRequestPlace,
        kKrellRequestPlace, CloseWA::kSlabPlace, CreateFidWA::kSlabPlace,
        AsyncAdviseFidWA::kSlabPlace, AsyncFetchFidsWA::kSlabPlace, DeleteFidWA::kSlabPlace,
        PathWalkWA::kSlabPlace, OpenWA::kSlabPlace, kContainerAssignPlace,
        CreateBucketWA::kSlabPlace, RemoveBucketWA::kSlabPlace, CreateAccountWA::kSlabPlace,
        DeleteAccountWA::kSlabPlace, AsyncImportFileChunksWA::kSlabPlace,
        GetPathFromFidWA::kSlabPlace}},
      {kAsyncSlabReadWrite, {}},
      {kAsyncSlabLowLevel, {}},
      {7, {}},
      {kAsyncSlabNone, {}},
  };
  for (const auto &c : cases) {
    // A fresh registry for each flavour keeps slabs of the previous case from counting as filled.
    AsyncSlabRegistry registry;
    BuildAsyncSlabRegistry(&registry, c.flavour);
    EXPECT_EQ(registry.flavour, c.flavour);
    // Places are numbered from 1, and the last one is included. Walking them all also catches a
    // slab in a place where none is expected.
    for (int place = 1; place <= kAsyncSlabPlaces; ++place) {
      const bool filled =
          std::find(c.filled.begin(), c.filled.end(), place) != c.filled.end();
      // This has to be an ASSERT, because the name check below dereferences the slab.
      ASSERT_EQ(registry.place(place) != nullptr, filled) << c.flavour << " " << place;
      if (filled) {
        EXPECT_STREQ(registry.place(place)->slab_name(), AsyncSlabPlaceName(place));
      }
    }
  }
  EXPECT_STREQ(AsyncSlabPlaceName(17), "ContinerAssign");
  EXPECT_STREQ(AsyncSlabPlaceName(18), "GrixRequest");
  EXPECT_STREQ(AsyncSlabPlaceName(19), "KrellRequest");
  EXPECT_STREQ(AsyncSlabPlaceName(52), "getAttrSpecialll");
  // An unnamed place gives an empty string and not null: EXPECT_STREQ treats the two as different.
  EXPECT_STREQ(AsyncSlabPlaceName(53), "");
}

TEST(AsyncSlabRegistryTest, SlabsJoinTheCallersSlabListNewestFirst) {
  AsyncSlabRegistry registry;
  BuildAsyncSlabRegistry(&registry, kAsyncSlabFull);
  // Made in place order, so the close slab (place 21) is the head.
  const BaseSlab *head = SlabRegistryHead(0, 0);
  ASSERT_NE(head, nullptr);
  EXPECT_STREQ(head->name(), "AsyncClose");
  ASSERT_NE(head->next(), nullptr);
  EXPECT_STREQ(head->next()->name(), "AsyncOpen");
  // Each link is asserted before it is followed. The order is the reverse of creation:
  // KrellRequest has place 19, AsyncOpen was made after it and AsyncClose last.
  ASSERT_NE(head->next()->next(), nullptr);
  EXPECT_STREQ(head->next()->next()->name(), "KrellRequest");
}

TEST(AsyncSlabRegistryTest, WorkAreasComeFromTheirSlabOrPlainlyWithoutOne) {
  AsyncSlabRegistry built;
  BuildAsyncSlabRegistry(&built, kAsyncSlabFull);
  // Never passed to BuildAsyncSlabRegistry, so it has no slab to take the area from.
  AsyncSlabRegistry unbuilt;
  SendRpcToKrellWA *listed = TakeWorkArea<SendRpcToKrellWA>(built);
  SendRpcToKrellWA *plain = TakeWorkArea<SendRpcToKrellWA>(unbuilt);
  StampStep(&listed->header, kAsyncApiSource, 1);
  StampStep(&plain->header, kAsyncApiSource, 2);
  EXPECT_EQ(SlabOf<SendRpcToKrellWA>(built)->in_use_count(), 1);
  fs::PrintServerResponse response;
  DumpAsyncWorkAreas(built, &response);
  // Both areas carry a stamped step, but the plain one belongs to no slab list, so no dump can
  // find it.
  ASSERT_EQ(response.threads_size(), 1);
  EXPECT_EQ(response.threads(0).text1(), "KrellRequest");
  EXPECT_EQ(response.threads(0).num2(), reinterpret_cast<uintptr_t>(listed));
  fs::PrintServerResponse none;
  DumpAsyncWorkAreas(unbuilt, &none);
  EXPECT_EQ(none.threads_size(), 0);
  // Each area goes back through the registry it was taken from. Swapping the two would hand the
  // slab an area it never gave out and leave its count at 1.
  ReturnWorkArea(listed, built);
  ReturnWorkArea(plain, unbuilt);
  EXPECT_EQ(SlabOf<SendRpcToKrellWA>(built)->in_use_count(), 0);
}

TEST(AsyncSlabRegistryTest, TheDumpIsServedToTheSameUserOnLoopbackOnly) {
  AsyncSlabRegistry registry;
  BuildAsyncSlabRegistry(&registry, kAsyncSlabFull);
  SendGrixRequestWA *area = TakeWorkArea<SendGrixRequestWA>(registry);
  // Without a stamped step the dump would skip the area, and the first case would find no entry.
  StampStep(&area->header, kGrixCommSource, 33);
  // The serving user's id is passed in as an argument, so the result does not depend on the
  // account that runs the test.
  const uint32_t me = 1000;
  const std::string request = fs::PrintServerRequest().SerializeAsString();
  // A field announces five bytes and only one follows, so parsing must fail.
  const std::string broken = testing::HexToBytes("0a 05 61");
  const struct {
    const char *name;
    DumpPeer peer;
    const std::string *request;
    int32_t status;
    int entries;
  } cases[] = {
      {"same user on loopback", {true, true, me}, &request, 0, 1},
      {"another user", {true, true, me + 1}, &request, 1, 0},
      {"not authenticated", {false, true, me}, &request, 1, 0},
      {"from another host", {true, false, me}, &request, 1, 0},
      {"request that does not parse", {true, true, me}, &broken, 22, 0},
  };
  for (const auto &c : cases) {
    fs::PrintServerResponse response;
    ServeAsyncWorkAreaDump(registry, c.peer, me,
                           reinterpret_cast<const uint8_t *>(c.request->data()),
                           static_cast<int32_t>(c.request->size()), &response);
    // The refused peers get status 1 and the unparsable request gets 22, so a caller can tell them
    // apart. Neither answer carries entries.
    EXPECT_EQ(response.status(), c.status) << c.name;
    EXPECT_EQ(response.threads_size(), c.entries) << c.name;
  }
  ReturnWorkArea(area, registry);
}

}  // namespace
}  // namespace tesk
