// The registry of the clients the C API holds: one shared client per known
// cluster entry (or a private new instance), counted by references, and
// the optional cleaner that frees clients nobody used for an hour.
#pragma once

#include <cstdint>

#include "hdfs/hdfs_handles.h"

namespace tesk {

class FcClusterEntry;

// Every lookup returns a client with one more reference, or null.
HdfsClient *GetOrCreateClient(FcClusterEntry *entry, bool newInstance, int *err,
                              int32_t numRpcThreads);
// By host and port ("default": the default cluster; unknown: added as a
// cluster named "host:port"); null with errno set.
HdfsClient *ConnectToCluster(const char *host, uint16_t port, bool newInstance);
// By cluster name with one RPC thread (global paths, links into other
// clusters); null with errno set, the trace and standard streams flushed.
HdfsClient *GetClusterClient(const char *name);

// By cluster name, each after the library start; null with *err set (2
// for an unknown cluster, 22 for no name, else the start's or the
// factory's error):
// - for the asynchronous API, its non-zero options stored first (pool,
//   high-priority and table-work threads, default writer threads);
HdfsClient *GetClientForClusterName(const char *name, int *err, int32_t numRpcThreads,
                                    uint32_t poolThreads, uint32_t highPriThreads,
                                    uint32_t dbAsyncThreads, int32_t defaultWriters,
                                    const char *coreSitePath);
// - for the table C API (its pool threads stored first);
HdfsClient *GetClientForTables(const char *name, int *err, int32_t numRpcThreads,
                               uint32_t poolThreads);
// - for the cluster-group update of the client configuration;
HdfsClient *GetClientForCluster(const char *name, int *err, int32_t numRpcThreads);
// - the asynchronous API's client: the object-store variant with 4 RPC
//   threads, 64 pool threads, 64 writers and "/conf/zarn-core-site.xml",
//   else one RPC thread (a failure flushes as GetClusterClient does).
HdfsClient *GetClientForAsyncApi(const char *name, bool objectStore, int *err);

// By a host list ("default", or comma-separated host[:port] items, port
// 7222 by default), after dbclient.conf was read; null on any failure.
HdfsClient *GetClientWithDbClientConf(const char *name);
// The same, with null naming the default cluster (the stream clients'
// road to their default cluster); errno tells why there is none.
HdfsClient *GetClientForHostList(const char *name);

// Makes the registry the asynchronous API's client directory and the
// source of the cluster-group update's client (the library does at load).
void InstallRegistryServices();

// Gives a reference back (the client stays registered).
void ReleaseClient(HdfsClient *parts);
// Gives a handle's reference back. A new-instance client is never looked up
// again: when this was its last reference and no file of it is open, it is
// taken out of the registry and destroyed. Shared clients stay.
void ReleaseHandleClient(HdfsClient *parts);
// A file opened through `parts` by a handle whose own client is `handle`:
// one more open file of `parts` and, for a client reached through a link,
// a reference of the file's own. Whether the file holds that reference.
bool CountFileOpen(HdfsClient *parts, const HdfsClient *handle);
// The end of a file counted by CountFileOpen, whichever handle closed it:
// its reference (when it held one) goes back, and a new-instance client
// whose handles are all gone goes with its last file.
void CountFileClosed(HdfsClient *parts, bool heldReference);
// Registers a client made elsewhere: 0, or -1 for a null client.
int AddClient(FennClient *client);
// Takes a client out of the registry and destroys it: 0, or -1 for null.
int RemoveClient(HdfsClient *parts);

// One pass of the stale-client cleaner at `nowMs`: the clients freed.
int CleanStaleClients(int64_t nowMs);
// Starts the cleaner thread once per process; from then on a released
// client is reclaimable (FennClient::IsReclaimable).
void StartStaleClientCleaner(int32_t intervalSeconds);
// Wall-clock milliseconds of the library's clock.
int64_t NowMs();

}  // namespace tesk
