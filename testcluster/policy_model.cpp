/*
 * Keeps policy names, per-policy user restrictions and composite ids in memory maps guarded by one
 * mutex. Lookups read only the maps. A change updates the maps first and then, if a store is
 * attached, writes the same fact there as a row. Persist attaches the store after refilling the
 * maps from it, so whatever was added earlier is dropped rather than written, and it has to run
 * before the changes that are to be kept.
 */
#include "testcluster/policy_model.h"

#include <algorithm>

#include "testcluster/sim_store_table.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr char kNextComposite[] = "policies.next_composite";

}  // namespace

void PolicyModel::Persist(SimStore *store) {
  // Declared before the lock here and in the other changing methods, so that the mutex is released
  // before this object is destroyed. Keep that order.
  SimStore::Change stored(store);
  std::lock_guard<std::mutex> lock(mutex_);
  store->CreateTable("CREATE TABLE IF NOT EXISTS policies(id INTEGER PRIMARY KEY, name BLOB)");
  store->CreateTable(
      "CREATE TABLE IF NOT EXISTS policy_users(id INTEGER PRIMARY KEY, uid INTEGER)");
  store->CreateTable(
      "CREATE TABLE IF NOT EXISTS policy_composites(id INTEGER PRIMARY KEY, ids BLOB)");
  names_.clear();
  ids_.clear();
  onlyFor_.clear();
  composites_.clear();
  lists_.clear();
  store->Each("SELECT id, name FROM policies", [&](const SimStoreRow &row) {
    const uint32_t id = static_cast<uint32_t>(row.Int(0));
    names_[id] = row.Bytes(1);
    // Only id to name is stored; the reverse map is rebuilt here. If two ids share a name, the row
    // read last wins.
    ids_[names_[id]] = id;
  });
  store->Each("SELECT id, uid FROM policy_users", [&](const SimStoreRow &row) {
    onlyFor_[static_cast<uint32_t>(row.Int(0))] = static_cast<uint32_t>(row.Int(1));
  });
  // Signed and wider than an id, so that -1 can stand for an empty table without matching a real
  // id.
  int64_t highest = -1;
  store->Each("SELECT id, ids FROM policy_composites", [&](const SimStoreRow &row) {
    const uint32_t id = static_cast<uint32_t>(row.Int(0));
    std::vector<uint32_t> list;
    row.Get(1, &list);
    // The list is copied as a key before the next line moves it away; swapping the two would store
    // an empty key.
    composites_[list] = id;
    lists_[id] = std::move(list);
    highest = std::max<int64_t>(highest, id);
  });
  uint64_t next = nextComposite_;
  store->LoadCounterBeyond(kNextComposite, highest, &next);
  nextComposite_ = static_cast<uint32_t>(next);
  store_ = store;
}

void PolicyModel::AddPolicy(uint32_t id, const std::string &name) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  names_[id] = name;
  ids_[name] = id;
  if (store_) store_->Run("INSERT OR REPLACE INTO policies VALUES(?, ?)", {id, name});
}

bool PolicyModel::FindById(uint32_t id, std::string *name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = names_.find(id);
  if (found == names_.end()) return false;
  *name = found->second;
  return true;
}

bool PolicyModel::FindByName(const std::string &name, uint32_t *id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = ids_.find(name);
  if (found == ids_.end()) return false;
  *id = found->second;
  return true;
}

void PolicyModel::RestrictTo(uint32_t id, uint32_t uid) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  onlyFor_[id] = uid;
  if (store_) store_->Run("INSERT OR REPLACE INTO policy_users VALUES(?, ?)", {id, uid});
}

bool PolicyModel::MayApply(uint32_t id, uint32_t uid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = onlyFor_.find(id);
  // An id without an entry is open to every user, and that includes ids no policy was added for.
  return found == onlyFor_.end() || found->second == uid;
}

uint32_t PolicyModel::CompositeOf(const std::vector<uint32_t> &ids) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  // The whole vector is the key, so order counts: on a fresh model {1, 2} gets 7001, {2, 1} gets
  // 7002, and asking for {1, 2} again gives 7001.
  auto found = composites_.find(ids);
  if (found != composites_.end()) return found->second;
  const uint32_t made = nextComposite_++;
  composites_[ids] = made;
  lists_[made] = ids;
  if (store_) {
    store_->Run("INSERT INTO policy_composites VALUES(?, ?)",
                {made, JoinNumbers(std::vector<uint64_t>(ids.begin(), ids.end()))});
    // Saved after the increment, so the store holds the next free id: 7002 once 7001 is handed
    // out.
    store_->SaveCounter(kNextComposite, nextComposite_);
  }
  return made;
}

bool PolicyModel::ListOf(uint32_t compositeId, std::vector<uint32_t> *ids) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = lists_.find(compositeId);
  if (found == lists_.end()) return false;
  *ids = found->second;
  return true;
}

}  // namespace testcluster
}  // namespace tesk
