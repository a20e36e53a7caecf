/*
 * Keeps names for user and group ids in two process-wide tables, so repeated queries need not
 * resolve the id again. GetUserName and GetGroupName bring their table into existence, look under
 * the lock, resolve a miss outside it and store the result. InsertUidTableEntry feeds the user
 * table from outside and refuses a name that contradicts a fresh one. A single non-recursive mutex
 * guards both tables: IdLookup expects it to be held, while Existing and IdInsert take it
 * themselves and must be called without it.
 */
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

// A table exists once a lookup or a ticket's user needed it; until then
// it is neither read nor filled.
struct IdTable {
  std::unordered_map<uint32_t, IdEntry> entries;
  bool exists = false;
};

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
  if (!table.exists) return std::nullopt;
  auto it = table.entries.find(id);
  if (it == table.entries.end()) return std::nullopt;
  const IdEntry &entry = it->second;
  if (!entry.name.empty() && NowSeconds() < entry.insertedAt + kIdNameFreshSeconds) {
    TESK_TRACE(ApiCommon, Debug, "IdLookup: Found %s: %s, id: %lld", Word(isUser), entry.name,
               (long long)id);
    return entry.name;
  }
  // This ends the life of the entry reference above, so nothing may read it after this point.
  table.entries.erase(it);
  return std::nullopt;
}

// Makes `table` exist (when it does not yet) and returns it.
IdTable &Existing(IdTable &table) {
  std::lock_guard<std::mutex> lock(IdTableLock());
  table.exists = true;
  return table;
}

// Stores a name only if the id has no fresh one or just a placeholder. A fresh real name wins over
// the new one, and storing the same name again does not extend its life.
void IdInsert(IdTable &table, uint32_t id, const std::string &name, bool isUser) {
  IdEntry entry{name, NowSeconds()};
  bool linked = false;
  {
    std::lock_guard<std::mutex> lock(IdTableLock());
    if (!table.exists) return;
    // This lookup also erases a stale entry, so an expired name never blocks a new one.
    const std::optional<std::string> fresh = IdLookup(table, id, isUser);
    if (!fresh) {
      table.entries[id] = std::move(entry);
      linked = true;
    } else if (IsPlaceholder(id, *fresh) && *fresh != name) {
      table.entries[id] = std::move(entry);
      linked = true;
      TESK_TRACE(ApiCommon, Debug, "IdRemove: Removed %s name: %s, %lld", Word(isUser), name,
                 (long long)id);
    }
  }
  if (linked) TESK_TRACE(ApiCommon, Debug, "IdInsert: Inserted %s, %lld", name, (long long)id);
}

std::string LookupOrResolve(IdTable &table, uint32_t id, bool isUser) {
  {
    std::lock_guard<std::mutex> lock(IdTableLock());
    if (std::optional<std::string> name = IdLookup(table, id, isUser)) return *name;
  }
  // Resolving without the lock keeps other lookups from waiting on it. Two threads may resolve the
  // same id at once, and IdInsert then settles which name stays.
  std::string name = isUser ? GetUserNameForUid(id) : GetGroupNameForGid(id);
  // An empty result is not stored, so the next call tries again.
  if (name.empty()) return name;
  IdInsert(table, id, name, isUser);
  if (isUser) {
    TESK_TRACE(ApiCommon, Debug, "GetUserName: Inserting to uid-table %s, %lld", name,
               (long long)id);
  } else {
    TESK_TRACE(ApiCommon, Debug, "GetGroupName: Inserting to gid-table %s, %lld", name,
               (long long)id);
  }
  return name;
}

}  // namespace

std::string GetUserName(uint32_t uid) {
  return LookupOrResolve(Existing(UidTable()), uid, true);
}

std::string GetGroupName(uint32_t gid) {
  return LookupOrResolve(Existing(GidTable()), gid, false);
}

// Never resolves and never creates the table, so a miss is just nullopt.
std::optional<std::string> CachedUserName(uint32_t uid) {
  std::lock_guard<std::mutex> lock(IdTableLock());
  return IdLookup(UidTable(), uid, true);
}

// Has no effect until something else has made the user table exist. isUser only chooses the word
// in traces, and the entry goes to the user table either way.
void CacheUserName(uint32_t uid, const std::string &name, bool isUser) {
  IdInsert(UidTable(), uid, name, isUser);
}

void InsertUidTableEntry(uint32_t uid, const char *name, bool isUser) {
  if (name == nullptr) return;
  Existing(UidTable());
  {
    std::lock_guard<std::mutex> lock(IdTableLock());
    const std::optional<std::string> previous = IdLookup(UidTable(), uid, isUser);
    // With "1000" stored for uid 1000, the name "web" is accepted and replaces it. A later "db" is
    // then logged as a conflict and dropped while "web" is fresh.
    if (previous && *previous != name && !IsPlaceholder(uid, *previous)) {
      TESK_TRACE(ApiCommon, Error, "Conflicting entry in uid-table : %u, %s, previous name: %s",
                 uid, name, *previous);
      return;
    }
  }
  IdInsert(UidTable(), uid, name, isUser);
  TESK_TRACE(ApiCommon, Debug, "Success: Inserting to uid-table %u, %s, %s", uid, name,
             isUser ? "TRUE" : "FALSE");
}

// Only the entries go. Tables that exist keep existing, so later inserts still fill them.
void ApiCommonClearIdTables() {
  std::lock_guard<std::mutex> lock(IdTableLock());
  UidTable().entries.clear();
  GidTable().entries.clear();
}

}  // namespace tesk
