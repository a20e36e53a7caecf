// Reads of a file whose data lies in a storage tier: the file server
// answers such a read with "Tiered file", and the data is read through the
// tiering gateway of the file's volume instead, chunk by chunk and one
// 64 KiB cluster per request.
#include <algorithm>
#include <cstring>
#include <string>

#include "async/data/async_data_path.h"
#include "braskgateway.pb.h"
#include "fs/client/cid_cache_locations.h"
#include "fs/data/data_path.h"
#include "fs/data_addressing.h"
#include "platform/trace.h"
#include "security/security.h"

namespace tesk {

namespace {

constexpr int kEio = 5;
constexpr int kNoGateway = 38;
constexpr uint16_t kVcdDataReadProc = 4;
constexpr uint64_t kClusterBytes = 65536;
constexpr int kTieredReadCalls = 3;

void HoldReplyData(void *context, const char *data, uint64_t length) {
  static_cast<std::string *>(context)->assign(data, length);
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
  TESK_TRACE(Client, Debug, "ReadRPC numRetry %d err %lld", calls,
             static_cast<long long>(result));
  return result;
}

int64_t DataPath::TieredReadRPC(Inode *inode, uint64_t offset, uint32_t length, void *buffer,
                                bool *eof) {
  *eof = false;
  TESK_TRACE(Client, Debug, "%s: reqOff %lld reqLength %lu", "TieredReadRPC",
             static_cast<long long>(offset), static_cast<unsigned long>(length));
  const FileAttr attr = inode->CachedAttr();
  if (attr.fileSize < offset + length) {
    if (offset >= attr.fileSize) {
      TESK_TRACE(Client, Debug,
                 "TieredReadRPC: Attempting to read past end of file for file %s, EOF is at "
                 "offset %lld, request starts at offset %lld",
                 attr.name, static_cast<long long>(attr.fileSize),
                 static_cast<long long>(offset));
      *eof = true;
      return 0;
    }
    length = static_cast<uint32_t>(attr.fileSize - offset);
  }
  char *out = static_cast<char *>(buffer);
  const uint64_t end = offset + length;
  int64_t total = 0;
  int64_t error = 0;
  while (offset < end) {
    // The first 64 KiB of a chunked file are addressed on their own.
    const ChunkRange range =
        ChunkRangeFor(offset, static_cast<uint32_t>(end - offset), attr.chunkSize, true);
    fs::FidMsg fid;
    bool hole = false, fileEof = false;
    if (const int lookup =
            fidMap_.GetFidForOffset(inode, offset, false, &fid, nullptr, &hole, &fileEof)) {
      TESK_TRACE(Client, Debug,
                 "%s: GetFidForOffset failed for file %s, off %lld len %lld, error %lld",
                 "TieredReadRPC", attr.name, static_cast<long long>(offset),
                 static_cast<long long>(range.count), static_cast<long long>(lookup));
      error = -lookup;
      break;
    }
    if (fileEof) return total;
    if (hole || fid.cid() == 0) {
      TESK_TRACE(Client, Debug, "%s: hole chunk lenToRead %d", "TieredReadRPC",
                 static_cast<int>(range.count));
      memset(out + total, 0, range.count);
    } else if (const int chunkError =
                   TieredChunkRead(fid, range.offset, range.count, out + total)) {
      TESK_TRACE(Client, Debug,
                 "%s: TieredChunkRead failed for file %s, off %lld len %lld chunkIdx %d err %lld",
                 "TieredReadRPC", attr.name, static_cast<long long>(offset),
                 static_cast<long long>(range.count), static_cast<int>(range.chunkIndex),
                 static_cast<long long>(chunkError));
      error = -chunkError;
      if (chunkError == kTieredRetry) {
        // The size this read worked with is out of date: the caller reads
        // again with fresh attributes.
        if (const int refresh = RefreshAttributes(inode)) error = -refresh;
      }
      break;
    }
    total += range.count;
    offset += range.count;
  }
  if (error != 0) {
    TESK_TRACE(Client, Error, "%s Failed for file %s, off %lld len %lld err %lld",
               "TieredReadRPC", attr.name, static_cast<long long>(offset),
               static_cast<long long>(length), static_cast<long long>(error));
    return error;
  }
  StateOf(inode).tiered = true;
  if (offset >= attr.fileSize) *eof = true;
  return total;
}

int DataPath::TieredChunkRead(const fs::FidMsg &fid, uint64_t chunkOffset,
                              uint32_t count, char *out) {
  auto *locations = dynamic_cast<CidCacheLocations *>(client_->locations());
  if (locations == nullptr) return kNoGateway;
  fs::braskgateway::VcdDataReadRequest request;
  if (const int error =
          client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
    return error;
  }
  request.set_withcrc(false);
  request.set_flag4(true);
  request.set_readahead(false);
  *request.add_fids() = fid;
  request.add_clusteroffsets(0);
  request.add_offsets(0);
  request.add_lengths(0);
  uint32_t done = 0;
  while (done < count) {
    const uint64_t at = chunkOffset + done;
    const uint32_t take =
        static_cast<uint32_t>(std::min<uint64_t>(count - done, kClusterBytes - at % kClusterBytes));
    request.set_clusteroffsets(0, at - at % kClusterBytes);
    request.set_offsets(0, at);
    request.set_lengths(0, take);
    fs::braskgateway::VcdDataReadResponse reply;
    std::string data;
    if (const int error = locations->cache().SendReqToBraskGw(
            fid, kVcdDataReadProc, request, &reply, 0, nullptr, HoldReplyData, &data)) {
      return error;
    }
    if (data.size() != reply.datalen()) return kEio;
    if (reply.isdataencrypted()) {
      std::string plain(data.size(), '\0');
      int plainLength = 0;
      if (fs::Security::GetSecurityInstance()->Decrypt(
              &reply.encryptionkey(), reinterpret_cast<const unsigned char *>(data.data()),
              static_cast<int>(data.size()), reinterpret_cast<unsigned char *>(&plain[0]),
              static_cast<int>(plain.size()), &plainLength) != 0 ||
          plainLength < 0) {
        return kEio;
      }
      plain.resize(static_cast<size_t>(plainLength));
      data.swap(plain);
    }
    // A backend that ends before the size the read was cut to: the size
    // is out of date.
    if (data.size() < take) return kTieredRetry;
    if (data.size() > take) return kEio;
    memcpy(out + done, data.data(), take);
    done += take;
  }
  return 0;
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
