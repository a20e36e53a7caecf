// The import of chunks into a file: the file's chunk size is set first
// through an attribute change, then each listed id becomes the file's chunk
// at its place in the list, one request at a time on the file's slot.
#pragma once

#include <cstdint>

#include "async/steps/krell_comm.h"
#include "async/work_area.h"
#include "fileserver.pb.h"

namespace tesk {

class AsyncClient;
class Inode;

struct ImportChunksStep {
  WorkItemHeader header{};
  KrellCall call;
  fs::FidMsg primary;
  fs::SetattrRequest setattr;
  fs::SetattrResponse setattrReply;
  fs::AllocateFidRequest request;
  fs::AllocateFidResponse reply;
  AsyncClient *client = nullptr;
  Inode *inode = nullptr;
  const FidRecord *chunks = nullptr;
  int32_t count = 0;
  int32_t next = 0;  // the chunk in flight
  uint64_t chunkSize = 0;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
};

// Makes chunks[i] (cid 0: none) chunk i of the file of `inode`, after
// setting its chunk size; `chunks` stays the caller's until the completion.
// The file's cached chunk size follows, and its chunk ids are forgotten
// from the client's map. completion(user data, 0 or the first error).
void StartImportFileChunks(AsyncClient *client, Inode *inode, const FidRecord *chunks,
                           int32_t count, uint64_t chunkSize, WorkItemCallback completion,
                           void *user_data, ImportChunksStep *step);

}  // namespace tesk
