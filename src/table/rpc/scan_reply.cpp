/*
 * Takes scan replies into a malloc'ed buffer that the caller keeps between scans.
 * PrepareScanReceiver comes first and ties the receiver to the response and the target; while
 * replies arrive, GrowBuffer enlarges the buffer as needed. FinishScan comes after the last try,
 * decrypts the rows if necessary and sets the outputs. The buffer pointer and its capacity are
 * changed together, as the next scan relies on them.
 */
#include "table/rpc/scan_reply.h"

#include <cstdlib>

#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/rpc/payload_crypt.h"
#include "table/rpc/reply_sizes.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

void *GrowBuffer(char **buffer, uint64_t *capacity, uint64_t size, uint64_t plain) {
  // size is the length as received: for 100 plain bytes that come encrypted, a capacity of 100 is
  // too small for the 132 needed.
  if (*capacity >= size) return *buffer;
  TESK_TRACE(Client, Debug,
             "SetupScanIovArg: received %lld bytes from server which is more than %lld bytes "
             "previously allocated; freeing buffer at (%p)",
             (long long)plain, (long long)*capacity, (const void *)*buffer);
  // Freed first, as the old rows are not wanted. If malloc then fails, the pair becomes null and
  // 0, from which a later reply can grow it again.
  std::free(*buffer);
  *buffer = static_cast<char *>(std::malloc(size));
  *capacity = *buffer ? size : 0;
  return *buffer;
}

// Decrypts the received rows into a new buffer of the plain size that
// replaces the caller's: 0 or an error.
int DecryptRows(const fs::ScanResponse &response, const ReplyReceiver &receiver,
                const PlainFid &tablet, const ScanTarget &target) {
  char *plain = static_cast<char *>(std::malloc(receiver.plain));
  if (plain == nullptr) {
    TESK_TRACE(Client, Error,
               "DBScanRPC: Failed to allocate %lld bytes of memory to decrypt message",
               (long long)receiver.plain);
    return kNoMemory;
  }
  const int result = DecryptReplyData(response.scankey(), receiver.received.iov_base,
                                      receiver.received.iov_len, plain, receiver.plain,
                                      DecryptingCall{DecryptingCall::kScan, tablet});
  if (result != 0) {
    std::free(plain);
    return result;
  }
  // The received bytes lie in this very buffer, so it can be freed only after decryption; the
  // receiver's pointer to it is invalid from here on.
  std::free(*target.buffer);
  *target.buffer = plain;
  *target.capacity = receiver.plain;
  *target.dataLength = receiver.plain;
  return 0;
}

}  // namespace

const char *ScanTablePath(const TableHandle *table) {
  return table ? table->pathText() : "(nil)";
}

void PrepareScanReceiver(ReplyReceiver *receiver, const fs::ScanResponse *response,
                         const ScanTarget &target) {
  receiver->expected = [response](uint64_t *plain, bool *encrypted) {
    *encrypted = response->has_scankey();
    return ScanReplyPlainSize(*response, plain);
  };
  // The lambda keeps the receiver's own address, so the receiver must not be copied or moved after
  // this. The target is copied, but its pointers must stay valid.
  receiver->allocate = [receiver, target](uint64_t size) {
    return GrowBuffer(target.buffer, target.capacity, size, receiver->plain);
  };
}

void LogScanNoServer(const TableHandle *table, const PlainFid &tablet, uint32_t cid) {
  TESK_TRACE(Client, Error,
             "Scan failed on table %s, no server found for cid %llu fid %llu.%llu.%llu",
             ScanTablePath(table), (unsigned long long)cid, (unsigned long long)tablet.cid,
             (unsigned long long)tablet.cinum, (unsigned long long)tablet.uniq);
}

void LogScanSlow(const TableHandle *table, const PlainFid &tablet, const char *server,
                 long long ms) {
  TESK_TRACE(Client, Error, "ScanRPC for table %s, server %s tablet %llu.%llu.%llu, took %lld ms",
             ScanTablePath(table), server, (unsigned long long)tablet.cid,
             (unsigned long long)tablet.cinum, (unsigned long long)tablet.uniq, ms);
}

int FinishScan(FennClient *client, const TableHandle *table, const PlainFid &tablet,
               const fs::ScanResponse &response, const ReplyReceiver &receiver, int result,
               const ScanTarget &target) {
  if (result == 0) {
    *target.dataLength = receiver.received.iov_len;
    if (receiver.encrypted && receiver.received.iov_len != 0) {
      result = DecryptRows(response, receiver, tablet, target);
    }
  }
  // After an error the buffer may still hold received bytes; a length of 0 tells the caller that
  // there are no rows.
  if (result != 0) *target.dataLength = 0;
  TESK_TRACE(Client, Debug, "-- Exit DBScanRPC -- table %s, error = %s(%lld)",
             ScanTablePath(table), ApiCommonErrorString(result), (long long)result);
  if (target.bindings != nullptr) {
    *target.bindings = nullptr;
    if (target.bindingCount) *target.bindingCount = 0;
    // A failed scan leaves the bindings null and their count 0.
    if (result == 0) {
      int count = 0;
      *target.bindings = client->locations()->GetAllBindings(tablet.cid, true, &count);
      if (target.bindingCount) *target.bindingCount = count;
    }
  }
  return result;
}

}  // namespace tesk
