// One write request of a buffer: its blocks are built (compressed past the
// first 64 KiB of a chunk when the file asks for it), checksummed,
// encrypted for a wire-secure file, and sent with the retries of the reply
// policy.
#include <algorithm>
#include <cstring>

#include "fs/client/reply_policy.h"
#include "fs/data/data_path.h"
#include "fs/data/io_buffers.h"
#include "fs/data_addressing.h"
#include "platform/compression/compression.h"
#include "platform/compression/compression_type.h"
#include "platform/compression/xor_checksum.h"
#include "platform/trace.h"
#include "rpc/rpc_binding.h"
#include "rpc/transport_hooks.h"
#include "security/security.h"

namespace tesk {

namespace {

constexpr int kAgain = 11;
constexpr int kStale = 116;
constexpr int kBadChecksum = 119;
constexpr int kNoAccess = 13;
constexpr uint32_t kLzf = fs::FCT_LZF;

uint32_t PositionalChecksum(const char *bytes, size_t length, uint64_t position) {
  const size_t shift = position % 4;
  return ComputeXorChecksum(bytes - shift, shift, length);
}

// The request of `buffer` with compression `type` (0: none) and the bytes
// it sends: the buffer's own bytes when nothing is compressed, else the
// blocks gathered in `wire`. Blocks follow the chunk's 8 KiB pages.
std::string_view BuildWrite(const FennClntWriteBuffer &buffer, uint32_t type,
                            fs::WriteFileRequest *request, std::string *wire) {
  request->Clear();
  wire->clear();
  *request->mutable_fid() = buffer.fid;
  request->set_count(static_cast<uint32_t>(buffer.data.size()));
  request->set_offset(buffer.chunkOffset);
  request->set_flag7(true);
  request->set_isremote(true);
  request->set_flag17(true);
  *request->mutable_creds() = buffer.creds;
  request->set_compressiontype(type == 0 ? kLzf : type);
  const bool compress = type != 0;
  uint8_t packed[kDataPageSize];
  size_t at = 0;
  while (at < buffer.data.size()) {
    const uint64_t position = buffer.chunkOffset + at;
    const size_t take = std::min<size_t>(buffer.data.size() - at,
                                         kDataPageSize - position % kDataPageSize);
    const char *bytes = buffer.data.data() + at;
    fs::WriteRequestBlockInfo *block = request->add_blockinfo();
    // Whole pages past the first 64 KiB of the chunk may go compressed;
    // blocks are cut at page boundaries, so a partial first page leaves
    // the pages after it aligned.
    if (compress && take == kDataPageSize && position >= kPrimaryFidDataBytes) {
      iovec piece{packed, sizeof packed};
      uint16_t length = 0;
      uint32_t checksum = 0;
      if (CompressBuffer(static_cast<int>(type), reinterpret_cast<const uint8_t *>(bytes),
                         static_cast<int>(take), &piece, 1, &length, &checksum,
                         nullptr) == 0) {
        block->set_len(length);
        block->set_compressed(true);
        block->set_checksum(checksum);
        wire->append(reinterpret_cast<const char *>(packed), length);
        at += take;
        continue;
      }
      block->set_flag2(true);
    }
    block->set_len(static_cast<uint32_t>(take));
    block->set_compressed(false);
    block->set_checksum(PositionalChecksum(bytes, take, position));
    if (compress) wire->append(bytes, take);
    at += take;
  }
  return compress ? std::string_view(*wire) : std::string_view(buffer.data);
}

// Checks the request's checksums against the wire bytes as they are now.
bool VerifyWriteCrc(const fs::WriteFileRequest &request, std::string_view wire) {
  size_t at = 0;
  uint64_t position = request.offset();
  bool good = true;
  for (const fs::WriteRequestBlockInfo &block : request.blockinfo()) {
    if (block.len() > wire.size() - at) return false;
    const uint32_t sum = block.compressed()
                             ? ComputeXorChecksum(wire.data() + at, 0, block.len())
                             : PositionalChecksum(wire.data() + at, block.len(), position);
    if (sum != block.checksum()) {
      TESK_TRACE(Client, Error, "Write : CRC mismatch in req for fid %u.%u.%u offset %llu",
                 request.fid().cid(), request.fid().cinum(), request.fid().uniq(),
                 static_cast<unsigned long long>(position));
      good = false;
    }
    at += block.len();
    position += block.compressed() ? kDataPageSize : block.len();
  }
  return good;
}

}  // namespace

int DataPath::DoWrite(FennClntWriteBuffer *buffer) {
  Inode *inode = buffer->inode_;
  const FileAttr attr = inode->CachedAttr();
  uint32_t type = 0;
  if (attr.compress) {
    type = attr.compressionType >= 1 && attr.compressionType <= 3 ? attr.compressionType : kLzf;
  }
  fs::WriteFileRequest request;
  // The wire bytes of this thread's writes keep their memory between calls.
  thread_local std::string wire;
  std::string_view payload = BuildWrite(*buffer, type, &request, &wire);
  // Data of a wire-secure file travels sealed with a key of its own.
  std::string sealed;
  const bool encrypt = client_->isSecure() && attr.wireSecure;
  auto seal = [&]() -> int {
    if (!encrypt || payload.empty()) return 0;
    fs::Key key;
    fs::Security *security = fs::Security::GetSecurityInstance();
    security->GenerateRandomKey(&key);
    sealed.resize(fs::Security::GetEncryptedSize(static_cast<int>(payload.size())));
    int length = 0;
    if (security->Encrypt(&key, reinterpret_cast<const unsigned char *>(payload.data()),
                          static_cast<int>(payload.size()),
                          reinterpret_cast<unsigned char *>(&sealed[0]),
                          static_cast<int>(sealed.size()), &length) != 0) {
      return 5;
    }
    sealed.resize(length);
    request.set_encryptedlength(static_cast<uint32_t>(length));
    *request.mutable_datakey() = key;
    return 0;
  };
  if (const int error = seal()) return error;
  ClientLocations *locations = client_->locations();
  const int limit = TryLimit(locations->HardMount(), false);
  RetryBudget budget;
  int serverIndex = 0;
  int fallbacks = 0;
  for (;;) {
    int bindingError = 0;
    RpcBinding *binding =
        locations->GetBinding(buffer->fid.cid(), true, &serverIndex, &bindingError, false);
    if (binding == nullptr) {
      TESK_TRACE(Client, Error, "write failed for file %s, no server found for cid %llu", "",
                 static_cast<unsigned long long>(buffer->fid.cid()));
      return bindingError;
    }
    const uint32_t procedure = procedures_.WriteProcedure(type == 0 ? kLzf : type);
    // The transport may place data only in pages of the shared-memory
    // region, which this client does not map: the data travels in the
    // frame whatever the transport answers.
    HookDataThroughTransport(binding);
    const std::string_view sent = encrypt ? std::string_view(sealed) : payload;
    std::vector<iovec> data;
    if (!sent.empty()) data.push_back({const_cast<char *>(sent.data()), sent.size()});
    fs::WriteFileResponse reply;
    const int rpcError = binding->SendRequest(kProgram, static_cast<uint16_t>(procedure),
                                              &request, &reply, data);
    if (rpcError == kRpcTimedOut) binding->RunTransportHooksAllIps();
    if (rpcError != 0 && ++fallbacks <= kMaxUncountedRetries) {
      const uint32_t older =
          procedures_.FallbackAfterRpcError(procedure, rpcError, type == 0 ? kLzf : type);
      if (older != 0) continue;
      if (rpcError == kRpcErrorNoSuchProcedure && type > kLzf) {
        // The server takes no write of this compression type: the older
        // form carries the data as LZF instead of asking for the same
        // procedure again.
        type = kLzf;
        payload = BuildWrite(*buffer, type, &request, &wire);
        if (const int error = seal()) return error;
        continue;
      }
    }
    const int status = rpcError == 0 ? reply.status() : 0;
    const int result = client_->HandleRpcReply(rpcError, status, kProgram, procedure, binding,
                                               serverIndex, buffer->fid, true, budget, false,
                                               nullptr);
    if (result == 0) {
      AfterWrite(buffer, reply);
      return 0;
    }
    if (rpcError == 0 && status == kBadChecksum && !VerifyWriteCrc(request, payload)) {
      // Our own bytes are damaged: sending them again cannot help.
      return 5;
    }
    if (result == kStale || result == kNoAccess) return result;
    if (result != kAgain || budget.numTries >= limit) {
      TESK_TRACE(Client, Error, "write failed for fid %u.%u.%u off %lld error %d",
                 buffer->fid.cid(), buffer->fid.cinum(), buffer->fid.uniq(),
                 static_cast<long long>(buffer->startPosition), result);
      return result;
    }
  }
}

}  // namespace tesk
