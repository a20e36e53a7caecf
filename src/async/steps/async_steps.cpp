/*
 * Runs getattr, open, read and write as chains of callbacks over a step record owned by the
 * caller. A read or write copies the file's state with TakeFile and then moves piece by piece:
 * PlacePiece picks the target, a missing chunk id is asked for, a request is sent, and its
 * callback adds to done and advances again. The next position is offset + done, and one piece is
 * handled at a time, so the record needs no lock of its own here. Reads complete with a byte count
 * or -1 and errno; writes store the count in *result and complete with the error.
 */
#include "async/steps/async_steps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "async/async_client.h"
#include "async/async_open_file.h"
#include "async/steps/step_support.h"
#include "async/work_area.h"
#include "fs/data/io_buffers.h"
#include "fs/data/write_request.h"
#include "fs/data_addressing.h"
#include "fs/inode/inode.h"
#include "fs/inode/inode_table.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

using namespace async_steps;

namespace {

constexpr uint16_t kGetattrProc = 1;
// Reads and writes of the file server every server version serves (the
// old-style procedures 4 and 5 are never sent).
constexpr uint16_t kFileReadProc = 22;
constexpr uint16_t kFileWriteProc = 23;
// Bulk data a piece may bring beyond its bytes: the cipher's IV and tag.
constexpr size_t kReadSealOverhead = 32;

// Fills the caller's attributes on success alone; after an error they keep their former values.
void GetattrDone(void *data, int32_t result) {
  auto *step = static_cast<GetattrStep *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  const int32_t error = Positive(result);
  if (error == 0) AttrMsgToFileAttr(step->reply.attr(), step->attr);
  step->completion(step->user_data, error);
}

// Where the next piece of a read or write at `fileOffset` goes: false when
// its chunk id must be asked for first; else *target, *range and (reads)
// *hole for a chunk the file does not have.
template <typename Step>
bool PlacePiece(Step *step, bool isUpdate, ChunkRange *range, bool *hole) {
  // Recomputed from done on each call, so placing a piece again after a chunk id arrives or turns
  // stale yields the same position. The piece sent is range->count long, which is what callers
  // must go by rather than most.
  const int64_t left = step->length - step->done;
  const uint32_t most =
      static_cast<uint32_t>(left < kAsyncIoPieceBytes ? left : kAsyncIoPieceBytes);
  const uint64_t fileOffset = static_cast<uint64_t>(step->offset + step->done);
  // A file without chunks is one piece, however its first 64 KiB are kept.
  *range = ChunkRangeFor(fileOffset, most, step->attr.chunkSize,
                         step->attr.chunkSize != 0 && step->attr.dataInPrimaryFid);
  *hole = false;
  // Remembered for the completion: it tells whether fid names a chunk or the file itself. True
  // implies a nonzero chunkSize, which RetryStaleChunk relies on for its division.
  step->inChunk = !range->inPrimaryFid && step->attr.chunkSize != 0;
  if (!step->inChunk) {
    step->fid = step->primary;
    return true;
  }
  return PeekChunkFid(&step->chunks, step->client, step->inode, range->chunkIndex, isUpdate,
                      &step->fid, hole);
}

// Asks for the id of the chunk the piece lies in. ready then calls the advance function again,
// which places the same piece because done has not moved.
template <typename Step>
void AskForChunk(Step *step, bool isUpdate, const ChunkRange &range, WorkItemCallback ready,
                 const fs::CredentialsMsg &creds) {
  FillChunkFid(&step->chunks, step->client, step->inode, step->primary, range.chunkIndex,
               isUpdate, creds, ready, step);
}

// A stale chunk id is dropped whenever it is met; the piece asks for the
// id again once, and a second stale answer fails it.
template <typename Step>
bool RetryStaleChunk(Step *step, int32_t error) {
  if (error != kStale || !step->inChunk) return false;
  // done is not advanced for a failed piece, so this is the position that was sent. With 256 MiB
  // chunks, position 300 MiB drops the id of chunk 1.
  const uint64_t fileOffset = static_cast<uint64_t>(step->offset + step->done);
  ForgetChunkFid(&step->chunks, step->client, step->inode,
                 fileOffset / step->attr.chunkSize, fileOffset);
  // The flag is cleared when a piece succeeds, so the one retry is granted per piece, not per
  // operation.
  if (step->staleRetried) return false;
  step->staleRetried = true;
  return true;
}

void AdvanceRead(FileReadWA *step);

// The completion gets -1 and finds the cause in errno, which belongs to the thread: it must be
// read inside the completion, before other calls change it. Bytes that earlier pieces placed are
// not reported.
void ReadFailed(FileReadWA *step, int32_t error) {
  errno = error;
  step->completion(step->user_data, -1);
}

void ReadChunkReady(void *data, int32_t error) {
  auto *step = static_cast<FileReadWA *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  if (error != 0) {
    ReadFailed(step, error);
    return;
  }
  AdvanceRead(step);
}

void ReadPieceDone(void *data, int32_t result);

// Sends the piece the request names; its bulk data lands in `bulk` until
// its blocks are checked.
void SendReadPiece(FileReadWA *step) {
  // request.count() must be set before this. The bulk data gets 32 bytes more than the piece, so a
  // piece of 65536 bytes has room for 65568.
  step->bulk.resize(step->request.count() + kReadSealOverhead);
  // The slot comes from the primary id and not from the chunk's, so all pieces of one file run on
  // the same slot.
  SendTypedRequestToKrell(&step->call, step->client->krell_route(), &step->fid, kFileServerProgram,
                          kFileReadProc, &step->request, &step->reply,
                          GetReadReplyStatus, false, SlotOf(step->primary),
                          false, {{step->bulk.data(), step->bulk.size()}}, ReadPieceDone, step);
}

void ReadPieceDone(void *data, int32_t result) {
  auto *step = static_cast<FileReadWA *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  const int64_t asked = step->request.count();
  int32_t error = Positive(result);
  // Checked ahead of the stale test, so an error found inside the reply can lead to a retry too.
  if (error == 0) error = TieredReadAnswer(step->reply);
  if (RetryStaleChunk(step, error)) {
    AdvanceRead(step);
    return;
  }
  // PlaceReadReply is given this length, so a length beyond the buffer must be refused before it
  // reads the data.
  if (error == 0 && step->call.reply_data_length > step->bulk.size()) error = kReplyUnparsable;
  if (error == 0) {
    error = PlaceReadReply(step->reply, step->bulk.data(), step->call.reply_data_length,
                           static_cast<uint64_t>(step->offset + step->done),
                           static_cast<uint32_t>(asked), &step->tries, &step->plain,
                           reinterpret_cast<char *>(step->buffer + step->done));
    // Sends the same piece again with reread set. tries is not reset here, so it carries over the
    // repeats of one piece; done has not moved either, and the data goes to the same place in the
    // buffer.
    if (error == kReadReplyAskAgain) {
      TESK_TRACE(Client, Debug, "Read: asking again for off %lld len %lld",
                 static_cast<long long>(step->offset + step->done),
                 static_cast<long long>(asked));
      step->request.set_reread(true);
      SendReadPiece(step);
      return;
    }
  }
  if (error != 0) {
    ReadFailed(step, error);
    return;
  }
  const int64_t got = static_cast<int64_t>(step->reply.count());
  // The next piece starts with a fresh stale retry, fresh tries and a normal read.
  step->staleRetried = false;
  step->tries = ReadReplyTries();
  step->request.set_reread(false);
  step->done += got;
  // A short piece ends the read as a success: if 200 bytes are wanted and the first piece of 100
  // brings 60, the completion gets 60.
  if (got < asked || step->reply.eof() || step->done >= step->length) {
    step->completion(step->user_data, static_cast<int32_t>(step->done));
    return;
  }
  AdvanceRead(step);
}

// Runs the read on until a request is in flight or the read is done;
// pieces in chunks the file does not have are filled here without one.
void AdvanceRead(FileReadWA *step) {
  // A length of 0 skips the loop and completes with 0 bytes.
  while (step->done < step->length) {
    ChunkRange range;
    bool hole = false;
    if (!PlacePiece(step, false, &range, &hole)) {
      // The request already holds the caller's credentials, so the id is asked for as the same
      // user as the data.
      AskForChunk(step, false, range, ReadChunkReady, step->request.creds());
      return;
    }
    if (!hole) {
      step->request.set_offset(range.offset);
      step->request.set_count(range.count);
      *step->request.mutable_fid() = step->fid;
      SendReadPiece(step);
      return;
    }
    // No chunk there: zeros, up to the file's size.
    const uint64_t at = static_cast<uint64_t>(step->offset + step->done);
    const uint64_t size = step->attr.fileSize;
    // With a file size of 1000, a hole piece of 300 bytes at 900 gives n = 100. At or beyond the
    // size n is 0, which also keeps the unsigned subtraction from wrapping.
    const uint64_t n = at >= size ? 0 : (size - at < range.count ? size - at : range.count);
    memset(step->buffer + step->done, 0, n);
    step->done += static_cast<int64_t>(n);
    // Fewer zeros than the piece is long means the file's size was reached, so the read ends
    // there.
    if (n < range.count) break;
  }
  step->completion(step->user_data, static_cast<int32_t>(step->done));
}

void AdvanceWrite(FileWriteWA *step);

// Unlike a read, the error goes to the completion itself and *result gets -1, even if earlier
// pieces were written.
void WriteFailed(FileWriteWA *step, int32_t error) {
  *step->result = -1;
  step->completion(step->user_data, error);
}

void WriteChunkReady(void *data, int32_t error) {
  auto *step = static_cast<FileWriteWA *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  if (error != 0) {
    WriteFailed(step, error);
    return;
  }
  AdvanceWrite(step);
}

void WritePieceDone(void *data, int32_t result) {
  auto *step = static_cast<FileWriteWA *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  const int32_t error = Positive(result);
  if (RetryStaleChunk(step, error)) {
    AdvanceWrite(step);
    return;
  }
  if (error != 0) {
    WriteFailed(step, error);
    return;
  }
  step->staleRetried = false;
  // Must come before the write advances, because placing the next piece overwrites fid. Data kept
  // in the primary file is not reported.
  if (step->inChunk) step->file->ChunkWritten(step->fid);
  // Advances by the count that was requested; the reply is not consulted for a shorter one.
  step->done += step->request.count();
  if (step->done >= step->length) {
    *step->result = step->done;
    step->completion(step->user_data, 0);
    return;
  }
  AdvanceWrite(step);
}

// Sends one piece and returns; WritePieceDone calls it again while bytes are left. The piece is
// placed as an update, and the same flag goes along when its chunk id is asked for.
void AdvanceWrite(FileWriteWA *step) {
  ChunkRange range;
  bool hole = false;
  if (!PlacePiece(step, true, &range, &hole)) {
    AskForChunk(step, true, range, WriteChunkReady, step->request.creds());
    return;
  }
  step->request.set_offset(range.offset);
  step->request.set_count(range.count);
  *step->request.mutable_fid() = step->fid;
  // The bytes go plain, one block per page of the chunk they fall in, each
  // with its checksum: the server checks and places them block by block.
  const char *bytes = reinterpret_cast<const char *>(step->buffer + step->done);
  // The request is reused for all pieces, so blocks left from the previous one would describe
  // bytes that are not sent now.
  step->request.clear_blockinfo();
  for (uint32_t at = 0; at < range.count;) {
    const uint64_t position = range.offset + at;
    // Cuts at page borders counted from the start of the chunk, not of the buffer. If pages were
    // 100 bytes, 120 bytes at offset 250 would give blocks of 50 and 70.
    const uint32_t take = static_cast<uint32_t>(
        std::min<uint64_t>(range.count - at, kDataPageSize - position % kDataPageSize));
    fs::WriteRequestBlockInfo *block = step->request.add_blockinfo();
    block->set_len(take);
    block->set_compressed(false);
    // The position goes into the call along with the bytes, so it has to be the offset within the
    // target, as in the request.
    block->set_checksum(WriteBlockChecksum(bytes + at, take, position));
    at += take;
  }
  // Points into the caller's buffer without a copy, so the buffer must stay unchanged until the
  // completion runs.
  step->call.request_data = {{const_cast<uint8_t *>(step->buffer + step->done), range.count}};
  SendTypedRequestToKrell(&step->call, step->client->krell_route(), &step->fid, kFileServerProgram,
                          kFileWriteProc, &step->request, &step->reply,
                          GetTypedReplyStatus<fs::WriteFileResponse>, false, SlotOf(step->primary),
                          false, {}, WritePieceDone, step);
}

// The file's state a read or write starts from.
template <typename Step>
void TakeFile(Step *step, AsyncOpenFile *file) {
  step->client = file->client_;
  step->inode = file->inode_;
  step->primary = file->fid_;
  // A snapshot: chunk size and file size stay as they were at the start, even if the inode's
  // attributes change during the operation.
  step->attr = file->inode_->CachedAttr();
  step->done = 0;
  step->staleRetried = false;
  step->chunks.Reset();
}

void OpenAttrsDone(void *data, int32_t error) {
  auto *step = static_cast<OpenStep *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  if (error == 0) {
    // The open step keeps no id of its own; the nested getattr step still holds the one that was
    // asked for.
    const fs::FidMsg &fid = step->getattr.fid;
    const PlainFid plain{fid.cid(), fid.cinum(), fid.uniq()};
    bool created = false;
    *step->inode = step->client->inode_table()->CreateOrUpdate(
        plain, &step->attr, nullptr, true, true, true, &created, false);
    if (*step->inode == nullptr) error = kTooManyFiles;  // the inode's references are exhausted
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
    // Runs the completion on the calling thread before returning 0, so for AsyncOpenById the open
    // may be over by the time it returns.
    completion(user_data, error);
    return 0;
  }
  return SendTypedRequestToKrell(&step->call, client->krell_route(), &step->fid, kFileServerProgram,
                                 kGetattrProc, &step->request, &step->reply,
                                 GetTypedReplyStatus<fs::GetattrResponse>, false, SlotOf(fid),
                                 false, {}, GetattrDone, step);
}

void AsyncLibhdfsRead(AsyncOpenFile *file, uint8_t *buffer, int64_t offset, int64_t length,
                      const fs::CredentialsMsg &creds, WorkItemCallback completion,
                      void *user_data, FileReadWA *step) {
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  TESK_TRACE(Client, Debug, " -- Enter libhdfs read -- File %u.%u.%u, startOff: %llu, length: %lld",
             file->fid_.cid(), file->fid_.cinum(), file->fid_.uniq(),
             static_cast<unsigned long long>(offset), static_cast<long long>(length));
  TakeFile(step, file);
  step->tries = ReadReplyTries();
  step->buffer = buffer;
  step->offset = offset;
  step->length = length;
  step->completion = completion;
  step->user_data = user_data;
  // A record may be used again, so this also drops a reread flag left by an earlier read. The
  // credentials set next serve all pieces and chunk id lookups.
  step->request.Clear();
  *step->request.mutable_creds() = creds;
  AdvanceRead(step);
}

void AsyncLibhdfsWrite(AsyncOpenFile *file, const uint8_t *buffer, int64_t offset,
                       int64_t length, int64_t *result, WorkItemCallback completion,
                       void *user_data, FileWriteWA *step) {
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  TESK_TRACE(Client, Debug,
             " -- Enter libhdfs write -- File %u.%u.%u, startOff: %llu, length: %llu",
             file->fid_.cid(), file->fid_.cinum(), file->fid_.uniq(),
             static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length));
  TakeFile(step, file);
  step->file = file;
  step->buffer = buffer;
  step->offset = offset;
  step->length = length;
  step->result = result;
  step->completion = completion;
  step->user_data = user_data;
  step->request.Clear();
  const int32_t error = file->client_->AddCredentials(step->request.mutable_creds());
  // AdvanceWrite has no check for an empty range and would send a piece of 0 bytes, so a write of
  // length 0 succeeds here with *result 0.
  if (error != 0 || length == 0) {
    *result = error != 0 ? -1 : 0;
    completion(user_data, error);
    return;
  }
  AdvanceWrite(step);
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
  // The getattr writes into step->attr, and OpenAttrsDone makes the inode from it. The nested step
  // lies inside the open step, so one record covers both stages and must outlive them.
  return AsyncGetattr(client, fid, &step->attr, nullptr, OpenAttrsDone, step, &step->getattr);
}

}  // namespace tesk
