// Column families of a table: create, change, remove and list them at the
// table server (program 35, procedures 30 to 33), addressed to the
// container of the table's own file id. After a good create, modify or
// delete the client re-reads the table's schema so that its open handles
// of the table carry the new schema version. Results: 0, a positive error
// from the reply policy or the server, or the location seam's error
// negated.
#pragma once

#include <cstdint>

#include "dbserver.pb.h"
#include "error.pb.h"
#include "fs/cache/plain_fid.h"

namespace tesk {

class FennClient;

// The limit of column families a table may have, as the failure lines
// report it.
constexpr long long kMaxColumnFamilies = 64;

// `extended` (may be null) receives the server's extended error, whose
// code is then the result.
int CreateColumnFamily(FennClient *client, const PlainFid &table, const char *name,
                       const fs::ColumnFamilyAttr &attr, fs::ExtendedError *extended);
// `policyOp`: 0 (none) or an fs::SecurityPolicyOperation; other values are
// refused with 22 before anything is sent.
int ModifyColumnFamily(FennClient *client, const PlainFid &table, const char *name,
                       const fs::ColumnFamilyAttr &attr, int policyOp,
                       fs::ExtendedError *extended);
int DeleteColumnFamily(FennClient *client, const PlainFid &table, const char *name);
// On 0 the response lists the families, each also as an attribute entry.
int ListColumnFamily(FennClient *client, const PlainFid &table, bool wantAces,
                     bool wantBasicStats, fs::ColumnFamilyScanResponse *response);

}  // namespace tesk
