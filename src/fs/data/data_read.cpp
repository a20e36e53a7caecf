// The read path: a read is cut at chunk boundaries, each piece goes to
// its chunk fid's server, and every block that comes back is checked
// against its checksum before it is delivered.
#include <cstring>

#include "fs/client/cid_cache_locations.h"
#include "fs/client/reply_policy.h"
#include "fs/data/data_path.h"
#include "fs/data/io_buffers.h"
#include "fs/data/read_reply.h"
#include "fs/data_addressing.h"
#include "fs/data_request_fill.h"
#include "platform/trace.h"
#include "rpc/rpc_binding.h"
#include "rpc/transport_hooks.h"
#include "security/security.h"

namespace tesk {

namespace {

constexpr int kStale = 116;
constexpr int kEio = 5;
constexpr int kAgain = 11;
constexpr int kMoved = 20022;
constexpr int kDecryptTries = 3;
// Bulk data a piece may bring beyond its bytes: the cipher's IV and tag.
constexpr uint64_t kSealOverhead = 32;

// Where the bulk data of one try lands: straight into the caller's bytes
// when it is plain and exactly what was asked for, else into `scratch`.
struct Receive {
  fs::ReadFileResponse *reply = nullptr;
  char *out = nullptr;
  uint32_t count = 0;
  std::vector<char> scratch;
  uint64_t length = 0;  // bulk bytes announced
  bool direct = false;
  bool tooLong = false;
};

bool AnyCompressed(const fs::ReadFileResponse &reply) {
  for (const auto &block : reply.blockinfo()) {
    if (block.flag3()) return true;
  }
  return false;
}

void SizeReply(void *data, uint64_t length, std::vector<iovec> *buffers) {
  Receive *receive = static_cast<Receive *>(data);
  buffers->clear();
  receive->length = length;
  if (length == 0) return;
  const fs::ReadFileResponse &reply = *receive->reply;
  if (!reply.has_datakey() && !AnyCompressed(reply) && length <= receive->count) {
    receive->direct = true;
    buffers->push_back({receive->out, length});
    return;
  }
  if (length > receive->count + kSealOverhead) {
    // More than the piece can hold: nothing is taken, the call fails.
    receive->tooLong = true;
    return;
  }
  receive->scratch.resize(length);
  buffers->push_back({receive->scratch.data(), length});
}

}  // namespace

int64_t DataPath::ReadRPC(Inode *inode, uint64_t offset, uint32_t length, void *buffer,
                          bool *eof) {
  *eof = false;
  if (length == 0) return 0;
  const FileAttr attr = inode->CachedAttr();
  uint64_t end = offset + length;
  if (attr.fileSize < end) end = attr.fileSize;
  char *out = static_cast<char *>(buffer);
  int64_t total = 0;
  while (offset < end && !*eof) {
    const ChunkRange range =
        ChunkRangeFor(offset, static_cast<uint32_t>(end - offset), attr.chunkSize,
                      attr.dataInPrimaryFid);
    bool staleRetried = false;
    for (;;) {
      fs::FidMsg fid;
      bool hole = false, fileEof = false;
      if (const int error =
              fidMap_.GetFidForOffset(inode, offset, false, &fid, nullptr, &hole, &fileEof)) {
        TESK_TRACE(Client, Error, "Read: Failed for file %s off %lld len %lld, error %lld", "",
                   static_cast<long long>(offset), static_cast<long long>(range.count),
                   static_cast<long long>(error));
        return -error;
      }
      if (fileEof || hole) {
        // A chunk the file does not have reads as zeros up to the size.
        memset(out + total, 0, range.count);
        total += range.count;
        offset += range.count;
        break;
      }
      uint32_t got = 0;
      bool pieceEof = false;
      const int error =
          ReadPiece(inode, fid, range.offset, range.count, offset, out + total, &got, &pieceEof);
      if (error == kStale && !staleRetried) {
        TESK_TRACE(Client, Debug, "ReadRPC: Got ESTALE, retry-ing read for off %lld",
                   static_cast<long long>(offset));
        fidMap_.ClearEntryForOffset(inode, offset);
        staleRetried = true;
        continue;
      }
      if (error != 0) return -error;
      total += got;
      offset += got;
      if (got < range.count) *eof = true;
      break;
    }
  }
  if (offset >= attr.fileSize) *eof = true;
  return total;
}

int DataPath::ReadPiece(Inode *inode, const fs::FidMsg &fid, uint64_t chunkOffset,
                        uint32_t count, uint64_t fileOffset, char *out, uint32_t *got,
                        bool *eof) {
  const FileAttr attr = inode->CachedAttr();
  fs::ReadFileRequest request;
  *request.mutable_fid() = fid;
  request.set_offset(chunkOffset);
  request.set_count(count);
  request.set_isremote(true);
  if (client_->isSecure() && attr.wireSecure) request.set_flag17(true);
  fs::CredentialsMsg creds;
  if (const int error = client_->AddCredentials(&creds, nullptr, nullptr, nullptr)) return error;
  ClientLocations *locations = client_->locations();
  const int limit = TryLimit(locations->HardMount(), false);
  RetryBudget budget;
  int serverIndex = 0;
  int fallbacks = 0;
  bool checksumRetried = false;
  int decryptFailures = 0;
  RpcBinding *binding = nullptr;
  bool sameBinding = false;
  for (;;) {
    int bindingError = 0;
    // After "moved" the same server is asked again.
    if (!sameBinding) {
      binding = locations->GetBinding(fid.cid(), false, &serverIndex, &bindingError, false);
    }
    sameBinding = false;
    if (binding == nullptr) {
      TESK_TRACE(Client, Error, "Read failed for file %s, no server found for cid %llu", "",
                 static_cast<unsigned long long>(fid.cid()));
      return bindingError;
    }
    const uint32_t procedure = procedures_.ReadProcedure();
    // The transport may place data only in pages of the shared-memory
    // region, which this client does not map: the data comes in the frame
    // whatever the transport answers.
    HookDataThroughTransport(binding);
    FillReadBasics(creds, clientId_, budget.numTries, &request);
    MarkReadProcedure(procedure, &request);
    fs::ReadFileResponse reply;
    Receive receive;
    receive.reply = &reply;
    receive.out = out;
    receive.count = count;
    int rpcError = binding->SendRequest(kProgram, static_cast<uint16_t>(procedure), &request,
                                        &reply, {}, {}, nullptr, nullptr, SizeReply, &receive);
    if (receive.tooLong || rpcError == kRpcDataLength) return kEio;
    if (rpcError != 0 && procedures_.FallbackAfterRpcError(procedure, rpcError) != 0 &&
        ++fallbacks <= kMaxUncountedRetries) {
      continue;
    }
    const int status = rpcError == 0 ? reply.status() : 0;
    const int result = client_->HandleRpcReply(rpcError, status, kProgram, procedure, binding,
                                               serverIndex, fid, false, budget, false, nullptr);
    if (result == 0) {
      std::vector<char> plain;
      const char *wire = receive.direct ? out : receive.scratch.data();
      uint64_t wireLength = receive.length;
      if (reply.has_datakey() && wireLength != 0) {
        plain.resize(wireLength);
        int plainLength = 0;
        fs::Key key = reply.datakey();
        const int error = fs::Security::GetSecurityInstance()->Decrypt(
            &key, reinterpret_cast<const unsigned char *>(wire), static_cast<int>(wireLength),
            reinterpret_cast<unsigned char *>(plain.data()), static_cast<int>(plain.size()),
            &plainLength);
        if (error != 0 || plainLength < 0) {
          if (++decryptFailures > kDecryptTries) return kEio;
          request.set_reread(true);
          budget = RetryBudget();
          continue;
        }
        wire = plain.data();
        wireLength = static_cast<uint64_t>(plainLength);
      }
      std::vector<ReadBlockLayout> blocks;
      if (LayOutReadBlocks(reply, fileOffset, count, wireLength, &blocks) != 0) {
        TESK_TRACE(Client, Error, "ReadRPC: malformed reply for fid %u.%u.%u off %llu len %u",
                   fid.cid(), fid.cinum(), fid.uniq(),
                   static_cast<unsigned long long>(chunkOffset), count);
        return kEio;
      }
      if (!ReadChecksumsMatch(blocks, wire)) {
        if (checksumRetried) return kEio;
        checksumRetried = true;
        request.set_reread(true);
        continue;
      }
      const bool direct = receive.direct && wire == out;
      if (!DeliverReadBlocks(blocks, wire, direct, out)) return kEio;
      *got = reply.count();
      *eof = reply.eof();
      return 0;
    }
    if (result == kStale) return kStale;
    if (result == DataPath::kTieredFile) {
      TESK_TRACE(Client, Debug, "ReadRPC: EMOVED2 fid %u.%u.%u for off %lld", fid.cid(),
                 fid.cinum(), fid.uniq(), static_cast<long long>(fileOffset));
      // The volume the file server names is where the tiered read goes.
      auto *cache = dynamic_cast<CidCacheLocations *>(locations);
      if (reply.has_volid() && cache != nullptr) {
        cache->cache().SetEntryVolId(fid.cid(), static_cast<int64_t>(reply.volid()));
      }
      return result;
    }
    if (result == kMoved && budget.numTries < limit) {
      TESK_TRACE(Client, Debug, "ReadRPC: EMOVED fid %u.%u.%u for off %lld", fid.cid(),
                 fid.cinum(), fid.uniq(), static_cast<long long>(fileOffset));
      sameBinding = true;
      continue;
    }
    if (result != kAgain || budget.numTries >= limit) {
      TESK_TRACE(Client, Error, "Read failed for file %s, error %d, off %lld len %lld", "",
                 result, static_cast<long long>(fileOffset), static_cast<long long>(count));
      return result;
    }
  }
}

}  // namespace tesk
