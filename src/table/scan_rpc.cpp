// One scan call: the rows of a run of one tablet, received straight into
// the scanner's long-lived buffer.
#include <cstdlib>

#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "table/payload_crypt.h"
#include "table/reply_receiver.h"
#include "table/reply_sizes.h"
#include "table/table_call.h"
#include "table/table_handle.h"
#include "table/table_rpc.h"

namespace tesk {

namespace {

constexpr uint16_t kScanProc = 2;

const char *PathOf(const TableHandle *table) { return table ? table->pathText() : "(nil)"; }

// The caller's buffer, grown (never shrunk, old contents dropped) to hold
// `size` bytes.
void *GrowBuffer(char **buffer, uint64_t *capacity, uint64_t size, uint64_t plain) {
  if (*capacity >= size) return *buffer;
  TESK_TRACE(Client, Debug,
             "SetupScanIovArg: received %lld bytes from server which is more than %lld bytes "
             "previously allocated; freeing buffer at (%p)",
             (long long)plain, (long long)*capacity, (const void *)*buffer);
  std::free(*buffer);
  *buffer = static_cast<char *>(std::malloc(size));
  *capacity = *buffer ? size : 0;
  return *buffer;
}

}  // namespace

int DBScanRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
              fs::ScanRequest *request, fs::ScanResponse *response,
              RpcBinding *const **bindings, int *bindingCount, char **buffer, uint64_t *capacity,
              uint64_t *dataLength) {
  TESK_TRACE(Client, Debug, "-- Enter DBScanRPC -- table %s", PathOf(table));
  ToFidMsg(tablet, request->mutable_tablet());
  ReplyReceiver receiver;
  receiver.requireEncrypted = client->isSecure() && table != nullptr && table->IsWireSecure();
  receiver.expected = [response](uint64_t *plain, bool *encrypted) {
    *encrypted = response->has_scankey();
    return ScanReplyPlainSize(*response, plain);
  };
  receiver.allocate = [&receiver, buffer, capacity](uint64_t size) {
    return GrowBuffer(buffer, capacity, size, receiver.plain);
  };
  TableCallSpec spec;
  spec.procedure = kScanProc;
  spec.mirror = MirrorRule::kReadAnyReplica;
  TableCall call;
  call.client = client;
  call.table = table;
  call.fid = tablet;
  call.request = request;
  call.response = response;
  call.statusOf = ReplyStatusOf<fs::ScanResponse>;
  call.sizer = ReplyReceiver::Sizer;
  call.sizerData = &receiver;
  call.beforeSend = [&receiver] { receiver.Reset(); };
  call.replyDataOk = [&receiver] { return receiver.Check(); };
  call.onNoServer = [table, tablet](uint32_t cid, int, int) {
    TESK_TRACE(Client, Error,
               "Scan failed on table %s, no server found for cid %llu fid %llu.%llu.%llu",
               PathOf(table), (unsigned long long)cid, (unsigned long long)tablet.cid,
               (unsigned long long)tablet.cinum, (unsigned long long)tablet.uniq);
  };
  call.onSlow = [table, tablet](const char *server, long long ms) {
    TESK_TRACE(Client, Error,
               "ScanRPC for table %s, server %s tablet %llu.%llu.%llu, took %lld ms",
               PathOf(table), server, (unsigned long long)tablet.cid,
               (unsigned long long)tablet.cinum, (unsigned long long)tablet.uniq, ms);
  };
  int result = RunTableCall(spec, &call);
  if (result == 0) {
    *dataLength = receiver.received.iov_len;
    if (receiver.encrypted && receiver.received.iov_len != 0) {
      char *plain = static_cast<char *>(std::malloc(receiver.plain));
      if (plain == nullptr) {
        TESK_TRACE(Client, Error,
                   "DBScanRPC: Failed to allocate %lld bytes of memory to decrypt message",
                   (long long)receiver.plain);
        result = 12;
      } else {
        result = DecryptReplyData(response->scankey(), receiver.received.iov_base,
                                  receiver.received.iov_len, plain, receiver.plain, "DBScanRPC");
        if (result == 0) {
          std::free(*buffer);
          *buffer = plain;
          *capacity = receiver.plain;
          *dataLength = receiver.plain;
        } else {
          std::free(plain);
        }
      }
    }
    if (result != 0) *dataLength = 0;
  }
  TESK_TRACE(Client, Debug, "-- Exit DBScanRPC -- table %s, error = %s(%lld)", PathOf(table),
             ApiCommonErrorString(result), (long long)result);
  if (bindings != nullptr) {
    *bindings = nullptr;
    if (bindingCount) *bindingCount = 0;
    if (result == 0) {
      int count = 0;
      *bindings = client->locations()->GetAllBindings(tablet.cid, true, &count);
      if (bindingCount) *bindingCount = count;
    }
  }
  return result;
}

}  // namespace tesk
