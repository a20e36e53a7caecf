// table/rpc: one call per table-server procedure and what they share: the
// call frame of every table, index and stream-server request, row get, put
// and scan calls (blocking and asynchronous), conditional calls, tablet
// look-ups, reply receivers with their size checks, row checksums, the
// encryption of wire-secure payloads and one tablet as the client knows it.
// Its headers use no other table folder; its implementation reads the table
// handle (src/table) and the administrative call form (table/admin).
//
// The client's calls to the table server (program 35) and the secondary-
// index server (program 39): one function per server procedure, all run
// through the table call frame. Results: 0, a positive error from the reply
// policy or the reply status, or, when no server can be found for the
// container, the location seam's error negated.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbserver.pb.h"
#include "error.pb.h"
#include "fs/cache/plain_fid.h"
#include "table/rpc/tablet_entry.h"

namespace tesk {

class Arena;
class FennClient;
class RpcBinding;
class TableHandle;

// Rows and their reads and writes.
int DBGetRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
             fs::GetRequest *request, fs::GetResponse *response, iovec *data, Arena *arena);
int DBMultiTabletGetRPC(FennClient *client, TableHandle *table,
                        fs::MultiTabletGetRequest *request, fs::MultiTabletGetResponse *response,
                        std::vector<iovec> *data, Arena *arena, RpcBinding *binding);
int DBPutRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
             fs::PutRequest *request, fs::PutResponse *response,
             const std::vector<iovec> &rows);

// One scan call into the caller's long-lived buffer (`*buffer` of
// `*capacity` bytes, grown on demand and owned by the caller, freed with
// free()). `bindings` (may be null) receives the bindings of the chosen
// server of the tablet's container.
int DBScanRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
              fs::ScanRequest *request, fs::ScanResponse *response,
              RpcBinding *const **bindings, int *bindingCount, char **buffer, uint64_t *capacity,
              uint64_t *dataLength);

// Tablets of a table.
// The tablet a lookup reply names: 0 with `entry` filled, 2 when the reply
// names none, 22 when its range holds no key (an end not above its start;
// an empty key at either side is open).
int ReadTabletLookupReply(const fs::TabletLookupResponse &reply, TabletEntry *entry);
int LookupTablet(FennClient *client, TableHandle *table, std::string_view key,
                 TabletEntry *entry, bool withPartitions);
int GetTabletsRPC(FennClient *client, TableHandle *table, std::string_view startKey,
                  uint32_t count, fs::TabletLookupResponse *response);
int LookupPartitionRPC(FennClient *client, TableHandle *table, TabletEntry *entry);

// Conditional and read-modify-write rows. Append, increment and
// check-and-put return 34 and 116 at once so that the caller refreshes the
// tablet.
int DBAppendRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
                fs::AppendRequest *request, fs::AppendResponse *response);
int DBIncrementRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
                   fs::IncrementRequest *request, fs::IncrementResponse *response);
int DBCheckAndPutRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
                     fs::CheckAndPutRequest *request, fs::CheckAndPutResponse *response);
int DBUpdateAndGetRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
                      fs::UpdateAndGetRequest *request, fs::UpdateAndGetResponse *response,
                      const std::vector<iovec> &rows);
int DBJsonUpdateAndGetRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
                          fs::UpdateAndGetRequest *request, fs::UpdateAndGetResponse *response,
                          const std::vector<iovec> &rows);

// Tables: creation, attributes and schema.
int CreateTable(FennClient *client, const std::string &name, const PlainFid &parent,
                const char *ownerName, int32_t mode, const fs::TableAttr *attr,
                const fs::TableAces *aces, PlainFid *table, int creationFlag,
                fs::ExtendedError *extended);
int CreatePreSplitTable(FennClient *client, const std::string &name, const PlainFid &parent,
                        const fs::SetattrMsg &sattr, const fs::TableAttr *attr,
                        const fs::TableAces *aces, const std::vector<std::string> &splitKeys,
                        PlainFid *table, int creationFlag);
int GetTableAttr(FennClient *client, const PlainFid &table, int flag, bool fullRequest,
                 fs::GetTableSchemaResponse *response);
int ModifyTableAttr(FennClient *client, const PlainFid &table, const fs::TableAttr *attr,
                    const fs::TableAces *aces, bool flag5, int policyOp, uint64_t *schemaVersion,
                    const fs::S3BucketVnInfo *bucketInfo, fs::ExtendedError *extended);
int FetchTableOpenAttrs(FennClient *client, const PlainFid &table, bool flag3, bool flag4,
                        fs::GetTableOpenAttrsResponse *response);
int SchemaRefresh(FennClient *client, const PlainFid &tablet, uint64_t version,
                  fs::SchemaRefreshRequest *request, fs::SchemaRefreshResponse *response);
void RefreshSchemaOnAllTablets(FennClient *client, TableHandle *table, uint64_t version);

// The two flags of the last good schema reply (fields 22 and 25).
struct TableSchemaFlags {
  bool flag22 = false;
  bool flag25 = false;
};
TableSchemaFlags LastSchemaFlags(FennClient *client);

}  // namespace tesk
