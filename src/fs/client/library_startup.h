// The common start-up of the library, once per process before the first
// client: trace, RPC threads (with the binding layer installed first),
// local address and process ids, the options, and the settings that go
// with them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tesk {

struct FennClientInitParams;
class JavaVmLink;

// 0, or the negative error of the RPC layer (a later call tries again).
// A second successful call returns at once and applies nothing.
int JavaInit(FennClientInitParams *params, JavaVmLink *vm, int numRpcThreads);
bool LibraryInitialised();

// The hdfs* start-up's part of the common start-up: trace, RPC threads
// (the two texts go to the RPC layer as service name and cluster name;
// with the debug-tool switch each RPC thread gets one worker thread, which
// serves the client-debug program), process ids; no configuration, no
// options, no initialised flag (the caller holds the global init lock,
// applies its options and then marks the library initialised). 0 or the
// RPC error.
int InitRpcForLibhdfs(int numRpcThreads, bool bindRetries, const char *serviceName,
                      const char *clusterName, int unused, bool debugTool);
void MarkLibraryInitialised();

// Whether a start-up with bind retries tries the RPC threads again after
// `result`: only while they answer -100 (the RPC port could not be bound).
bool RpcStartRetried(int result);

// Turns the options into process-wide settings (ClientSettings): 0.
int InitLibraryFromParams(FennClientInitParams &params);

// Per-try RPC time-out from an overall time-out: 0, or -1 (below 30 s, or
// a per-try time-out outside 5..300 s; nothing changes).
int SetRpcTimeout(int seconds);

// (hash of the local address) << 32 | pid, and the scanner-id seed
// (hash of the local address) << 32 | pid << 16; the hash of an IPv4
// address is the address.
uint64_t ProcessClientId();
uint64_t ProcessRequestSeed();

// The global init lock (start-up, JVM capture, process identity changes).
std::mutex &GlobalInitLock();

// Process-wide key and value lists handed over by the location cache; the
// previous lists are dropped outside the lock.
void SetGlobalKeyValueProperties(std::vector<std::string> keys, std::vector<std::string> values);
void GetGlobalKeyValueProperties(std::vector<std::string> *keys, std::vector<std::string> *values);

}  // namespace tesk
