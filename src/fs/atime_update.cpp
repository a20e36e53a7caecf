/*
 * Sends one setattr request that asks for a new access time and, when the call succeeds, copies
 * the returned attributes into the cached inode.
 */
#include "fs/atime_update.h"

#include "fileserver.pb.h"
#include "fs/client/fenn_client.h"
#include "fs/client/request_line.h"
#include "fs/inode/inode_table.h"
#include "fs/setattr_fill.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// The downcast holds because the call below passes this function together with a SetattrResponse.
int SetattrStatus(const google::protobuf::MessageLite &reply) {
  return static_cast<const fs::SetattrResponse &>(reply).status();
}

}  // namespace

int UpdateAtime(FennClient *client, InodeTable *inodes, const PlainFid &fid) {
  fs::FidMsg node;
  ToFidMsg(fid, &node);
  fs::SetattrRequest request;
  FillAccessTimeUpdate(node, fs::CredentialsMsg(), &request);
  fs::SetattrResponse reply;
  const int error = client->CallFileServer(
      "UpdateAtimeProc", fs::UpdateAtimeProc, node, true, false, &request, request.mutable_creds(),
      &reply, SetattrStatus, [&fid](RequestLineUse use) {
        TESK_REQUEST_LINE(use, "UpdateAtimeProc fid %llu.%llu.%llu", fid.cid, fid.cinum, fid.uniq);
      });
  TESK_TRACE(Client, Debug, "<UpdateAtime: err %d ", error);
  // A reply may succeed without attributes; the cached inode then stays as it was, and the caller
  // still gets 0.
  if (error == 0 && reply.has_attr()) {
    inodes->UpdateCachedAtime(fid, reply.attr());
    inodes->UpdateCachedAttrBit(fid, reply.attr());
  }
  return error;
}

}  // namespace tesk
