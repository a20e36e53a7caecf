/*
 * Runs a chain of requests over one SyncConfirmStep: SyncConfirm fills the step and sends the
 * first, and each ConfirmDone either sends the next or calls the completion. Request, reply and
 * target are reused from one request to the next, which works because only one is in flight. The
 * step has to stay alive until the completion is called, and the chain does not touch it
 * afterwards.
 */
#include "async/steps/sync_confirm_step.h"

#include "async/async_client.h"
#include "async/steps/step_support.h"
#include "async/work_area.h"
#include "fs/cache/plain_fid.h"
#include "fs/inode/inode.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

using namespace async_steps;

namespace {

constexpr uint16_t kSyncFileAndConfirmProc = 121;

void SendConfirm(SyncConfirmStep *step);

void ConfirmDone(void *data, int32_t result) {
  auto *step = static_cast<SyncConfirmStep *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  // The first failure ends the chain, so the chunks after it are never sent.
  const int32_t error = Positive(result);
  if (error != 0) {
    TESK_TRACE(Client, Error, "SyncFileAndConfirmProc, failed for fid %u.%u.%u, error %d",
               step->target.cid(), step->target.cinum(), step->target.uniq(), error);
    step->completion(step->user_data, error);
    return;
  }
  // Tested before `next` advances, so that only the reply for the file's own id can set the
  // attributes. Without them in the reply, *attr keeps its old value.
  if (step->next == 0 && step->reply.has_postopattr()) *step->attr = step->reply.postopattr();
  // With 2 chunks `next` goes 0, 1, 2, each a request, and the step to 3 exceeds the size and
  // completes. With no chunks the first reply already completes.
  if (++step->next > step->chunks.size()) {
    step->completion(step->user_data, 0);
    return;
  }
  SendConfirm(step);
}

// Request `next`: 0 the file's own id, i > 0 chunk i - 1.
void SendConfirm(SyncConfirmStep *step) {
  step->target = step->next == 0 ? step->primary : step->chunks[step->next - 1];
  step->request.Clear();
  *step->request.mutable_fid() = step->target;
  // A credentials failure is reported through the same completion, and nothing is sent.
  if (const int32_t error = step->client->AddCredentials(step->request.mutable_creds())) {
    step->completion(step->user_data, error);
    return;
  }
  // The slot comes from the primary id, not from the target, so chunk requests stay on the thread
  // of the file they belong to.
  SendTypedRequestToKrell(&step->call, step->client->krell_route(), &step->target,
                          kFileServerProgram, kSyncFileAndConfirmProc, &step->request,
                          &step->reply, GetTypedReplyStatus<fs::SyncFileAndConfirmResponse>, true,
                          SlotOf(step->primary), false, {}, ConfirmDone, step);
}

}  // namespace

void SyncConfirm(AsyncClient *client, Inode *inode, const fs::FidMsg *fid,
                 std::vector<fs::FidMsg> chunks, fs::AttrMsg *attr, WorkItemCallback completion,
                 void *user_data, SyncConfirmStep *step) {
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  // The caller's own arguments are used here because the step's fields are not filled yet.
  if (fid == nullptr && inode == nullptr) {
    completion(user_data, kInvalid);
    return;
  }
  step->client = client;
  step->attr = attr;
  step->completion = completion;
  step->user_data = user_data;
  if (fid != nullptr) {
    step->primary = *fid;
  } else {
    ToFidMsg(inode->primaryFid(), &step->primary);
  }
  step->chunks = std::move(chunks);
  step->next = 0;
  SendConfirm(step);
}

}  // namespace tesk
