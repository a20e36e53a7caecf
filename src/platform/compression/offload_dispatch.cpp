#include "platform/compression/offload_dispatch.h"

#include <atomic>

namespace tesk {

namespace {
std::atomic<OffloadDispatch *> installed{nullptr};
}  // namespace

OffloadDispatch *GetOffloadDispatch() { return installed.load(); }

void SetOffloadDispatch(OffloadDispatch *dispatch) { installed.store(dispatch); }

}  // namespace tesk
