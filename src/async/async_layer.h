// The once-only start of the asynchronous layer: the process's slab
// registry with the full flavour, and the periodic task on dispatcher slot
// 4 that runs the memory check of the layer's client every 60 seconds.
#pragma once

#include <cstdint>

namespace tesk {

constexpr int kAsyncPeriodicSlot = 4;
constexpr uint64_t kAsyncPeriodicMs = 60000;

// What the client provides to the layer's start.
struct AsyncLayerHooks {
  // The memory check of the layer client's container location cache; runs
  // on slot 4 and must not block.
  void (*periodic_check)(void *client) = nullptr;
  void *client = nullptr;
};

// Runs at most once in the process (other callers wait until it is done):
// marks the layer started, builds the registry and queues the periodic
// task. Later calls only change the client the periodic check is run for.
void AsyncLayerInitOnce(const AsyncLayerHooks &hooks);
bool AsyncLayerStarted();
// Runs of the periodic task so far.
uint64_t AsyncPeriodicRuns();

}  // namespace tesk
