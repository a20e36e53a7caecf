/*
 * Sends file-id operations to the file server as asynchronous steps. A public function fills the
 * caller's step record and sends a request from it; the matching Done callback gets the record
 * back as its data pointer and calls the user's completion. Fetching chunk ids differs in that
 * FidMapDone may send a further batch before it completes. The record holds the request, the reply
 * and the address used by the call, so it must stay alive and in place until the completion runs.
 */
#include "async/steps/async_fid_steps.h"

#include "async/async_client.h"
#include "async/steps/step_support.h"
#include "async/work_area.h"
#include "fs/namespace_fill.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

using namespace async_steps;

namespace {

constexpr uint16_t kGetFidMapProc = 6;
constexpr uint16_t kDeleteDanglingProc = 42;
constexpr uint16_t kCreateDanglingWithTimeoutProc = 44;
constexpr uint16_t kAdviseFileProc = 126;

// --- advice

void AdviseDone(void *data, int32_t result) {
  auto *step = static_cast<AdviseStep *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  step->completion(step->user_data, Positive(result));
}

// --- chunk ids

void SendFidMapRequest(FetchFidsStep *step);

// Takes in one batch of ids and either completes the step or asks for the next batch. Entries
// already stored stay in out when a later batch fails, but the completion then gets the error.
void FidMapDone(void *data, int32_t result) {
  auto *step = static_cast<FetchFidsStep *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  const int32_t error = Positive(result);
  if (error != 0) {
    step->completion(step->user_data, error);
    return;
  }
  // Read back from the request because the last batch may be smaller than kFidMapBatch.
  const uint32_t asked = step->request.nchunks();
  // More ids than asked for is a broken reply, not data to keep.
  if (static_cast<uint32_t>(step->reply.fids_size()) > asked) {
    step->completion(step->user_data, kReplyUnparsable);
    return;
  }
  for (const fs::FidMsg &fid : step->reply.fids()) {
    // filled counts over all batches, so the second batch continues at out[1024]. The mask is a
    // single 64-bit word: entry 70 sets bit 6, the same bit as entry 6.
    const uint32_t i = step->filled++;
    step->out[i] = fid;
    *step->mask |= uint64_t{1} << (i % 64);
    TESK_TRACE(Client, Debug, "GetFidMap: %lld FETCHFID: %llu.%llu.%llu for chunk %lld",
               static_cast<long long>(step->first + i),
               static_cast<unsigned long long>(fid.cid()),
               static_cast<unsigned long long>(fid.cinum()),
               static_cast<unsigned long long>(fid.uniq()),
               static_cast<long long>(step->first + i));
  }
  // A full reply without eof says nothing about the file's end, while a short one ends it. With
  // 3000 chunks asked for, a second batch of 500 leaves filled at 1524, and entries 1524 to 2999
  // become holes. If the range is filled exactly, *past_end stays 0 even with eof.
  const bool short_reply = static_cast<uint32_t>(step->reply.fids_size()) < asked;
  if (step->filled < step->count && (step->reply.eof() || short_reply)) {
    // The file's chunks end here: the rest of the range is holes.
    if (step->past_end != nullptr) *step->past_end = 1;
    for (uint32_t i = step->filled; i < step->count; ++i) {
      step->out[i].Clear();
      step->out[i].set_cid(0);
      step->out[i].set_cinum(0);
      step->out[i].set_uniq(0);
      *step->mask |= uint64_t{1} << (i % 64);
    }
    step->filled = step->count;
  }
  // An incomplete batch has already been padded to the end above, so going on from here means the
  // last batch was full. Each further request therefore starts later than the one before, and the
  // chain ends.
  if (step->filled >= step->count) {
    step->completion(step->user_data, 0);
    return;
  }
  SendFidMapRequest(step);
}

void SendFidMapRequest(FetchFidsStep *step) {
  // At least 1 here, since callers come with filled below count. A count of 3000 is asked for in
  // batches of 1024, 1024 and 952. The file id and credentials in the request stay from
  // FetchFidsForChunks.
  const uint32_t left = step->count - step->filled;
  step->request.set_chunkidx(step->first + step->filled);
  step->request.set_nchunks(left < kFidMapBatch ? left : kFidMapBatch);
  SendTypedRequestToKrell(&step->call, step->call.route, &step->fid, kFileServerProgram,
                          kGetFidMapProc, &step->request, &step->reply,
                          GetTypedReplyStatus<fs::GetFidMapResponse>, false, step->call.slot, false,
                          {}, FidMapDone, step);
}

// --- unnamed files

void CreateDanglingDone(void *data, int32_t result) {
  auto *step = static_cast<CreateDanglingStep *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  int32_t error = Positive(result);
  // A successful reply without a child id is of no use to the caller, so it becomes an error and
  // neither output is written.
  if (error == 0 && !step->reply.has_child()) error = kReplyUnparsable;
  if (error == 0) {
    *step->created = step->reply.child();
    *step->reply_value = step->reply.num4();
    const fs::FidMsg &child = step->reply.child();
    const fs::FidMsg &parent = step->request.parent();
    TESK_TRACE(Client, Debug,
               "CreateDanglingWT Success retFid %u.%u.%u parent %u.%u.%u chunkIdx  %d "
               "chunkSize %lu ftype %d",
               child.cid(), child.cinum(), child.uniq(), parent.cid(), parent.cinum(),
               parent.uniq(), static_cast<int>(step->request.chunkidx()),
               static_cast<unsigned long>(step->request.sattr().num14()),
               static_cast<int>(step->request.filetype()));
  }
  step->completion(step->user_data, error);
}

void DeleteDanglingDone(void *data, int32_t result) {
  auto *step = static_cast<DeleteDanglingStep *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  step->completion(step->user_data, Positive(result));
}

}  // namespace

int SendAdviseFidReq(AsyncClient *client, const fs::FidMsg &fid, uint64_t offset,
                     uint64_t length, bool will_need, const fs::CredentialsMsg *creds,
                     WorkItemCallback completion, void *user_data, AdviseStep *step) {
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  // Copied because the call takes a pointer to this id, and the caller's reference may be gone
  // before the reply comes.
  step->fid = fid;
  step->completion = completion;
  step->user_data = user_data;
  step->request.Clear();
  *step->request.mutable_fid() = fid;
  step->request.set_advice(will_need ? fs::ADVISE_FILE_WILLNEED : fs::ADVISE_FILE_DONTNEED);
  step->request.set_offset(offset);
  step->request.set_length(length);
  if (const int32_t error = FillCredentials(client, creds, step->request.mutable_creds())) {
    // The failure reaches the caller through the completion, on this thread and before the
    // function returns. The return value is then 0, so that the same error is not reported twice.
    AdviseDone(step, error);
    return 0;
  }
  return SendTypedRequestToKrell(&step->call, client->krell_route(), &step->fid,
                                 kFileServerProgram, kAdviseFileProc, &step->request,
                                 &step->reply, GetTypedReplyStatus<fs::AdviseFileResponse>, false,
                                 SlotOf(step->fid), false, {}, AdviseDone, step);
}

int FetchFidsForChunks(AsyncClient *client, const fs::FidMsg &fid, uint64_t first,
                       uint32_t count, fs::FidMsg *out, uint8_t *past_end, uint64_t *mask,
                       int slot, const fs::CredentialsMsg *creds, WorkItemCallback completion,
                       void *user_data, FetchFidsStep *step) {
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  step->fid = fid;
  step->first = first;
  step->count = count;
  step->filled = 0;
  step->out = out;
  step->past_end = past_end;
  step->mask = mask;
  step->completion = completion;
  step->user_data = user_data;
  // Cleared ahead of the early exits, so the flag is defined on all paths.
  if (past_end != nullptr) *past_end = 0;
  // Without this exit an empty range would go out as a request for 0 chunks.
  if (count == 0) {
    completion(user_data, 0);
    return 0;
  }
  step->request.Clear();
  *step->request.mutable_primaryfid() = fid;
  if (const int32_t error = FillCredentials(client, creds, step->request.mutable_creds())) {
    completion(user_data, error);
    return 0;
  }
  // Route and slot are kept in the call because FidMapDone sends the later batches and has no
  // client at hand.
  step->call.route = client->krell_route();
  step->call.slot = slot;
  SendFidMapRequest(step);
  return 0;
}

int CreateDanglingWithTimeout(AsyncClient *client, uint32_t cid, const fs::FidMsg *parent,
                              uint32_t type, uint32_t subtype, uint32_t compression,
                              uint64_t chunk_size, uint64_t chunk_index, fs::FidMsg *created,
                              uint64_t *reply_value, WorkItemCallback completion,
                              void *user_data, CreateDanglingStep *step) {
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  step->created = created;
  step->reply_value = reply_value;
  step->completion = completion;
  step->user_data = user_data;
  // A new file has no id yet, so the call is addressed to the container and its slot is derived
  // from that address as well.
  step->container.Clear();
  step->container.set_cid(cid);
  step->container.set_cinum(0);
  step->container.set_uniq(0);
  fs::CredentialsMsg creds;
  int32_t error = client->AddCredentials(&creds);
  if (error == 0 && creds.gids_size() == 0) error = kInvalid;  // the owner needs a group
  DanglingFileArgs args;
  args.cid = cid;
  args.fileType = static_cast<fs::FileType>(type);
  args.chunkSize = chunk_size;
  args.compressionType = compression;
  args.subtype = static_cast<fs::FileSubType>(subtype);
  if (parent != nullptr) args.owner = *parent;
  args.chunkIndex = chunk_index;
  // This branch just traces and leaves error at 0; FillDanglingCreateRequest below decides the
  // outcome.
  if (error == 0 && type != fs::FTRegular && type != fs::FTFilelet) {
    TESK_TRACE(Client, Error, "Failing CreateDanglingWT parentFid %u.%u.%u fileType %d EINVAL",
               parent ? parent->cid() : 0u, parent ? parent->cinum() : 0u,
               parent ? parent->uniq() : 0u, static_cast<int>(type));
  }
  if (error == 0) error = FillDanglingCreateRequest(args, creds, &step->request);
  // Covers missing credentials, an empty group list and a refused request alike: nothing is sent,
  // and the completion runs before the return.
  if (error != 0) {
    completion(user_data, error);
    return 0;
  }
  return SendTypedRequestToKrell(&step->call, client->krell_route(), &step->container,
                                 kFileServerProgram, kCreateDanglingWithTimeoutProc,
                                 &step->request, &step->reply,
                                 GetTypedReplyStatus<fs::CreateDanglingWithTimeoutResponse>, true,
                                 SlotOf(step->container), false, {}, CreateDanglingDone, step);
}

int DeleteDangling(AsyncClient *client, const fs::FidMsg &fid, WorkItemCallback completion,
                   void *user_data, DeleteDanglingStep *step) {
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  step->fid = fid;
  step->completion = completion;
  step->user_data = user_data;
  step->request.Clear();
  *step->request.mutable_childfid() = fid;
  // There is no credentials parameter here, so they come from the client, as in
  // CreateDanglingWithTimeout.
  if (const int32_t error = client->AddCredentials(step->request.mutable_creds())) {
    completion(user_data, error);
    return 0;
  }
  return SendTypedRequestToKrell(&step->call, client->krell_route(), &step->fid, kFileServerProgram,
                                 kDeleteDanglingProc, &step->request, &step->reply,
                                 GetTypedReplyStatus<fs::DeleteDanglingResponse>, true,
                                 SlotOf(step->fid), false, {}, DeleteDanglingDone, step);
}

}  // namespace tesk
