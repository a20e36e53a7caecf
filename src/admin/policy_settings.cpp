// A file's security policies: read from its attributes, set by writing a
// new composite id into them, and a refused change reported as an audit.
#include "admin/admin_call.h"
#include "admin/admin_support.h"
#include "admin/policy_requests.h"
#include "admin/security_policies.h"
#include "fs/audit_fill.h"
#include "fs/cache/plain_fid.h"
#include "fs/inode/file_attr.h"
#include "fs/ops/namespace_client.h"
#include "hdfs/hdfs_handles.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "policyserver.pb.h"
#include "wire/policy_replies.h"

namespace tesk {

namespace {

constexpr uint16_t kGetCompositePolicyIdProc = 6;
constexpr uint16_t kExternalAuditProc = 402;

// Gives null for a null client or one without its parts, which the callers turn into kInvalid. The
// pointer is borrowed; the client's parts keep ownership.
NamespaceClient *NamespaceOf(FennClient *client) {
  HdfsClient *parts = client != nullptr ? HdfsClientOf(client) : nullptr;
  return parts != nullptr ? parts->ops.get() : nullptr;
}

// Writes the file's composite id, nothing else of its attributes.
int WriteCompositeId(FennClient *client, const fs::FidMsg &fid, uint32_t compositeId) {
  NamespaceClient *ops = NamespaceOf(client);
  if (ops == nullptr) return kInvalid;
  // Composite id 0 is a valid value here and means no policies: FillSecurityPolicyIds answers it
  // with the no-attribute error.
  SetattrChange change;
  change.compositePolicyId = compositeId;
  return ops->Setattr(ToPlainFid(fid), change, true, nullptr, false);
}

}  // namespace

// Sends one audit record for the file. The fid in the request is overwritten, so the caller fills
// in only the rest, and a call error and a refusing reply status come back as the same kind of
// result.
int ExternalAudit(FennClient *client, const fs::FidMsg &fid, fs::ExternalAuditRequest *request) {
  if (client == nullptr || request == nullptr) return kInvalid;
  *request->mutable_fid() = fid;
  FennClient::CallShape shape = AdminShape(fid, true);
  // The shape points at the credentials inside the request, so the request has to stay alive until
  // the call returns.
  shape.creds = request->mutable_creds();
  fs::ExternalAuditResponse reply;
  const int error =
      RunAdminCall(client, "ExternalAuditProc", kExternalAuditProc, shape, request, &reply,
                   AdminReplyStatus<fs::ExternalAuditResponse>, [&](RequestLineUse use) {
                     TESK_REQUEST_LINE(use, "ExternalAuditProc fid %llu.%llu.%llu",
                                       TESK_FID_MSG_ARGS(fid));
                   });
  return error == 0 ? reply.status() : error;
}

// Asks the policy server for the composite id of a set of policies, given as ids or as names. On
// success the answer is cached; on failure the refusal is audited and the server's error returned,
// with compositeId left at 0. A failure to get credentials returns earlier, without an audit.
int GetCompositePolicyId(FennClient *client, const fs::FidMsg &fid,
                         const fs::CompositePolicyInfo &info, uint32_t *compositeId,
                         uint32_t *failedId) {
  if (client == nullptr || compositeId == nullptr) return kInvalid;
  *compositeId = 0;
  if (failedId != nullptr) *failedId = 0;
  PolicyCaches *caches = client->policyCaches();
  if (caches == nullptr) return kInvalid;
  TESK_TRACE(Client, Debug, "Fid %llu.%llu.%llu Send GetCompositePolicyIdProc RPC with %s:",
             TESK_FID_MSG_ARGS(fid), info.policyids_size() > 0 ? "ids" : "names");
  fs::GetCompositePolicyIdRequest request;
  fs::GetCompositePolicyIdResponse reply;
  if (const int error =
          client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
    return error;
  }
  *request.add_compositepolicyinfos() = info;
  request.set_flag3(true);
  request.set_flag4(true);
  const int sent = SendToPolicyServer(client, kGetCompositePolicyIdProc, request, &reply,
                                      AdminReplyStatus<fs::GetCompositePolicyIdResponse>);
  // Kept apart from the caller's compositeId, which is written only once the reply has been
  // accepted.
  uint32_t answered = 0;
  const int error = sent != 0 ? sent : ReadCompositePolicyId(reply, &answered);
  if (error == 0) {
    // One info was put into the request, so entry 0 is its answer.
    const fs::CompositePolicyInfo &first = reply.compositepolicyinfos(0);
    // The ids come from the reply, not from info, because a request by names carries no ids of its
    // own.
    CacheCompositeList(*caches, answered,
                       std::vector<uint32_t>(first.policyids().begin(), first.policyids().end()));
    // Here text2 is the policy's name and num1 its id. Caching them lets a later
    // SetSecurityPolicyNames with the same names find their ids without asking.
    for (const fs::SecurityPolicyProperties &policy : reply.policyprops()) {
      CachePolicyName(*caches, policy.text2(), policy.num1());
    }
    *compositeId = answered;
    return 0;
  }
  TESK_TRACE(Client, Error,
             "GetCompositePolicyIdProc failed for Fid %llu.%llu.%llu with err: %d status: %d",
             TESK_FID_MSG_ARGS(fid), sent, sent == 0 ? reply.status() : 0);
  // The refusal goes to the file server's audit trail.
  PolicyRequestFailure failure;
  failure.rpcError = sent;
  // The reply's status means something only if the send succeeded; otherwise the record carries
  // the send error alone.
  if (sent == 0 && reply.status() != 0) failure.status = reply.status();
  if (sent == 0 && reply.has_failedpolicyprop()) {
    const fs::SecurityPolicyProperties &failed = reply.failedpolicyprop();
    if (failed.has_text2()) failure.policyName = failed.text2();
    if (failed.has_num1()) {
      failure.policyId = static_cast<int32_t>(failed.num1());
      // Set only when the server names the refused policy by id; in other failures the caller
      // keeps the 0 stored at the start.
      if (failedId != nullptr) *failedId = failed.num1();
    }
  }
  fs::ExternalAuditRequest audit;
  // The audit is filled from the credentials of the refused request, so it names the same caller.
  FillExternalAudit(fid, request.creds(), failure, &audit);
  // A failed audit is only traced. The caller needs the reason the policies were refused, so error
  // is returned unchanged.
  if (const int audited = ExternalAudit(client, fid, &audit)) {
    TESK_TRACE(Client, Error, "ExternalAudit failed for Fid %llu.%llu.%llu with err: %d",
               TESK_FID_MSG_ARGS(fid), audited);
  }
  return error;
}

// Replaces the file's policies with the given ids. The composite id is found first, in the cache
// or at the server, and the file is written last, so a refused set leaves the file as it was.
// failedId is touched only when the server is asked, not on a cache hit or for a count of 0.
int SetCompositePolicyId(FennClient *client, const fs::FidMsg &fid, const uint32_t *ids,
                         int count, uint32_t *failedId) {
  if (client == nullptr || count < 0 || (count > 0 && ids == nullptr)) return kInvalid;
  PolicyCaches *caches = client->policyCaches();
  if (caches == nullptr) return kInvalid;
  uint32_t compositeId = 0;
  if (count == 0) {
    TESK_TRACE(Client, Debug, "Set composite policy id to 0 for %llu.%llu.%llu",
               TESK_FID_MSG_ARGS(fid));
  } else {
    compositeId = caches->idsToComposite.Lookup(ids, static_cast<uint32_t>(count));
    // Zero from the cache is a miss, since it is never the id of a non-empty list.
    if (compositeId == 0) {
      fs::CompositePolicyInfo info;
      for (int i = 0; i < count; ++i) info.add_policyids(ids[i]);
      if (const int error = GetCompositePolicyId(client, fid, info, &compositeId, failedId)) {
        return error;
      }
    }
  }
  return WriteCompositeId(client, fid, compositeId);
}

// Sets the policies from comma-separated names in a counted buffer. Empty text or a single space
// removes them; otherwise the names are turned into a composite id, from the caches if they know
// every part and else by the server, and that id is written.
int SetSecurityPolicyNames(FennClient *client, const fs::FidMsg &fid, const char *text,
                           size_t length) {
  PolicyCaches *caches = client != nullptr ? client->policyCaches() : nullptr;
  if (caches == nullptr || (text == nullptr && length > 0)) return kInvalid;
  // The buffer need not end in a NUL, so it is copied to gain one. Reading the copy through
  // c_str() then stops at the first NUL: the four bytes "a,b\0" are parsed as "a,b". The views
  // below point into this copy.
  const std::string copy(text != nullptr ? text : "", length);
  const std::string_view terminated(copy.c_str());
  if (terminated.empty() || terminated == " ") {
    TESK_TRACE(Client, Debug, "Set compositepolicyid 0 on %llu.%llu.%llu", TESK_FID_MSG_ARGS(fid));
    return WriteCompositeId(client, fid, 0);
  }
  fs::CompositePolicyInfo info;
  bool allCached = true;
  std::string_view rest = terminated;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    // The rest moves on before the empty name is skipped; otherwise the continue below would meet
    // the same comma forever.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (name.empty()) continue;
    // One shorter than the lookup by names allows.
    if (name.size() >= MaxPolicyNameLength()) return kInvalid;
    const std::string key(name);
    const uint32_t id = caches->nameToId.Lookup(key);
    if (id > 0) {
      info.add_policyids(id);
    } else {
      allCached = false;
    }
    // Each name is added, but an id only when cached. For "a,b" with only "b" cached, info holds
    // two names and one id, and allCached is false.
    info.add_policynames(key);
  }
  // Reached by text made only of commas, which is refused rather than read as a wish to remove the
  // policies.
  if (info.policynames_size() == 0) {
    TESK_TRACE(Client, Error, "Invalid policy input to Fid %llu.%llu.%llu", TESK_FID_MSG_ARGS(fid));
    return kInvalid;
  }
  if (allCached) {
    const uint32_t cached = caches->idsToComposite.Lookup(
        info.policyids().data(), static_cast<uint32_t>(info.policyids_size()));
    if (cached > 0) return WriteCompositeId(client, fid, cached);
    // The request goes out with one complete list: the ids when all were cached, else the names,
    // because a partial id list would describe a smaller set of policies.
    info.clear_policynames();
  } else {
    info.clear_policyids();
  }
  uint32_t compositeId = 0;
  if (const int error = GetCompositePolicyId(client, fid, info, &compositeId, nullptr)) {
    return error;
  }
  return WriteCompositeId(client, fid, compositeId);
}

// Reads the file's composite id from its attributes and turns it into comma-separated names. The
// reply is filled only on success; a file with composite id 0 ends in the no-attribute error.
int GetSecurityPolicyNames(FennClient *client, const fs::FidMsg &fid,
                           fs::GetXAttrResponse *reply) {
  NamespaceClient *ops = NamespaceOf(client);
  if (ops == nullptr || reply == nullptr) return kInvalid;
  FileAttr attr;
  if (const int error = ops->Getattr(ToPlainFid(fid), &attr)) {
    TESK_TRACE(Client, Debug, "GetAttr failed for Fid %llu.%llu.%llu with err: %d",
               TESK_FID_MSG_ARGS(fid), error);
    return error;
  }
  std::string names;
  int count = 0;
  if (const int error = FillSecurityPolicyNames(client, attr.compositePolicyId, &names, &count)) {
    TESK_TRACE(Client, Error, "GetSecurityPolicyNames failed for Fid %llu.%llu.%llu with err: %d",
               TESK_FID_MSG_ARGS(fid), error);
    return error;
  }
  reply->set_value(names);
  return 0;
}

}  // namespace tesk
