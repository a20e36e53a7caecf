#include "table/put/put_controller.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "platform/clock_lease.h"
#include "platform/trace.h"
#include "table/key_log_text.h"
#include "table/put/put_buffer.h"

namespace tesk {

namespace {

using FeedKey = std::pair<std::tuple<uint32_t, uint32_t, uint32_t>, std::string>;

struct ControllerTable {
  std::mutex mutex;
  std::map<FeedKey, std::unique_ptr<PutBufferController>> byFeed;
};

ControllerTable &Controllers() {
  static auto *table = new ControllerTable();
  return *table;
}

FeedKey KeyOf(const PlainFid &fid, const std::string &prefix) {
  return FeedKey(std::make_tuple(fid.cid, fid.cinum, fid.uniq), prefix);
}

// Waits of a clock that a test replaces are checked in short steps; the
// system clock's waits end at their deadline.
constexpr int64_t kManualClockStepNanos = 5'000'000;

}  // namespace

bool TolvanPutBufferController::ReleaseIfEmpty() {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffers_.empty();
}

bool TolvanPutBufferController::IsFlushAllowed(DbClntPutBuffer *buffer) {
  if (!buffer->needsOrderedFlush) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return !buffers_.empty() && buffers_.front() == buffer;
}

bool TolvanPutBufferController::WaitForPermission(DbClntPutBuffer *buffer,
                                                  int64_t deadlineNanos, int *headError) {
  *headError = 0;
  if (!buffer->needsOrderedFlush) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  const bool systemClock = &CurrentClock() == &SystemClock();
  for (;;) {
    if (!buffers_.empty() && buffers_.front() == buffer) return true;
    const int64_t left = deadlineNanos - LeasedMonotonicNanos();
    if (left <= 0) {
      if (!buffers_.empty()) *headError = buffers_.front()->lastStatus.load();
      return false;
    }
    left_.wait_for(lock, std::chrono::nanoseconds(systemClock ? left : kManualClockStepNanos));
  }
}

void TolvanPutBufferController::FlushDone(DbClntPutBuffer *) {
  std::lock_guard<std::mutex> lock(mutex_);
}

void TolvanPutBufferController::Register(DbClntPutBuffer *buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  buffers_.push_back(buffer);
}

void TolvanPutBufferController::Unregister(DbClntPutBuffer *buffer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    buffers_.erase(std::remove(buffers_.begin(), buffers_.end(), buffer), buffers_.end());
  }
  left_.notify_all();
}

std::vector<DbClntPutBuffer *> TolvanPutBufferController::PinOlder(DbClntPutBuffer *buffer) {
  std::vector<DbClntPutBuffer *> older;
  std::lock_guard<std::mutex> lock(mutex_);
  for (DbClntPutBuffer *b : buffers_) {
    if (b == buffer) break;
    // Registered, so not yet back in the pool; the reference keeps it out.
    b->ref.fetch_add(1);
    older.push_back(b);
  }
  return older;
}

std::string_view FeedPrefixOfKey(std::string_view key) {
  const size_t colon = key.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::string_view();
  return key.substr(0, colon + 1);
}

std::string FeedPrefixOf(const DbClntPutBuffer &buffer) {
  if (!buffer.isStream) return std::string();
  return std::string(FeedPrefixOfKey(buffer.startKey));
}

void GetController(DbClntPutBuffer *buffer) {
  const std::string prefix = FeedPrefixOf(*buffer);
  if (prefix.empty()) return;
  TESK_TRACE(Client, Debug, "Getting controller for topicfeed %s", KeyLogText(prefix).c_str());
  ControllerTable &table = Controllers();
  std::lock_guard<std::mutex> lock(table.mutex);
  std::unique_ptr<PutBufferController> &slot = table.byFeed[KeyOf(buffer->tableFid, prefix)];
  if (!slot) {
    slot = std::make_unique<TolvanPutBufferController>();
    TESK_TRACE(Client, Debug, "New controller for topicfeed %s created",
               KeyLogText(prefix).c_str());
  }
  slot->Register(buffer);
  buffer->controller = slot.get();
  buffer->controllerFeed = prefix;
}

void ReleaseController(DbClntPutBuffer *buffer) {
  PutBufferController *controller = buffer->controller;
  if (controller == nullptr) return;
  ControllerTable &table = Controllers();
  std::lock_guard<std::mutex> lock(table.mutex);
  controller->Unregister(buffer);
  if (controller->ReleaseIfEmpty()) {
    auto it = table.byFeed.find(KeyOf(buffer->tableFid, buffer->controllerFeed));
    if (it != table.byFeed.end() && it->second.get() == controller) table.byFeed.erase(it);
  }
  buffer->controller = nullptr;
  buffer->controllerFeed.clear();
}

size_t ControllerCount() {
  ControllerTable &table = Controllers();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.byFeed.size();
}

}  // namespace tesk
