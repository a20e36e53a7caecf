// A data fixture whose idle flusher sleeps on the test's manual clock,
// kept moving while the fixture closes.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "data_fixture.h"
#include "platform/clock.h"

namespace tesk {
namespace testing_data {

class ClockedFixture {
 public:
  // The library and the client start on the system clock; the test's
  // clock takes over once they run.
  explicit ClockedFixture(const std::string &name) : f(std::make_unique<DataFixture>(name)) {
    override_ = std::make_unique<ScopedClockOverride>(clock);
  }
  ~ClockedFixture() {
    std::atomic<bool> closed{false};
    std::thread ticker([&] {
      while (!closed) {
        clock.Advance(50'000'000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    f.reset();
    closed = true;
    ticker.join();
    override_.reset();
  }

  ManualClock clock;
  std::unique_ptr<DataFixture> f;

 private:
  std::unique_ptr<ScopedClockOverride> override_;
};

}  // namespace testing_data
}  // namespace tesk
