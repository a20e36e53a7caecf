// The last steps of a binding as a ring of ten codes, for diagnosis: a
// step is noted unless it repeats the most recent one. RPC CPU only.
#pragma once

#include <cstdint>
#include <vector>

namespace tesk {

enum class BindingEvent : uint16_t {
  kMade = 1,
  kCallSubmitted,
  kConnecting,
  kAuthenticated,
  kConnected,
  kClosed,
  kTicketRefreshed,
  kTicketExpired,
  kReused,
  kResubmitted,  // a call that waited for the connection goes on
  // An accepted connection waits in Authenticating for its sender to prove
  // itself.
  kIncomingAuthenticating,
  kIncomingRefused,  // an accepted connection found no peer of the binding
  kDataTimedOut,     // bulk data was not read within the call time-out
  // A step of the round robin over the peers: for a Connected idle one, a
  // secure reply's pass over those whose session key is in use, and its
  // pass that also takes an Authenticating one.
  kRoundRobinConnected,
  kRoundRobinSessionKey,
  kRoundRobinAuthenticating,
};

class BindingEventRing {
 public:
  static constexpr int kSize = 10;

  void Note(BindingEvent event) {
    const auto code = static_cast<uint16_t>(event);
    if (count_ > 0 && codes_[(next_ + kSize - 1) % kSize] == code) return;
    codes_[next_] = code;
    next_ = (next_ + 1) % kSize;
    if (count_ < kSize) ++count_;
  }
  // Oldest first.
  std::vector<uint16_t> Codes() const {
    std::vector<uint16_t> out;
    for (int i = 0; i < count_; ++i) out.push_back(codes_[(next_ + kSize - count_ + i) % kSize]);
    return out;
  }

 private:
  uint16_t codes_[kSize] = {};
  int next_ = 0;
  int count_ = 0;
};

}  // namespace tesk
