/*
 * Keeps one process-wide registry of open handles under a mutex, keyed by client and the three
 * numbers of the file id, with a count of running calls per handle. WithTableHandle picks a handle
 * and raises its count under the lock, then runs the callback unlocked. ForgetOpenTable first
 * unlists the handle and then sleeps until its count is gone. A callback must therefore not forget
 * the handle it runs on, or it would wait for itself.
 */
#include "table/open_tables.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "table/table_handle.h"

namespace tesk {

namespace {

using OpenKey = std::tuple<const FennClient *, uint32_t, uint32_t, uint32_t>;

OpenKey KeyOf(const FennClient *client, const PlainFid &fid) {
  return OpenKey(client, fid.cid, fid.cinum, fid.uniq);
}

struct OpenTables {
  std::mutex mutex;
  std::condition_variable released;
  std::map<OpenKey, std::vector<TableHandle *>> byFid;
  std::map<const TableHandle *, int> uses;  // calls running with a handle
};

// Never destroyed, so calls made during static destruction at exit still find it.
OpenTables &Registry() {
  static auto *registry = new OpenTables();
  return *registry;
}

}  // namespace

void RegisterOpenTable(FennClient *client, TableHandle *table) {
  OpenTables &registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::vector<TableHandle *> &open = registry.byFid[KeyOf(client, table->fid())];
  // Registering a handle twice lists it once.
  if (std::find(open.begin(), open.end(), table) == open.end()) open.push_back(table);
}

void ForgetOpenTable(FennClient *client, TableHandle *table) {
  OpenTables &registry = Registry();
  std::unique_lock<std::mutex> lock(registry.mutex);
  auto it = registry.byFid.find(KeyOf(client, table->fid()));
  if (it == registry.byFid.end()) return;
  std::vector<TableHandle *> &open = it->second;
  open.erase(std::remove(open.begin(), open.end(), table), open.end());
  if (open.empty()) registry.byFid.erase(it);
  // No new call can pick the handle now; wait for those that did.
  registry.released.wait(lock, [&] { return registry.uses.count(table) == 0; });
}

void WithTableHandle(FennClient *client, const PlainFid &fid,
                     const std::function<void(TableHandle *)> &fn) {
  OpenTables &registry = Registry();
  TableHandle *open = nullptr;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.byFid.find(KeyOf(client, fid));
    if (it != registry.byFid.end()) {
      // A listed vector is never empty, because forgetting its last handle erases the entry.
      open = it->second.front();
      ++registry.uses[open];
    }
  }
  if (open == nullptr) {
    TableHandle once(fid, "");
    fn(&once);
    return;
  }
  fn(open);
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto use = registry.uses.find(open);
  if (--use->second == 0) registry.uses.erase(use);
  // Wakes all waiters, since each may be waiting for a different handle.
  registry.released.notify_all();
}

}  // namespace tesk
