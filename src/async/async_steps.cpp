#include "async/async_steps.h"

#include <cerrno>

#include "async/async_client.h"
#include "async/step_support.h"
#include "async/async_open_file.h"
#include "async/work_area.h"
#include "fs/inode/inode_table.h"
#include "platform/trace.h"

namespace tesk {

using namespace async_steps;

namespace {

constexpr uint16_t kGetattrProc = 1;
constexpr uint16_t kReadFileProc = 4;
constexpr uint16_t kWriteFileProc = 5;
constexpr int32_t kBadReply = 134;

void GetattrDone(void *data, int32_t result) {
  auto *step = static_cast<GetattrStep *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  const int32_t error = Positive(result);
  if (error == 0) AttrMsgToFileAttr(step->reply.attr(), step->attr);
  step->completion(step->user_data, error);
}

void SendReadPiece(FileReadWA *step);

void ReadPieceDone(void *data, int32_t result) {
  auto *step = static_cast<FileReadWA *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  const int64_t asked = step->request.count();
  int32_t error = Positive(result);
  const int64_t got = error == 0 ? static_cast<int64_t>(step->reply.count()) : 0;
  if (error == 0 && (got > asked || static_cast<uint64_t>(got) != step->call.reply_data_length)) {
    error = kBadReply;  // the reply's count and its data disagree
  }
  if (error != 0) {
    errno = error;
    step->completion(step->user_data, -1);
    return;
  }
  step->done += got;
  if (got < asked || step->reply.eof() || step->done >= step->length) {
    step->completion(step->user_data, static_cast<int32_t>(step->done));
    return;
  }
  SendReadPiece(step);
}

void SendReadPiece(FileReadWA *step) {
  const int64_t left = step->length - step->done;
  const int64_t piece = left < kAsyncIoPieceBytes ? left : kAsyncIoPieceBytes;
  step->request.set_offset(static_cast<uint64_t>(step->offset + step->done));
  step->request.set_count(static_cast<uint32_t>(piece));
  SendTypedRequestToKrell(&step->call, step->call.route, &step->fid, kFileServerProgram,
                          kReadFileProc, &step->request, &step->reply,
                          StatusOf<fs::ReadFileResponse>, false, SlotOf(step->fid), false,
                          {{step->buffer + step->done, static_cast<size_t>(piece)}},
                          ReadPieceDone, step);
}

void SendWritePiece(FileWriteWA *step);

void WritePieceDone(void *data, int32_t result) {
  auto *step = static_cast<FileWriteWA *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  const int32_t error = Positive(result);
  if (error != 0) {
    *step->result = -1;
    step->completion(step->user_data, error);
    return;
  }
  step->done += step->request.count();
  if (step->done >= step->length) {
    *step->result = step->done;
    step->completion(step->user_data, 0);
    return;
  }
  SendWritePiece(step);
}

void SendWritePiece(FileWriteWA *step) {
  const int64_t left = step->length - step->done;
  const int64_t piece = left < kAsyncIoPieceBytes ? left : kAsyncIoPieceBytes;
  step->request.set_offset(static_cast<uint64_t>(step->offset + step->done));
  step->request.set_count(static_cast<uint32_t>(piece));
  step->call.request_data = {
      {const_cast<uint8_t *>(step->buffer + step->done), static_cast<size_t>(piece)}};
  SendTypedRequestToKrell(&step->call, step->call.route, &step->fid, kFileServerProgram,
                          kWriteFileProc, &step->request, &step->reply,
                          StatusOf<fs::WriteFileResponse>, false, SlotOf(step->fid), false, {},
                          WritePieceDone, step);
}

void OpenAttrsDone(void *data, int32_t error) {
  auto *step = static_cast<OpenStep *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  if (error == 0) {
    const fs::FidMsg &fid = step->getattr.fid;
    const PlainFid plain{fid.cid(), fid.cinum(), fid.uniq()};
    bool created = false;
    *step->inode = step->client->inode_table()->CreateOrUpdate(
        plain, &step->attr, nullptr, true, true, true, &created, false);
    if (*step->inode == nullptr) error = 24;  // the inode's references are exhausted
  }
  step->completion(step->user_data, error);
}

}  // namespace

int AsyncGetattr(AsyncClient *client, const fs::FidMsg &fid, FileAttr *attr,
                 const fs::CredentialsMsg *creds, WorkItemCallback completion, void *user_data,
                 GetattrStep *step) {
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  step->fid = fid;
  step->attr = attr;
  step->completion = completion;
  step->user_data = user_data;
  step->request.Clear();
  *step->request.mutable_node() = fid;
  const int32_t error = FillCredentials(client, creds, step->request.mutable_creds());
  if (error != 0) {
    completion(user_data, error);
    return 0;
  }
  return SendTypedRequestToKrell(&step->call, client->krell_route(), &step->fid,
                                 kFileServerProgram, kGetattrProc, &step->request, &step->reply,
                                 StatusOf<fs::GetattrResponse>, false, SlotOf(fid), false, {},
                                 GetattrDone, step);
}

void AsyncLibhdfsRead(AsyncOpenFile *file, uint8_t *buffer, int64_t offset, int64_t length,
                      const fs::CredentialsMsg &creds, WorkItemCallback completion,
                      void *user_data, FileReadWA *step) {
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  TESK_TRACE(Client, Debug, " -- Enter libhdfs read -- File %u.%u.%u, startOff: %llu, length: %lld",
             file->fid_.cid(), file->fid_.cinum(), file->fid_.uniq(),
             static_cast<unsigned long long>(offset), static_cast<long long>(length));
  step->fid = file->fid_;
  step->buffer = buffer;
  step->offset = offset;
  step->length = length;
  step->done = 0;
  step->completion = completion;
  step->user_data = user_data;
  step->request.Clear();
  *step->request.mutable_fid() = file->fid_;
  *step->request.mutable_creds() = creds;
  if (length == 0) {
    completion(user_data, 0);
    return;
  }
  step->call.route = file->client_->krell_route();
  SendReadPiece(step);
}

void AsyncLibhdfsWrite(AsyncOpenFile *file, const uint8_t *buffer, int64_t offset,
                       int64_t length, int64_t *result, WorkItemCallback completion,
                       void *user_data, FileWriteWA *step) {
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  TESK_TRACE(Client, Debug,
             " -- Enter libhdfs write -- File %u.%u.%u, startOff: %llu, length: %llu",
             file->fid_.cid(), file->fid_.cinum(), file->fid_.uniq(),
             static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length));
  step->fid = file->fid_;
  step->buffer = buffer;
  step->offset = offset;
  step->length = length;
  step->done = 0;
  step->result = result;
  step->completion = completion;
  step->user_data = user_data;
  step->request.Clear();
  *step->request.mutable_fid() = file->fid_;
  const int32_t error = file->client_->AddCredentials(step->request.mutable_creds());
  if (error != 0 || length == 0) {
    *result = error != 0 ? -1 : 0;
    completion(user_data, error);
    return;
  }
  step->call.route = file->client_->krell_route();
  SendWritePiece(step);
}

int AsyncOpenById(AsyncClient *client, const fs::FidMsg &fid, Inode **inode,
                  WorkItemCallback completion, void *user_data, OpenStep *step) {
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  TESK_TRACE(Client, Debug, ">Open: file %llu.%llu.%llu",
             static_cast<unsigned long long>(fid.cid()),
             static_cast<unsigned long long>(fid.cinum()),
             static_cast<unsigned long long>(fid.uniq()));
  step->client = client;
  step->inode = inode;
  step->completion = completion;
  step->user_data = user_data;
  step->attr = FileAttr();
  return AsyncGetattr(client, fid, &step->attr, nullptr, OpenAttrsDone, step, &step->getattr);
}

}  // namespace tesk
