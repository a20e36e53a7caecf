// One write request of a buffer: its blocks as the buffer built them,
// sealed into output pages for a wire-secure file, sent on the road the
// try chooses (always the remote one while no shared-memory region
// exists) with the retries of the reply policy.
#include "async/data/async_data_path.h"
#include "fs/client/client_settings.h"
#include "fs/client/reply_policy.h"
#include "fs/client/rpc_counters.h"
#include "fs/data/data_path.h"
#include "fs/data/io_buffers.h"
#include "fs/data/write_reply_line.h"
#include "fs/data/write_request.h"
#include "platform/clock_lease.h"
#include "platform/compression/compression_type.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/transport_hooks.h"

namespace tesk {

namespace {

constexpr int kBadChecksum = kNotAvailable;
constexpr int kBadPageChecksum = kInvalidExchange;
constexpr int kInternal = kEio;
constexpr int kPagesTaken = kCallTimedOut;
constexpr uint32_t kLzf = fs::FCT_LZF;
constexpr size_t kPeerText = 64;

int64_t ElapsedMs(uint64_t startNanos) {
  return static_cast<int64_t>((LeasedMonotonicNanos() - startNanos) / 1000000);
}

unsigned long long U(uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

int DataPath::DoWrite(FennClntWriteBuffer *buffer) {
  if (AsyncDataPath *twin = AsyncTwin()) return twin->DoWriteAndWait(buffer);
  TESK_TRACE(Client, Debug, " -- Enter DoWriteRPC -- %s", buffer->inode_->Name().c_str());
  procedures_.CountDataCall();
  const uint64_t started = LeasedMonotonicNanos();
  const int result = DoWriteTries(buffer);
  const int32_t slowMs = Settings().slowOpsThresholdMs.load();
  if (result == 0 && slowMs > 0 && ElapsedMs(started) >= slowMs) {
    TESK_TRACE(Client, Error, "DoWriteRPC for file %s fillet %llu.%llu.%llu, took %ld  ms",
               buffer->inode_->Name().c_str(),
               U(buffer->fid.cid()), U(buffer->fid.cinum()), U(buffer->fid.uniq()),
               static_cast<long>(ElapsedMs(started)));
  }
  TESK_TRACE(Client, Debug, " -- Exit DoWriteRPC -- %s", buffer->inode_->Name().c_str());
  return result;
}

int DataPath::DoWriteTries(FennClntWriteBuffer *buffer) {
  Inode *inode = buffer->inode_;
  fs::WriteFileRequest request;
  WriteWire wire;
  PrepareWriteRequest(*buffer, &request, &wire);
  // Data of a wire-secure file travels sealed with a key of its own; later
  // tries send the same sealed pages.
  const bool encrypt = client_->isSecure() && inode->IsWireSecure();
  if (encrypt) {
    if (const int error = SealWriteData(&request, &wire)) return error;
  }
  ClientLocations *locations = client_->locations();
  const int limit = TryLimit(locations->HardMount(), false);
  RetryBudget budget;
  int serverIndex = 0;
  int fallbacks = 0;
  bool usedRdma = false;
  for (;;) {
    int bindingError = 0;
    RpcBinding *binding =
        locations->GetBinding(buffer->fid.cid(), true, &serverIndex, &bindingError, false);
    if (binding == nullptr) {
      TESK_TRACE(Client, Error, "write failed for file %s, no server found for cid %llu",
                 inode->Name().c_str(),
                 static_cast<unsigned long long>(buffer->fid.cid()));
      return bindingError;
    }
    const uint32_t type = request.compressiontype();
    const uint32_t procedure = procedures_.WriteProcedure(type);
    char peer[kPeerText] = "INVALID IP:PORT";
    binding->FormatCurrentPeer(peer, sizeof peer);
    const uint64_t tryStarted = LeasedMonotonicNanos();
    // No binding of this client shares a shared-memory region with its
    // server: the choice falls to the remote road.
    const WriteRoad road = ChooseWriteRoad(buffer->poolPages_, false, Settings().localIo.load(),
                                           ShmPagePool::Instance().pageCount());
    fs::WriteFileResponse reply;
    int rpcError = 0;
    if (road == WriteRoad::kLocal) {
      TESK_TRACE(Client, Debug, ">DoWriteRPC: local write for File %s", inode->Name().c_str());
      fs::WriteFileRequest local = request;
      local.set_isremote(false);
      local.set_shmid(ShmPagePool::Instance().regionId());
      RpcCounterInc(kProgram, static_cast<uint16_t>(procedure));
      rpcError = binding->SendRequest(
          kProgram, static_cast<uint16_t>(WithLocalCallMark(procedure, true)), &local, &reply);
    } else {
      TESK_TRACE(Client, Debug, ">DoWriteRPC: remote write for File %s", inode->Name().c_str());
      const bool rdma = ChooseRdma(client_, binding, usedRdma);
      fs::WriteFileRequest placed;
      const fs::WriteFileRequest *sent = &request;
      if (rdma) {
        placed = request;
        if (PlaceForRdma(*buffer, wire, &placed)) {
          sent = &placed;
          usedRdma = true;
        }
      }
      TESK_TRACE(Client, Debug, ">DoWriteRPC: for peer %s binding %llu is used", peer,
                 U(reinterpret_cast<uintptr_t>(binding)));
      RpcCounterInc(kProgram, static_cast<uint16_t>(procedure));
      rpcError = binding->SendRequest(kProgram, static_cast<uint16_t>(procedure), sent, &reply,
                                      wire.sent());
    }
    if (ProfileRpcOn()) {
      TESK_TRACE(ProfileRpc, Debug,
                 "Profile: CltRpcDone: server %s name %s took %ld msec for Proc Write error %d "
                 "FID %llu.%llu.%llu off %lld count %lld",
                 peer, inode->Name().c_str(), static_cast<long>(ElapsedMs(tryStarted)), rpcError,
                 U(buffer->fid.cid()), U(buffer->fid.cinum()), U(buffer->fid.uniq()),
                 static_cast<long long>(buffer->chunkOffset),
                 static_cast<long long>(request.count()));
    }
    RpcCounterDec(kProgram, static_cast<uint16_t>(procedure));
    const int status = rpcError == 0 ? reply.status() : 0;
    if (road == WriteRoad::kLocal && (status == kPagesTaken || rpcError == kPagesTaken)) {
      buffer->pageOwnership_ = false;  // the server side owns the pages now
    }
    if (rpcError == kRpcTimedOut || status == kPagesTaken) binding->RunTransportHooksAllIps();
    if (rpcError != 0 && ++fallbacks <= kMaxUncountedRetries) {
      if (procedures_.FallbackAfterRpcError(procedure, rpcError, type) != 0) continue;
      if (rpcError == kRpcErrorNoSuchProcedure && type > kLzf) {
        // The server takes no write of this compression type: the older
        // form carries the blocks plain instead of asking for the same
        // procedure again.
        if (const int error = RecodeWithoutCompression(&request, &wire)) return error;
        if (encrypt) {
          if (const int error = SealWriteData(&request, &wire)) return error;
        }
        continue;
      }
    }
    const int result = client_->HandleRpcReply(rpcError, status, kProgram, procedure, binding,
                                               serverIndex, buffer->fid, true, budget, false,
                                               nullptr);
    LogWriteReply(*buffer, peer, rpcError != 0 ? rpcError : status, usedRdma);
    if (result == 0) {
      AfterWrite(buffer, reply, true);
      return 0;
    }
    if (rpcError == 0 && status == kBadChecksum &&
        !VerifyWriteCrc(request, wire, inode, usedRdma)) {
      // Our own bytes are damaged: sending them again cannot help.
      const PlainFid &primary = inode->primaryFid();
      if (wire.isSealed()) {
        TESK_TRACE(Client, Error,
                   "<DoWriteRPC: CRC mismatch detected for file %s, error %lld, fid "
                   "%llu.%llu.%llu, primary fid %llu.%llu.%llu off %lld len %lld rdma %d",
                   inode->Name().c_str(), static_cast<long long>(status), U(buffer->fid.cid()),
                   U(buffer->fid.cinum()), U(buffer->fid.uniq()), U(primary.cid),
                   U(primary.cinum), U(primary.uniq), static_cast<long long>(request.offset()),
                   static_cast<long long>(request.count()), usedRdma ? 1 : 0);
      } else {
        TESK_TRACE(Client, Error,
                   "<DoWriteRPC: CRC mismatch detected for file %s, fid %llu.%llu.%llu, primary "
                   "fid %llu.%llu.%llu off %lld len %lld rdma %d",
                   inode->Name().c_str(), U(buffer->fid.cid()), U(buffer->fid.cinum()),
                   U(buffer->fid.uniq()),
                   U(primary.cid), U(primary.cinum), U(primary.uniq),
                   static_cast<long long>(request.offset()),
                   static_cast<long long>(request.count()), usedRdma ? 1 : 0);
      }
      return kInternal;
    }
    if (rpcError == 0 && status == kBadPageChecksum) {
      TESK_TRACE(Client, Error,
                 "write failed for file %s, because the crc is invalid on the data pages",
                 inode->Name().c_str());
      return kInternal;
    }
    if (result == kStale || result == kDenied) return result;
    // Whatever else the reply policy answered is tried again while the
    // tries last; what it returns without counting a try ends the write,
    // or it would be sent for ever.
    if (budget.numTries >= limit || EndsCallLoop(result)) {
      // Tries spent: the write fails with what its last try met, the
      // transport's error or the server's status, not with "again".
      const int error = result != kAgain ? result : rpcError != 0 ? rpcError : status;
      TESK_TRACE(Client, Error, "write failed for fid %u.%u.%u off %lld error %d",
                 buffer->fid.cid(), buffer->fid.cinum(), buffer->fid.uniq(),
                 static_cast<long long>(buffer->startPosition), error);
      return error;
    }
  }
}

}  // namespace tesk
