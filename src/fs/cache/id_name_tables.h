// The process-wide uid and gid name tables: the names of user and group
// ids as the name lookups give them (fs/client/user_lookup), each kept for
// 30 seconds. An id no lookup can name is kept as its decimal text, a
// placeholder that a resolved name may replace; nothing replaces a fresh
// resolved name. One lock guards both tables; the lookups run outside
// it, so two threads may both resolve one id and the first name stays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tesk {

// Seconds an entry stays fresh.
constexpr int64_t kIdNameFreshSeconds = 30;

// The name of `uid` (`gid`): from the table while fresh, else from the
// system (then kept). Empty only when the system lookup gives nothing.
std::string GetUserName(uint32_t uid);
std::string GetGroupName(uint32_t gid);

// The fresh name of `uid` in the uid table, without asking the system
// (a stale or empty entry met here is removed).
std::optional<std::string> CachedUserName(uint32_t uid);
// Keeps `name` for `uid` by the rules above (`isUser` picks the word of
// the log lines). Neither makes the uid table: until a name lookup or a
// ticket's user needs it, it holds nothing.
void CacheUserName(uint32_t uid, const std::string &name, bool isUser);

// Records the user a cluster ticket belongs to. A fresh resolved name that
// differs is a conflict: the error line is written and the table keeps its
// entry.
void InsertUidTableEntry(uint32_t uid, const char *name, bool isUser);

// Empties both tables (a libhdfs-style connection closes).
void ApiCommonClearIdTables();

}  // namespace tesk
