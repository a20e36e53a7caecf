// A location seam that records the repairs the client asks for and answers
// node-failure reports as a test says.
#pragma once

#include <atomic>

#include "fs/client/client_locations.h"

namespace tesk {
namespace testing_fs {

class FakeLocations : public ClientLocations {
 public:
  explicit FakeLocations(bool hard = true) : hard_(hard) {}
  RpcBinding *GetBinding(uint32_t, bool, int *, int *error, bool) override {
    *error = 2;
    return nullptr;
  }
  bool IsServerUsable(uint32_t, RpcBinding *, int) override { return true; }
  int RemoveServer(uint32_t, RpcBinding *, bool, int) override {
    ++removed;
    return 1;
  }
  void InvalidateCid(uint32_t) override { ++invalidated; }
  void HandleEnodevForCid(uint32_t, RpcBinding *, bool, int) override { ++moved; }
  int ReportNodeFailure(uint32_t, RpcBinding *, int) override {
    ++reported;
    return reportResult;
  }
  bool HardMount() const override { return hard_; }

  int removed = 0;
  int invalidated = 0;
  int moved = 0;
  int reported = 0;
  int reportResult = 0;

 private:
  bool hard_;
};

}  // namespace testing_fs
}  // namespace tesk
