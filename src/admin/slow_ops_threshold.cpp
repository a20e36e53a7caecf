#include "admin/slow_ops_threshold.h"

#include <atomic>

#include "fs/client/client_settings.h"

namespace tesk {

namespace {

// The word is shared with another process: it is read and written
// atomically.
std::atomic<int32_t *> g_controlWord{nullptr};

}  // namespace

void AttachSlowOpsControlWord(int32_t *word) { g_controlWord.store(word); }

void SetSlowOpsThreshold(int32_t value) {
  if (int32_t *word = g_controlWord.load()) __atomic_store_n(word, value, __ATOMIC_RELAXED);
}

int32_t GetSlowOpsThreshold() {
  const int32_t *word = g_controlWord.load();
  return word != nullptr ? __atomic_load_n(word, __ATOMIC_RELAXED) : -1;
}

void PublishSlowOpsThreshold() { SetSlowOpsThreshold(Settings().slowOpsThresholdMs.load()); }

void RefreshSlowOpsThreshold() {
  const int32_t value = GetSlowOpsThreshold();
  if (value != -1) Settings().slowOpsThresholdMs.store(value);
}

}  // namespace tesk
