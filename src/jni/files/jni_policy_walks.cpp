/*
 * Changes or prints the policies of each entry that a directory walk visits. `RunPolicyWalk` hands
 * one callback and a shared `PolicyWalkData` to the walker; the callback reads the entry's current
 * list through its composite id, works out the new list, and sends it only if it differs. The add
 * and remove callbacks use sorted-set algorithms, so the caller's ids must have passed
 * `sortAndCheckDuplicatePolicies` first. Failures are logged per entry and the first is kept in
 * the shared data, which then decides the walk's result.
 */
#include "jni/files/jni_policy_walks.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "admin/security_policies.h"
#include "fs/cache/plain_fid.h"
#include "fs/inode/file_attr.h"
#include "jni/jni_support.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {
namespace {

// The numbers of an entry's fid and of its parent's (0.0.0 for the start).
struct EntryFids {
  explicit EntryFids(const DirWalkEntry &entry)
      : fid(entry.fid), parent(entry.parentFid != nullptr ? *entry.parentFid : PlainFid{}) {}
  PlainFid fid, parent;
};

// An id of 0 is read by the callbacks as "no policies". An entry that arrives without attributes
// gives 0 as well and is handled the same way.
uint32_t CompositeOf(const DirWalkEntry &entry) {
  return entry.attr != nullptr ? entry.attr->compositePolicyId : 0;
}

FennClient *ClientOf(const DirWalkEntry &entry) { return entry.client->client(); }

// The entry's error, kept when it is the walk's first.
int Failed(PolicyWalkData *data, int error) {
  // Later errors do not replace the first: if entries fail with 13 and then 5, the walk reports
  // 13. The entry's own error is still what the callback returns.
  if (data->firstError == 0) data->firstError = error;
  return error;
}

// The entry's current list; a failure is logged with `what` as the line's
// head and kept.
int CurrentIds(const DirWalkEntry &entry, PolicyWalkData *data, const char *what,
               std::vector<uint32_t> *current) {
  const int error = FillSecurityPolicyIds(ClientOf(entry), CompositeOf(entry), current);
  if (error != 0) {
    const EntryFids f(entry);
    TraceLongText(true, "%s %s fid %u.%u.%u parentFid %u.%u.%u,compid: %u error %d", what,
                  entry.path->c_str(), f.fid.cid, f.fid.cinum, f.fid.uniq, f.parent.cid,
                  f.parent.cinum, f.parent.uniq, CompositeOf(entry), error);
    Failed(data, error);
  }
  return error;
}

// Gives the entry exactly `ids`; a refusal naming one of the caller's own
// policies stops the walk (the policy is the problem, not the entry).
// `name` is the operation's name in the log lines.
int SetIds(const DirWalkEntry &entry, PolicyWalkData *data, const std::vector<uint32_t> &ids,
           const char *name) {
  fs::FidMsg fid;
  ToFidMsg(entry.fid, &fid);
  // Starts at 0, which stands for "no policy named", so a failure that does not blame a policy
  // cannot match below.
  uint32_t failedId = 0;
  const int error = SetCompositePolicyId(ClientOf(entry), fid, ids.data(),
                                         static_cast<int>(ids.size()), &failedId);
  if (error == 0) return 0;
  // The search needs `data->ids` in ascending order. With caller ids 3 and 7, a refusal of 7 would
  // repeat on other entries and stops the walk; a refusal of 5, which came from the entry's
  // existing list, concerns this entry and lets the walk go on.
  const bool own = failedId != 0 && std::binary_search(data->ids.begin(), data->ids.end(),
                                                       failedId);
  if (own) {
    TESK_TRACE(JniCommon, Error, "%s setShouldAbort on readdiriter", name);
    entry.callback->SetStop(true);
  }
  const EntryFids f(entry);
  TraceLongText(true,
                "%s failed for %s, fid %u.%u.%u parentFid %u.%u.%u,error %d, failedPolicyId %d "
                "readdiriterabort %d",
                name, entry.path->c_str(), f.fid.cid, f.fid.cinum, f.fid.uniq, f.parent.cid,
                f.parent.cinum, f.parent.uniq, error, static_cast<int>(failedId), own ? 1 : 0);
  return Failed(data, error);
}

void LogIds(const char *format, const std::vector<uint32_t> &ids) {
  for (size_t i = 0; i < ids.size(); ++i) {
    TESK_TRACE(JniCommon, Debug, format, static_cast<int>(i), static_cast<int>(ids[i]));
  }
}

}  // namespace

int sortAndCheckDuplicatePolicies(const uint32_t *ids, int count, std::vector<uint32_t> *sorted) {
  // A count of zero or below gives an empty list, which has no pairs to compare and returns 0.
  sorted->assign(ids, ids + (count > 0 ? count : 0));
  LogIds("sortAndCheckDuplicatePolicies policyIds[%d] = %d", *sorted);
  std::sort(sorted->begin(), sorted->end());
  LogIds("sortAndCheckDuplicatePolicies sorted policyIds[%d] = %d", *sorted);
  int result = 0;
  for (size_t i = 1; i < sorted->size(); ++i) {
    // Sorting has put equal ids side by side, so comparing neighbours finds them all. The loop
    // does not stop at the first hit, which gets every repeated pair logged; `sorted` stays filled
    // even when 22 is returned.
    if ((*sorted)[i] != (*sorted)[i - 1]) continue;
    TESK_TRACE(JniCommon, Error, "sortAndCheckDuplicatePolicies found duplicate policyId %d",
               static_cast<int>((*sorted)[i]));
    result = kInvalid;
  }
  return result;
}

int AddSecurityPoliciesCb(const DirWalkEntry &entry, void *userData) {
  auto *data = static_cast<PolicyWalkData *>(userData);
  // Stands as the final list for an entry without policies; otherwise it is rebuilt as the union
  // below.
  std::vector<uint32_t> wanted = data->ids;
  if (CompositeOf(entry) != 0) {
    std::vector<uint32_t> current;
    if (const int error = CurrentIds(entry, data, "AddSecurityPoliciesCb failed for", &current)) {
      return error;
    }
    // `set_union` requires both inputs sorted, and only the caller's list is known to be.
    std::sort(current.begin(), current.end());
    wanted.clear();
    std::set_union(current.begin(), current.end(), data->ids.begin(), data->ids.end(),
                   std::back_inserter(wanted));
    // The union contains all of `current`, so equal sizes mean nothing new. Current 2, 5 with
    // wanted 5, 9 gives 2, 5, 9 and is sent; with wanted 5 alone the size stays 2 and the entry is
    // left untouched.
    if (wanted.size() == current.size()) return 0;
  }
  return SetIds(entry, data, wanted, "AddSecurityPolicyIds");
}

int SetSecurityPoliciesCb(const DirWalkEntry &entry, void *userData) {
  auto *data = static_cast<PolicyWalkData *>(userData);
  if (CompositeOf(entry) != 0) {
    std::vector<uint32_t> current;
    if (const int error = CurrentIds(entry, data, "SetSecurityPoliciesCb failed for", &current)) {
      return error;
    }
    // The vectors are compared element by element, order included, so an entry is skipped only if
    // its list is returned in the same ascending order as the caller's.
    if (current == data->ids) return 0;
  }
  return SetIds(entry, data, data->ids, "SetSecurityPolicyIds");
}

int RemoveSecurityPoliciesCb(const DirWalkEntry &entry, void *userData) {
  auto *data = static_cast<PolicyWalkData *>(userData);
  if (CompositeOf(entry) == 0) return 0;
  std::vector<uint32_t> current;
  if (const int error = CurrentIds(entry, data, "RemoveSecurityPoliciesCb path", &current)) {
    return error;
  }
  std::sort(current.begin(), current.end());
  std::vector<uint32_t> remaining;
  // Ids the entry does not have are simply ignored: 2, 5, 9 without 5, 7 leaves 2, 9. If none of
  // them matched, the size is unchanged and no request is sent; if all matched, an empty list is
  // sent.
  std::set_difference(current.begin(), current.end(), data->ids.begin(), data->ids.end(),
                      std::back_inserter(remaining));
  if (remaining.size() == current.size()) return 0;
  fs::FidMsg fid;
  ToFidMsg(entry.fid, &fid);
  // No place is given for a refused id, so unlike adding and setting, a failure here does not stop
  // the walk.
  const int error = SetCompositePolicyId(ClientOf(entry), fid, remaining.data(),
                                         static_cast<int>(remaining.size()), nullptr);
  if (error == 0) return 0;
  const EntryFids f(entry);
  TraceLongText(true,
                "RemoveSecurityPolicyIds fail for %s fid %u.%u.%u parentFid %u.%u.%u error %d",
                entry.path->c_str(), f.fid.cid, f.fid.cinum, f.fid.uniq, f.parent.cid,
                f.parent.cinum, f.parent.uniq, error);
  return Failed(data, error);
}

int PrintSecurityPoliciesCb(const DirWalkEntry &entry, void *userData) {
  auto *data = static_cast<PolicyWalkData *>(userData);
  // An entry without policies is still printed, as its path alone, so the output shows that it was
  // visited.
  if (CompositeOf(entry) == 0) {
    std::printf("%s\n", entry.path->c_str());
    return 0;
  }
  std::string names;
  int count = 0;
  const int error = FillSecurityPolicyNames(ClientOf(entry), CompositeOf(entry), &names, &count);
  if (error == 0) {
    std::printf("%s %s\n", entry.path->c_str(), names.c_str());
    return 0;
  }
  const EntryFids f(entry);
  TraceLongText(true,
                "printPolicy failed for %s, fid %u.%u.%u parentFid %u.%u.%u,compid: %u error %d",
                entry.path->c_str(), f.fid.cid, f.fid.cinum, f.fid.uniq, f.parent.cid,
                f.parent.cinum, f.parent.uniq, CompositeOf(entry), error);
  return Failed(data, error);
}

int RunPolicyWalk(NamespaceClient *ops, const std::string &path, DirWalkCallback::Function fn,
                  PolicyWalkData *data, bool recursive) {
  DirWalkCallback walk;
  walk.Init(fn, data, recursive);
  const int status = ForEachDirEntry(&walk, ops, nullptr, path, nullptr);
  // The print callback writes through C's buffered `stdout`, which Java's own output does not
  // flush; without this the lines could appear late or out of order.
  std::fflush(stdout);
  // A walk that went on past a failing entry still failed.
  return data->firstError != 0 ? data->firstError : status;
}

}  // namespace jni
}  // namespace tesk
