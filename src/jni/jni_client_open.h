// What the natives that open a cluster's client for Java share (TeskClient
// and KvStoreClient): the cluster entry of a name, a new client of an
// entry, and the close of one Java user's reference. A cluster's client is
// shared by every open that names it and counts its users under the client
// creation lock; the last close destroys it, after its entry forgot it.
#pragma once

#include <jni.h>

#include <cstdint>

namespace tesk {

class FcClusterConf;
class FcClusterEntry;
class FennClient;
struct FennClientInitParams;
struct RootServer;

namespace jni {

// The entry of `name`: found, or after the cluster-group update and a new
// read of the clusters file, or after a DNS query; null when none.
FcClusterEntry *LookUpCluster(FcClusterConf *conf, const char *name);
// A new client of `entry` (through its location servers), or with `server`
// one that sends every request for container `rootCid` to that server.
// Null with `*error` set.
FennClient *NewJavaClient(FcClusterEntry *entry, uint32_t rootCid, const RootServer *server,
                          FennClientInitParams *params, int numRpcThreads, int *error);
// Gives one Java user's reference of `client` back.
void ReleaseJavaClient(JNIEnv *env, FennClient *client);

}  // namespace jni
}  // namespace tesk
