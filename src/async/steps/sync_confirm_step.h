// The sync-and-confirm step of the asynchronous layer: a file's written
// data made durable and confirmed at its file servers, its own id first,
// then its chunk ids, one request at a time on the file's slot.
#pragma once

#include <vector>

#include "async/steps/krell_comm.h"
#include "fileserver.pb.h"

namespace tesk {

class AsyncClient;
class Inode;

struct SyncConfirmStep {
  WorkItemHeader header{};
  KrellCall call;
  fs::FidMsg target;  // the id of the request in flight
  fs::FidMsg primary;
  fs::SyncFileAndConfirmRequest request;
  fs::SyncFileAndConfirmResponse reply;
  std::vector<fs::FidMsg> chunks;
  size_t next = 0;  // in flight: 0 the file's own id, i chunk i - 1
  AsyncClient *client = nullptr;
  fs::AttrMsg *attr = nullptr;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
};

// Confirms the file `fid` (null: the inode's), then each of `chunks`;
// *attr becomes the attributes the file's own id reported.
// completion(user data, 0 or the first error); 22 at once, through the
// completion, when neither an inode nor a file id is given.
void SyncConfirm(AsyncClient *client, Inode *inode, const fs::FidMsg *fid,
                 std::vector<fs::FidMsg> chunks, fs::AttrMsg *attr, WorkItemCallback completion,
                 void *user_data, SyncConfirmStep *step);

}  // namespace tesk
