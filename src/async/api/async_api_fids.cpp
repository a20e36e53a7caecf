// Entry points of the asynchronous API on file ids and containers, and the
// local road: advice, chunk ids, unnamed files, container assignment, and
// requests to a service of this node.
#include <cstdlib>

#include "async/api/async_api.h"
#include "async/api/fid_work_areas.h"
#include "async/api/request_work_areas.h"
#include "async/async_client.h"
#include "platform/error_numbers.h"

namespace tesk {

namespace {

#define STAMP(area) TESK_STAMP_STEP(&(area)->header, kAsyncApiSource)

void AdviseTrampoline(void *data, int32_t error) {
  auto *area = static_cast<AsyncAdviseFidWA *>(data);
  STAMP(area);
  area->completion(area->userData, error);
  ReturnWorkArea(area);
}

void FetchFidsTrampoline(void *data, int32_t error) {
  auto *area = static_cast<AsyncFetchFidsWA *>(data);
  STAMP(area);
  if (error == 0) {
    for (uint32_t i = 0; i < area->count; ++i) FidRecordFromMsg(area->fids[i], &area->out[i]);
  }
  delete[] area->fids;
  delete area->mask;
  area->fids = nullptr;
  area->mask = nullptr;
  area->completion(area->userData, error);
  ReturnWorkArea(area);
}

void CreateFidTrampoline(void *data, int32_t error) {
  auto *area = static_cast<CreateFidWA *>(data);
  STAMP(area);
  if (error == 0) FidRecordFromMsg(area->created, area->out);
  area->completion(area->userData, error, area->out);
  ReturnWorkArea(area);
}

void DeleteFidTrampoline(void *data, int32_t error) {
  auto *area = static_cast<DeleteFidWA *>(data);
  STAMP(area);
  AsyncFidCompletion completion = area->completion;
  void *user_data = area->userData;
  void *pass_through = area->passThrough;
  // The work area goes back before the caller hears of it.
  ReturnWorkArea(area);
  completion(user_data, error, pass_through);
}

void ContainerAssignTrampoline(void *data, int32_t error) {
  auto *area = static_cast<AsyncContainerAssignWA *>(data);
  STAMP(area);
  area->completion(area->userData, error);
  ReturnWorkArea(area);
}

void LocalServiceTrampoline(void *data, int32_t error) {
  auto *area = static_cast<SendRpcToKrellWA *>(data);
  STAMP(area);
  area->completion(area->userData, error);
  ReturnWorkArea(area);
}

}  // namespace

int AsyncAdviseFid(AsyncClient *client, const FidRecord *fid, int64_t offset, int64_t length,
                   uint8_t will_need, WorkItemCallback completion, void *user_data) {
  if (client == nullptr || fid == nullptr || offset < 0 || length < 0) {
    completion(user_data, kInvalid);
    return 0;
  }
  auto *area = TakeWorkArea<AsyncAdviseFidWA>();
  STAMP(area);
  FidMsgFromRecord(*fid, &area->fid);
  area->completion = completion;
  area->userData = user_data;
  return SendAdviseFidReq(client, area->fid, static_cast<uint64_t>(offset),
                          static_cast<uint64_t>(length), will_need != 0, nullptr,
                          AdviseTrampoline, area, &area->advise);
}

int AsyncFetchFids(AsyncClient *client, const FidRecord *fid, uint64_t first, uint32_t count,
                   FidRecord *out, uint8_t *past_end, WorkItemCallback completion,
                   void *user_data) {
  if (client == nullptr || fid == nullptr || (count != 0 && out == nullptr)) {
    completion(user_data, kInvalid);
    return 0;
  }
  auto *area = TakeWorkArea<AsyncFetchFidsWA>();
  STAMP(area);
  FidMsgFromRecord(*fid, &area->fid);
  area->out = out;
  area->count = count;
  area->pastEnd = past_end;
  area->fids = new fs::FidMsg[count];
  area->mask = new uint64_t(0);
  area->completion = completion;
  area->userData = user_data;
  const int slot = PickKrellWorkThread(fid->cid + fid->cinum);
  return FetchFidsForChunks(client, area->fid, first, count, area->fids, past_end, area->mask,
                            slot, nullptr, FetchFidsTrampoline, area, &area->fetch);
}

int AsyncCreateFid(AsyncClient *client, uint32_t cid, const FidRecord *parent, uint32_t type,
                   uint32_t subtype, uint32_t compression, uint64_t chunk_size,
                   uint64_t chunk_index, FidRecord *out, uint64_t *reply_value,
                   AsyncFidCompletion completion, void *user_data) {
  if (client == nullptr || out == nullptr || reply_value == nullptr || type < 1 || type > 13 ||
      subtype < 1 || subtype > 14 || compression < 2 || compression > 31) {
    completion(user_data, kInvalid, out);
    return 0;
  }
  auto *area = TakeWorkArea<CreateFidWA>();
  STAMP(area);
  *out = FidRecord{};
  area->out = out;
  area->replyValue = reply_value;
  area->completion = completion;
  area->userData = user_data;
  area->created.Clear();
  const fs::FidMsg *owner = nullptr;
  if (parent != nullptr && parent->cid != 0) {
    FidMsgFromRecord(*parent, &area->parent);
    owner = &area->parent;
  }
  return CreateDanglingWithTimeout(client, cid, owner, type, subtype, compression, chunk_size,
                                   chunk_index, &area->created, reply_value,
                                   CreateFidTrampoline, area, &area->create);
}

int AsyncDeleteFid(AsyncClient *client, const FidRecord *fid, void *pass_through,
                   AsyncFidCompletion completion, void *user_data) {
  if (client == nullptr || fid == nullptr) {
    completion(user_data, kInvalid, pass_through);
    return 0;
  }
  auto *area = TakeWorkArea<DeleteFidWA>();
  STAMP(area);
  area->fid = *fid;
  area->passThrough = pass_through;
  area->completion = completion;
  area->userData = user_data;
  fs::FidMsg msg;
  FidMsgFromRecord(*fid, &msg);
  return DeleteDangling(client, msg, DeleteFidTrampoline, area, &area->remove);
}

int AsyncContainerAssign(AsyncClient *client, int32_t value, uint8_t flag,
                         const IpAddr *address, uint16_t port, uint8_t **reply_bytes,
                         int32_t *reply_length, WorkItemCallback completion, void *user_data) {
  auto *area = TakeWorkArea<AsyncContainerAssignWA>();
  STAMP(area);
  area->completion = completion;
  area->userData = user_data;
  return ContainerAssign(client, value, flag != 0, address, port, reply_bytes, reply_length,
                         ContainerAssignTrampoline, area, &area->assign);
}

int AsyncSendRpcToLocalService(AsyncClient *client, uint16_t port, uint16_t program,
                               uint16_t procedure, const uint8_t *request,
                               int32_t request_length, ReplyCopy reply_copy,
                               void *reply_copy_arg, WorkItemCallback completion,
                               void *user_data) {
  auto *area = TakeWorkArea<SendRpcToKrellWA>();
  STAMP(area);
  area->completion = completion;
  area->userData = user_data;
  const int result =
      SendRequestToLocalService(&area->call, client->krell_route(), port, program, procedure,
                                request, request_length, reply_copy, reply_copy_arg,
                                LocalServiceTrampoline, area);
  // Refused before anything was sent: no completion follows.
  if (result != 0) ReturnWorkArea(area);
  return result;
}

}  // namespace tesk
