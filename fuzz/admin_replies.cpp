// The replies the administrative calls read: each input is a serialised
// reply (or, for the name rules, a text), handed to the reader that the
// first byte names, with a caller's limit from the second byte.
#include <cstdint>
#include <string>
#include <vector>

#include "admin/mount_target.h"
#include "admin/policy_requests.h"
#include "fs/kvstore_rules.h"
#include "fs/snapshot_rules.h"
#include "fs/xattr_name.h"
#include "fuzz_input.h"
#include "policyserver.pb.h"
#include "wire/policy_replies.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// One set of caches serves every input of the process and is never deleted. Entries therefore pile
// up from run to run, and what an input meets in them can depend on the inputs before it.
tesk::PolicyCaches &Caches() {
  static tesk::PolicyCaches *caches = new tesk::PolicyCaches;
  return *caches;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tesk;
  fuzz::FuzzInput in(data, size);
  const uint8_t which = in.Byte();
  // Keeps the limit between 0 and 7, so that small replies can reach it: a second byte of 13 gives
  // 5.
  const uint8_t limit = in.Byte() % 8;
  const std::string bytes = in.Rest();
  // Remainders 0 to 4 pick a reply reader and 5 falls to the default: a first byte of 9 picks case
  // 3, and 11 the default.
  switch (which % 6) {
    case 0: {
      fs::SnapVolumeResponse reply;
      if (!reply.ParseFromString(bytes)) break;
      ResolveSnapshotExists(reply, limit);
      break;
    }
    case 1: {
      fs::KvstoreScanResponse reply;
      if (!reply.ParseFromString(bytes)) break;
      fs::KvList collected;
      bool more = false;
      // The page size is checked only for a non-zero limit and a page that was accepted.
      if (AppendScanPage(reply, limit, &collected, &more) == 0 && limit != 0) {
        Check(static_cast<size_t>(collected.kvmsgs_size()) <= limit);
      }
      break;
    }
    case 2: {
      fs::GetCompositePolicyIdResponse reply;
      if (!reply.ParseFromString(bytes)) break;
      uint32_t composite = 0;
      // Entry 0 is read right after this, so a reply without entries has to be refused here.
      if (ReadCompositePolicyId(reply, &composite) != 0) break;
      const fs::CompositePolicyInfo &first = reply.compositepolicyinfos(0);
      const std::vector<uint32_t> ids(first.policyids().begin(), first.policyids().end());
      CacheCompositeList(Caches(), composite, ids);
      // Looks up the list just stored: however many ids the reply carried, the cached count must
      // stay within the fixed maximum.
      const PolicyIdList cached = Caches().compositeToIds.Lookup(composite);
      Check(cached.count <= kMaxPolicyIds);
      for (const fs::SecurityPolicyProperties &policy : reply.policyprops()) {
        CachePolicyName(Caches(), policy.text2(), policy.num1());
      }
      break;
    }
    case 3: {
      fs::GetCompositePolicyIdListResponse reply;
      if (!reply.ParseFromString(bytes)) break;
      std::vector<uint32_t> ids;
      // The limit byte serves as the composite id here, so these lists land on ids 0 to 7, in the
      // same caches that case 2 fills.
      if (ReadCompositePolicyList(reply, &ids) == 0) CacheCompositeList(Caches(), limit, ids);
      break;
    }
    case 4: {
      fs::LookupSecurityPolicyResponse reply;
      if (!reply.ParseFromString(bytes)) break;
      LookupSecurityPolicyStatus(reply);
      uint32_t id = 0;
      std::string name;
      if (ReadPolicyLookup(reply, &id, &name) == 0) CachePolicyName(Caches(), name, id);
      break;
    }
    default: {
      fs::ListXAttrResponse reply;
      // A failed parse doesn't end the case, since the same bytes are used again below as plain
      // text.
      if (reply.ParseFromString(bytes)) {
        for (const std::string &name : reply.names()) {
          ValidateXAttrName(name);
          IsReservedXAttrName(name);
        }
      }
      // The first zero byte parts path from entry: "/a", a zero and "b" give "/a" and "b". Without
      // a zero the whole text is the path and the entry is empty.
      const size_t cut = bytes.find('\0');
      const std::string path = bytes.substr(0, cut);
      const std::string entry = cut == std::string::npos ? std::string() : bytes.substr(cut + 1);
      if (CheckMountTarget(path, entry) == 0) Check(!path.empty() && path[0] == '/');
      IsSafeVolumeName(entry);
      break;
    }
  }
  return 0;
}
