// The first steps of the asynchronous operations on file ids: advice on a
// byte range, the chunk ids of a file, and unnamed files created in and
// removed from a container. Each keeps its state in a step record that its
// caller embeds in a work area and calls completion(user data, 0 or a
// positive error) once.
#pragma once

#include <cstdint>

#include "async/steps/krell_comm.h"
#include "fileserver.pb.h"

namespace tesk {

class AsyncClient;

struct AdviseStep {
  WorkItemHeader header{};
  KrellCall call;
  fs::FidMsg fid;
  fs::AdviseFileRequest request;
  fs::AdviseFileResponse reply;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
};

// Advises the file server of the file that [offset, offset + length) is
// needed soon (will_need) or not. `creds` null: the calling thread's user.
int SendAdviseFidReq(AsyncClient *client, const fs::FidMsg &fid, uint64_t offset,
                     uint64_t length, bool will_need, const fs::CredentialsMsg *creds,
                     WorkItemCallback completion, void *user_data, AdviseStep *step);

// Chunk ids asked for in one request at most.
constexpr uint32_t kFidMapBatch = 1024;

struct FetchFidsStep {
  WorkItemHeader header{};
  KrellCall call;
  fs::FidMsg fid;
  fs::GetFidMapRequest request;
  fs::GetFidMapResponse reply;
  uint64_t first = 0;
  uint32_t count = 0;
  uint32_t filled = 0;
  fs::FidMsg *out = nullptr;
  uint8_t *past_end = nullptr;
  uint64_t *mask = nullptr;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
};

// The ids of chunks [first, first + count) of the file into out[0..count)
// (cid 0 for a hole), bit i % 64 of *mask set for each entry i filled.
// *past_end (optional) is cleared first and set when the file's chunks end
// inside the range. Runs on `slot`.
int FetchFidsForChunks(AsyncClient *client, const fs::FidMsg &fid, uint64_t first,
                       uint32_t count, fs::FidMsg *out, uint8_t *past_end, uint64_t *mask,
                       int slot, const fs::CredentialsMsg *creds, WorkItemCallback completion,
                       void *user_data, FetchFidsStep *step);

struct CreateDanglingStep {
  WorkItemHeader header{};
  KrellCall call;
  fs::FidMsg container;  // the container's address: its id alone
  fs::CreateDanglingWithTimeoutRequest request;
  fs::CreateDanglingWithTimeoutResponse reply;
  fs::FidMsg *created = nullptr;
  uint64_t *reply_value = nullptr;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
};

// Creates an unnamed file of `type` (regular or filelet; else 22) in
// container `cid` that removes itself unless confirmed: `compression` is
// its compression type (31: none), then its chunk size and the index of
// the chunk it stands for; `parent` (null: none) is the object owning it.
// On success *created is its id and *reply_value the reply's number.
int CreateDanglingWithTimeout(AsyncClient *client, uint32_t cid, const fs::FidMsg *parent,
                              uint32_t type, uint32_t subtype, uint32_t compression,
                              uint64_t chunk_size, uint64_t chunk_index, fs::FidMsg *created,
                              uint64_t *reply_value, WorkItemCallback completion,
                              void *user_data, CreateDanglingStep *step);

struct DeleteDanglingStep {
  WorkItemHeader header{};
  KrellCall call;
  fs::FidMsg fid;
  fs::DeleteDanglingRequest request;
  fs::DeleteDanglingResponse reply;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
};

// Removes an unnamed file by id.
int DeleteDangling(AsyncClient *client, const fs::FidMsg &fid, WorkItemCallback completion,
                   void *user_data, DeleteDanglingStep *step);

}  // namespace tesk
