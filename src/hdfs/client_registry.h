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
// By cluster name; null with errno set.
HdfsClient *GetClusterClient(const char *name);

// Gives a reference back (the client stays registered).
void ReleaseClient(HdfsClient *parts);
// Gives a handle's reference back. A new-instance client is never looked up
// again: when this was its last reference and no file of it is open, it is
// taken out of the registry and destroyed. Shared clients stay.
void ReleaseHandleClient(HdfsClient *parts);
// Registers a client made elsewhere: 0, or -1 for a null client.
int AddClient(FennClient *client);
// Takes a client out of the registry and destroys it: 0, or -1 for null.
int RemoveClient(HdfsClient *parts);

// One pass of the stale-client cleaner at `nowMs`: the clients freed.
int CleanStaleClients(int64_t nowMs);
void StartStaleClientCleaner(int32_t intervalSeconds);
bool CleanerRunning();
// Wall-clock milliseconds of the library's clock.
int64_t NowMs();

}  // namespace tesk
