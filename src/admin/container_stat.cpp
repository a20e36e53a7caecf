// The size of the container that holds a file id, and the snapshot
// containers of a container, from the file server that serves it.
#include "admin/admin_call.h"
#include "admin/admin_support.h"
#include "admin/container_admin.h"
#include "fileserver.pb.h"
#include "fs/client/fenn_client.h"
#include "fs/namespace_replies.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint16_t kContainerStatProc = 64;
constexpr uint16_t kGetSnapshotListProc = 201;

}  // namespace

int GetNameContainerSize(FennClient *client, const fs::FidMsg &fid, uint64_t *size) {
  fs::ContainerStatRequest request;
  fs::ContainerStatResponse reply;
  request.set_cid(fid.cid());
  if (const int err = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
    return err;
  }
  TESK_TRACE(Client, Debug, ">GetNameContainerSize: fid %llu.%llu.%llu",
             static_cast<unsigned long long>(fid.cid()),
             static_cast<unsigned long long>(fid.cinum()),
             static_cast<unsigned long long>(fid.uniq()));
  const int err = RunAdminCall(
      client, "ContainerStatProc", kContainerStatProc, AdminShape(fid, false), &request, &reply,
      AdminReplyStatus<fs::ContainerStatResponse>, [&](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "ContainerStatProc cid:%llu",
                          static_cast<unsigned long long>(fid.cid()));
      });
  // The server counts in units of 8 KiB.
  *size = err == 0 ? ContainerSizeBytes(reply) : 0;
  return err;
}

int GetSnapshotList(FennClient *client, uint32_t cid, fs::SnapshotList *list) {
  TESK_TRACE(Client, Debug, "GetSnapshotList, cid: %d", static_cast<int>(cid));
  fs::GetSnapshotListRequest request;
  fs::GetSnapshotListResponse reply;
  request.set_cid(cid);
  const fs::FidMsg container = ContainerFid(cid);
  for (;;) {
    if (reply.has_cookie()) *request.mutable_cookie() = reply.cookie();
    reply.Clear();
    // The request carries no credentials.
    int err = RunAdminCall(client, "GetSnapshotListProc", kGetSnapshotListProc,
                           AdminShape(container, false), &request, &reply,
                           AdminReplyStatus<fs::GetSnapshotListResponse>, [&](RequestLineUse use) {
                             TESK_REQUEST_LINE(use, " GetSnapshotListProc for cid %d",
                                               static_cast<int>(cid));
                           });
    if (err == 0 && reply.status() != 0) err = static_cast<int>(reply.status());
    if (err != 0) {
      TESK_TRACE(Client, Error, "GetSnapshotList failed with err %d for cid %d", err,
                 static_cast<int>(cid));
      return err;
    }
    for (const fs::SnapCidInfo &entry : reply.snapshotlist().snapcids()) {
      fs::SnapCidInfo *copy = list->add_snapcids();
      copy->set_num1(entry.num1());
      copy->set_cid(entry.cid());
      copy->set_num3(entry.num3());
    }
    if (reply.done()) {
      // The container itself closes the list.
      fs::SnapCidInfo *self = list->add_snapcids();
      self->set_num1(1);
      self->set_cid(cid);
      list->set_num4(reply.snapshotlist().num4());
      list->set_num5(reply.snapshotlist().num5());
      TESK_TRACE(Client, Debug, "GetSnapshotList, cid: %d, snapshot count: %d",
                 static_cast<int>(cid), list->snapcids_size());
      return 0;
    }
    // A page that neither ends the list nor says where the next starts
    // would ask for the same page for ever.
    if (!reply.has_cookie()) {
      TESK_TRACE(Client, Error, "GetSnapshotList failed with err %d for cid %d", kEio,
                 static_cast<int>(cid));
      return kEio;
    }
  }
}

}  // namespace tesk
