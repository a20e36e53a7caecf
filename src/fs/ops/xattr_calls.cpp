/*
 * Gets, sets, lists and removes a file's extended attributes by fid. The forms taking a FidMsg
 * check the client and any name given, divert the reserved name to the security policy calls, and
 * send the rest through RunXattrCall, which adds credentials to the request, runs it in the
 * administrative call loop and logs the outcome. The forms taking a PlainFid convert the fid and
 * call the others, so the checks are made in one place. No state is kept between calls.
 */
#include "fs/ops/xattr_calls.h"

#include "admin/admin_call.h"
#include "admin/admin_support.h"
#include "admin/container_admin.h"
#include "admin/security_policies.h"
#include "fs/client/fenn_client.h"
#include "fs/ops/namespace_client.h"
#include "fs/xattr_name.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint16_t kSetXAttrProc = 148;
constexpr uint16_t kGetXAttrProc = 149;
constexpr uint16_t kListXAttrProc = 150;
constexpr uint16_t kRemoveXAttrProc = 151;

// Removing the reserved attribute sets the policies to " ": none.
constexpr char kNoPolicies[] = " ";

void LogFailure(const char *operation, int error, const fs::FidMsg &fid) {
  TESK_TRACE(Client, Debug, "%s failed, error %s(%lld), Fid %llu.%llu.%llu", operation,
             ApiCommonErrorString(error), static_cast<long long>(error), TESK_FID_MSG_ARGS(fid));
}

// Credentials, then the loop; the failure and exit lines.
template <typename Reply>
int RunXattrCall(FennClient *client, const char *operation, const char *procName,
                 uint16_t procedure, const fs::FidMsg &fid, bool update,
                 google::protobuf::MessageLite *request, fs::CredentialsMsg *creds, Reply *reply,
                 const RequestLine &line) {
  // `creds` must point into `request`: the credentials are filled in here and travel with the
  // request sent next. A failure returns before the call loop is entered and without the failure
  // and exit lines.
  if (const int error = client->AddCredentials(creds, nullptr, nullptr, nullptr)) return error;
  const int error = RunAdminCall(client, procName, procedure, AdminShape(fid, update), request,
                                 reply, AdminReplyStatus<Reply>, line);
  if (error != 0) LogFailure(operation, error, fid);
  TESK_TRACE(Client, Debug, "%s: exit %lld", operation, static_cast<long long>(error));
  return error;
}

}  // namespace

int GetXAttr(FennClient *client, const fs::FidMsg &fid, std::string_view name,
             fs::GetXAttrResponse *reply) {
  TESK_TRACE(Client, Debug, "GetXAttr: enter ");
  if (client == nullptr) return kInvalid;
  // ValidateXAttrName returns 0 for a name that is not acceptable, the opposite of the error codes
  // used here, where 0 is success.
  if (ValidateXAttrName(name) == 0) return kInvalid;
  fs::GetXAttrResponse own;
  // `out` is set for both paths below, so a caller passing null still gets the result code,
  // whether the name is reserved or not.
  fs::GetXAttrResponse *out = reply != nullptr ? reply : &own;
  // Tested after the validation, so the reserved name has to pass ValidateXAttrName too.
  if (IsReservedXAttrName(name)) return GetSecurityPolicyNames(client, fid, out);
  fs::GetXAttrRequest request;
  *request.mutable_node() = fid;
  request.set_name(std::string(name));
  return RunXattrCall(client, "GetXAttr", "GetXAttrProc", kGetXAttrProc, fid, false, &request,
                      request.mutable_creds(), out, [&](RequestLineUse use) {
                        TESK_REQUEST_LINE(use, "GetXAttrProc fid %llu.%llu.%llu name %s",
                                          TESK_FID_MSG_ARGS(fid), request.name());
                      });
}

int SetXAttr(FennClient *client, const fs::FidMsg &fid, std::string_view name,
             std::string_view value, const fs::FidMsg *hint) {
  TESK_TRACE(Client, Debug, "SetXAttr: enter ");
  if (client == nullptr) return kInvalid;
  if (ValidateXAttrName(name) == 0) return kInvalid;
  if (IsReservedXAttrName(name)) {
    // The length goes with the pointer because a string_view need not end in a zero byte. `hint`
    // has no effect on this path.
    return SetSecurityPolicyNames(client, fid, value.data(), value.size());
  }
  fs::SetXAttrRequest request;
  fs::SetXAttrResponse reply;
  *request.mutable_node() = fid;
  request.set_name(std::string(name));
  request.set_value(std::string(value));
  // The hint is copied into the request; with a null one the field stays unset, so the request
  // carries no hint rather than an empty fid.
  if (hint != nullptr) {
    TESK_TRACE(Client, Debug, "SetXAttr: Fid %llu.%llu.%llu, Adding hintAceFid: %llu.%llu.%llu",
               TESK_FID_MSG_ARGS(fid), TESK_FID_MSG_ARGS(*hint));
    *request.mutable_hintace() = *hint;
  }
  // `true` marks this as an update for AdminShape, as in RemoveXAttr; GetXAttr and ListXAttr pass
  // false.
  return RunXattrCall(client, "SetXAttr", "SetXAttrProc", kSetXAttrProc, fid, true, &request,
                      request.mutable_creds(), &reply, [&](RequestLineUse use) {
                        TESK_REQUEST_LINE(use, "SetXAttrProc fid %llu.%llu.%llu name %s ",
                                          TESK_FID_MSG_ARGS(fid), request.name());
                      });
}

int ListXAttr(FennClient *client, const fs::FidMsg &fid, fs::ListXAttrResponse *reply) {
  TESK_TRACE(Client, Debug, "ListXAttr: enter ");
  if (client == nullptr) return kInvalid;
  fs::ListXAttrResponse own;
  fs::ListXAttrRequest request;
  *request.mutable_node() = fid;
  // `own` takes the reply when the caller wants only the result code. With no name involved there
  // is nothing to validate or divert.
  return RunXattrCall(client, "ListXAttr", "ListXAttrProc", kListXAttrProc, fid, false, &request,
                      request.mutable_creds(), reply != nullptr ? reply : &own,
                      [&](RequestLineUse use) {
                        TESK_REQUEST_LINE(use, "ListXAttrProc fid %llu.%llu.%llu",
                                          TESK_FID_MSG_ARGS(fid));
                      });
}

int RemoveXAttr(FennClient *client, const fs::FidMsg &fid, std::string_view name) {
  TESK_TRACE(Client, Debug, "RemoveXAttr: enter ");
  if (client == nullptr) return kInvalid;
  if (ValidateXAttrName(name) == 0) return kInvalid;
  if (IsReservedXAttrName(name)) {
    return SetSecurityPolicyNames(client, fid, kNoPolicies, sizeof kNoPolicies);
  }
  fs::RemoveXAttrRequest request;
  fs::RemoveXAttrResponse reply;
  *request.mutable_node() = fid;
  request.set_name(std::string(name));
  return RunXattrCall(client, "RemoveXAttr", "RemoveXAttrProc", kRemoveXAttrProc, fid, true,
                      &request, request.mutable_creds(), &reply, [&](RequestLineUse use) {
                        TESK_REQUEST_LINE(use, "RemoveXAttrProc fid %llu.%llu.%llu name %s",
                                          TESK_FID_MSG_ARGS(fid), request.name());
                      });
}

int GetXAttr(FennClient *client, const PlainFid &fid, std::string_view name, std::string *value) {
  fs::FidMsg msg;
  ToFidMsg(fid, &msg);
  fs::GetXAttrResponse reply;
  const int error = GetXAttr(client, msg, name, &reply);
  // `value` must not be null, and it is left as it was when the get fails.
  if (error == 0) *value = reply.value();
  return error;
}

int SetXAttr(FennClient *client, const PlainFid &fid, std::string_view name,
             std::string_view value, const PlainFid *hint) {
  fs::FidMsg msg;
  ToFidMsg(fid, &msg);
  // Declared outside the test because its address is used in the call below. For a missing hint a
  // null pointer is passed, not this empty message, since SetXAttr tells the two cases apart by
  // the pointer.
  fs::FidMsg hintMsg;
  if (hint != nullptr) ToFidMsg(*hint, &hintMsg);
  return SetXAttr(client, msg, name, value, hint != nullptr ? &hintMsg : nullptr);
}

int RemoveXAttr(FennClient *client, const PlainFid &fid, std::string_view name) {
  fs::FidMsg msg;
  ToFidMsg(fid, &msg);
  return RemoveXAttr(client, msg, name);
}

// Passing the FidMsg selects the other overload, so this does not call itself.
int GetNameContainerSize(FennClient *client, const PlainFid &fid, uint64_t *size) {
  fs::FidMsg msg;
  ToFidMsg(fid, &msg);
  return GetNameContainerSize(client, msg, size);
}

}  // namespace tesk
