// The one call loop of the client's synchronous file-server requests, and
// calls on a binding the caller already holds.
#include <chrono>
#include <string>

#include "cidcache/grix_peer_text.h"
#include "fs/client/backoff.h"
#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "fs/client/reply_policy.h"
#include "fs/client/rpc_counters.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

namespace {

constexpr uint16_t kFileServerProgram = 28;

int64_t NowMs() { return LeasedMonotonicNanos() / 1'000'000; }

std::string PeerText(RpcBinding *binding) {
  char server[kPeerTextSize];
  GrixPeerText(binding, server, sizeof server);
  return server;
}

}  // namespace

bool ProfileRpcOn() {
  const GTrace *trace = CurrentTrace();
  return trace != nullptr && trace->Enabled(TraceModule::ProfileRpc, TraceLevel::Debug);
}

// Counts a caller inside the call loop so that the destructor waits for it.
class ActiveCall {
 public:
  explicit ActiveCall(FennClient *client) : client_(client) {
    std::lock_guard<std::mutex> lock(client_->stopMutex_);
    admitted_ = !client_->stopThreads_.Raised();
    if (admitted_) ++client_->activeCalls_;
  }
  ~ActiveCall() {
    if (!admitted_) return;
    std::lock_guard<std::mutex> lock(client_->stopMutex_);
    if (--client_->activeCalls_ == 0) client_->callsDone_.notify_all();
  }
  bool admitted() const { return admitted_; }

 private:
  FennClient *client_;
  bool admitted_ = false;
};

int FennClient::CallFileServer(const char *name, uint16_t procedure, const fs::FidMsg &fid,
                               bool isUpdate, bool failFast,
                               google::protobuf::MessageLite *request, fs::CredentialsMsg *creds,
                               google::protobuf::MessageLite *reply,
                               int (*statusOf)(const google::protobuf::MessageLite &),
                               const RequestLine &requestLine) {
  return CallFileServerAs(
      nullptr, [&] { return TryProcedure{procedure, name}; }, fid, isUpdate, failFast, request,
      creds, reply, statusOf, requestLine);
}

int FennClient::CallFileServerAs(const char *userName,
                                 const std::function<TryProcedure()> &procedureOfTry,
                                 const fs::FidMsg &fid, bool isUpdate, bool failFast,
                                 google::protobuf::MessageLite *request,
                                 fs::CredentialsMsg *creds, google::protobuf::MessageLite *reply,
                                 int (*statusOf)(const google::protobuf::MessageLite &),
                                 const RequestLine &requestLine) {
  CallShape shape;
  shape.fid = fid;
  shape.bindForUpdate = isUpdate;
  shape.isUpdate = isUpdate;
  shape.failFast = failFast;
  shape.creds = creds;
  shape.userName = userName;
  return RunCallLoop(shape, procedureOfTry, request, reply, statusOf, requestLine);
}

int FennClient::RunCallLoop(const CallShape &shape,
                            const std::function<TryProcedure()> &procedureOfTry,
                            google::protobuf::MessageLite *request,
                            google::protobuf::MessageLite *reply,
                            int (*statusOf)(const google::protobuf::MessageLite &),
                            const RequestLine &requestLine) {
  const auto writeLine = [&](RequestLineUse use) {
    if (requestLine) requestLine(use);
  };
  const fs::FidMsg &fid = shape.fid;
  const bool isUpdate = shape.isUpdate;
  const bool failFast = shape.failFast;
  ActiveCall active(this);
  if (!active.admitted()) return kShutdown;
  // A request whose credentials could not be filled is never sent: a
  // cleared message would read as uid 0.
  if (shape.creds != nullptr) {
    if (const int error =
            AddCredentials(shape.creds, shape.userName, shape.sattr, shape.capability)) {
      return error;
    }
  }
  RetryBudget budget;
  int serverIndex = 0;
  const int limit = TryLimit(cidCache_->HardMount(), failFast);
  for (;;) {
    const TryProcedure chosen = procedureOfTry();
    const char *name = chosen.name;
    const uint16_t procedure = chosen.procedure;
    int error = 0;
    RpcBinding *binding =
        cidCache_->GetBinding(fid.cid(), shape.bindForUpdate, &serverIndex, &error, failFast);
    if (binding == nullptr) {
      if (shape.noBindingName != nullptr) name = shape.noBindingName;
      if (failFast) {
        writeLine(RequestLineUse::Send);
        TESK_TRACE(Client, Debug, "%s GetBinding failed for cid %u", name, fid.cid());
      } else {
        writeLine(RequestLineUse::NoBinding);
        TESK_TRACE(Client, Error, "%s GetBinding failed for cid %u", name, fid.cid());
      }
      cidCache_->DumpEntry(fid.cid());
      return error;
    }
    const int32_t threshold = Settings().slowOpsThresholdMs.load();
    const bool profile = ProfileRpcOn();
    const int64_t start = threshold > 0 || profile ? NowMs() : 0;
    int rpcError = kAgain;
    int status = 0;
    const bool usable = cidCache_->IsServerUsable(fid.cid(), binding, serverIndex);
    if (usable || failFast) {
      if (!usable) budget.numTries = limit;
      TESK_TRACE(Client, Debug, "%s to fileserver %s", name, PeerText(binding).c_str());
      writeLine(RequestLineUse::Send);
      RpcCounterInc(kFileServerProgram, procedure);
      rpcError = binding->SendRequest(kFileServerProgram, procedure, request, reply);
      RpcCounterDec(kFileServerProgram, procedure);
      if (rpcError == 0) status = statusOf(*reply);
    } else if (budget.numTries == limit - 1) {
      cidCache_->DumpEntry(fid.cid());  // the last try finds no usable server either
    }
    const int result = HandleRpcReply(rpcError, status, kFileServerProgram, procedure, binding,
                                      serverIndex, fid, isUpdate, budget, failFast, nullptr);
    if (threshold > 0 || profile) {
      const int64_t elapsed = NowMs() - start;
      char server[kPeerTextSize];
      GrixPeerText(binding, server, sizeof server);
      if (threshold > 0 && elapsed >= threshold) {
        writeLine(RequestLineUse::Slow);
        TESK_TRACE(Client, Error, "%s to fileserver %s took %ld ms error %d", name, server,
                   static_cast<long>(elapsed), result);
      }
      if (profile) {
        writeLine(RequestLineUse::Profile);
        TESK_TRACE(ProfileRpc, Debug, "Profile: %s to fileserver %s took %ld ms error %d", name,
                   server, static_cast<long>(elapsed), result);
      }
    }
    if (result == 0 || EndsCallLoop(result)) {
      return result;
    }
    if (budget.numTries >= limit || stopThreads_.Raised()) return result;
  }
}

int FennClient::MakeRpcBindingCall(RpcBinding *binding, uint16_t procedure, uint16_t program,
                                   const google::protobuf::MessageLite *request,
                                   google::protobuf::MessageLite *reply,
                                   int (*statusOf)(const google::protobuf::MessageLite &),
                                   const char *name) {
  const std::string peer = PeerText(binding);
  for (int i = 0; i < 3; ++i) {
    TESK_TRACE(Client, Debug, "Rpc: %s to Server: %s", name, peer.c_str());
    int error = binding->SendRequest(program, procedure, request, reply);
    if (error == 0) error = statusOf(*reply);
    if (error == 0) {
      TESK_TRACE(Client, Debug, "Successfully received response from %s for rpc %d.%d",
                 peer.c_str(), static_cast<int>(program), static_cast<int>(procedure));
      return 0;
    }
    if (error != kAgain && error != kNotAvailable && error != kServerKeyMissing) {
      TESK_TRACE(Client, Error, "failed response from %s for rpc %d.%d err %d numTries %d",
                 peer.c_str(), static_cast<int>(program), static_cast<int>(procedure), error,
                 i + 1);
      return error;
    }
    TESK_TRACE(Client, Debug, "EAGAIN response from %s for rpc %d.%d numTries %d", peer.c_str(),
               static_cast<int>(program), static_cast<int>(procedure), i + 1);
    if (i == 2) return error;
    const int seconds = GrixExponentialBackoffSeconds(i + 1, cidCache_ && cidCache_->HardMount());
    if (seconds > 0) {
      TESK_TRACE(Client, Info, "Backoff in function %s at %d numTries %d hardMount %d",
                 "tesk::fs::FennClient::MakeRpcBindingCall", __LINE__, i, 1);
      SleepSeconds(seconds);
    }
  }
  return kAgain;
}

}  // namespace tesk
