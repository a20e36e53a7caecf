// What a test scripts into the simulated file server's reads beyond the
// file data: VCD attributes returned to readers that ask for them (empty
// by default, kept as opaque message bytes), the extra value of the reply
// (none by default), and replies that place the first page's data at its
// in-page offset, as a server filling the client's pages would. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tesk {
namespace testcluster {

class SimReadScript {
 public:
  void SetVcdAttrs(std::vector<std::string> attrs) {
    std::lock_guard<std::mutex> l(mutex_);
    vcdAttrs_ = std::move(attrs);
  }
  std::vector<std::string> vcdAttrs() const {
    std::lock_guard<std::mutex> l(mutex_);
    return vcdAttrs_;
  }
  void SetExtraValue(bool present, uint64_t value) {
    std::lock_guard<std::mutex> l(mutex_);
    extraPresent_ = present;
    extraValue_ = value;
  }
  bool ExtraValue(uint64_t *value) const {
    std::lock_guard<std::mutex> l(mutex_);
    *value = extraValue_;
    return extraPresent_;
  }
  void SetPlaceAtInPageOffset(bool on) {
    std::lock_guard<std::mutex> l(mutex_);
    placeInPage_ = on;
  }
  bool placeAtInPageOffset() const {
    std::lock_guard<std::mutex> l(mutex_);
    return placeInPage_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> vcdAttrs_;
  bool extraPresent_ = false;
  uint64_t extraValue_ = 0;
  bool placeInPage_ = false;
};

}  // namespace testcluster
}  // namespace tesk
