// The stages of an asynchronously filled read-ahead request: the target's
// hook (when it takes the request) runs before the fill, the fill hands
// the request back, the finish runs once, the work area is given back and
// the file's count of pending requests drops once; a request without pages
// goes straight to the finish. No worker waits for a stage.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "fs/data/page_cache.h"
#include "fs/data/read_ahead.h"

namespace tesk {
namespace {

class StagedTarget : public ReadAheadTarget {
 public:
  explicit StagedTarget(bool hook) : hook_(hook) {}

  void FillPages(const std::vector<CachePage *> &) override { Note("sync"); }
  void ReadAheadDone() override { Note("done"); }
  bool StartFillHook(ReadAheadRequest *request) override {
    if (!hook_) return false;
    Note("hook");
    // The hook's own work ends later, on another thread.
    held_ = request;
    return true;
  }
  void FillPagesAsync(ReadAheadRequest *request) override {
    Note("fill@" + std::to_string(request->stage));
    ReadAheadRequeue(request);
  }
  void AsyncFillDone(ReadAheadRequest *request) override {
    Note("finish@" + std::to_string(request->stage));
  }
  void FreeAsyncReadWork(void *work) override {
    Note("free");
    delete static_cast<int *>(work);
  }

  void ReleaseHeld() { ReadAheadRequeue(held_.exchange(nullptr)); }
  bool Held() const { return held_.load() != nullptr; }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  bool WaitFor(size_t entries) {
    for (int i = 0; i < 5000; ++i) {
      if (Log().size() >= entries) return true;
      usleep(1000);
    }
    return false;
  }

 private:
  void Note(const std::string &what) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(what);
  }

  bool hook_;
  std::atomic<ReadAheadRequest *> held_{nullptr};
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST(ReadAheadStages, EachStageRunsOnceInOrderAndTheRequestEndsOnce) {
  const struct {
    const char *what;
    bool hook;
    bool pages;
    std::vector<std::string> expected;
  } cases[] = {
      {"no hook", false, true, {"fill@2", "finish@3", "free", "done"}},
      {"hook", true, true, {"hook", "fill@2", "finish@3", "free", "done"}},
      {"no pages", true, false, {"free", "done"}},
  };
  CachePage page;
  ReadAheadQueue queue(1);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    StagedTarget target(c.hook);
    auto *request = new ReadAheadRequest;
    request->file = &target;
    if (c.pages) request->pages.push_back(&page);
    request->asyncReadWork = new int(7);
    queue.Enqueue(request);
    if (c.hook && c.pages) {
      ASSERT_TRUE(target.WaitFor(1));
      usleep(20000);
      // Nothing goes on until the hook hands the request back.
      EXPECT_EQ(target.Log(), std::vector<std::string>{"hook"});
      ASSERT_TRUE(target.Held());
      target.ReleaseHeld();
    }
    ASSERT_TRUE(target.WaitFor(c.expected.size()));
    usleep(20000);  // anything more would show now
    EXPECT_EQ(target.Log(), c.expected);
  }
}

}  // namespace
}  // namespace tesk
