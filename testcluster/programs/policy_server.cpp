/*
 * Answers policy requests from one PolicyModel, building each reply as encoded fields that start
 * with a status. Serve accepts three procedures, checks the request's shape and credentials, then
 * hands it to one helper per procedure. Lookup and Composite walk the raw request again for its
 * repeated fields, while CompositeList uses the fields already read. The caller's uid matters only
 * in Composite, where it decides which policies may be applied.
 */
#include "testcluster/programs/policy_server.h"

#include <vector>

#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/request_fields.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int32_t kUnknown = kNotFound;
constexpr int32_t kRefused = kDenied;

// A SecurityPolicyProperties: id (1) and name (2), each when given.
std::string PolicyBytes(const uint32_t *id, const std::string *name) {
  std::string out;
  if (id != nullptr) WriteVarintField(1, *id, &out);
  if (name != nullptr) WriteBytesField(2, *name, &out);
  return out;
}

std::string Lookup(const PolicyModel &policies, const std::string &request) {
  const std::vector<uint64_t> ids = RepeatedVarints(request, 2);
  const std::vector<std::string> names = RepeatedBytes(request, 3);
  // Exactly one id or one name is accepted: one of each counts as 2 and neither as 0, both
  // kInvalid. The model then fills in the half that was not given, so the reply carries both.
  if (ids.size() + names.size() != 1) return StatusOnly(kInvalid);
  uint32_t id = 0;
  std::string name;
  bool known = false;
  if (ids.empty()) {
    name = names.front();
    known = policies.FindByName(name, &id);
  } else {
    id = static_cast<uint32_t>(ids.front());
    known = policies.FindById(id, &name);
  }
  if (!known) return StatusOnly(kUnknown);
  std::string out = StatusOnly(0);
  WriteBytesField(3, PolicyBytes(&id, &name), &out);
  return out;
}

std::string Refusal(int32_t status, const std::string &failed) {
  std::string out = StatusOnly(status);
  WriteBytesField(5, failed, &out);
  return out;
}

std::string Composite(PolicyModel *policies, const SimCaller &caller,
                      const std::string &request) {
  const std::vector<std::string> infos = RepeatedBytes(request, 2);
  if (infos.size() != 1) return StatusOnly(kInvalid);
  std::vector<uint32_t> ids;
  for (uint64_t id : RepeatedVarints(infos.front(), 2)) ids.push_back(static_cast<uint32_t>(id));
  const std::vector<std::string> names = RepeatedBytes(infos.front(), 3);
  // Equal emptiness means that neither list or both lists were given, and either case is refused.
  if (ids.empty() == names.empty()) return StatusOnly(kInvalid);
  // Names become ids first, so the checks below run over a single list in request order.
  for (const std::string &name : names) {
    uint32_t id = 0;
    if (!policies->FindByName(name, &id)) return Refusal(kInvalid, PolicyBytes(nullptr, &name));
    ids.push_back(id);
  }
  // Collected apart because these field 4 entries follow field 3, whose composite id is known only
  // after the loop.
  std::string policyList;
  // The first policy that fails ends the request, so CompositeOf is reached only when the caller
  // may apply every one.
  for (const uint32_t id : ids) {
    std::string name;
    if (!policies->FindById(id, &name)) return Refusal(kInvalid, PolicyBytes(&id, nullptr));
    if (!policies->MayApply(id, caller.uid)) return Refusal(kRefused, PolicyBytes(&id, &name));
    WriteBytesField(4, PolicyBytes(&id, &name), &policyList);
  }
  const uint32_t composite = policies->CompositeOf(ids);
  std::string info;
  WriteVarintField(1, composite, &info);
  for (const uint32_t id : ids) WriteVarintField(2, id, &info);
  std::string out = StatusOnly(0);
  WriteBytesField(3, info, &out);
  out += policyList;
  return out;
}

std::string CompositeList(const PolicyModel &policies, const Fields &fields) {
  if (fields.varints.count(2) == 0) return StatusOnly(kInvalid);
  const uint32_t composite = static_cast<uint32_t>(fields.varints.at(2));
  std::vector<uint32_t> ids;
  if (!policies.ListOf(composite, &ids)) return StatusOnly(kUnknown);
  std::string info;
  WriteVarintField(1, composite, &info);
  for (const uint32_t id : ids) WriteVarintField(2, id, &info);
  std::string out = StatusOnly(0);
  WriteBytesField(2, info, &out);
  return out;
}

}  // namespace

bool PolicyServerProgram::Serve(uint16_t procedure, const std::string &request,
                                std::string_view, Answer *answer) {
  if (procedure != kLookupSecurityPolicyProc && procedure != kGetCompositePolicyIdProc &&
      procedure != kGetCompositePolicyIdListProc) {
    return false;
  }
  const Fields fields = ReadFields(request);
  SimCaller caller;
  // A broken request gets kInvalid even if it also lacks credentials. Refusals still return true,
  // because false means the procedure is not served here.
  if (!fields.whole) {
    answer->message = StatusOnly(kInvalid);
  } else if (!CredentialsAt(fields, 1, &caller)) {
    answer->message = StatusOnly(kNoCredentialsStatus);
  } else if (procedure == kLookupSecurityPolicyProc) {
    answer->message = Lookup(*policies_, request);
  } else if (procedure == kGetCompositePolicyIdProc) {
    answer->message = Composite(policies_, caller, request);
  } else {
    answer->message = CompositeList(*policies_, fields);
  }
  return true;
}

}  // namespace testcluster
}  // namespace tesk
