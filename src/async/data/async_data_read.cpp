// The asynchronous read of a byte range: piece by piece (each within one
// chunk and at most 128 KiB), the chunk id from the lookup, the bulk data
// of the reply checked block by block, decrypted and decompressed into the
// caller's bytes, exactly as the synchronous read does.
#include <cstring>

#include "async/data/async_data_path.h"
#include "async/steps/step_support.h"
#include "async/work_area.h"
#include "fs/cache/plain_fid.h"
#include "fs/client/fenn_client.h"
#include "fs/client/reply_policy.h"
#include "fs/data/data_path.h"
#include "fs/data/flush_waiter.h"
#include "fs/data/read_failure_line.h"
#include "fs/data/read_reply.h"
#include "fs/data/read_vector.h"
#include "fs/data_request_fill.h"
#include "fs/inode/inode.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "security/security.h"

namespace tesk {

using namespace async_steps;

namespace {

constexpr int kDecryptTries = 3;
constexpr uint32_t kPieceBytes = 131072;
// Bulk data a piece may bring beyond its bytes: the cipher's IV and tag.
constexpr size_t kSealOverhead = 32;
constexpr int32_t kAskAgain = -1;
constexpr size_t kPeerTextBytes = 266;

void NextPiece(AsyncReadWA *wa);
void SendPiece(AsyncReadWA *wa);

void Finish(AsyncReadWA *wa, int32_t error) {
  // Into one buffer the end of the file is where its cached size says.
  if (error == 0 && wa->inode != nullptr && wa->ask.iovs == nullptr &&
      wa->offset >= wa->attr.fileSize) {
    wa->eof = true;
  }
  wa->completion(wa->user_data, error);
}

// Goes on from the chunk id of the piece: true when the piece was a hole,
// filled here, and the read goes on with the next piece.
bool PlaceFound(AsyncReadWA *wa, int32_t error) {
  if (error != 0) {
    TESK_TRACE(Client, Error, "Read: Failed for file %s off %lld len %lld, error %lld",
               wa->attr.name,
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
  if (wa->ask.iovs != nullptr) {
    ScatterToPageVector(nullptr, wa->offset, wa->range.count, wa->ask.iovs + wa->entry,
                        wa->entries);
  } else {
    memset(wa->out + wa->total, 0, wa->range.count);
  }
  wa->total += wa->range.count;
  wa->offset += wa->range.count;
  wa->entry += wa->entries;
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
    // With VCD attributes a piece is a whole chunk's part, as each reply
    // brings its own.
    const uint64_t left = wa->end - wa->offset;
    uint64_t most = wa->ask.vcdAttrs != nullptr ? left : kPieceBytes;
    // A piece into a page vector ends on a page boundary, so that the next
    // one starts on an entry of its own.
    if (wa->ask.iovs != nullptr && most < left) most -= wa->offset & kReadPageMask;
    const bool byInode = wa->inode != nullptr;
    const uint64_t chunk = byInode ? wa->attr.chunkSize : wa->ask.chunkSize;
    // A file without chunks is read as one piece, however its first
    // 64 KiB are kept.
    wa->range = ChunkRangeFor(wa->offset, static_cast<uint32_t>(left < most ? left : most), chunk,
                              chunk != 0 && byInode && wa->attr.dataInPrimaryFid);
    if (wa->ask.iovs != nullptr) {
      wa->entries = PagesOfRange(wa->offset, wa->range.count);
      if (wa->entry + wa->entries > wa->ask.iovCount) {
        TESK_TRACE(Client, Error, "ReadRPC: %d entries cannot hold the bytes at offset %llu",
                   wa->ask.iovCount, static_cast<unsigned long long>(wa->offset));
        Finish(wa, kInvalid);
        return;
      }
    }
    wa->staleRetried = false;
    wa->checksumRetried = false;
    wa->decryptFailures = 0;
    wa->request.set_reread(false);  // a new piece is no repeat
    if (!byInode || wa->ask.useInodeFid) {
      // No chunk ids: the file's own fid, or the one the caller named.
      wa->fid = byInode ? wa->primary : *wa->ask.fid;
      SendPiece(wa);
      return;
    }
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
  // Bytes the server put before the first block to place it at its
  // in-page offset.
  const uint64_t padding = LeadingPadding(wa->reply, wa->offset);
  std::vector<ReadBlockLayout> blocks;
  if (wireLength < padding ||
      LayOutReadBlocks(wa->reply, wa->offset, count, wireLength - padding, &blocks) != 0) {
    TESK_TRACE(Client, Error, "ReadRPC: malformed reply for fid %u.%u.%u off %llu len %u",
               wa->fid.cid(), wa->fid.cinum(), wa->fid.uniq(),
               static_cast<unsigned long long>(wa->range.offset), count);
    return kEio;
  }
  if (!ReadChecksumsMatch(blocks, wire + padding)) {
    if (wa->checksumRetried) return kEio;
    wa->checksumRetried = true;
    return kAskAgain;
  }
  if (wa->ask.iovs == nullptr) {
    return DeliverReadBlocks(blocks, wire + padding, false, wa->out + wa->total) ? 0 : kEio;
  }
  // Block m into entry m of the piece; with VCD attributes asked for,
  // compressed blocks are handed over as they came.
  // Entry 0 starts with the padding, which the delivery skips.
  std::vector<iovec> from;
  for (size_t m = 0; m < blocks.size(); ++m) {
    const uint64_t lead = m == 0 ? padding : 0;
    from.push_back({const_cast<char *>(wire) + padding + blocks[m].wireOffset - lead,
                    blocks[m].wireLength + lead});
  }
  if (!DeliverReadPages(blocks, padding, from.data(), false, wa->ask.vcdAttrs != nullptr,
                        wa->ask.iovs + wa->entry, wa->entries)) {
    return kEio;
  }
  return 0;
}

// What a reply carries beside the data: VCD attributes, and the file's
// attributes for a read without inode.
void KeepReplyExtras(AsyncReadWA *wa) {
  if (wa->ask.vcdAttrs != nullptr) {
    for (const fs::VcdAttr &attr : wa->reply.vcdattrs()) {
      if (wa->vcdCount < wa->ask.vcdCapacity) wa->ask.vcdAttrs[wa->vcdCount] = attr;
      ++wa->vcdCount;
    }
  }
  if (wa->reply.has_attr() && wa->reply.has_child()) {
    wa->haveAttr = true;
    wa->attrMsg = wa->reply.attr();
    wa->child = wa->reply.child();
  }
}

void PieceDone(void *data, int32_t result) {
  auto *wa = static_cast<AsyncReadWA *>(data);
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  DataPath *path = wa->lookup.twin->path();
  int32_t error = Positive(result);
  if (error == 0) error = TieredReadAnswer(wa->reply);
  if (error != 0 && path->procedures().FallbackAfterRpcError(wa->procedure, error) != 0 &&
      ++wa->fallbacks <= kMaxUncountedRetries) {
    SendPiece(wa);
    return;
  }
  if (error == kStale && wa->inode != nullptr) {
    char server[kPeerTextBytes] = "INVALID IP:PORT";
    if (wa->call.binding != nullptr && wa->call.binding->table() != nullptr) {
      wa->call.binding->FormatCurrentPeer(server, sizeof server);
    }
    TESK_TRACE(Client, Error,
               "ReadRPC: %s node %s, Got ESTALE, deleting fid %llu.%llu.%llu from cache, for "
               "startOff %lld",
               wa->attr.name, server, wa->fid.cid(), wa->fid.cinum(), wa->fid.uniq(),
               static_cast<long long>(wa->offset));
    path->fidMap().ClearEntryForOffset(wa->inode, wa->offset);
    // The piece starts again from the fid lookup, once; a second one
    // fails like any other error.
    if (!wa->staleRetried) {
      TESK_TRACE(Client, Debug, "ReadRPC: %s, Got ESTALE, retry-ing read for off %lld, len %lld",
                 wa->attr.name, static_cast<long long>(wa->offset),
                 static_cast<long long>(wa->range.count));
      wa->staleRetried = true;
      if (wa->ask.useInodeFid) {
        SendPiece(wa);
      } else {
        LookUp(wa);
      }
      return;
    }
  }
  if (error == 0) error = TakeReply(wa);
  if (error == kAskAgain) {
    wa->request.set_reread(true);
    SendPiece(wa);
    return;
  }
  if (error != 0) {
    LogReadFailure(wa->attr.name, error, wa->offset, wa->range.count, wa->fid);
    Finish(wa, error);
    return;
  }
  KeepReplyExtras(wa);
  const uint32_t got = wa->reply.count();
  wa->total += got;
  wa->offset += got;
  wa->entry += wa->entries;
  if (got < wa->range.count) wa->eof = true;
  NextPiece(wa);
}

void CountTries(void *data, int32_t tries) {
  static_cast<AsyncReadWA *>(data)->request.set_retrycount(tries);
}

void SendPiece(AsyncReadWA *wa) {
  AsyncDataPath *twin = wa->lookup.twin;
  DataPath *path = twin->path();
  const bool reread = wa->request.reread();
  wa->request.Clear();
  if (wa->inode == nullptr && wa->ask.name != nullptr) {
    *wa->request.mutable_dirfid() = wa->fid;
    wa->request.set_name(wa->ask.name);
  } else {
    *wa->request.mutable_fid() = wa->fid;
  }
  if (wa->inode == nullptr) wa->request.set_needattr(true);
  if (wa->ask.vcdAttrs != nullptr) {
    wa->request.set_needvcdattr(true);
    wa->request.mutable_offloadreadcookie()->set_cookie(wa->ask.vcdCookie);
  }
  wa->request.set_offset(wa->range.offset);
  wa->request.set_count(wa->range.count);
  wa->request.set_isremote(true);
  if (reread) wa->request.set_reread(true);
  // Field 17 follows the inode's own flag alone.
  if (path->client()->isSecure() && wa->inode != nullptr && wa->inode->WireEncrypt()) {
    wa->request.set_flag17(true);
  }
  FillReadBasics(wa->creds, path->clientId(), 0, &wa->request);
  wa->procedure = path->procedures().ReadProcedure();
  MarkReadProcedure(wa->procedure, &wa->request);
  // Field 24 tells the server the tries the reply policy made for the
  // piece, on every try.
  wa->call.before_try = CountTries;
  wa->call.before_try_arg = wa;
  // Room for the padding before a first block placed at its in-page
  // offset too.
  wa->scratch.resize((wa->offset & kReadPageMask) + wa->range.count + kSealOverhead);
  SendTypedRequestToKrell(&wa->call, twin->client()->krell_route(), &wa->fid,
                          kFileServerProgram, static_cast<uint16_t>(wa->procedure), &wa->request,
                          &wa->reply, GetReadReplyStatus, false,
                          SlotOf(wa->primary), false, {{wa->scratch.data(), wa->scratch.size()}},
                          PieceDone, wa);
}

}  // namespace

void AsyncDataPath::ReadRange(Inode *inode, uint64_t offset, uint32_t length, char *out,
                              const fs::CredentialsMsg &creds, WorkItemCallback completion,
                              void *user_data, AsyncReadWA *wa) {
  wa->out = out;
  ReadAsked(inode, offset, length, AsyncReadAsk(), creds, completion, user_data, wa);
}

void AsyncDataPath::ReadAsked(Inode *inode, uint64_t offset, uint32_t length,
                              const AsyncReadAsk &ask, const fs::CredentialsMsg &creds,
                              WorkItemCallback completion, void *user_data, AsyncReadWA *wa) {
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  wa->lookup.twin = this;
  wa->inode = inode;
  wa->ask = ask;
  wa->attr = inode != nullptr ? inode->CachedAttr() : FileAttr();
  if (inode != nullptr) {
    ToFidMsg(inode->primaryFid(), &wa->primary);
  } else {
    wa->primary = *ask.fid;
  }
  wa->offset = offset;
  wa->end = offset + length;
  if (inode != nullptr && wa->attr.fileSize < wa->end) wa->end = wa->attr.fileSize;
  wa->total = 0;
  wa->eof = false;
  wa->fallbacks = 0;
  wa->entry = 0;
  wa->entries = 0;
  wa->vcdCount = 0;
  wa->haveAttr = false;
  wa->creds = creds;
  wa->request.Clear();
  wa->completion = completion;
  path()->procedures().CountDataCall();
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

int64_t AsyncDataPath::AsyncReadAndWait(Inode *inode, uint64_t offset, uint32_t length,
                                        uint64_t intendReadTillOffset, int32_t iovCount,
                                        iovec *iovs, bool *eof, int32_t *,
                                        uint64_t *localBytesRead, const fs::FidMsg *fid,
                                        const char *name, uint64_t chunkSize, Inode **outInode,
                                        fs::VcdAttr *vcdAttrs, int32_t *vcdAttrCount,
                                        bool useInodeFid, uint64_t vcdCookie) {
  if (iovCount == 0) return 0;
  if (eof == nullptr || localBytesRead == nullptr || iovs == nullptr || iovCount < 0 ||
      (inode == nullptr && fid == nullptr)) {
    return -kInvalid;
  }
  *eof = false;
  *localBytesRead = 0;  // nothing comes through a shared-memory region here
  TESK_TRACE(Client, Debug,
             "AsyncReadAndWait startOff %llu, length %llu, intendReadTillOffset %llu",
             static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length),
             static_cast<unsigned long long>(intendReadTillOffset));
  AsyncReadAsk ask;
  ask.iovs = iovs;
  ask.iovCount = iovCount;
  ask.fid = fid;
  ask.name = name;
  ask.chunkSize = chunkSize;
  ask.useInodeFid = useInodeFid;
  ask.vcdAttrs = vcdAttrs;
  ask.vcdCapacity = vcdAttrs != nullptr && vcdAttrCount != nullptr ? *vcdAttrCount : 0;
  ask.vcdCookie = vcdCookie;
  if (vcdAttrCount != nullptr) *vcdAttrCount = 0;
  if (inode != nullptr && vcdAttrs == nullptr) path_->CheckAndUpdateAtime(inode);
  if (inode != nullptr && path_->TieredFile(inode)) {
    return path_->TieredReadIntoPages(inode, offset, length, iovCount, iovs, eof);
  }
  fs::CredentialsMsg creds;
  if (const int error = client_.AddCredentials(&creds)) return -error;
  AsyncReadWA wa;
  FlushWaiter waiter;
  ReadAsked(inode, offset, length, ask, creds, FlushWaiter::Done, &waiter, &wa);
  const int error = waiter.Wait();
  if (error == DataPath::kTieredFile && inode != nullptr) {
    return path_->TieredReadIntoPages(inode, offset, length, iovCount, iovs, eof);
  }
  if (error != 0) return -error;
  if (inode == nullptr && wa.haveAttr) {
    // The file the server read: by name its child, else the fid named.
    FileAttr fresh;
    AttrMsgToFileAttr(wa.attrMsg, &fresh);
    const fs::FidMsg &target = name != nullptr ? wa.child : *fid;
    Inode *made = outInode != nullptr
                      ? path_->OpenInode(target, fresh)
                      : path_->inodes().CreateOrUpdate(ToPlainFid(target), &fresh, nullptr, false,
                                                       true, true, nullptr, false);
    if (outInode != nullptr) *outInode = made;
  }
  if (vcdAttrCount != nullptr) *vcdAttrCount = wa.vcdCount;
  *eof = wa.eof || wa.total < static_cast<int64_t>(length);
  return wa.total;
}

}  // namespace tesk
