// Security-policy names, ids and composite ids: the caches first, the
// policy server on a miss.
#include "admin/admin_support.h"
#include "admin/policy_requests.h"
#include "admin/security_policies.h"
#include "fs/client/fenn_client.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "policyserver.pb.h"
#include "wire/policy_replies.h"

namespace tesk {

namespace {

// The numbers in these two lines select the call on the policy server; a request sent under the
// wrong one would be paired with the wrong reply type.
constexpr uint16_t kLookupSecurityPolicyProc = 5;
constexpr uint16_t kGetCompositePolicyIdListProc = 7;
constexpr int kNoAttribute = kIsNamedFile;

// The pieces of a comma-separated list, empty ones skipped.
std::vector<std::string_view> SplitNames(std::string_view text) {
  // The views point into the caller's text, which has to outlive them. For "a,,b," the middle
  // piece is empty and dropped, and the last comma leaves an empty text, which ends the loop with
  // "a" and "b".
  std::vector<std::string_view> names;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    if (!piece.empty()) names.push_back(piece);
    // Without a comma the piece was the whole rest. Going on would compute npos + 1, which wraps
    // to 0, remove nothing and loop forever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return names;
}

}  // namespace

// The limit is the default written into the protobuf schema, so it changes with the schema and not
// with a setting read at run time.
size_t MaxPolicyNameLength() {
  return fs::TeskSharedConfigInfo::default_instance().maxpolicynamelen();
}

// Turns a composite id into its policy ids. The list is emptied before the lookup and again after
// a failed request, so past the null check a failure leaves it empty rather than old or half read.
int FillSecurityPolicyIds(FennClient *client, uint32_t compositeId, std::vector<uint32_t> *ids) {
  if (client == nullptr || ids == nullptr) return kInvalid;
  ids->clear();
  TESK_TRACE(Client, Debug, ">FillSecurityPolicyIds compositepolicyid %u", compositeId);
  // Zero is what SetCompositePolicyId writes for an empty list, so there is nothing to look up and
  // the caller gets the no-attribute error.
  if (compositeId == 0) {
    TESK_TRACE(Client, Debug, "<FillSecurityPolicyIds failed with ENOATTR");
    return kNoAttribute;
  }
  PolicyCaches *caches = client->policyCaches();
  if (caches == nullptr) return kInvalid;
  const PolicyIdList cached = caches->compositeToIds.Lookup(compositeId);
  // A count of 0 marks a miss.
  if (cached.count > 0) {
    ids->assign(cached.ids, cached.ids + cached.count);
    TESK_TRACE(Client, Debug, "<FillSecurityPolicyIds returned %u policies from cache",
               cached.count);
    return 0;
  }
  fs::GetCompositePolicyIdListRequest request;
  fs::GetCompositePolicyIdListResponse reply;
  if (const int error =
          client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
    return error;
  }
  request.set_compositepolicyid(compositeId);
  request.set_value3(1);
  TESK_TRACE(Client, Debug, "Send GetCompositePolicyIdListProc RPC with (%d,%d)",
             static_cast<int>(compositeId), 1);
  const int sent = SendToPolicyServer(client, kGetCompositePolicyIdListProc, request, &reply,
                                      AdminReplyStatus<fs::GetCompositePolicyIdListResponse>);
  // A failed send decides the result by itself. The reply is parsed only after a successful one,
  // and the parse can still fail.
  const int error = sent != 0 ? sent : ReadCompositePolicyList(reply, ids);
  if (error != 0) {
    TESK_TRACE(Client, Error,
               "GetCompositePolicyIdListProc failed for (%d,%d) with err: %d status  %d",
               static_cast<int>(compositeId), 1, sent, sent == 0 ? reply.status() : 0);
    TESK_TRACE(Client, Debug, "<FillSecurityPolicyIds failed with err %d", error);
    ids->clear();
    return error;
  }
  // Stored in both directions, so a later SetCompositePolicyId with this list can find the
  // composite id without a request.
  CacheCompositeList(*caches, compositeId, *ids);
  TESK_TRACE(Client, Debug, "<FillSecurityPolicyIds returned %u policies",
             static_cast<unsigned>(ids->size()));
  return 0;
}

// Appends the names of the ids to text, joined by commas, and stops at the first id that fails.
// With ids 7, 9 and 12, where 7 is "a", 9 is "b" and 12 fails, text gains "a,b", handled becomes 2
// and the error for 12 is returned.
int LookupSecurityPolicyName(FennClient *client, const uint32_t *ids, int count,
                             std::string *text, int *handled) {
  if (client == nullptr || text == nullptr) return kInvalid;
  if (count <= 0 || ids == nullptr) {
    if (handled != nullptr) *handled = 0;
    return count < 0 ? kInvalid : 0;
  }
  PolicyCaches *caches = client->policyCaches();
  if (caches == nullptr) return kInvalid;
  int done = 0;
  int error = 0;
  for (; done < count; ++done) {
    const uint32_t id = ids[done];
    std::string name = caches->idToName.Lookup(id);
    // An empty name from the cache counts as a miss.
    if (name.empty()) {
      fs::LookupSecurityPolicyRequest request;
      fs::LookupSecurityPolicyResponse reply;
      // Without credentials nothing is asked, and the text and the count
      // stay as they are.
      if (const int creds =
              client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
        return creds;
      }
      request.add_policyids(id);
      error = SendToPolicyServer(client, kLookupSecurityPolicyProc, request, &reply,
                                 LookupSecurityPolicyStatus);
      uint32_t answeredId = 0;
      if (error == 0) error = ReadPolicyLookup(reply, &answeredId, &name);
      // Leaving before the increment keeps done at the failing index, which is both the number of
      // names appended and the place of the id traced below.
      if (error != 0) break;
      // Cached under the id that was asked for; the id in the answer is read but not used.
      CachePolicyName(*caches, name, id);
    }
    text->append(name);
    text->push_back(',');
  }
  if (error != 0) {
    TESK_TRACE(Client, Error, "LookupSecurityPolicyProc for policyid: %u failed with err: %d",
               ids[done], error);
  }
  // The comma after the last name handled goes.
  if (done > 0) text->pop_back();
  if (handled != nullptr) *handled = done;
  return error;
}

// Chains the two lookups, composite id to ids and ids to names. The count starts at 0 so that the
// closing trace prints names only once one was appended; after a partial failure it tells how many
// the string gained.
int FillSecurityPolicyNames(FennClient *client, uint32_t compositeId, std::string *names,
                            int *count) {
  if (names == nullptr || count == nullptr) return kInvalid;
  *count = 0;
  TESK_TRACE(Client, Debug, ">FillSecurityPolicyNames compositepolicyid %u", compositeId);
  std::vector<uint32_t> ids;
  int error = FillSecurityPolicyIds(client, compositeId, &ids);
  if (error != 0) {
    TESK_TRACE(Client, Error, "FillSecurityPolicyIds for compositepolicyid %u failed with err %d",
               compositeId, error);
  } else {
    error = LookupSecurityPolicyName(client, ids.data(), static_cast<int>(ids.size()), names,
                                     count);
  }
  TESK_TRACE(Client, Debug, "<FillSecurityPolicyNames err %d compositepolicyid %u policies %s",
             error, compositeId, *count > 0 ? names->c_str() : "");
  return error;
}

// Resolves the names in order. On a server failure ids receives those found before it, so its size
// is the index of the failing name among the non-empty pieces: "a,,b" failing at "b" gives one id.
// An overlong name or a credentials error returns without touching ids.
int LookupSecurityPolicyIds(FennClient *client, std::string_view names,
                            std::vector<uint32_t> *ids) {
  if (client == nullptr || ids == nullptr) return kInvalid;
  const std::vector<std::string_view> pieces = SplitNames(names);
  PolicyCaches *caches = client->policyCaches();
  if (caches == nullptr) return kInvalid;
  std::vector<uint32_t> found;
  for (const std::string_view name : pieces) {
    // Tested before any lookup of this name. With a limit of 10, ten characters pass and eleven
    // are refused.
    if (name.size() > MaxPolicyNameLength()) {
      TESK_TRACE(Client, Error, "Invalid PolicyName %s length:%d maxAllowed: %d ",
                 std::string(name), static_cast<int>(name.size()),
                 static_cast<int>(MaxPolicyNameLength() + 1));
      return kInvalid;
    }
    const std::string key(name);
    uint32_t id = caches->nameToId.Lookup(key);
    if (id == 0) {
      fs::LookupSecurityPolicyRequest request;
      fs::LookupSecurityPolicyResponse reply;
      if (const int error =
              client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
        return error;
      }
      request.add_policynames(key);
      int error = SendToPolicyServer(client, kLookupSecurityPolicyProc, request, &reply,
                                     LookupSecurityPolicyStatus);
      std::string answeredName;
      if (error == 0) error = ReadPolicyLookup(reply, &id, &answeredName);
      if (error != 0) {
        TESK_TRACE(Client, Error, "LookupSecurityPolicyProc for policyname: %s failed with err: %d",
                   key, error);
        *ids = std::move(found);
        return error;
      }
      // The requested spelling is the key, not the one in the answer, so that the same request
      // hits the cache next time.
      CachePolicyName(*caches, key, id);
    }
    found.push_back(id);
  }
  *ids = std::move(found);
  return 0;
}

}  // namespace tesk

namespace tesk {

// The count is taken from ids after the call, failed or not, so after a server failure it tells
// how many leading names were resolved.
int ApiCommonGetSecurityPolicyIds(FennClient *client, const char *names,
                                  std::vector<uint32_t> *ids, int *count) {
  const int err = LookupSecurityPolicyIds(client, names == nullptr ? "" : names, ids);
  *count = static_cast<int>(ids->size());
  return err;
}

int ApiCommonGetSecurityPolicyNames(FennClient *client, const uint32_t *ids, int count,
                                    std::string *names, int *named) {
  return LookupSecurityPolicyName(client, ids, count, names, named);
}

}  // namespace tesk
