// Operations on a file's data that move none of it: sync (with or without
// confirmation), advice and hole punching.
#include <algorithm>

#include "fs/client/rpc_counters.h"
#include "fs/data/data_path.h"
#include "fs/data_addressing.h"
#include "platform/api_common_error_string.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

namespace {

constexpr uint64_t kClusterBytes = 65536;

RequestLine SyncConfirmLine(const fs::FidMsg &fid) {
  return [&fid](RequestLineUse use) {
    TESK_REQUEST_LINE(use, "SyncFileAndConfirmProc fid %llu.%llu.%llu", fid.cid(), fid.cinum(),
                      fid.uniq());
  };
}

}  // namespace

int DataPath::GetChunkFidForOffset(Inode *inode, uint64_t chunkIndex, fs::FidMsg *out) {
  const FileAttr attr = inode->CachedAttr();
  if (chunkIndex == 0 && attr.dataInPrimaryFid) {
    ToFidMsg(inode->primaryFid(), out);
    return 0;
  }
  if (attr.chunkSize == 0) {
    if (attr.dataInPrimaryFid || chunkIndex >= 2) return kNoEntry;
  }
  out->Clear();
  bool hole = false, eof = false;
  if (const int error = fidMap_.GetFidForOffset(inode, chunkIndex * attr.chunkSize, false, out,
                                                nullptr, &hole, &eof)) {
    return error;
  }
  return eof ? kNoEntry : 0;
}

int DataPath::SyncFileAndConfirm(Inode *inode, bool rangeSync, uint64_t rangeStart,
                                 uint64_t rangeEnd, fs::AttrMsg *attrOut) {
  return SyncFileAndConfirm(inode, nullptr, 0, nullptr, nullptr, 0, rangeSync, rangeStart,
                            rangeEnd, attrOut);
}

int DataPath::SyncFileAndConfirm(Inode *inode, const fs::FidMsg *fileFid, uint64_t value,
                                 const fs::FidMsg *secondFid, const fs::SetattrMsg *attrChanges,
                                 int32_t flag, bool rangeSync, uint64_t rangeStart,
                                 uint64_t rangeEnd, fs::AttrMsg *attrOut) {
  if (inode == nullptr && fileFid == nullptr) return kInvalid;
  fs::FidMsg fid;
  if (inode != nullptr) {
    // A write that did not reach the server is a failed sync, never 0.
    if (const int error = FlushBuffers(inode, nullptr, true)) {
      TESK_TRACE(Client, Error, "SyncFileAndConfirmProc, failed for file, error %s(%lld)",
                 ApiCommonErrorString(error), static_cast<long long>(error));
      return error;
    }
    if (const int error = SyncChunksAfterFirst(inode)) return error;
    const FileAttr attr = inode->CachedAttr();
    if (attr.dataInPrimaryFid) {
      ToFidMsg(inode->primaryFid(), &fid);
    } else {
      // The chunk that holds the data from offset 0 confirms the sync, with
      // or without chunking; its lookup must succeed.
      const int error = GetChunkFidForOffset(inode, 0, &fid);
      if (error != 0) {
        TESK_TRACE(Client, Error,
                   "SyncFileAndConfirmProc, failed for primary fid %llu.%llu.%llu, error %d(%s)",
                   inode->primaryFid().cid, inode->primaryFid().cinum, inode->primaryFid().uniq,
                   error, ApiCommonErrorString(error));
        return error;
      }
      if (fid.cid() == 0) ToFidMsg(inode->primaryFid(), &fid);
    }
  } else {
    fid = *fileFid;
  }
  fs::SyncFileAndConfirmRequest request;
  *request.mutable_fid() = fid;
  if (attrOut) request.set_datainprimaryfid(true);
  if (secondFid) *request.mutable_verifyparent() = *secondFid;
  if (value != 0) request.set_verifyblocks(value);
  if (attrChanges) *request.mutable_sattr() = *attrChanges;
  if (rangeSync) {
    request.set_minoff(rangeStart);
    request.set_maxoff(rangeEnd);
  }
  request.set_flag5(flag != 0);
  fs::SyncFileAndConfirmResponse reply;
  const int result = SendCall("SyncFileAndConfirmProc", fs::SyncFileAndConfirmProc, fid, true,
                              &request, request.mutable_creds(), &reply, SyncConfirmLine(fid));
  if (result != 0) {
    TESK_TRACE(Client, Error, "SyncFileAndConfirmProc, failed for file, error %s(%lld)",
               ApiCommonErrorString(result), static_cast<long long>(result));
    return result;
  }
  if (reply.has_postopattr()) {
    if (attrOut) *attrOut = reply.postopattr();
    const PlainFid file = inode != nullptr ? inode->primaryFid() : ToPlainFid(fid);
    inodes_.CreateOrUpdate(file, nullptr, &reply.postopattr(), false, true, true, nullptr,
                           false);
  }
  return 0;
}

int DataPath::SyncChunksAfterFirst(Inode *inode) {
  const FileAttr attr = inode->CachedAttr();
  if (attr.chunkSize == 0) return 0;
  for (uint64_t h = 1;; ++h) {
    fs::FidMsg fid;
    const int error = GetChunkFidForOffset(inode, h, &fid);
    if (error == kNoEntry) return 0;
    if (error != 0) return error;
    if (fid.cid() == 0) continue;
    fs::SyncFileAndConfirmRequest request;
    *request.mutable_fid() = fid;
    fs::SyncFileAndConfirmResponse reply;
    const int result = SendCall("SyncFileAndConfirmProc", fs::SyncFileAndConfirmProc, fid, true,
                                &request, request.mutable_creds(), &reply, SyncConfirmLine(fid));
    if (result != 0) {
      TESK_TRACE(Client, Error,
                 "SyncFileAndConfirmProc, failed for fid %llu.%llu.%llu, error %d(%s)", fid.cid(),
                 fid.cinum(), fid.uniq(), result, ApiCommonErrorString(result));
      return result;
    }
  }
}

int DataPath::SyncFile(Inode *inode) {
  if (const int error = FlushBuffers(inode, nullptr, true)) return error;
  // Without chunking the lookup of chunk 1 is the one of offset 0 again.
  for (uint64_t h = 0;; ++h) {
    fs::FidMsg fid;
    const int error = GetChunkFidForOffset(inode, h, &fid);
    if (error == kNoEntry) break;
    if (error != 0) return error;
    if (fid.cid() != 0) {
      fs::SyncFileRequest request;
      *request.mutable_node() = fid;
      request.set_flag2(false);
      request.set_flag3(false);
      fs::SyncFileResponse reply;
      const int result = SendCall("SyncFileProc", fs::SyncFileProc, fid, true, &request,
                                  request.mutable_creds(), &reply, [&fid](RequestLineUse use) {
                                    TESK_REQUEST_LINE(use, "SyncFileProc fid %llu.%llu.%llu",
                                                      fid.cid(), fid.cinum(), fid.uniq());
                                  });
      if (result != 0) {
        TESK_TRACE(Client, Error, "SyncFileProc, failed for file, error %s(%lld)",
                   ApiCommonErrorString(result), static_cast<long long>(result));
        return result;
      }
    }
  }
  return 0;
}

int DataPath::AdviseFile(Inode *inode, fs::AdviseFileType kind, uint64_t offset,
                         uint64_t length, bool wholeFile) {
  return AdviseFile(inode, kind, offset, length, wholeFile, nullptr, 0);
}

int DataPath::AdviseFile(Inode *inode, fs::AdviseFileType kind, uint64_t offset,
                         uint64_t length, bool wholeFile, const char *tokenText,
                         uint64_t tokenValue) {
  if (kind != fs::ADVISE_FILE_WILLNEED && kind != fs::ADVISE_FILE_DONTNEED) return kInvalid;
  fs::AdviseFileRequest request;
  request.set_advice(kind);
  if (const int error =
          client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
    return error;
  }
  const FileAttr attr = inode->CachedAttr();
  uint64_t end = length != 0 ? offset + length : attr.fileSize;
  end = std::min(end, attr.fileSize);
  while (offset < end) {
    ChunkRange range;
    if (wholeFile) {
      range.offset = offset;
      range.count = static_cast<uint32_t>(std::min<uint64_t>(end - offset, UINT32_MAX));
    } else {
      range = ChunkRangeFor(offset, static_cast<uint32_t>(std::min<uint64_t>(end - offset,
                                                                              UINT32_MAX)),
                            attr.chunkSize, attr.chunkSize != 0);
    }
    fs::FidMsg fid;
    if (wholeFile) {
      ToFidMsg(inode->primaryFid(), &fid);
    } else {
      bool hole = false;
      if (const int error = fidMap_.GetFidForOffset(inode, offset, false, &fid, nullptr, &hole)) {
        TESK_TRACE(Client, Debug,
                   "AdviseFile: GetFidmap failed for file %s at off %lld len %lld error %lld",
                   attr.name, static_cast<long long>(offset), static_cast<long long>(range.count),
                   static_cast<long long>(error));
        break;
      }
    }
    if (fid.cid() != 0) {
      *request.mutable_fid() = fid;
      request.set_offset(range.offset);
      request.set_length(range.count);
      if (tokenText != nullptr) {
        request.set_fragname(tokenText);
        request.set_fragnum(tokenValue);
      }
      TESK_TRACE(Client, Debug,
                 "AdviseFile: file %s off %lld len %lld req sent for fid %llu.%llu.%llu off %lld "
                 "len %lld",
                 attr.name, static_cast<long long>(offset), static_cast<long long>(range.count),
                 fid.cid(), fid.cinum(), fid.uniq(), static_cast<long long>(range.offset),
                 static_cast<long long>(range.count));
      SendAdvice(attr.name, request);
    }
    offset += range.count;
  }
  return 0;
}

void DataPath::SendAdvice(const char *fileName, const fs::AdviseFileRequest &request) {
  const fs::FidMsg &fid = request.fid();
  int serverIndex = 0, error = 0;
  // Advice is best effort: one try, its outcome only logged.
  RpcBinding *binding =
      client_->locations()->GetBinding(fid.cid(), false, &serverIndex, &error, false);
  if (binding == nullptr) {
    TESK_TRACE(Client, Debug, "AdviseFile: Failed for file %s, no server found for cid %llu",
               fileName, static_cast<unsigned long long>(fid.cid()));
    return;
  }
  const bool timed = ProfileRpcOn();
  const uint64_t started = timed ? LeasedMonotonicNanos() : 0;
  fs::AdviseFileResponse reply;
  RpcCounterInc(kProgram, fs::AdviseFileProc);
  const int rpcError = binding->SendRequest(kProgram, fs::AdviseFileProc, &request, &reply);
  RpcCounterDec(kProgram, fs::AdviseFileProc);
  if (timed) {
    char server[kPeerTextSize];
    binding->FormatCurrentPeer(server, sizeof server);
    TESK_TRACE(ProfileRpc, Debug,
               "Profile: CltRpcDone: server %s name %s took %ld msec for Proc AdviseFile error %d "
               "FID %llu.%llu.%llu off %lld len %lld",
               server, fileName,
               static_cast<long>((LeasedMonotonicNanos() - started) / 1000000), rpcError,
               fid.cid(), fid.cinum(), fid.uniq(), static_cast<long long>(request.offset()),
               static_cast<long long>(request.length()));
  }
  const int result = rpcError != 0 ? rpcError : reply.status();
  if (result != 0) {
    TESK_TRACE(Client, Debug,
               "AdviseFile: Failed for file %s, error %s(%lld), fid %llu.%llu.%llu off %lld len "
               "%lld",
               fileName, ApiCommonErrorString(result), static_cast<long long>(result), fid.cid(),
               fid.cinum(), fid.uniq(), static_cast<long long>(request.offset()),
               static_cast<long long>(request.length()));
  }
}

int DataPath::AdviseFidForRanges(uint32_t cid, fs::AdviseFileRequest *request) {
  if (const int error =
          client_->AddCredentials(request->mutable_creds(), nullptr, nullptr, nullptr)) {
    return error;
  }
  const fs::FidMsg &fid = request->fid();
  TESK_TRACE(Client, Debug, "AdviseFidForRanges: fid %llu.%llu.%llu, rangeCount %d", fid.cid(),
             fid.cinum(), fid.uniq(), request->ranges_size());
  int serverIndex = 0, error = 0;
  RpcBinding *binding = client_->locations()->GetBinding(cid, false, &serverIndex, &error, false);
  if (binding == nullptr) {
    TESK_TRACE(Client, Debug,
               "AdviseFidForRanges: Failed for fid %llu.%llu.%llu, no server found for cid %llu",
               fid.cid(), fid.cinum(), fid.uniq(), static_cast<unsigned long long>(cid));
    return error;
  }
  fs::AdviseFileResponse reply;
  const int rpcError = binding->SendRequest(kProgram, fs::AdviseFileProc, request, &reply);
  const int result = rpcError != 0 ? rpcError : reply.status();
  if (result != 0) {
    TESK_TRACE(Client, Error, "AdviseFidForRanges: Failed for fid %llu.%llu.%llu with error %d",
               fid.cid(), fid.cinum(), fid.uniq(), result);
  }
  return result;
}

int DataPath::PunchHole(const fs::FidMsg &fid, uint64_t firstCluster, uint64_t lastCluster,
                        FileAttr *attrOut) {
  // The range is taken in 64 bits and must not be empty or reversed.
  if (lastCluster < firstCluster || lastCluster >= UINT64_MAX / kClusterBytes) return kInvalid;
  fs::PunchHoleRequest request;
  *request.mutable_fid() = fid;
  request.set_offset(firstCluster * kClusterBytes);
  request.set_length((lastCluster - firstCluster + 1) * kClusterBytes);
  request.set_flag4(false);
  request.set_flag6(false);
  request.set_num7(0);
  fs::PunchHoleResponse reply;
  const int result =
      SendCall("PunchHoleProc", fs::PunchHoleProc, fid, true, &request, request.mutable_creds(),
               &reply, [&](RequestLineUse use) {
                 TESK_REQUEST_LINE(use, "PunchHoleProc fid %llu.%llu.%llu start %llu length %llu",
                                   fid.cid(), fid.cinum(), fid.uniq(),
                                   static_cast<unsigned long long>(request.offset()),
                                   static_cast<unsigned long long>(request.length()));
               });
  if (result != 0) {
    TESK_TRACE(Client, Error, "In punchhole %u.%u.%u err %d", fid.cid(), fid.cinum(),
               fid.uniq(), result);
    return result;
  }
  if (attrOut) AttrMsgToFileAttr(reply.attr(), attrOut);
  TESK_TRACE(Client, Debug, "<Exit PunchHole: fid %llu.%llu.%llu err %d", fid.cid(), fid.cinum(),
             fid.uniq(), result);
  return 0;
}

}  // namespace tesk
