// Stream handles are checked by the registry of live handles: a handle is
// valid only as the kind it was registered with, and only until it is
// destroyed or retired.
#include <gtest/gtest.h>

#include <new>
#include <thread>
#include <vector>

#include "streams/handle_registry.h"
#include "streams/tolvan_config.h"
#include "streams/tolvan_topic_feed.h"

namespace tesk {
namespace {

TEST(HandleRegistryTest, AHandleIsValidAsItsKindUntilItGoes) {
  auto *config = new TolvanConfig;
  EXPECT_FALSE(stream_handles::IsValid(config, stream_magic::kConfig));  // not handed out
  stream_handles::Register(config);
  EXPECT_TRUE(stream_handles::IsValid(config, stream_magic::kConfig));
  EXPECT_FALSE(stream_handles::IsValid(config, stream_magic::kTopicFeed));
  const void *gone = config;
  delete config;
  EXPECT_FALSE(stream_handles::IsValid(gone, stream_magic::kConfig));
  EXPECT_FALSE(stream_handles::IsValid(nullptr, stream_magic::kConfig));
}

TEST(HandleRegistryTest, ARetiredHandleIsRefusedWhileTheObjectLives) {
  TolvanTopicFeed feed("/s", "t", 0);
  stream_handles::Register(&feed);
  feed.ClearMagic();
  EXPECT_EQ(feed.magic(), 0u);
  EXPECT_FALSE(stream_handles::IsValid(&feed, stream_magic::kTopicFeed));
}

TEST(HandleRegistryTest, ACopyIsNotRegistered) {
  TolvanConfig config;
  stream_handles::Register(&config);
  TolvanConfig copy(config);
  EXPECT_FALSE(stream_handles::IsValid(&copy, stream_magic::kConfig));
  EXPECT_TRUE(stream_handles::IsValid(&config, stream_magic::kConfig));
}

// A thread that checked a handle many times hears that another thread
// destroyed it, and that its address now holds a handle of another kind.
TEST(HandleRegistryTest, AHandleCheckedOverAndOverIsRefusedOnceAnotherThreadDestroysIt) {
  alignas(TolvanTopicFeed) alignas(TolvanConfig) unsigned char place[sizeof(TolvanTopicFeed) +
                                                                     sizeof(TolvanConfig)];
  auto *feed = new (place) TolvanTopicFeed("/s", "t", 0);
  stream_handles::Register(feed);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(stream_handles::IsValid(place, stream_magic::kTopicFeed));
  std::thread([feed] { feed->~TolvanTopicFeed(); }).join();
  EXPECT_FALSE(stream_handles::IsValid(place, stream_magic::kTopicFeed));
  auto *config = new (place) TolvanConfig;
  std::thread([config] { stream_handles::Register(config); }).join();
  EXPECT_FALSE(stream_handles::IsValid(place, stream_magic::kTopicFeed));
  EXPECT_TRUE(stream_handles::IsValid(place, stream_magic::kConfig));
  config->~TolvanConfig();
  EXPECT_FALSE(stream_handles::IsValid(place, stream_magic::kConfig));
}

TEST(HandleRegistryTest, ThreadsRegisteringAndDestroyingHandlesKeepTheirOwn) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&wrong] {
      for (int i = 0; i < 2000; ++i) {
        auto *feed = new TolvanTopicFeed("/s", "t", i % 4096);
        stream_handles::Register(feed);
        if (!stream_handles::IsValid(feed, stream_magic::kTopicFeed)) ++wrong;
        const void *address = feed;
        delete feed;
        // The address may be reused at once by another thread's feed,
        // never as a config.
        if (stream_handles::IsValid(address, stream_magic::kConfig)) ++wrong;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tesk
