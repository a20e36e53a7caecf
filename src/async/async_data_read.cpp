// The asynchronous read of a byte range: piece by piece (each within one
// chunk and at most 128 KiB), the chunk id from the lookup, the bulk data
// of the reply checked block by block, decrypted and decompressed into the
// caller's bytes, exactly as the synchronous read does.
#include <cstring>

#include "async/async_data_path.h"
#include "async/step_support.h"
#include "async/work_area.h"
#include "fs/client/fenn_client.h"
#include "fs/client/reply_policy.h"
#include "fs/data/data_path.h"
#include "fs/data/flush_waiter.h"
#include "fs/data/read_reply.h"
#include "fs/data_request_fill.h"
#include "fs/inode/inode.h"
#include "platform/trace.h"
#include "security/security.h"

namespace tesk {

using namespace async_steps;

namespace {

constexpr int32_t kStale = 116;
constexpr int32_t kEio = 5;
constexpr int kDecryptTries = 3;
constexpr uint32_t kPieceBytes = 131072;
// Bulk data a piece may bring beyond its bytes: the cipher's IV and tag.
constexpr size_t kSealOverhead = 32;
constexpr int32_t kAskAgain = -1;

void NextPiece(AsyncReadWA *wa);
void SendPiece(AsyncReadWA *wa);

void Finish(AsyncReadWA *wa, int32_t error) {
  if (error == 0 && wa->offset >= wa->attr.fileSize) wa->eof = true;
  wa->completion(wa->user_data, error);
}

// Goes on from the chunk id of the piece: true when the piece was a hole,
// filled here, and the read goes on with the next piece.
bool PlaceFound(AsyncReadWA *wa, int32_t error) {
  if (error != 0) {
    TESK_TRACE(Client, Error, "Read: Failed for file %s off %lld len %lld, error %lld", "",
               static_cast<long long>(wa->offset), static_cast<long long>(wa->range.count),
               static_cast<long long>(error));
    Finish(wa, error);
    return false;
  }
  if (!wa->hole) {
    SendPiece(wa);
    return false;
  }
  // A chunk the file does not have reads as zeros up to the size.
  memset(wa->out + wa->total, 0, wa->range.count);
  wa->total += wa->range.count;
  wa->offset += wa->range.count;
  return true;
}

void PieceFound(void *data, int32_t error) {
  auto *wa = static_cast<AsyncReadWA *>(data);
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  if (wa->looping) {
    // Answered at once: the loop in NextPiece goes on.
    wa->foundInline = true;
    wa->foundError = error;
    return;
  }
  if (PlaceFound(wa, error)) NextPiece(wa);
}

void LookUp(AsyncReadWA *wa) {
  AsyncDataPath *twin = wa->lookup.twin;
  twin->GetFidForOffset(wa->inode, wa->offset, false, &wa->fid, &wa->hole, &wa->creds,
                        PieceFound, wa, &wa->lookup);
}

// Runs on the file's slot, so that a lookup answered later cannot run
// before this loop has let go of the read. Pieces whose ids are known and
// that are holes are done here one after the other, without recursion.
void NextPiece(AsyncReadWA *wa) {
  for (;;) {
    if (wa->offset >= wa->end || wa->eof) {
      Finish(wa, 0);
      return;
    }
    const uint64_t left = wa->end - wa->offset;
    wa->range = ChunkRangeFor(wa->offset,
                              static_cast<uint32_t>(left < kPieceBytes ? left : kPieceBytes),
                              wa->attr.chunkSize, wa->attr.dataInPrimaryFid);
    wa->staleRetried = false;
    wa->checksumRetried = false;
    wa->decryptFailures = 0;
    wa->request.set_reread(false);  // a new piece is no repeat
    wa->looping = true;
    wa->foundInline = false;
    LookUp(wa);
    wa->looping = false;
    if (!wa->foundInline) return;  // PieceFound goes on
    if (!PlaceFound(wa, wa->foundError)) return;
  }
}

void StartRead(void *data, int32_t) {
  auto *wa = static_cast<AsyncReadWA *>(data);
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  NextPiece(wa);
}

// Checks and places the bytes of a reply that came: 0 when placed,
// kAskAgain when the piece must be asked for again, else an error.
int32_t TakeReply(AsyncReadWA *wa) {
  const uint32_t count = wa->range.count;
  if (wa->call.reply_data_length > wa->scratch.size()) return kEio;
  const char *wire = wa->scratch.data();
  uint64_t wireLength = wa->call.reply_data_length;
  if (wa->reply.has_datakey() && wireLength != 0) {
    wa->plain.resize(wireLength);
    int plainLength = 0;
    fs::Key key = wa->reply.datakey();
    const int error = fs::Security::GetSecurityInstance()->Decrypt(
        &key, reinterpret_cast<const unsigned char *>(wire), static_cast<int>(wireLength),
        reinterpret_cast<unsigned char *>(wa->plain.data()), static_cast<int>(wa->plain.size()),
        &plainLength);
    if (error != 0 || plainLength < 0) {
      if (++wa->decryptFailures > kDecryptTries) return kEio;
      return kAskAgain;
    }
    wire = wa->plain.data();
    wireLength = static_cast<uint64_t>(plainLength);
  }
  std::vector<ReadBlockLayout> blocks;
  if (LayOutReadBlocks(wa->reply, wa->offset, count, wireLength, &blocks) != 0) {
    TESK_TRACE(Client, Error, "ReadRPC: malformed reply for fid %u.%u.%u off %llu len %u",
               wa->fid.cid(), wa->fid.cinum(), wa->fid.uniq(),
               static_cast<unsigned long long>(wa->range.offset), count);
    return kEio;
  }
  if (!ReadChecksumsMatch(blocks, wire)) {
    if (wa->checksumRetried) return kEio;
    wa->checksumRetried = true;
    return kAskAgain;
  }
  if (!DeliverReadBlocks(blocks, wire, false, wa->out + wa->total)) return kEio;
  return 0;
}

void PieceDone(void *data, int32_t result) {
  auto *wa = static_cast<AsyncReadWA *>(data);
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  DataPath *path = wa->lookup.twin->path();
  int32_t error = Positive(result);
  if (error != 0 && path->procedures().FallbackAfterRpcError(wa->procedure, error) != 0 &&
      ++wa->fallbacks <= kMaxUncountedRetries) {
    SendPiece(wa);
    return;
  }
  if (error == kStale && !wa->staleRetried) {
    TESK_TRACE(Client, Debug, "ReadRPC: Got ESTALE, retry-ing read for off %lld",
               static_cast<long long>(wa->offset));
    wa->staleRetried = true;
    path->fidMap().ClearEntryForOffset(wa->inode, wa->offset);
    LookUp(wa);
    return;
  }
  if (error == 0) error = TakeReply(wa);
  if (error == kAskAgain) {
    wa->request.set_reread(true);
    SendPiece(wa);
    return;
  }
  if (error != 0) {
    TESK_TRACE(Client, Error, "Read failed for file %s, error %d, off %lld len %lld", "", error,
               static_cast<long long>(wa->offset), static_cast<long long>(wa->range.count));
    Finish(wa, error);
    return;
  }
  const uint32_t got = wa->reply.count();
  wa->total += got;
  wa->offset += got;
  if (got < wa->range.count) wa->eof = true;
  NextPiece(wa);
}

void SendPiece(AsyncReadWA *wa) {
  AsyncDataPath *twin = wa->lookup.twin;
  DataPath *path = twin->path();
  const bool reread = wa->request.reread();
  wa->request.Clear();
  *wa->request.mutable_fid() = wa->fid;
  wa->request.set_offset(wa->range.offset);
  wa->request.set_count(wa->range.count);
  wa->request.set_isremote(true);
  if (reread) wa->request.set_reread(true);
  if (path->client()->isSecure() && wa->attr.wireSecure) wa->request.set_flag17(true);
  FillReadBasics(wa->creds, path->clientId(), wa->fallbacks, &wa->request);
  wa->procedure = path->procedures().ReadProcedure();
  MarkReadProcedure(wa->procedure, &wa->request);
  wa->scratch.resize(wa->range.count + kSealOverhead);
  SendTypedRequestToKrell(&wa->call, twin->client()->krell_route(), &wa->fid,
                          kFileServerProgram, static_cast<uint16_t>(wa->procedure), &wa->request,
                          &wa->reply, StatusOf<fs::ReadFileResponse>, false,
                          SlotOf(wa->primary), false, {{wa->scratch.data(), wa->scratch.size()}},
                          PieceDone, wa);
}

}  // namespace

void AsyncDataPath::ReadRange(Inode *inode, uint64_t offset, uint32_t length, char *out,
                              const fs::CredentialsMsg &creds, WorkItemCallback completion,
                              void *user_data, AsyncReadWA *wa) {
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  wa->lookup.twin = this;
  wa->inode = inode;
  ToFidMsg(inode->primaryFid(), &wa->primary);
  wa->attr = inode->CachedAttr();
  wa->out = out;
  wa->offset = offset;
  wa->end = offset + length < wa->attr.fileSize ? offset + length : wa->attr.fileSize;
  wa->total = 0;
  wa->eof = false;
  wa->fallbacks = 0;
  wa->creds = creds;
  wa->request.Clear();
  wa->completion = completion;
  wa->user_data = user_data;
  DispatchToCpu(SlotOf(wa->primary), StartRead, wa, 0, 0, &wa->header);
}

int64_t AsyncDataPath::AsyncReadAndWait(Inode *inode, uint64_t offset, uint32_t length,
                                        void *buffer, bool *eof) {
  *eof = false;
  if (length == 0) return 0;
  path_->CheckAndUpdateAtime(inode);
  fs::CredentialsMsg creds;
  if (const int error = client_.AddCredentials(&creds)) return -error;
  AsyncReadWA wa;
  FlushWaiter waiter;
  ReadRange(inode, offset, length, static_cast<char *>(buffer), creds, FlushWaiter::Done, &waiter,
            &wa);
  const int error = waiter.Wait();
  if (error != 0) return -error;
  *eof = wa.eof;
  return wa.total;
}

}  // namespace tesk
