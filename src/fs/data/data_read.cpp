// The read path: a read is cut at chunk boundaries, each piece goes to
// its chunk fid's server, and every block that comes back is checked
// against its checksum before it is placed in the caller's pages.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fs/cache/plain_fid.h"
#include "fs/client/cid_cache_locations.h"
#include "fs/client/client_settings.h"
#include "fs/client/reply_policy.h"
#include "fs/client/rpc_counters.h"
#include "fs/data/data_path.h"
#include "fs/data/io_buffers.h"
#include "fs/data/read_failure_line.h"
#include "fs/data/read_call.h"
#include "fs/data/read_road.h"
#include "fs/data/read_vector.h"
#include "fs/data_addressing.h"
#include "fs/data_request_fill.h"
#include "fs/inode/file_attr.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/transport_hooks.h"
#include "security/security.h"

namespace tesk {

namespace {

// When HandleRpcReply gives this result, ReadPiece asks the same server again instead of looking
// up a binding anew.
constexpr int kMoved = kTieredFileMoved;
// Failed decryptions that are retried per ReadPiece call: failures one to three send the request
// again, the fourth ends the read with kEio.
constexpr int kDecryptTries = 3;
// Bytes by which sealed bulk data is longer than its plaintext: 4128 sealed bytes open to 4096,
// and exactly 32 open to nothing.
constexpr uint64_t kSealOverhead = 32;

// Whole milliseconds, rounded down: 1,999,999 ns gives 1. The start must come from the same
// monotonic clock.
int64_t ElapsedMs(uint64_t startNanos) {
  return static_cast<int64_t>((LeasedMonotonicNanos() - startNanos) / 1000000);
}

bool AllInRegion(const iovec *vector, int32_t count) {
  const ShmPagePool &pool = ShmPagePool::Instance();
  for (int32_t i = 0; i < count; ++i) {
    if (!pool.Contains(vector[i].iov_base)) return false;
  }
  // An empty vector counts as outside the region, although the loop found no entry that is.
  return count > 0;
}

// Zeros for a piece of `length` bytes at `offset` that the file does not
// hold.
void ZeroPiece(bool streamMode, uint64_t streamAt, uint64_t offset, uint64_t length,
               iovec *vector, int32_t count) {
  // Pages are found from the file offset, while a stream has no page layout and is addressed by
  // the bytes already delivered, streamAt.
  if (!streamMode) {
    ScatterToPageVector(nullptr, offset, length, vector, count);
    return;
  }
  // A contiguous run of the vector touches each entry at most once, so one slice per entry is
  // enough room. The minimum of one keeps the slice array non-empty when count is 0.
  std::vector<iovec> slices(std::max(count, 1));
  int32_t used = 0;
  const int32_t n = SliceIovecs(static_cast<int32_t>(length), &used, slices.data(),
                                static_cast<int32_t>(slices.size()), vector, count,
                                static_cast<int64_t>(streamAt));
  for (int32_t i = 0; i < n; ++i) memset(slices[i].iov_base, 0, slices[i].iov_len);
}

// Decrypts the sealed bulk data of a reply into where its blocks belong.
// 0, -1 for a failed decryption, or kEio for a reply that does not fit.
int OpenSealedData(const fs::ReadFileResponse &reply, ReadCallState &call, RdIovArg &arg,
                   ReadPieceBuffers &buffers, std::vector<iovec> *plain) {
  const uint64_t sealed = arg.bulkLength;
  // This must come before the subtraction: the lengths are unsigned, so 31 - 32 would wrap to a
  // huge plaintext length.
  if (sealed < kSealOverhead) return kEio;
  const uint64_t plainLength = sealed - kSealOverhead;
  // A stream is opened straight into the caller's vector, with no block placement to work out.
  if (call.streamMode) {
    plain->assign(arg.callerIov, arg.callerIov + arg.callerCount);
  } else {
    // Placement is planned from the plaintext length, since the blocks describe the data after the
    // 32 bytes of overhead are gone. It fills arg.blocks, arg.placed and arg.dataIsDirect, which
    // ReadPiece uses again when it delivers the pages.
    if (!PlanBlockPlacement(reply, arg.pieceOffset, arg.pieceLength, plainLength, arg.callerIov,
                            arg.callerCount, &arg.blocks, &arg.placed, &arg.dataIsDirect)) {
      return kEio;
    }
    if (!arg.dataIsDirect) buffers.TakeDecryptPages(static_cast<int32_t>(arg.placed.size()));
    plain->clear();
    for (size_t m = 0; m < arg.placed.size(); ++m) {
      // Entry m takes placed[m] plaintext bytes, either in the caller's own page or in a decrypt
      // page that DeliverReadPages copies from later.
      plain->push_back(arg.dataIsDirect ? iovec{arg.callerIov[m].iov_base, arg.placed[m]}
                                        : buffers.Entry(buffers.decrypt, m, arg.placed[m]));
    }
  }
  // With no plaintext there is nothing to open, so an empty target list is fine here; below this
  // line it is an error.
  if (plainLength == 0) return 0;
  if (plain->empty()) return kEio;
  fs::Key key = reply.datakey();
  int opened = 0;
  const int error = fs::Security::GetSecurityInstance()->Decrypt(
      &key, arg.deliveryIov.data(), arg.usedCount, plain->data(),
      static_cast<int>(plain->size()), &opened);
  if (error != 0) {
    TESK_TRACE(
        Client, Debug, "ReadRPC: fid %llu.%llu.%llu off %lld len %lld Decrypt err %d keySize %d",
        arg.request->fid().cid(), arg.request->fid().cinum(), arg.request->fid().uniq(),
        static_cast<long long>(arg.request->offset()), static_cast<long long>(arg.request->count()),
        error, static_cast<int>(key.key().size()));
    // Kept apart from kEio because ReadPiece treats them differently: -1 leads to a reread, while
    // kEio ends the read at once.
    return -1;
  }
  // A decryption that succeeds but yields a different number of bytes would leave part of the
  // planned pages unfilled, so it is refused too.
  return static_cast<uint64_t>(opened) == plainLength ? 0 : kEio;
}

// Counts attributes past the capacity as well, so the caller can see how many there were: with
// room for 2 and 3 in the reply, two are stored and the count is 3. The count runs on over the
// pieces of one read.
void CopyVcdAttrs(const fs::ReadFileResponse &reply, ReadCallState &call) {
  for (const fs::VcdAttr &attr : reply.vcdattrs()) {
    if (call.vcdCount < call.vcdCapacity) call.vcdAttrs[call.vcdCount] = attr;
    ++call.vcdCount;
  }
}

}  // namespace

// Reads into one flat buffer by laying a page vector over it and calling the full overload. The
// inode must not be null, as its cached size decides eof. Returns the bytes read or a negative
// error.
int64_t DataPath::ReadRPC(Inode *inode, uint64_t offset, uint32_t length, void *buffer,
                          bool *eof) {
  *eof = false;
  if (length == 0) return 0;
  std::vector<iovec> pages(PagesOfRange(offset, length));
  PageVectorOver(static_cast<char *>(buffer), offset, length, pages.data());
  uint64_t localBytes = 0;
  const int64_t result =
      ReadRPC(inode, offset, length, offset + length, static_cast<int32_t>(pages.size()),
              pages.data(), eof, nullptr, &localBytes, nullptr, nullptr, 0, nullptr, nullptr,
              nullptr, false, false, false, 0, false, nullptr, false, nullptr, 0);
  // Adds the case the full overload leaves open, a complete read that stops exactly at the end:
  // size 8192, offset 4096, length 4096 returns all 4096 bytes, and 8192 >= 8192 sets eof.
  if (result >= 0 && offset + static_cast<uint64_t>(result) >= inode->CachedAttr().fileSize) {
    *eof = true;
  }
  return result;
}

// Reads the range piece by piece and returns the bytes read, or a negative error number even if
// earlier pieces succeeded. Outside stream mode iovs must hold one entry per page of the range, in
// order. Either inode or fid has to be given; without an inode the reply's attributes are used to
// make one at the end.
int64_t DataPath::ReadRPC(Inode *inode, uint64_t offset, uint32_t length,
                          uint64_t intendReadTillOffset, int32_t iovCount, iovec *iovs,
                          bool *eof, int32_t *, uint64_t *localBytesRead,
                          const fs::FidMsg *fid, const char *name, uint64_t chunkSize,
                          Inode **outInode, fs::VcdAttr *vcdAttrs, int32_t *vcdAttrCount,
                          bool skipCrc, bool forceRemote, bool useInodeFid, uint64_t vcdCookie,
                          bool failFast, int64_t *extraOut, bool streamMode,
                          const char *tokenText, uint64_t tokenValue) {
  // This test comes before the pointer checks, so the output arguments are neither required nor
  // written for an empty vector.
  if (iovCount == 0) {
    TESK_TRACE(Client, Debug, "ReadRPC: iovLen is zero, fid %llu.%llu.%llu, off %lu, length %u",
               fid ? fid->cid() : 0, fid ? fid->cinum() : 0, fid ? fid->uniq() : 0,
               static_cast<unsigned long>(offset), length);
    return 0;
  }
  if (eof == nullptr || localBytesRead == nullptr || iovs == nullptr || iovCount < 0 ||
      (inode == nullptr && fid == nullptr)) {
    return -kInvalid;
  }
  *eof = false;
  *localBytesRead = 0;
  procedures_.CountDataCall();
  TESK_TRACE(Client, Debug, "ReadRPC startOff %llu, length %llu, intendReadTillOffset %llu",
             static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length),
             static_cast<unsigned long long>(intendReadTillOffset));
  // One copy serves the whole loop, so the size limit and chunk size stay the same from piece to
  // piece even if the cached attributes change meanwhile.
  FileAttr attr;
  if (inode != nullptr) attr = inode->CachedAttr();
  const char *fileName = inode != nullptr ? attr.name : "";
  TESK_TRACE(Client, Debug, " -- Enter ReadRPC -- %s",
             inode != nullptr ? attr.name : " for openFid2");

  // Shared by the pieces and their tries: it carries the caller's options down to ReadPiece and
  // brings attributes, the child fid and the vcd count back.
  ReadCallState call;
  call.inode = inode;
  call.fid = fid;
  call.name = name;
  call.useInodeFid = useInodeFid;
  call.skipCrc = skipCrc;
  call.forceRemote = forceRemote;
  call.failFast = failFast;
  call.streamMode = streamMode;
  call.tokenText = tokenText;
  call.tokenValue = tokenValue;
  call.vcdAttrs = vcdAttrs;
  // vcdAttrCount works both ways: it brings the array's capacity in and takes the count out. It
  // has to be read here, before it is zeroed below.
  call.vcdCapacity = vcdAttrs != nullptr && vcdAttrCount != nullptr ? *vcdAttrCount : 0;
  call.vcdCookie = vcdCookie;
  call.extraOut = extraOut;
  if (vcdAttrCount != nullptr) *vcdAttrCount = 0;

  const uint64_t chunk = streamMode ? 0 : inode != nullptr ? attr.chunkSize : chunkSize;
  uint64_t end = offset + length;
  // Cuts the read at the known size: size 10000, offset 8192 and length 4096 leave 1808 bytes. If
  // the offset is past the size, end falls below offset, the loop does not run and the result is 0
  // with eof set. Without an inode the size is unknown, and a short reply ends the read instead.
  if (!streamMode && inode != nullptr && attr.fileSize < end) {
    if (attr.fileSize < offset) {
      TESK_TRACE(Client, Debug,
                 "ReadRPC: Attempting to read past end of file for file %s, EOF is at offset "
                 "%lld, request starts at offset %lld",
                 fileName, static_cast<long long>(attr.fileSize), static_cast<long long>(offset));
    }
    end = attr.fileSize;
  }

  int64_t total = 0;
  int32_t entry = 0;
  while (offset < end && !*eof) {
    // range.offset is the position sent to the server and range.count the length of the piece. The
    // variable offset remains the file position, which fid lookup and page placement need.
    const ChunkRange range =
        ChunkRangeFor(offset, static_cast<uint32_t>(end - offset), chunk,
                      chunk != 0 && inode != nullptr && attr.dataInPrimaryFid);
    const int32_t entries = streamMode ? iovCount : PagesOfRange(offset, range.count);
    // Checked before any entry of the piece is used, so a vector too short for the range gives an
    // error instead of an access past its end.
    if (entry + entries > iovCount) {
      TESK_TRACE(Client, Error, "ReadRPC: %d entries cannot hold %u bytes at offset %llu",
                 iovCount, length, static_cast<unsigned long long>(offset));
      return -kInvalid;
    }
    // A stream is never chunked: its one piece takes the whole vector.
    iovec *pieceIov = iovs + entry;
    call.bytesSoFar = total;
    // Each piece has its own single retry after ESTALE, so a stale fid in one chunk does not use
    // up that of the next.
    call.staleRetried = false;
    uint32_t got = 0;
    // Runs at most twice: every path leaves the loop except the one ESTALE retry, which sets
    // staleRetried first.
    for (;;) {
      fs::FidMsg readFid;
      if (inode != nullptr && !useInodeFid) {
        bool hole = false, fileEof = false;
        // The lookup is inside the loop so that the retry sees the map after ReadPiece has cleared
        // the stale entry.
        if (const int error =
                fidMap_.GetFidForOffset(inode, offset, false, &readFid, nullptr, &hole, &fileEof)) {
          TESK_TRACE(Client, Error,
                     "Read: Failed for file %s, fid %llu.%llu.%llu off %lld len %lld, error %lld",
                     fileName, inode->primaryFid().cid, inode->primaryFid().cinum,
                     inode->primaryFid().uniq, static_cast<long long>(offset),
                     static_cast<long long>(range.count), static_cast<long long>(error));
          return -error;
        }
        if (fileEof) {
          TESK_TRACE(Client, Warn, "Read: Finished for file %s, off %lld len %lld, with EOF",
                     fileName, static_cast<long long>(offset), static_cast<long long>(range.count));
        }
        if (hole || fileEof || readFid.cid() == 0) {
          // A chunk the file does not have reads as zeros up to the size.
          ZeroPiece(streamMode, static_cast<uint64_t>(total), offset, range.count, iovs + entry,
                    entries);
          // Counting the whole piece as read keeps a hole from looking like a short reply, which
          // would set eof below and end the read early.
          got = range.count;
          break;
        }
      } else if (inode != nullptr) {
        // The caller asked for the inode's primary fid, so the fid map is not consulted and holes
        // are not looked for.
        ToFidMsg(inode->primaryFid(), &readFid);
      } else {
        // fid is not null here: the argument check lets a call without an inode through only if it
        // has a fid.
        readFid = *fid;
      }
      const int error =
          ReadPiece(call, readFid, range.offset, range.count, offset, pieceIov, entries, &got);
      if (error == kStale && inode != nullptr && !call.staleRetried) {
        // The piece starts again from the fid lookup, once.
        TESK_TRACE(Client, Debug, "ReadRPC: %s, Got ESTALE, retry-ing read for off %lld, len %lld",
                   fileName, static_cast<long long>(offset), static_cast<long long>(range.count));
        call.staleRetried = true;
        continue;
      }
      // ReadPiece returns positive error numbers; this function reports them negated, to keep them
      // apart from byte counts.
      if (error != 0) return -error;
      break;
    }
    total += got;
    offset += got;
    // The next piece starts at the entry after this one's last page. This relies on pieces meeting
    // at page boundaries, because a page shared by two pieces would be counted in both.
    if (!streamMode) entry += entries;
    // A reply shorter than the piece means the data ended there, and going on would leave a gap in
    // the caller's pages.
    if (got < range.count) *eof = true;
  }

  // Needs a reply that carried both attributes and a child fid; otherwise outInode keeps whatever
  // the caller had in it.
  if (inode == nullptr && call.haveAttr) {
    FileAttr fresh;
    AttrMsgToFileAttr(call.attr, &fresh);
    // In a read by name, fid is the directory, so the file itself is the child the server
    // reported.
    const fs::FidMsg &target = name != nullptr ? call.child : *fid;
    // With outInode the inode is opened and handed to the caller. Without it the attributes just
    // go into inodes_ and the returned pointer is not used.
    Inode *made = outInode != nullptr
                      ? OpenInode(target, fresh)
                      : inodes_.CreateOrUpdate(ToPlainFid(target), &fresh, nullptr, false, true,
                                               true, nullptr, false);
    if (outInode != nullptr) *outInode = made;
  }
  // Can be larger than the capacity passed in, so a caller must not take it as the number of
  // entries filled.
  if (vcdAttrCount != nullptr) *vcdAttrCount = call.vcdCount;
  // Covers reads cut at the file size, where each piece was complete but the total is still less
  // than what was asked for.
  if (total < static_cast<int64_t>(length)) *eof = true;
  TESK_TRACE(Client, Debug, " -- Exit ReadRPC -- %s, returning %lld bytes", fileName,
             static_cast<long long>(total));
  return total;
}

// Reads one piece from one fid, looping over servers and retries until it succeeds or an error is
// final. Returns 0 with *got set, or an error number with *got untouched. The request is built
// once and reused, so a flag set after a failure stays on for later tries; the reply and arg are
// new each time.
int DataPath::ReadPiece(ReadCallState &call, const fs::FidMsg &fid, uint64_t chunkOffset,
                        uint32_t count, uint64_t fileOffset, iovec *callerIov,
                        int32_t callerCount, uint32_t *got) {
  Inode *inode = call.inode;
  const FileAttr attr = inode != nullptr ? inode->CachedAttr() : FileAttr();
  const char *fileName = inode != nullptr ? attr.name : "";
  // Without an inode, a name makes fid the directory to look in, and the server finds the file.
  const bool byName = inode == nullptr && call.name != nullptr;
  fs::ReadFileRequest request;
  if (byName) {
    *request.mutable_dirfid() = fid;
    request.set_name(call.name);
  } else {
    *request.mutable_fid() = fid;
  }
  // With no inode there are no cached attributes, so the server is asked for them; ReadRPC makes
  // the inode from the answer.
  if (inode == nullptr) request.set_needattr(true);
  if (call.vcdAttrs != nullptr) {
    request.set_needvcdattr(true);
    request.mutable_offloadreadcookie()->set_cookie(call.vcdCookie);
  }
  if (call.streamMode) {
    request.set_fragname(call.tokenText != nullptr ? call.tokenText : "");
    request.set_fragnum(call.tokenValue);
  }
  request.set_offset(chunkOffset);
  request.set_count(count);
  request.set_isremote(true);
  const bool wireSecure = inode != nullptr ? inode->IsWireSecure() : attr.wireSecure;
  // Field 17 follows the inode's own flag alone.
  if (client_->isSecure() && inode != nullptr && inode->WireEncrypt()) request.set_flag17(true);
  fs::CredentialsMsg creds;
  if (const int error = client_->AddCredentials(&creds, nullptr, nullptr, nullptr)) return error;

  ClientLocations *locations = client_->locations();
  const int limit = TryLimit(locations->HardMount(), call.failFast);
  // Declared outside the loop, so the buffers and their settings last from one try to the next.
  ReadPieceBuffers buffers;
  RetryBudget budget;
  int serverIndex = 0;
  // Fallbacks, the checksum retry and decryption failures have limits of their own here, since the
  // budget's try count does not cover them.
  int fallbacks = 0;
  bool checksumRetried = false;
  bool afterError = false;
  int decryptFailures = 0;
  RpcBinding *binding = nullptr;
  bool sameBinding = false;
  bool firstBinding = true;
  for (;;) {
    int bindingError = 0;
    // After "moved" the same server is asked again.
    if (!sameBinding) {
      binding = locations->GetBinding(fid.cid(), false, &serverIndex, &bindingError,
                                      call.failFast);
      // A fail-fast read treats an unusable server like a missing one and gives up with kNoDevice.
      if (binding != nullptr && call.failFast &&
          !locations->IsServerUsable(fid.cid(), binding, serverIndex)) {
        binding = nullptr;
        bindingError = kNoDevice;
      }
    }
    // Cleared at once, so each "moved" reply buys a single reuse of the binding.
    sameBinding = false;
    if (binding == nullptr) {
      if (firstBinding) {
        TESK_TRACE(Client, Error, "Read failed for file %s, no server found for cid %llu", fileName,
                   static_cast<unsigned long long>(fid.cid()));
      } else {
        TESK_TRACE(Client, Error,
                   "Read failed for file %s, no server found for cid %llu fid %llu.%llu.%llu",
                   fileName, static_cast<unsigned long long>(fid.cid()), fid.cid(), fid.cinum(),
                   fid.uniq());
      }
      return bindingError != 0 ? bindingError : kEio;
    }
    firstBinding = false;
    char server[kPeerTextSize];
    binding->FormatCurrentPeer(server, sizeof server);

    // No shared-memory region is mapped by this client: no server on this
    // host can serve it and none of its pages exist, so the road is remote.
    ReadRoadInputs in;
    in.streamMode = call.streamMode;
    in.compressed = attr.compress;
    in.wireSecure = wireSecure;
    in.forceRemote = call.forceRemote;
    // afterError is needed beside the count: a decryption failure resets the budget to zero tries
    // and a checksum failure never touches it, yet the next pass is a retry.
    in.retry = budget.numTries > 0 || afterError;
    in.afterError = afterError;
    in.localIo = Settings().localIo.load();
    in.rdmaAllowed = client_->RdmaAllowed();
    in.bindingServesRegion = false;
    in.callerPagesInRegion = AllInRegion(callerIov, callerCount);
    in.poolPages = buffers.receiveFromPool;
    in.rdmaHook = HookDataThroughTransport(binding);
    const ReadRoad road = ChooseReadRoad(in);
    if (road.callerPages && !call.streamMode) {
      TESK_TRACE(Client, Debug, "Using caller passed shared memory for read");
    }
    // The choice of road is just traced here; the request below goes out through the binding in
    // either case.
    if (road.local || road.rdma) {
      TESK_TRACE(Client, Debug, "ReadRPC: no shared-memory region, reading fid %u.%u.%u remotely",
                 fid.cid(), fid.cinum(), fid.uniq());
    }

    // Asked for on every try, so that a fallback recorded after an RPC error can change the
    // procedure used next.
    const uint32_t procedure = procedures_.ReadProcedure();
    FillReadBasics(creds, clientId_, budget.numTries, &request);
    MarkReadProcedure(procedure, &request);
    // A new reply and arg for each try keep blocks, lengths and flags of a failed one out of the
    // next.
    fs::ReadFileResponse reply;
    RdIovArg arg;
    arg.request = &request;
    arg.response = &reply;
    arg.callerCount = callerCount;
    arg.bufferCount = callerCount + 1;
    arg.callerIov = callerIov;
    arg.buffers = &buffers;
    arg.streamMode = call.streamMode;
    arg.pieceOffset = fileOffset;
    arg.pieceLength = count;
    TESK_TRACE(Client, Debug,
               ">ReadRPC: fileserver %s file %s soff %llu slen %llu ,remote read req fid:%d.%d.%d "
               "off %llu len %llu rdmaBase %llu",
               server, fileName, static_cast<unsigned long long>(fileOffset),
               static_cast<unsigned long long>(count), fid.cid(), fid.cinum(), fid.uniq(),
               static_cast<unsigned long long>(chunkOffset), static_cast<unsigned long long>(count),
               0ULL);
    const uint64_t started = LeasedMonotonicNanos();
    RpcCounterInc(kProgram, static_cast<uint16_t>(procedure));
    // SetupRdSizer is called back with &arg to say where the bulk data goes, so arg and what it
    // points to must stay alive until the call is done. It may not run if no data comes, which
    // arg.setUp shows afterwards.
    int rpcError = binding->SendRequest(kProgram, static_cast<uint16_t>(procedure), &request,
                                        &reply, {}, {}, nullptr, nullptr, SetupRdSizer, &arg);
    RpcCounterDec(kProgram, static_cast<uint16_t>(procedure));
    if (ProfileRpcOn()) {
      TESK_TRACE(ProfileRpc, Debug,
                 "Profile: CltRpcDone: server %s name %s took %ld msec for Proc Read error %d FID "
                 "%llu.%llu.%llu off %lld len %lld",
                 server, fileName, static_cast<long>(ElapsedMs(started)), rpcError, fid.cid(),
                 fid.cinum(), fid.uniq(), static_cast<long long>(chunkOffset),
                 static_cast<long long>(count));
    }
    const int32_t slowMs = Settings().slowOpsThresholdMs.load();
    // A threshold of 0 or less turns this message off.
    if (slowMs > 0 && ElapsedMs(started) >= slowMs) {
      TESK_TRACE(Client, Error,
                 "ReadRPC for file %s FID%llu.%llu.%llutook %ld ms returning %lld bytes", fileName,
                 fid.cid(), fid.cinum(), fid.uniq(), static_cast<long>(ElapsedMs(started)),
                 static_cast<long long>(call.bytesSoFar));
    }
    // Tested before any retry logic: a reply whose layout does not fit ends the read instead of
    // being asked for again.
    if (arg.malformed || rpcError == kRpcDataLength) {
      TESK_TRACE(Client, Error, "ReadRPC: malformed reply for fid %u.%u.%u off %llu len %u",
                 fid.cid(), fid.cinum(), fid.uniq(),
                 static_cast<unsigned long long>(chunkOffset), count);
      return kEio;
    }
    // These retries are not charged to the budget, so they have their own cap. The counter goes up
    // only if a fallback applies; past the cap the error goes on to the normal reply policy.
    if (rpcError != 0 && procedures_.FallbackAfterRpcError(procedure, rpcError) != 0 &&
        ++fallbacks <= kMaxUncountedRetries) {
      continue;
    }
    // The reply's status means something only if the RPC itself succeeded, so 0 is passed along
    // with an RPC error.
    const int status = rpcError == 0 ? reply.status() : 0;
    const int result = client_->HandleRpcReply(rpcError, status, kProgram, procedure, binding,
                                               serverIndex, fid, false, budget, call.failFast,
                                               nullptr);
    TESK_TRACE(Client, Debug,
               "<ReadRPC: %s node %s startOff: %lld len: %lld , resp for fid: %llu.%llu.%llu off "
               "%lld len %lld, err: %lld status %lld",
               fileName, server, static_cast<long long>(fileOffset), static_cast<long long>(count),
               fid.cid(), fid.cinum(), fid.uniq(), static_cast<long long>(chunkOffset),
               static_cast<long long>(count), static_cast<long long>(result),
               static_cast<long long>(status));
    // The order matters from here: decrypt, check the sums over the plaintext, then place the
    // pages. blocks and blockEntries name the data for the next step, first as received and then
    // as opened.
    if (result == 0) {
      std::vector<iovec> opened;
      const iovec *blocks = arg.deliveryIov.data();
      int32_t blockEntries = arg.usedCount;
      if (reply.has_datakey() && arg.bulkLength != 0) {
        const int error = OpenSealedData(reply, call, arg, buffers, &opened);
        if (error == kEio) return kEio;
        if (error != 0) {
          // The count is raised before the comparison, so 1, 2 and 3 try again and 4 stops.
          if (++decryptFailures > kDecryptTries) {
            TESK_TRACE(Client, Error,
                       "ReadRPC: Decrypt failed fid %llu.%llu.%llu off %lld len %u err %d",
                       fid.cid(), fid.cinum(), fid.uniq(), static_cast<long long>(chunkOffset),
                       count, kEio);
            return kEio;
          }
          request.set_reread(true);
          // A new budget gives the reread its full number of tries; decryptFailures is not reset
          // and so keeps the loop finite.
          budget = RetryBudget();
          afterError = true;
          continue;
        }
        blocks = opened.data();
        blockEntries = static_cast<int32_t>(opened.size());
      } else if (reply.has_datakey()) {
        arg.blocks.clear();  // a sealed reply with no data carries no blocks
        // With no bulk data at all, a reply that still claims bytes is refused.
        if (reply.count() != 0) return kEio;
      } else if (!arg.setUp) {
        // No data came, so the transport never asked where to put it: the
        // blocks the reply claims must still add up to nothing.
        arg.bulkLength = 0;
        uint32_t none = 0;
        iovec *unused = nullptr;
        SetupRd(&arg, false, &none, &unused);
        if (arg.malformed) return kEio;
      }
      if (call.streamMode) {
        blocks = callerIov;
        blockEntries = callerCount;
        // Bytes really available to the stream: 4128 sealed bytes allow a count of up to 4096. A
        // sealed length below the overhead can only be 0 here, as OpenSealedData has refused the
        // others.
        const uint64_t bytes = reply.has_datakey() && arg.bulkLength >= kSealOverhead
                                   ? arg.bulkLength - kSealOverhead
                                   : arg.bulkLength;
        if (reply.count() > bytes) return kEio;
      }
      TESK_TRACE(Client, Debug, "ReadRPC %s resp bytes %lld, eof %lld, blockInfo %lld", fileName,
                 static_cast<long long>(reply.count()), static_cast<long long>(reply.eof()),
                 static_cast<long long>(reply.blockinfo_size()));
      // Direct and stream data is already in the caller's memory at this point, so the contents of
      // those pages count for nothing unless the read succeeds.
      if (!call.skipCrc &&
          !VerifyReadCrc(reply, fileOffset, blockEntries, blocks, call.streamMode)) {
        if (inode != nullptr) {
          TESK_TRACE(Client, Error,
                     "***Read: File %s, CRC FAILURE pfid %llu.%llu.%llu, startOff %lld, len %lld, "
                     "%llu.%llu.%llu off %lld len %lld",
                     fileName, inode->primaryFid().cid, inode->primaryFid().cinum,
                     inode->primaryFid().uniq, static_cast<long long>(fileOffset),
                     static_cast<long long>(count), fid.cid(), fid.cinum(), fid.uniq(),
                     static_cast<long long>(chunkOffset), static_cast<long long>(count));
        } else {
          TESK_TRACE(Client, Error,
                     "***Read: CRC FAILURE pfid %llu.%llu.%llu, startOff %lld, len %lld, off %lld "
                     "len %lld, fidToRead %llu.%llu.%llu",
                     fid.cid(), fid.cinum(), fid.uniq(), static_cast<long long>(fileOffset),
                     static_cast<long long>(count), static_cast<long long>(chunkOffset),
                     static_cast<long long>(count), fid.cid(), fid.cinum(), fid.uniq());
        }
        // One mismatch is answered with a reread, a second in the same call is final, whatever
        // other retries came between them.
        if (checksumRetried) return kEio;
        checksumRetried = true;
        afterError = true;
        request.set_reread(true);
        continue;
      }
      // Stream data is already in the caller's vector, so just page reads need placing. Direct
      // pages are passed through here as well, with the flag that tells them apart.
      if (!call.streamMode &&
          !DeliverReadPages(arg.blocks, LeadingPadding(reply, fileOffset), blocks,
                            arg.dataIsDirect, call.vcdAttrs != nullptr, callerIov,
                            callerCount)) {
        return kEio;
      }
      // Done after the last check that can fail, so the attributes of a discarded reply are not
      // counted twice.
      if (call.vcdAttrs != nullptr) CopyVcdAttrs(reply, call);
      // Each successful piece overwrites this value, so a read over several pieces ends with that
      // of the last one fetched.
      if (call.extraOut != nullptr) {
        *call.extraOut = reply.has_lblocks() ? static_cast<int64_t>(reply.lblocks()) : 0;
      }
      // Both are required because ReadRPC takes the inode's fid from the child in a read by name.
      if (reply.has_attr() && reply.has_child()) {
        call.haveAttr = true;
        call.attr = reply.attr();
        call.child = reply.child();
      }
      *got = reply.count();
      return 0;
    }
    afterError = true;
    // Dropping the map entry makes the next lookup for this offset start over. The first time,
    // kStale goes back to ReadRPC, which repeats the lookup; a read without an inode has no entry
    // to drop and is handled as a general error.
    if (result == kStale && inode != nullptr) {
      TESK_TRACE(Client, Error,
                 "ReadRPC: %s node %s, Got ESTALE, deleting fid %llu.%llu.%llu from cache, for "
                 "startOff %lld",
                 fileName, server, fid.cid(), fid.cinum(), fid.uniq(),
                 static_cast<long long>(fileOffset));
      fidMap_.ClearEntryForOffset(inode, fileOffset);
      // A second one for the piece fails like any other error.
      if (!call.staleRetried) return kStale;
    }
    // Handed back to the caller without another try here, since the data has to be read from the
    // tier.
    if (result == DataPath::kTieredFile) {
      TESK_TRACE(Client, Debug, "ReadRPC: EMOVED2 %s fid %llu.%llu.%llu for off %lld", fileName,
                 fid.cid(), fid.cinum(), fid.uniq(), static_cast<long long>(fileOffset));
      // The volume the file server names is where the tiered read goes.
      auto *cache = dynamic_cast<CidCacheLocations *>(locations);
      // The volume is remembered only if the locations object is a CidCacheLocations; for another
      // kind the cast gives null and this step is skipped.
      if (reply.has_volid() && cache != nullptr) {
        cache->cache().SetEntryVolId(fid.cid(), static_cast<int64_t>(reply.volid()));
      }
      return result;
    }
    // Once the tries are used up, this result falls through to the general failure below and is
    // logged there.
    if (result == kMoved && budget.numTries < limit) {
      TESK_TRACE(Client, Debug, "ReadRPC: EMOVED %s fid %llu.%llu.%llu for off %lld", fileName,
                 fid.cid(), fid.cinum(), fid.uniq(), static_cast<long long>(fileOffset));
      sameBinding = true;
      continue;
    }
    TESK_TRACE(Client, Debug,
               "ReadRPC: %s, node %s  error %d, deleting fid %llu.%llu.%llu from cache, for off "
               "%lld",
               fileName, server, result, fid.cid(), fid.cinum(), fid.uniq(),
               static_cast<long long>(fileOffset));
    // Whatever the reply policy answered is tried again while the tries
    // last: the policy ends the tries itself for what it never retries.
    // What it returns without counting a try ends the read at once, as in
    // every call loop, or it would be sent for ever.
    if (budget.numTries >= limit || EndsCallLoop(result)) {
      LogReadFailure(fileName, result, fileOffset, count, fid);
      return result;
    }
  }
}

}  // namespace tesk
