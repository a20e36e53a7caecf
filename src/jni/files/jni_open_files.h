// The file natives of com.tesk.fs.jni.TeskClient and com.tesk.fs.jni.Page:
// open, create, read, write, truncate and close of files, links, the
// namespace, listings, attributes and block locations, snapshots, volume
// links and container facts, the client-level natives, and the 8 KiB page
// memory of Java pages. This header keeps what they share: the table of
// the open files handed to Java, the check that a Java file handle is
// still open and usable, and the natives' common argument helpers. Uses
// src/jni (support layer, shared routines), src/fs (inodes, namespace
// operations, data path), src/admin (snapshots, volume links), src/hdfs
// (the block walk step), src/table (identity, gateway lookups) and
// src/rpc/address.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rpc/address/ip_addr.h"

namespace google::protobuf {
class MessageLite;
}

namespace tesk {

class FennClient;
class Inode;

namespace jni {

// The client a Java open made, as its handle.
inline FennClient *ClientOf(jlong handle) {
  return reinterpret_cast<FennClient *>(static_cast<uintptr_t>(handle));
}

// Every inode a native hands to Java (holding one reference) is entered
// here, once per hand-out; closeFile takes one entry back. A handle Java
// kept after closing it is then refused instead of read as an inode.
void RegisterJavaInode(Inode *inode);
// False when `inode` has no entry (never handed out, or closed).
bool UnregisterJavaInode(Inode *inode);
bool JavaInodeHeld(Inode *inode);

// The inode of a Java handle for reading or writing: 0 with `*inode`, 9
// for a handle not open (0 included), 116 for an inode the table has
// invalidated, 22 for a file that is not a regular file.
int UsableJavaInode(FennClient *client, jlong handle, Inode **inode);

// Hands `inode` to Java: entered in the table, or, when Java gets no
// handle (no object could carry it), released again. Returns the
// attributes object (null when none could be made).
jobject HandOutInode(JNIEnv *env, FennClient *client, Inode *inode);

// Server addresses from Java: a byte[][] of 4- or 16-byte addresses and an
// int[] of ports, cut to the shorter array. An element that is not an
// address stays invalid.
struct JavaServers {
  std::vector<IpAddr> addresses;
  std::vector<uint16_t> ports;
  int count() const { return static_cast<int>(addresses.size()); }
};
void ReadJavaServers(JNIEnv *env, jobjectArray ips, jintArray ports, JavaServers *out);

// Read-ahead page buffers waiting in the Java page pool's free list.
int32_t JavaReadAheadPagesAvailable();

// "host:port" of the master server of container `cid` (empty when the
// location cache names no host): 0 or the lookup's error (positive).
int JniMasterServerText(FennClient *client, uint32_t cid, std::string *text);

// A serialized message as a new Java byte array (null, the exception
// cleared, when it cannot be made).
jbyteArray SerializedBytes(JNIEnv *env, const google::protobuf::MessageLite &message);

// A heap copy of a trail path for SetJniResultError (null when empty).
char *TrailCopy(const std::string &trail);

}  // namespace jni
}  // namespace tesk
