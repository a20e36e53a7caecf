// Container, snapshot and volume administration of a file-system client:
// blocking queries of the location server and of the file servers, and
// the settings that choose how container bindings are made. Each returns
// 0 or an error number unless said otherwise.
#pragma once

#include <google/protobuf/repeated_ptr_field.h>

#include <cstdint>
#include <string_view>

#include "common.pb.h"
#include "fileserver.pb.h"
#include "fs/cache/plain_fid.h"
#include "grix.pb.h"

namespace tesk {

class FennClient;
class RpcBinding;
struct FileAttr;

// -- containers (container_queries.cpp) --
// One page of the containers of a volume, from *startCid on: at most
// *count (in) container ids into `cids`, or with `fullRecords` copies of
// the records appended to `records`; *count (out) the number returned,
// *startCid where the next page starts, *more whether one follows.
int GetContainerList(FennClient *client, uint32_t volumeId, bool fullRecords, uint32_t *cids,
                     int *count,
                     google::protobuf::RepeatedPtrField<fs::grix::ContainerInfo> *records,
                     uint32_t *startCid, bool *more);
// One page of the inodes of container `cid` from `startInode` on, at most
// *count (in) of them into `inodes`.
int ContainerGetInodes(FennClient *client, uint32_t cid, uint32_t startInode, int *count,
                       bool *more, fs::MiniInodeMsg *inodes);
// The read-write container behind snapshot container `cid` (a container
// outside the snapshot range is its own); 0 with *error on failure.
uint32_t GetRWContainerId(FennClient *client, uint32_t cid, int *error);

// -- settings (client_settings_admin.cpp) --
// Every container binding of the process uses the server at `index` of
// the container's list (-1: the normal choice); the client stops retrying
// without end.
void SetServerIndex(FennClient *client, int index);
// The client's permission to use RDMA; refused, it stays off for an hour
// of monitor periods.
void SetRdmaAllowed(FennClient *client, bool allowed);

// -- container stat and snapshots (container_stat.cpp) --
// Bytes of the container that holds `fid` (0 on failure).
int GetNameContainerSize(FennClient *client, const fs::FidMsg &fid, uint64_t *size);
// Appends every snapshot container of `cid`, then {1, cid} itself.
int GetSnapshotList(FennClient *client, uint32_t cid, fs::SnapshotList *list);

// -- volumes (volume_names.cpp) --
// The name of a volume (a malloc'ed text the caller frees), or null.
// `useCache` reads and fills the client's volume-name cache.
char *GetVolumeName(FennClient *client, uint32_t volumeId, bool useCache);
// The root directory {root container, 16, 2} of the volume a link names,
// and its attributes when `attr` is given.
int GetVolumeRootFidAndAttr(FennClient *client, const char *name, int length,
                            const fs::AttrMsg *linkAttr, fs::FidMsg *fid, FileAttr *attr,
                            const fs::FidMsg &parent);

// -- accessors (client_accessors.cpp) --
// The calling thread's user and group ids, else the client's own.
uint32_t GetThreadLocalUid(const FennClient *client);
uint32_t GetThreadLocalGid(const FennClient *client);
// Security policies the client has cached by name.
uint32_t GetNumSecurityPolicies(FennClient *client);
// The binding of the tiering gateway of the client's tier file tasks (the
// location cache's), or null when there is none.
RpcBinding *GetGatewayBinding(FennClient *client);
// The client's directory-entry cache walk (see ClientNameCaches): false at
// once when the client has that cache switched off.
bool LookupDirentCacheIfEnabled(FennClient *client, const PlainFid &start, std::string_view path,
                                PlainFid *out, std::string_view *rest, int *volumeLinks,
                                uint32_t uid);
// A size set elsewhere: a cached inode of `fid` flushes its writes and
// takes `size`; the file's chunk fids are forgotten. Always 0.
int SetCachedSizeAndInvalidate(FennClient *client, const fs::FidMsg &fid, uint64_t size);
// Forwards to the client's location cache (22 in direct mode).
int BraskGwSendReqToGrix(FennClient *client, uint16_t procedure,
                         const google::protobuf::MessageLite &request,
                         google::protobuf::MessageLite *reply, bool toMaster);
int SendReqToBraskGw(FennClient *client, const fs::FidMsg &fid, uint16_t procedure,
                     const google::protobuf::MessageLite &request,
                     google::protobuf::MessageLite *reply, uint64_t length, void *buffer,
                     void (*callback)(void *, const char *, uint64_t), void *context);

}  // namespace tesk
