/*
 * Keeps one process-wide set of status queues under a single mutex, keyed by switchboard address,
 * program and procedure. Scripting appends at the back of a queue and taking removes from its
 * front, so statuses come out in the order they were scripted.
 */
#include "testcluster/applied_status.h"

#include <deque>
#include <map>
#include <mutex>
#include <tuple>

namespace tesk {
namespace testcluster {
namespace {

using Key = std::tuple<const Switchboard *, int32_t, uint16_t>;

struct Queues {
  std::mutex mutex;
  std::map<Key, std::deque<int32_t>> byKey;
};

Queues &All() {
  // Allocated once and never freed, so the queues stay usable while other static objects are
  // destroyed at exit.
  static Queues *queues = new Queues();
  return *queues;
}

}  // namespace

void ScriptAppliedStatus(const Switchboard *board, int32_t program, uint16_t procedure,
                         int32_t status, size_t count) {
  Queues &all = All();
  std::lock_guard<std::mutex> lock(all.mutex);
  std::deque<int32_t> &queue = all.byKey[Key(board, program, procedure)];
  queue.insert(queue.end(), count, status);
}

bool TakeAppliedStatus(const Switchboard *board, int32_t program, uint16_t procedure,
                       int32_t *status) {
  Queues &all = All();
  std::lock_guard<std::mutex> lock(all.mutex);
  auto it = all.byKey.find(Key(board, program, procedure));
  if (it == all.byKey.end() || it->second.empty()) return false;
  *status = it->second.front();
  it->second.pop_front();
  if (it->second.empty()) all.byKey.erase(it);
  return true;
}

// A key holds only the switchboard's address, so queues left behind would answer for a later
// switchboard built at the same address.
void ForgetAppliedStatus(const Switchboard *board) {
  Queues &all = All();
  std::lock_guard<std::mutex> lock(all.mutex);
  for (auto it = all.byKey.begin(); it != all.byKey.end();) {
    it = std::get<0>(it->first) == board ? all.byKey.erase(it) : std::next(it);
  }
}

}  // namespace testcluster
}  // namespace tesk
