// Descriptions of a file's data kept by the servers: its 64 KiB clusters
// from an offset on, and the extents it owns (for offloading), both asked
// with the cluster-scan procedure.
#include "fs/client/fenn_client.h"
#include "fs/data/data_path.h"
#include "fs/owned_blocks.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// The returned callable keeps a reference to fid, so it must not be used after that message is
// gone; both scans pass it straight into their own call.
RequestLine ScanLine(const fs::FidMsg &fid) {
  return [&fid](RequestLineUse use) {
    TESK_REQUEST_LINE(use, "FileClusterScanProc for fid %llu.%llu.%llu", fid.cid(), fid.cinum(),
                      fid.uniq());
  };
}

}  // namespace

// Fetches one page of cluster descriptions with a single call. The coff and count fields mark this
// form of the request, where the extent scan below sets offset and foroffload instead. The reply
// is handed over whole, so the caller reads hasmore from it and asks again from a later start.
int DataPath::GetClusterDesc(const fs::FidMsg &fid, uint64_t start, uint32_t count,
                             fs::ScanFileClustersResponse *response, bool flag9, bool flag10) {
  TESK_TRACE(Client, Debug, "GetClusterDesc: fid: %llu.%llu.%llucoff %llu count %u", fid.cid(),
             fid.cinum(), fid.uniq(), static_cast<unsigned long long>(start), count);
  fs::ScanFileClustersRequest request;
  *request.mutable_fid() = fid;
  request.set_coff(start);
  request.set_flag7(true);
  request.set_count(count);
  request.set_flag9(flag9);
  // Left out of the request when false, while flag9 is set explicitly either way.
  if (flag10) request.set_flag10(true);
  if (const int error =
          client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
    TESK_TRACE(Client, Error, "GetClusterDesc AddCredentials failed with err: %d", error);
    return error;
  }
  // Cleared only once credentials are in place: if they cannot be had, the caller's response still
  // holds what it held before.
  response->Clear();
  const int error = SendCall("FileClusterScanProc", fs::FileClusterScanProc, fid, false, &request,
                             request.mutable_creds(), response, ScanLine(fid));
  if (error != 0) {
    TESK_TRACE(Client, Error, "GetClusterDesc failed with err %d for fid %llu.%llu.%llu", error,
               fid.cid(), fid.cinum(), fid.uniq());
    return error;
  }
  TESK_TRACE(Client, Debug, "GetClusterDesc: fid: %llu.%llu.%llu coff %llu count: %d, hasMore: %d",
             fid.cid(), fid.cinum(), fid.uniq(), static_cast<unsigned long long>(start),
             response->clusters_size(), response->hasmore() ? 1 : 0);
  return 0;
}

// Fetches one page of the owned extents into a local reply and copies the results out only after
// success, so on an error blocks, more, flag5 and primaryFid are as the caller left them. The
// pointers blocks and more are required; flag5 and primaryFid may be null.
int DataPath::GetOwnedBlockOffsets(const fs::FidMsg &fid,
                                   google::protobuf::RepeatedPtrField<fs::OwnedBlocks> *blocks,
                                   uint64_t start, bool forOffload, bool flag7, bool *more,
                                   bool *flag5, const fs::CredentialsMsg *creds,
                                   fs::FidMsg *primaryFid, bool useGivenCredentials) {
  TESK_TRACE(Client, Debug,
             "GetOwnedBlockOffsets, offloadFid: %llu.%llu.%llu, forOffload: %d, offset: %zu",
             fid.cid(), fid.cinum(), fid.uniq(), forOffload ? 1 : 0, static_cast<size_t>(start));
  fs::ScanFileClustersRequest request;
  *request.mutable_fid() = fid;
  request.set_offset(start);
  request.set_foroffload(forOffload);
  // The opposite of foroffload, so exactly one of the two is true in a request.
  request.set_flag6(!forOffload);
  request.set_flag7(flag7);
  request.set_flag10(useGivenCredentials);
  // Given credentials go as they are; the call then fills a copy nobody sends.
  fs::CredentialsMsg filled;
  fs::CredentialsMsg *target = request.mutable_creds();
  // Both conditions are needed: when the caller asks for its own credentials but passes null, the
  // request is filled by AddCredentials like an ordinary one.
  if (useGivenCredentials && creds != nullptr) {
    *request.mutable_creds() = *creds;
    target = &filled;
  } else if (const int error =
                 client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
    TESK_TRACE(Client, Error, "GetOwnedBlockOffsets, AddCredentials failed with err: %d", error);
    return error;
  }
  fs::ScanFileClustersResponse reply;
  const int error = SendCall("FileClusterScanProc", fs::FileClusterScanProc, fid, false, &request,
                             target, &reply, ScanLine(fid));
  if (error != 0) {
    TESK_TRACE(Client, Error, "GetOwnedBlockOffsets failed with err %d for fid %llu.%llu.%llu",
               error, fid.cid(), fid.cinum(), fid.uniq());
    return error;
  }
  // Adds to what blocks already holds, so a caller can page through a file with one list; the
  // count traced below is therefore the running total and not this reply's share.
  MergeOwnedBlocks(reply.ownedblocks(), blocks);
  *more = reply.hasmore();
  if (flag5) *flag5 = reply.flag5();
  // A reply without a primary fid leaves the caller's value alone, so the caller should set it
  // beforehand if it needs to tell the two cases apart.
  if (primaryFid && reply.has_primaryfid()) *primaryFid = reply.primaryfid();
  TESK_TRACE(Client, Debug,
             "GetOwnedBlockOffsets, offloadFid: %llu.%llu.%llu, forOffload: %d, offset: %zu, "
             "ownedblock count: %d, hasMore: %d",
             fid.cid(), fid.cinum(), fid.uniq(), forOffload ? 1 : 0, static_cast<size_t>(start),
             blocks->size(), *more ? 1 : 0);
  return 0;
}

}  // namespace tesk
