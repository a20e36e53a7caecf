// Reads of a file whose data lies in a storage tier: the file server
// answers such a read with "Tiered file", and the data is read through the
// tiered road instead (tier/tiered_road.h), with the whole read made again
// (at most 3 calls) while the road finds its size or tokens out of date.
#include <algorithm>
#include <vector>

#include "async/data/async_data_path.h"
#include "fs/data/data_path.h"
#include "fs/inode/file_attr.h"
#include "platform/trace.h"
#include "tier/road/tiered_road.h"

namespace tesk {

namespace {

constexpr int kTieredReadCalls = 3;

// `length` bytes at file offset `offset` of one run of memory as the road
// takes them: one entry per 8 KiB block touched.
std::vector<iovec> BlockEntries(uint64_t offset, uint32_t length, char *buffer) {
  std::vector<iovec> entries;
  uint64_t done = 0;
  while (done < length) {
    const uint64_t at = offset + done;
    const uint64_t take =
        std::min<uint64_t>(length - done, kTierBlockBytes - at % kTierBlockBytes);
    entries.push_back({buffer + done, take});
    done += take;
  }
  return entries;
}

}  // namespace

int64_t DataPath::ReadRPCWithRetry(Inode *inode, uint64_t offset, uint32_t length,
                                   void *buffer, bool *eof) {
  const bool tiered = StateOf(inode).tiered.load();
  if (AsyncDataPath *twin = AsyncTwin(); twin != nullptr && !tiered) {
    const int64_t result = twin->AsyncReadAndWait(inode, offset, length, buffer, eof);
    if (result != -kTieredFile) return result;
  }
  CheckAndUpdateAtime(inode);
  if (!tiered) {
    const int64_t result = ReadRPC(inode, offset, length, buffer, eof);
    if (result != -kTieredFile) return result;
  }
  int64_t result = 0;
  int calls = 0;
  do {
    result = TieredReadRPC(inode, offset, length, buffer, eof);
    ++calls;
  } while (result == -kTieredRetry && calls < kTieredReadCalls);
  TESK_TRACE(Client, Debug, "ReadRPC numRetry %d err %d", calls, static_cast<int>(result));
  return result;
}

int64_t DataPath::TieredReadRPC(Inode *inode, uint64_t offset, uint32_t length, void *buffer,
                                bool *eof) {
  std::vector<iovec> entries = BlockEntries(offset, length, static_cast<char *>(buffer));
  if (entries.empty()) {
    *eof = offset >= inode->fileSize();
    return 0;
  }
  TieredRoad road(this);
  return road.TieredReadRPC(inode, offset, length, static_cast<int>(entries.size()),
                            entries.data(), eof, nullptr);
}

void DataPath::MarkTiered(Inode *inode) { StateOf(inode).tiered = true; }

int DataPath::GetattrOfBackend(const fs::FidMsg &fid, FileAttr *attr) {
  // A backend file (a stripelet file) stays cached after its last release:
  // only a miss or attributes older than 3 seconds ask the file server.
  bool hit = false;
  if (inodes_.Fill(ToPlainFid(fid), attr, false, &hit) == 0 && hit) return 0;
  fs::GetattrRequest request;
  *request.mutable_node() = fid;
  fs::GetattrResponse reply;
  const int error = client_->CallFileServer(
      "GetattrProc", fs::GetattrProc, fid, false, /*failFast=*/true, &request,
      request.mutable_creds(), &reply, [](const google::protobuf::MessageLite &m) {
        return static_cast<int>(static_cast<const fs::GetattrResponse &>(m).status());
      });
  if (error != 0) return error;
  AttrMsgToFileAttr(reply.attr(), attr);
  return 0;
}

void DataPath::MarkAttributesStale(Inode *inode) {
  inode->MarkAttrsStale();
  FileWriteState &state = StateOf(inode);
  std::lock_guard<std::mutex> lock(StripeOf(inode->primaryFid()).mutex);
  state.lastAtimeCheck = 0;
}

int DataPath::RefreshAttributes(Inode *inode) {
  fs::GetattrRequest request;
  ToFidMsg(inode->primaryFid(), request.mutable_node());
  fs::GetattrResponse reply;
  const int error = SendCall("GetattrProc", fs::GetattrProc, request.node(), false, &request,
                             request.mutable_creds(), &reply);
  if (error != 0) {
    TESK_TRACE(Client, Debug, "GetAttr failed for file %s err %lld",
               inode->CachedAttr().name, static_cast<long long>(error));
    return error;
  }
  inode->UpdateCachedAttr(reply.attr(), true);
  return 0;
}

}  // namespace tesk
