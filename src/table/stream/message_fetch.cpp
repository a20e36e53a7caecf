// The stream consumer's message fetch: the rows of several feeds read from
// one server binding straight into one buffer per feed.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fs/client/client_settings.h"
#include "fs/client/rpc_counters.h"
#include "platform/api_common_error_string.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/inline_iov_array.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "security/security.h"
#include "table/stream/stream_server_calls.h"

namespace tesk {

namespace {

// The largest reply data a fetch accepts (its size travels as an int).
constexpr uint64_t kMaxFetchBytes = 0x7fffffffu - 32;

int64_t NowMs() { return LeasedMonotonicNanos() / 1'000'000; }

}  // namespace

void SetupMessageFetchIovArg(void *data, uint64_t pending, std::vector<iovec> *buffers) {
  auto *arg = static_cast<MessageFetchIovArg *>(data);
  buffers->clear();
  // No reply data: nothing to read, nothing to decrypt.
  if (pending == 0) return;
  const fs::MessageFetchResponse &response = *arg->response;
  TESK_TRACE(Client, Debug, "Number of responses %d", response.scanresps_size());
  uint64_t total = 0;
  std::vector<uint64_t> sizes;
  for (int i = 0; i < response.scanresps_size(); ++i) {
    const fs::ScanResponse &feed = response.scanresps(i);
    TESK_TRACE(Client, Debug, "Number of messages %d for response %d", feed.rows_size(), i);
    uint64_t sum = 0;
    for (const fs::ScanRow &row : feed.rows()) {
      sum += row.keylen();
      for (const fs::FamilyValueIndex &family : row.familyindexes()) sum += family.valuelen();
    }
    sizes.push_back(sum);
    total += sum;
  }
  const bool encrypted = response.has_msgfetchkey();
  const uint64_t expected = encrypted ? total + 32 : total;
  // Row sizes that disagree with the data announced are refused before
  // anything is read: no buffer is handed out, so the data is dropped.
  if (total > kMaxFetchBytes || expected != pending) {
    TESK_TRACE(Client, Error, "MessageFetch reply announces %llu bytes, its rows %llu",
               static_cast<unsigned long long>(pending), static_cast<unsigned long long>(total));
    arg->error = kInvalid;
    return;
  }
  for (uint64_t sum : sizes) {
    if (sum == 0) continue;
    if (arg->iovArray->AddBuffer(sum) == nullptr) {
      arg->error = kNoMemory;
      return;
    }
  }
  arg->plainTotal = static_cast<int32_t>(total);
  if (encrypted) {
    arg->encryptedSize = fs::Security::GetEncryptedSize(arg->plainTotal);
    arg->ownedBuffer = static_cast<uint8_t *>(std::malloc(arg->encryptedSize));
    if (arg->ownedBuffer == nullptr) {
      TESK_TRACE(Client, Error, "SetupMessageFetchIovArg: failed to allocate memory of %lld bytes",
                 static_cast<long long>(arg->encryptedSize));
      arg->error = kNoMemory;
      return;
    }
    arg->iov = arg->ownedBuffer;
    arg->iovLength = static_cast<uint64_t>(arg->encryptedSize);
    buffers->push_back(iovec{arg->iov, arg->iovLength});
  } else {
    const iovec *entries = arg->iovArray->entries();
    buffers->assign(entries, entries + arg->iovArray->count());
  }
  TESK_TRACE(Client, Debug, "Number of iovs added %d", static_cast<int>(buffers->size()));
}

int StreamServerCalls::TolvanMessageFetchRPC(RpcBinding *binding,
                                             const fs::MessageFetchRequest *request,
                                             fs::MessageFetchResponse *response,
                                             InlineIovArray *iovArray) {
  TESK_TRACE(Client, Debug, "-- Enter TolvanMessageFetchRPC -- server %p",
             static_cast<void *>(binding));
  if (binding == nullptr) {
    TESK_TRACE(Client, Error, "MessageFetch failed as null binding passed");
    return -kNoEntry;
  }
  if (iovArray == nullptr || iovArray->count() != 0) return kInvalid;
  MessageFetchIovArg arg;
  arg.request = request;
  arg.response = response;
  arg.iovArray = iovArray;
  const int32_t threshold = Settings().slowOpsThresholdMs.load();
  const int64_t start = threshold > 0 ? NowMs() : 0;
  RpcCounterInc(kTolvanServerProgram, kMessageFetchProc);
  int result = binding->SendRequest(kTolvanServerProgram, kMessageFetchProc, request, response, {},
                                    {}, nullptr, nullptr, SetupMessageFetchIovArg, &arg);
  RpcCounterDec(kTolvanServerProgram, kMessageFetchProc);
  char peer[kPeerTextSize] = "";
  binding->FormatCurrentPeer(peer, sizeof peer);
  if (arg.error != 0 && (result == 0 || result == kRpcDataLength)) result = arg.error;
  if (result == 0 && response->status() != 0) {
    result = response->status();
  } else if (result == 0) {
    if (threshold > 0) {
      const int64_t elapsed = NowMs() - start;
      if (elapsed >= threshold) {
        if (request->scanreqs_size() > 0) {
          const fs::FidMsg &t = request->scanreqs(0).tablet();
          TESK_TRACE(Client, Error,
                     "MessageFetchRPC to  server %s binding %p for tablet %u.%u.%u took %ld ms",
                     peer, static_cast<void *>(binding), t.cid(), t.cinum(), t.uniq(),
                     static_cast<long>(elapsed));
        } else {
          TESK_TRACE(Client, Error,
                     "MessageFetchRPC to  server %s binding %p for unspecified tablettook %ld ms",
                     peer, static_cast<void *>(binding), static_cast<long>(elapsed));
        }
      }
    }
    if (arg.iov != nullptr && response->has_msgfetchkey()) {
      std::unique_ptr<uint8_t[]> plain(new uint8_t[arg.plainTotal > 0 ? arg.plainTotal : 1]);
      int returned = 0;
      int rc = fs::Security::GetSecurityInstance()->Decrypt(
          &response->msgfetchkey(), static_cast<const unsigned char *>(arg.iov),
          static_cast<int>(arg.iovLength), plain.get(), arg.plainTotal, &returned);
      if (rc != 0) {
        TESK_TRACE(Client, Error,
                   "TolvanMessageFetchRPC: Decryption failed with error %lld; iovec length %lld, "
                   "buffer length %lld, returned length %d for binding %p",
                   static_cast<long long>(rc), static_cast<long long>(arg.iovLength),
                   static_cast<long long>(arg.plainTotal), returned,
                   static_cast<void *>(binding));
        result = rc;
      } else if (returned != arg.plainTotal) {
        TESK_TRACE(Client, Error,
                   "DBScanRPC: Decryption returned unexpected length; expected %d, received %d "
                   "for binding %p",
                   arg.plainTotal, returned, static_cast<void *>(binding));
        result = kInvalid;
      } else {
        uint64_t offset = 0;
        const iovec *entries = iovArray->entries();
        for (uint32_t i = 0; i < iovArray->count(); ++i) {
          if (entries[i].iov_len == 0) continue;
          std::memcpy(entries[i].iov_base, plain.get() + offset, entries[i].iov_len);
          offset += entries[i].iov_len;
        }
      }
    }
  }
  std::free(arg.ownedBuffer);
  TESK_TRACE(Client, Debug,
             "-- Exit TolvanMessageFetchRPC to server %s -- error=%s(%d) for binding %p", peer,
             ApiCommonErrorString(result), result, static_cast<void *>(binding));
  return result;
}

}  // namespace tesk
