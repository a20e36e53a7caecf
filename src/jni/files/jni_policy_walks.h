// Security policies over a directory tree: the callbacks that add, give
// exactly, take away or print the policies of each entry a walk visits,
// comparing the entry's current list with the caller's and changing the
// entry only when the outcome differs, and the preparation of the caller's
// list. Lists are ascending unsigned 32-bit ids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/ops/dir_walk.h"

namespace tesk {
namespace jni {

// The callbacks' user data: the caller's sorted ids, and the first
// failure any entry gave (the walk itself goes on past it).
struct PolicyWalkData {
  std::vector<uint32_t> ids;
  int firstError = 0;
};

// `ids` copied into `sorted` in ascending order: 0, or 22 when two are
// equal (an ERROR line per equal pair). Each id is logged at DEBUG before
// and after sorting.
int sortAndCheckDuplicatePolicies(const uint32_t *ids, int count, std::vector<uint32_t> *sorted);

// The four callbacks (user data: a PolicyWalkData). 0 or the entry's
// error. A failed add or set whose refused policy is one the caller asked
// for stops the walk.
int AddSecurityPoliciesCb(const DirWalkEntry &entry, void *userData);
int SetSecurityPoliciesCb(const DirWalkEntry &entry, void *userData);
int RemoveSecurityPoliciesCb(const DirWalkEntry &entry, void *userData);
int PrintSecurityPoliciesCb(const DirWalkEntry &entry, void *userData);

// Walks from `path` (every entry below it too with `recursive`): the
// first failure of a callback when one failed, else the walk's status.
int RunPolicyWalk(NamespaceClient *ops, const std::string &path, DirWalkCallback::Function fn,
                  PolicyWalkData *data, bool recursive);

}  // namespace jni
}  // namespace tesk
