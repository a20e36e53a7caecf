#include "fs/cache/id_name_tables.h"

#include <mutex>
#include <unordered_map>

#include "fs/client/user_lookup.h"
#include "platform/clock_lease.h"
#include "platform/trace.h"

namespace tesk {

namespace {

struct IdEntry {
  std::string name;
  int64_t insertedAt = 0;  // seconds since 1970
};

using IdTable = std::unordered_map<uint32_t, IdEntry>;

std::mutex &IdTableLock() {
  static auto *lock = new std::mutex();
  return *lock;
}
IdTable &UidTable() {
  static auto *table = new IdTable();
  return *table;
}
IdTable &GidTable() {
  static auto *table = new IdTable();
  return *table;
}

int64_t NowSeconds() { return LeasedRealtimeNanos() / 1'000'000'000; }

const char *Word(bool isUser) { return isUser ? "user" : "group"; }

bool IsPlaceholder(uint32_t id, const std::string &name) { return name == std::to_string(id); }

// With the lock held: the fresh name of `id`; a stale or empty entry is
// removed.
std::optional<std::string> IdLookup(IdTable &table, uint32_t id, bool isUser) {
  auto it = table.find(id);
  if (it == table.end()) return std::nullopt;
  const IdEntry &entry = it->second;
  if (!entry.name.empty() && NowSeconds() < entry.insertedAt + kIdNameFreshSeconds) {
    TESK_TRACE(Client, Debug, "IdLookup: Found %s: %s, id: %lld", Word(isUser), entry.name,
               (long long)id);
    return entry.name;
  }
  table.erase(it);
  return std::nullopt;
}

void IdInsert(IdTable &table, uint32_t id, const std::string &name, bool isUser) {
  IdEntry entry{name, NowSeconds()};
  bool linked = false;
  {
    std::lock_guard<std::mutex> lock(IdTableLock());
    const std::optional<std::string> fresh = IdLookup(table, id, isUser);
    if (!fresh) {
      table[id] = std::move(entry);
      linked = true;
    } else if (IsPlaceholder(id, *fresh) && *fresh != name) {
      table[id] = std::move(entry);
      linked = true;
      TESK_TRACE(Client, Debug, "IdRemove: Removed %s name: %s, %lld", Word(isUser), name,
                 (long long)id);
    }
  }
  if (linked) TESK_TRACE(Client, Debug, "IdInsert: Inserted %s, %lld", name, (long long)id);
}

std::string LookupOrResolve(IdTable &table, uint32_t id, bool isUser) {
  {
    std::lock_guard<std::mutex> lock(IdTableLock());
    if (std::optional<std::string> name = IdLookup(table, id, isUser)) return *name;
  }
  std::string name = isUser ? GetUserNameForUid(id) : GetGroupNameForGid(id);
  if (name.empty()) return name;
  IdInsert(table, id, name, isUser);
  if (isUser) {
    TESK_TRACE(Client, Debug, "GetUserName: Inserting to uid-table %s, %lld", name, (long long)id);
  } else {
    TESK_TRACE(Client, Debug, "GetGroupName: Inserting to gid-table %s, %lld", name,
               (long long)id);
  }
  return name;
}

}  // namespace

std::string GetUserName(uint32_t uid) { return LookupOrResolve(UidTable(), uid, true); }

std::string GetGroupName(uint32_t gid) { return LookupOrResolve(GidTable(), gid, false); }

std::optional<std::string> CachedUserName(uint32_t uid) {
  std::lock_guard<std::mutex> lock(IdTableLock());
  return IdLookup(UidTable(), uid, true);
}

void CacheUserName(uint32_t uid, const std::string &name, bool isUser) {
  IdInsert(UidTable(), uid, name, isUser);
}

void InsertUidTableEntry(uint32_t uid, const char *name, bool isUser) {
  if (name == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(IdTableLock());
    const std::optional<std::string> previous = IdLookup(UidTable(), uid, isUser);
    if (previous && *previous != name && !IsPlaceholder(uid, *previous)) {
      TESK_TRACE(Client, Error, "Conflicting entry in uid-table : %u, %s, previous name: %s",
                 uid, name, *previous);
      return;
    }
  }
  IdInsert(UidTable(), uid, name, isUser);
  TESK_TRACE(Client, Debug, "Success: Inserting to uid-table %u, %s, %s", uid, name,
             isUser ? "TRUE" : "FALSE");
}

void ApiCommonClearIdTables() {
  std::lock_guard<std::mutex> lock(IdTableLock());
  UidTable().clear();
  GidTable().clear();
}

}  // namespace tesk
