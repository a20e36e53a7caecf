/*
 * Keeps one list of scanners per DB async work thread, found from the slot number by ListOf. Each
 * list has its own mutex, so work on one slot does not block another. The lists hold plain
 * pointers that they neither own nor follow.
 */
#include "hbase/active_scanners.h"

#include <algorithm>
#include <list>
#include <mutex>

#include "platform/client_thread_pools.h"

namespace tesk {

namespace {

struct ActiveList {
  std::mutex mutex;
  std::list<Scanner *> scanners;
};

ActiveList *ListOf(int32_t slot) {
  // Built once, on the first call, and shared by all callers.
  static ActiveList lists[kMaxDbAsyncWorkThreads];
  const int32_t index = slot - kFirstDbAsyncWorkCpu;
  return index >= 0 && index < static_cast<int32_t>(kMaxDbAsyncWorkThreads) ? &lists[index]
                                                                              : nullptr;
}

}  // namespace

void AddActiveScanner(int32_t slot, Scanner *scanner) {
  ActiveList *list = ListOf(slot);
  if (list == nullptr) return;
  std::lock_guard<std::mutex> lock(list->mutex);
  list->scanners.push_back(scanner);
}

void RemoveActiveScanner(int32_t slot, Scanner *scanner) {
  ActiveList *list = ListOf(slot);
  if (list == nullptr) return;
  std::lock_guard<std::mutex> lock(list->mutex);
  // Adding does not look for duplicates, so a scanner added twice must be removed twice; one that
  // is not listed is ignored.
  auto it = std::find(list->scanners.begin(), list->scanners.end(), scanner);
  if (it != list->scanners.end()) list->scanners.erase(it);
}

size_t ActiveScannerCount(int32_t slot) {
  ActiveList *list = ListOf(slot);
  if (list == nullptr) return 0;
  std::lock_guard<std::mutex> lock(list->mutex);
  return list->scanners.size();
}

}  // namespace tesk
