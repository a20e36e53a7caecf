/*
 * Answers name and id look-ups from two constant tables, through four functions shaped like
 * getpwnam_r and its relatives, which FakeNames hands out as one AceNameDirectory. A look-up
 * clears *found, searches its table with Find, copies the name with Keep and sets *found last. A
 * miss also returns 0, so callers must test *found and not only the result.
 */
#include "fake_names.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace tesk {
namespace testing_ace {

namespace {

struct Named {
  const char *name;
  uint32_t id;
};
constexpr Named kUsers[] = {{"alice", 1001}, {"bob", 1002}};
constexpr Named kGroups[] = {{"staff", 50}, {"ops", 60}};

// Copies the name into the caller's buffer as the C library does.
char *Keep(const char *name, char *buffer, size_t size) {
  // The terminator needs room too: "alice" takes 6 bytes, so a size of 5 gives null, which the
  // look-ups turn into ERANGE.
  if (std::strlen(name) + 1 > size) return nullptr;
  std::strcpy(buffer, name);
  return buffer;
}

// Binds only to tables of exactly two entries; a third user or group does not compile until the
// bound changes.
template <typename Match>
const Named *Find(const Named (&table)[2], Match match) {
  for (const Named &entry : table) {
    if (match(entry)) return &entry;
  }
  return nullptr;
}

int UserByName(const char *name, passwd *entry, char *buffer, size_t size, passwd **found) {
  *found = nullptr;
  const Named *hit = Find(kUsers, [&](const Named &e) { return std::strcmp(e.name, name) == 0; });
  if (hit == nullptr) return 0;
  // Only the name and the id of the entry are filled; on ERANGE the name is null and *found stays
  // null.
  if ((entry->pw_name = Keep(hit->name, buffer, size)) == nullptr) return ERANGE;
  entry->pw_uid = hit->id;
  *found = entry;
  return 0;
}

int UserById(uid_t uid, passwd *entry, char *buffer, size_t size, passwd **found) {
  *found = nullptr;
  const Named *hit = Find(kUsers, [&](const Named &e) { return e.id == uid; });
  if (hit == nullptr) return 0;
  if ((entry->pw_name = Keep(hit->name, buffer, size)) == nullptr) return ERANGE;
  entry->pw_uid = hit->id;
  *found = entry;
  return 0;
}

int GroupByName(const char *name, group *entry, char *buffer, size_t size, group **found) {
  *found = nullptr;
  const Named *hit = Find(kGroups, [&](const Named &e) { return std::strcmp(e.name, name) == 0; });
  if (hit == nullptr) return 0;
  if ((entry->gr_name = Keep(hit->name, buffer, size)) == nullptr) return ERANGE;
  entry->gr_gid = hit->id;
  *found = entry;
  return 0;
}

int GroupById(gid_t gid, group *entry, char *buffer, size_t size, group **found) {
  *found = nullptr;
  const Named *hit = Find(kGroups, [&](const Named &e) { return e.id == gid; });
  if (hit == nullptr) return 0;
  if ((entry->gr_name = Keep(hit->name, buffer, size)) == nullptr) return ERANGE;
  entry->gr_gid = hit->id;
  *found = entry;
  return 0;
}

}  // namespace

const AceNameDirectory &FakeNames() {
  static const AceNameDirectory names{UserByName, GroupByName, UserById, GroupById};
  return names;
}

}  // namespace testing_ace
}  // namespace tesk
