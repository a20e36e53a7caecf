/*
 * Hands thread creation to an installed starter if there is one, else to pthread_create. Each
 * override puts back the starter it replaced, so nested overrides must be destroyed in the reverse
 * order of their construction.
 */
#include "platform/thread_start.h"

#include <atomic>

namespace tesk {
namespace {

std::atomic<ThreadStarter> g_starter{nullptr};

}  // namespace

int StartSystemThread(pthread_t *thread, ThreadBody body, void *arg) {
  return pthread_create(thread, nullptr, body, arg);
}

int StartThread(pthread_t *thread, ThreadBody body, void *arg) {
  ThreadStarter starter = g_starter.load(std::memory_order_acquire);
  return (starter ? starter : StartSystemThread)(thread, body, arg);
}

ScopedThreadStarterOverride::ScopedThreadStarterOverride(ThreadStarter starter)
    : previous_(g_starter.exchange(starter, std::memory_order_acq_rel)) {}

ScopedThreadStarterOverride::~ScopedThreadStarterOverride() {
  g_starter.store(previous_, std::memory_order_release);
}

}  // namespace tesk
