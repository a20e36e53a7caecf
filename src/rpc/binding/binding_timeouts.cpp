// The time-out a binding gives its calls.
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/rpc_timeout.h"

namespace tesk {

uint64_t RpcBinding::call_timeout_ms() const {
  if (call_timeout_ms_) return call_timeout_ms_;
  const int32_t seconds = RpcTimeoutSec();
  // Widened before multiplying, since 3000000 seconds in milliseconds would overflow int32_t.
  return seconds > 0 ? uint64_t(seconds) * 1000 : 0;
}

// Until the binding is connected or local, a non-zero connect time-out, its own before the
// process-wide one, takes the place of the call time-out.
uint64_t RpcBinding::CallTimeoutMs() const {
  const State state = state_.load();
  if (state != State::kConnected && state != State::kLocal) {
    const int32_t process_wide = ConnectTimeoutMs();
    const uint64_t connect =
        connect_timeout_ms_ ? connect_timeout_ms_ : uint64_t(process_wide > 0 ? process_wide : 0);
    if (connect > 0) return connect;
  }
  return call_timeout_ms();
}

}  // namespace tesk
