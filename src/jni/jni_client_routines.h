// Routines the file-system natives share that work through a client
// opened from Java: extended attributes and link targets by path or fid,
// dropping cached paths, the cluster's ZooKeeper text, policy-id lists,
// and thin forwards into the client's location cache, inode table and
// write buffers.
#pragma once

#include <jni.h>
#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common.pb.h"
#include "jni/jni_shared_routines.h"
#include "rpc/address/ip_addr.h"

namespace tesk {

namespace fs {
class GetXAttrResponse;
}  // namespace fs

class CidCache;
class FennClient;
class Inode;
class NamespaceClient;
class DataPath;
struct FileAttr;

namespace jni {

// The namespace operations and data path of a client a Java open made
// (kept with the client until its last close); null for other clients.
NamespaceClient *JniNamespaceOf(FennClient *client);
DataPath *JniDataPathOf(FennClient *client);

// The attribute `name` of the file at `path` (a final symbolic link not
// followed): 0 with `*value`, 136 with `*trail` the rest of a path into
// another cluster, or the error. A stale or vanished answer of the read
// (2, 116) drops the path and looks it up once more at the server. The
// read goes to the normal replica choice (see below).
int GetXAttrByPath(FennClient *client, std::string_view path, std::string_view name,
                   std::string *value, std::string *trail);
// The same read, with the server's whole reply, from the replica at
// position `serverIndex` of the file's container (-1: the normal choice;
// `followFinal`: a final symbolic link followed). The position stays set
// for every binding of the process until it is set again, and the
// client's hard mount is cleared.
int GetXAttrByPath(FennClient *client, std::string_view path, std::string_view name,
                   fs::GetXAttrResponse *reply, std::string *trail, int serverIndex,
                   bool followFinal);

// The name of volume `volumeId` as a Java string (through the client's
// volume-name cache with `useCache`), or null when it cannot be had. Runs
// as the Java caller `user` (null: the client's default user); null when
// that user cannot be taken.
jstring JniGetVolumeName(JNIEnv *env, FennClient *client, uint32_t volumeId, jobject user,
                         bool useCache);

// The target of the symbolic link `fid` as a Java string, or null.
jstring JniReadlinkString(JNIEnv *env, FennClient *client, const fs::FidMsg &fid);

// Drops `paths` (and what lies below them) from the client's fid cache.
void JniInvalidatePaths(FennClient *client, int count, const char *const *paths);

// One more directory entry of `attr`'s type; an unknown type counts in
// the total alone and is logged with the entry's fid. Null counts nothing.
void JniCountFileTypes(const FileAttr *attr, FileTypeCounts *counts);

// The cluster's ZooKeeper connect text: with `useCache`, the text fetched
// at most 1800 s ago; else (or when older) fetched again, keeping the
// cached text when the location server gives none. Empty: none known.
std::string GetZkConnectStringCached(FennClient *client, bool useCache);
// Forgets the cached text of a client that is being destroyed.
void ForgetZkConnectString(FennClient *client);

// The union of two ascending id lists, each id once, ascending.
std::vector<uint32_t> PolicyIdUnion(const uint32_t *a, int countA, const uint32_t *b, int countB);

// Thin forwards. Capacity and used bytes of the cluster (left as they are
// when the cluster's answer lacks them): 0, or 22 for a client without a
// location cache.
int JniClusterCapacity(FennClient *client, uint64_t *capacity, uint64_t *used);
// The client's container location cache, or null.
CidCache *JniCidCacheOf(FennClient *client);
// The location server's cluster-group list, serialized (a failed request
// gives a response carrying only its error); empty without a client.
std::string JniClusterGroupsBytes(FennClient *client);
// Addresses and ports of the servers of container `cid`: 0 or an error.
int JniServerAddressesForCid(FennClient *client, uint32_t cid, std::vector<IpAddr> *addresses,
                             std::vector<uint16_t> *ports);
// The open inode of `fid` (a reference the caller gives back), or null.
Inode *JniInodeOfFid(FennClient *client, const fs::FidMsg &fid);
// The Java write entry's buffered write of an open inode, with the caller
// values of JavaWriteValues. `entries` as DataPath::WriteBuffered takes
// them. Bytes accepted or a negated error.
int64_t JniWriteBuffered(FennClient *client, Inode *inode, uint64_t offset, uint32_t length,
                         int32_t entryCount, const iovec *entries, int32_t javaFlags,
                         uint32_t compressionType, bool inlineFlush);

}  // namespace jni
}  // namespace tesk
