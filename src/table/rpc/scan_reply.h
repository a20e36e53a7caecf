// What the blocking and the asynchronous scan share: the receiver that
// takes a reply's rows into the caller's long-lived buffer, the lines of a
// scan, and the end of a scan (decryption into a buffer of the plain size,
// the exit line, the bindings of the tablet's container).
#pragma once

#include <cstdint>

#include "dbserver.pb.h"
#include "fs/cache/plain_fid.h"
#include "table/rpc/reply_receiver.h"

namespace tesk {

class FennClient;
class RpcBinding;
class TableHandle;

// Where one scan puts its rows: the caller's buffer, grown (never shrunk,
// old contents dropped) to what a reply needs.
struct ScanTarget {
  char **buffer = nullptr;
  uint64_t *capacity = nullptr;
  uint64_t *dataLength = nullptr;
  RpcBinding *const **bindings = nullptr;  // may be null
  int *bindingCount = nullptr;             // may be null
};

const char *ScanTablePath(const TableHandle *table);
// Sets `receiver` up for replies of `response` received into `target`.
void PrepareScanReceiver(ReplyReceiver *receiver, const fs::ScanResponse *response,
                         const ScanTarget &target);
void LogScanNoServer(const TableHandle *table, const PlainFid &tablet, uint32_t cid);
void LogScanSlow(const TableHandle *table, const PlainFid &tablet, const char *server,
                 long long ms);
// After the last try (`result`): the data length, decryption when the rows
// came encrypted, the exit line and the bindings. The scan's result.
int FinishScan(FennClient *client, const TableHandle *table, const PlainFid &tablet,
               const fs::ScanResponse &response, const ReplyReceiver &receiver, int result,
               const ScanTarget &target);

}  // namespace tesk
