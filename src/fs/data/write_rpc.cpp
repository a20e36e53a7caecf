// One write request of a buffer: its blocks are built (compressed past the
// first 64 KiB of a chunk when the file asks for it), checksummed,
// encrypted for a wire-secure file, and sent with the retries of the reply
// policy.
#include "async/async_data_path.h"
#include "fs/client/reply_policy.h"
#include "fs/data/data_path.h"
#include "fs/data/write_request.h"
#include "platform/compression/compression_type.h"
#include "platform/trace.h"
#include "rpc/rpc_binding.h"
#include "rpc/transport_hooks.h"

namespace tesk {

namespace {

constexpr int kAgain = 11;
constexpr int kStale = 116;
constexpr int kBadChecksum = 119;
constexpr int kNoAccess = 13;
constexpr uint32_t kLzf = fs::FCT_LZF;

}  // namespace

int DataPath::DoWrite(FennClntWriteBuffer *buffer) {
  if (AsyncDataPath *twin = AsyncTwin()) return twin->DoWriteAndWait(buffer);
  Inode *inode = buffer->inode_;
  const FileAttr attr = inode->CachedAttr();
  uint32_t type = WriteCompressionTypeOf(attr);
  fs::WriteFileRequest request;
  // The wire bytes of this thread's writes keep their memory between calls.
  thread_local std::string wire;
  std::string_view payload = BuildWriteRequest(*buffer, type, &request, &wire);
  // Data of a wire-secure file travels sealed with a key of its own.
  std::string sealed;
  const bool encrypt = client_->isSecure() && attr.wireSecure;
  auto seal = [&]() { return encrypt ? SealWriteData(payload, &request, &sealed) : 0; };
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
        payload = BuildWriteRequest(*buffer, type, &request, &wire);
        if (const int error = seal()) return error;
        continue;
      }
    }
    const int status = rpcError == 0 ? reply.status() : 0;
    const int result = client_->HandleRpcReply(rpcError, status, kProgram, procedure, binding,
                                               serverIndex, buffer->fid, true, budget, false,
                                               nullptr);
    if (result == 0) {
      AfterWrite(buffer, reply, true);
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
