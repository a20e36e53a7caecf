// Volume links: directory entries that lead to another volume, made and
// removed through the file server that holds the parent directory.
#include "admin/admin_call.h"
#include "admin/admin_support.h"
#include "admin/volume_admin.h"
#include "fileserver.pb.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "wire/setattr.h"

namespace tesk {

namespace {

// Number 87 goes with the VolLinkAdd messages and 88 with the VolLinkRemove messages, so a number
// and its request and reply types must change together.
constexpr uint16_t kVolLinkAddProc = 87;
constexpr uint16_t kVolLinkRemoveProc = 88;

}  // namespace

// Returns 0 once the server has made the entry. A null client or name gives kInvalid at once, with
// no trace line; a failed server call is traced with the parent's fid and its error is returned
// unchanged.
int createVolLink(FennClient *client, const char *volumeName, const fs::FidMsg &parent,
                  const char *linkName, bool writable, bool secondFlag) {
  if (client == nullptr || volumeName == nullptr || linkName == nullptr) return kInvalid;
  fs::VolLinkAddRequest request;
  fs::VolLinkAddResponse reply;
  *request.mutable_parent() = parent;
  request.set_name(linkName);
  request.set_volname(volumeName);
  request.set_flag4(true);
  // Owned by the client's user unless the calling thread acts for another.
  const DefaultIdentity own = client->Identity();
  // These ids are the starting owner. They go in before FillAdminCredentials, which gets the same
  // message through shape.sattr; filling them later would overwrite what that call put there.
  FillVolumeLinkSetattr(writable, secondFlag, own.uid, own.gid, request.mutable_sattr());
  FennClient::CallShape shape = AdminShape(parent, true);
  // The shape holds pointers into the request, so the request must stay alive and in place until
  // RunAdminCall returns.
  shape.creds = request.mutable_creds();
  shape.sattr = request.mutable_sattr();
  // Credentials that cannot be built end the call before any request.
  if (const int error = FillAdminCredentials(client, &shape)) return error;
  const int error =
      RunAdminCall(client, "VolLinkAddProc", kVolLinkAddProc, shape, &request, &reply,
                   AdminReplyStatus<fs::VolLinkAddResponse>, [&](RequestLineUse use) {
                     TESK_REQUEST_LINE(use, "VolLinkAddProc vlink %s vname %s", linkName,
                                       volumeName);
                   });
  if (error != 0) {
    TESK_TRACE(Client, Error,
               "createVolLink failed for VolLink %s, error %s(%lld) for fid %llu.%llu.%llu",
               linkName, ApiCommonErrorString(error), static_cast<long long>(error),
               TESK_FID_MSG_ARGS(parent));
  }
  return error;
}

// The parent and the entry name alone identify the link, so no volume name is asked for and,
// unlike in createVolLink, shape.sattr is left unset.
int deleteVolLink(FennClient *client, const fs::FidMsg &parent, const char *linkName) {
  if (client == nullptr || linkName == nullptr) return kInvalid;
  fs::VolLinkRemoveRequest request;
  fs::VolLinkRemoveResponse reply;
  *request.mutable_parent() = parent;
  request.set_name(linkName);
  FennClient::CallShape shape = AdminShape(parent, true);
  shape.creds = request.mutable_creds();
  // Returning here skips the trace below, which covers failures of the server call only.
  if (const int error = FillAdminCredentials(client, &shape)) return error;
  const int error =
      RunAdminCall(client, "VolLinkRemoveProc", kVolLinkRemoveProc, shape, &request, &reply,
                   AdminReplyStatus<fs::VolLinkRemoveResponse>, [&](RequestLineUse use) {
                     TESK_REQUEST_LINE(use, "VolLinkRemoveProc vLink %s", linkName);
                   });
  if (error != 0) {
    TESK_TRACE(Client, Error,
               "deleteVolLink failed for VolLink %s, error %s(%lld) for fid %llu.%llu.%llu",
               linkName, ApiCommonErrorString(error), static_cast<long long>(error),
               TESK_FID_MSG_ARGS(parent));
  }
  return error;
}

}  // namespace tesk
