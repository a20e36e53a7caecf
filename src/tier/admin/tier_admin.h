// src/tier/admin: container-level tiering administration: audit, purge,
// the offload cookie, stripelets and erasure-coded stripes (this header),
// and the set-up of direct reads of erasure-coded tiers (direct_read.h).
// Uses: tier/tasks (the tier-task gateway), fs/client, cidcache, admin,
// hdfs, table, platform, wire.
//
// Container-level tiering requests and erasure-coded stripes: tiered
// audit and purge, the offload read cookie, stripelets on a container's
// master and stripes through a tiering gateway. Each blocks the caller and
// returns 0 or an error number; nothing is sent when the caller's
// credentials cannot be filled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "braskgateway.pb.h"
#include "fileserver.pb.h"

namespace tesk {

class FennClient;
class RpcBinding;

// A tiered audit of the request's file, sent to the server of its filelet
// when named, else of the file.
int TieredAudit(FennClient *client, fs::TieredAuditRequest *request,
                fs::TieredAuditResponse *reply);
// A purge request of container `cid` as the caller built it. The stale
// containers the reply lists are copied (at most `room` of them) into
// `staleCids` whatever the outcome; a purge that succeeded but names stale
// containers is 116.
int TieredDataPurge(FennClient *client, uint32_t cid, fs::TieredDataPurgeRequest *request,
                    uint32_t *staleCids, size_t room, size_t *staleCount);
// Starts an offload of container `cid`: its offload read cookie.
int GetOffloadReadCookie(FennClient *client, uint32_t cid, uint64_t *cookie);

// Stripelets of container `cid`: with `byCount` the server chooses `n` new
// ones, else the `n` ids of `fids` are created. `*count` is the number of
// ids the reply listed (at most `n` are copied into `fids`), `*value` its
// field 3. 3 tries at most, also on a hard-mounted client.
int CreateStripelet(FennClient *client, uint32_t cid, uint32_t n, fs::FidMsg *fids,
                    uint32_t *count, int32_t *value, bool byCount);
// Deletes `n` stripelets, all of one container (22 otherwise or for none).
int DeleteStripelet(FennClient *client, uint32_t n, fs::FidMsg *fids, uint32_t *count,
                    int32_t *value);

// Stripes of a gateway (the binding the caller holds): the allocated ids,
// at most `room` of them copied; `*count` (when given) the number the reply
// listed, 0 on failure.
int ECAllocStripe(FennClient *client, RpcBinding *gateway, uint32_t first, uint32_t second,
                  fs::FidMsg *stripes, uint32_t room, uint32_t *count);
int ECDeleteStripe(FennClient *client, RpcBinding *gateway, uint32_t first, uint32_t n,
                   const fs::FidMsg *stripes);

}  // namespace tesk
