/*
 * Implements the dispatcher interface by forwarding to the library's per-CPU dispatcher, and holds
 * the process-wide choice of implementation. GetOffloadDispatch hands out the installed object, or
 * the library's while none is installed.
 */
#include "platform/compression/offload_dispatch.h"

#include <atomic>

#include "platform/thread_start.h"

namespace tesk {

namespace {

// A dispatcher thread of its own slot: registers, then runs the slot loop.
void *OffloadThreadMain(void *word) {
  const auto packed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(word));
  RegisterDispatcherThread(static_cast<int>(packed & 0xffff), static_cast<int>(packed >> 16));
  for (;;) DispatchRunLoop(true);
  return nullptr;
}

class LibraryDispatch final : public OffloadDispatch {
 public:
  uint16_t CallerCpu() override { return static_cast<uint16_t>(DispatchGetCpu()); }
  bool StartDispatcherThread(int instance, int cpu) override {
    // Both numbers travel in the thread argument itself, so nothing is allocated: instance 2 and
    // cpu 5 become 0x20005, which OffloadThreadMain splits again. The cpu must fit in 16 bits or
    // it would spill into the instance.
    const uint64_t word = static_cast<uint64_t>(instance) << 16 | static_cast<uint64_t>(cpu);
    pthread_t thread;
    if (StartThread(&thread, OffloadThreadMain,
                    reinterpret_cast<void *>(static_cast<uintptr_t>(word))) != 0) {
      return false;
    }
    // The thread loops for ever and is never joined.
    pthread_detach(thread);
    return true;
  }
  // The body names ::tesk explicitly because this member hides the free function of the same name;
  // unqualified, the call would find the member.
  void DispatchToCpu(int cpu, OffloadCallback callback, void *userData, int32_t argument,
                     uint64_t context, OffloadWorkItem *item) override {
    ::tesk::DispatchToCpu(cpu, callback, userData, argument, context, item);
  }
  void DispatchAddTimer(uint64_t delayMs, OffloadCallback callback, void *userData,
                        int32_t argument, uint64_t context, OffloadWorkItem *item) override {
    ::tesk::DispatchAddTimer(delayMs, callback, userData, argument, context, item);
  }
};

LibraryDispatch library_dispatch;
std::atomic<OffloadDispatch *> installed{nullptr};

}  // namespace

OffloadDispatch *GetOffloadDispatch() {
  // One load serves both the test and the return, so a concurrent change cannot turn the result
  // null.
  OffloadDispatch *dispatch = installed.load();
  return dispatch != nullptr ? dispatch : &library_dispatch;
}

// Ownership stays with the caller, who must keep the object alive while anyone may still use the
// pointer.
void SetOffloadDispatch(OffloadDispatch *dispatch) { installed.store(dispatch); }

}  // namespace tesk
