// Handles of the slot table: a handle finds its object only while the
// object is in the slot it entered, whatever became of the slot since.
#include "streams/handle_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "streams/tolvan_config.h"

namespace tesk {
namespace {

TEST(HandleSlotsTest, AHandleFindsItsObjectUntilItLeaves) {
  HandleSlots slots(4);
  TolvanConfig a, b;
  const uint32_t run = slots.TakeRun();
  ASSERT_NE(run, HandleSlots::kNoRun);
  const void *first = slots.Enter(run, 0, &a);
  const void *last = slots.Enter(run, HandleSlots::kRunSlots - 1, &b);
  EXPECT_EQ(slots.Find(first), &a);
  EXPECT_EQ(slots.Find(last), &b);
  EXPECT_TRUE(slots.Leave(first));
  EXPECT_EQ(slots.Find(first), nullptr);
  EXPECT_FALSE(slots.Leave(first));  // a second destroy is refused
  EXPECT_EQ(slots.Find(last), &b);
}

TEST(HandleSlotsTest, ValuesThatAreNoHandleOfTheTableAreRefused) {
  HandleSlots slots(2);
  TolvanConfig object;
  const uint32_t run = slots.TakeRun();
  const auto handle = reinterpret_cast<uintptr_t>(slots.Enter(run, 5, &object));
  const uintptr_t other = handle ^ (uintptr_t{1} << 1);  // the slot beside it
  struct Case {
    const char *what;
    uintptr_t value;
  } cases[] = {
      {"null", 0},
      {"the object's address", reinterpret_cast<uintptr_t>(&object)},
      {"the handle with its tag bit cleared", handle & ~uintptr_t{1}},
      {"an empty slot of the run", other},
      {"another generation of the slot", handle + (uintptr_t{1} << 32)},
      {"a run never made", handle | (uintptr_t{1} << 11)},
      {"a run past the table", handle | (uintptr_t{0x1fffff} << 11)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(slots.Find(reinterpret_cast<const void *>(c.value)), nullptr);
    EXPECT_FALSE(slots.Leave(reinterpret_cast<const void *>(c.value)));
  }
  EXPECT_EQ(slots.Find(reinterpret_cast<const void *>(handle)), &object);
}

TEST(HandleSlotsTest, ARunGivenBackAndTakenAgainRefusesItsOldHandles) {
  HandleSlots slots(1);
  TolvanConfig a, b;
  const uint32_t run = slots.TakeRun();
  const void *left = slots.Enter(run, 3, &a);
  const void *kept = slots.Enter(run, 4, &b);  // still held when given back
  ASSERT_TRUE(slots.Leave(left));
  slots.GiveBack(run);
  EXPECT_EQ(slots.Find(kept), nullptr);
  ASSERT_EQ(slots.TakeRun(), run);  // the only run there is
  const void *again = slots.Enter(run, 3, &b);
  EXPECT_NE(again, left);
  EXPECT_EQ(slots.Find(left), nullptr);
  EXPECT_EQ(slots.Find(kept), nullptr);
  EXPECT_EQ(slots.Find(again), &b);
}

TEST(HandleSlotsTest, RunsInUseAreNeverHandedOutTwice) {
  HandleSlots slots(3);
  std::vector<uint32_t> taken;
  for (int i = 0; i < 3; ++i) taken.push_back(slots.TakeRun());
  EXPECT_EQ(slots.TakeRun(), HandleSlots::kNoRun);
  EXPECT_NE(taken[0], taken[1]);
  EXPECT_NE(taken[1], taken[2]);
  EXPECT_NE(taken[0], taken[2]);
  slots.GiveBack(taken[1]);
  EXPECT_EQ(slots.TakeRun(), taken[1]);
  EXPECT_EQ(slots.TakeRun(), HandleSlots::kNoRun);
}

// Threads fill runs of their own, each read and destroyed by another
// thread while the runs cycle: a handle is found exactly while it is held
// and destroyed exactly once.
TEST(HandleSlotsTest, ThreadsCyclingRunsFindOnlyTheirHeldObjects) {
  HandleSlots slots(8);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<TolvanConfig> objects(64);
      for (int round = 0; round < 200; ++round) {
        const uint32_t run = slots.TakeRun();
        if (run == HandleSlots::kNoRun) {
          ++wrong;
          return;
        }
        std::vector<const void *> handles;
        for (uint32_t i = 0; i < objects.size(); ++i) {
          handles.push_back(slots.Enter(run, i, &objects[i]));
        }
        std::atomic<int> destroyed{0};
        std::thread other([&] {
          for (size_t i = 0; i < handles.size(); ++i) {
            // Even handles may be destroyed by the filling thread already.
            TolvanMagic *found = slots.Find(handles[i]);
            if (found != nullptr && found != &objects[i]) ++wrong;
            if (found == nullptr && i % 2 == 1) ++wrong;
            if (slots.Leave(handles[i])) ++destroyed;
          }
        });
        for (size_t i = 0; i < handles.size(); i += 2) {
          if (slots.Leave(handles[i])) ++destroyed;
        }
        other.join();
        if (destroyed.load() != static_cast<int>(handles.size())) ++wrong;
        slots.GiveBack(run);
        for (const void *handle : handles) {
          if (slots.Find(handle) != nullptr) ++wrong;
        }
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(HandleSlotsTest, ObjectsEnteredOneByOneGiveTheirRunBackOnceAllLeft) {
  HandleSlots slots(2);
  std::vector<TolvanConfig> objects(HandleSlots::kRunSlots + 1);
  std::vector<const void *> handles;
  for (TolvanConfig &object : objects) handles.push_back(slots.EnterOne(&object));
  for (size_t i = 0; i < handles.size(); ++i) {
    ASSERT_NE(handles[i], nullptr);
    EXPECT_EQ(slots.Find(handles[i]), &objects[i]);
  }
  // Both runs are in use: the full one still holds its objects.
  EXPECT_EQ(slots.TakeRun(), HandleSlots::kNoRun);
  for (size_t i = 0; i + 1 < handles.size(); ++i) ASSERT_TRUE(slots.Leave(handles[i]));
  const uint32_t back = slots.TakeRun();
  EXPECT_NE(back, HandleSlots::kNoRun);
  for (size_t i = 0; i + 1 < handles.size(); ++i) EXPECT_EQ(slots.Find(handles[i]), nullptr);
  EXPECT_EQ(slots.Find(handles.back()), &objects.back());
  slots.GiveBack(back);
}

TEST(HandleSlotsTest, NoObjectEntersWhileEveryRunIsInUse) {
  HandleSlots slots(1);
  TolvanConfig object;
  const uint32_t run = slots.TakeRun();
  EXPECT_EQ(slots.EnterOne(&object), nullptr);
  slots.GiveBack(run);
  const void *handle = slots.EnterOne(&object);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(slots.Find(handle), &object);
}

// Threads make and destroy objects one by one, some kept for a while: the
// runs they fill cycle back, and no handle finds another's object.
TEST(HandleSlotsTest, ThreadsEnteringOneByOneFindOnlyTheirHeldObjects) {
  HandleSlots slots(16);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<TolvanConfig> objects(256);
      std::vector<const void *> held(objects.size(), nullptr);
      for (int i = 0; i < 20000; ++i) {
        const size_t at = static_cast<size_t>(i) * 7 % objects.size();
        if (held[at] != nullptr) {
          if (slots.Find(held[at]) != &objects[at] || !slots.Leave(held[at])) ++wrong;
          if (slots.Find(held[at]) != nullptr) ++wrong;
        }
        held[at] = slots.EnterOne(&objects[at]);
        if (held[at] == nullptr) ++wrong;
      }
      for (size_t at = 0; at < held.size(); ++at) {
        if (held[at] != nullptr && !slots.Leave(held[at])) ++wrong;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Every run but the shared one came back.
  for (int i = 0; i < 15; ++i) EXPECT_NE(slots.TakeRun(), HandleSlots::kNoRun);
}

}  // namespace
}  // namespace tesk
