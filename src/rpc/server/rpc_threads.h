// The RPC threads of RPC instance 0: up to four, on CPU slots 1, 24, 25 and
// 26, each owning one RpcServer that listens and runs the select loop
// together with the dispatcher of its CPU slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rpc/runtime/dispatch.h"
#include "rpc/runtime/rpc_call_layer.h"

namespace tesk {

class RpcProgram;
struct RpcThreadCall;

// Starts the RPC threads of slots min(count, 4) - 1 down to 0; returns slot
// 0's result (the port it listens on, or <= 0), 0 when count <= 0, or
// `port` for a slot already started.
int InitRpcThreads(const char *service_name, uint16_t port, const char *cluster_name,
                   int worker_count, void *java_vm, bool populate_hostnames,
                   bool disable_splice, int thread_count, bool reserve_bind_port,
                   uint64_t server_id);

// Starts the RPC thread of one slot for a host that serves programs itself.
int InitRpcThreadsForServer(const char *service_name, uint16_t port, const char *cluster_name,
                            int worker_count, int program_count, const int32_t *program_ids,
                            int slot, bool populate_hostnames, bool disable_splice,
                            bool reserve_bind_port, uint64_t server_id, void *java_vm,
                            bool start_completion_thread, void *peer_stats_area,
                            size_t peer_stats_size);

// Hands the calls of `program` to the worker threads (or the host's call
// hook) and registers it with the server of (instance 0, slot) on the
// slot's CPU. Any slot outside 0..3 ends the process.
bool RegisterRpcProgram(RpcProgram *program, int slot);

// The dispatch callback RegisterRpcProgram installs.
int RpcDispatchToQueue(RpcBinding *binding, RpcCallContext *context, RpcProgram *program);

// A host's own receiver of calls of registered programs; when installed,
// nothing is queued.
using RpcCallHook = int (*)(int slot, RpcBinding *binding, RpcCallContext *context,
                            int32_t program_id, uint16_t procedure, const uint8_t *request,
                            int32_t request_length);
void SetRpcCallHook(RpcCallHook hook);

// Next call from the slot's incoming-call queue (blocks).
RpcCallContext *WaitForIncomingCall(int slot, RpcBinding **binding, int32_t *program_id,
                                    uint16_t *procedure, int32_t *request_length,
                                    const uint8_t **request);

// Whether `slot` (instance 0) runs a reply-completion thread.
bool ReplyCompletionThreadRuns(int slot);
// Hands a record whose completion, user data and result are filled to the
// reply-completion thread of its slot, which runs completion(user data,
// result) and releases the record; false, with nothing queued, when the
// slot runs no such thread.
bool QueueReplyCompletion(RpcThreadCall *record);

// Rejects a call taken with WaitForIncomingCall (unknown procedure) on the
// binding's RPC thread and waits for it: 0, or EDEADLK on that thread.
int RejectIncomingCall(RpcBinding *binding, RpcCallContext *context);

// Writes the pool figures of the four slots (call contexts of instance 0
// and call records: in use, free, and the object sizes 2520 and 4608) into
// the statistics area.
void CopyRpcSlabInfo();

// Number of RPC threads started successfully.
int StartedRpcThreadCount();
// The server of a started slot, or null.
RpcServer *GetRpcThreadServer(int slot);

// Bytes of a statistics area: counters, then the pool figures.
uint64_t RpcStatsAreaBytes();
// Statistics in memory the host owns: counters from address + 264; also
// creates the cached clock and starts its TimeKeeper thread once.
void InitRpcStatsArea(uint64_t address);
// Only points the counters at address + 264 (0: no area, nothing counted).
void SetRpcStatsArea(uint64_t address);
// Adds `amount` to counter `counter` of (slot, procedure) and of the slot's
// procedure-0 row; nothing before InitRpcStatsArea, for slot > 3 or
// procedure > 442.
void CountRpcStat(int slot, uint32_t procedure, int counter, uint64_t amount);
// The process's totals of the three counters (calls, latency ms, rejected)
// over every slot; false when no statistics area is set.
bool ReadRpcStatTotals(uint64_t totals[3]);

// IPv4 addresses of `host` (network byte order) into `buffer`: 0, or -1
// when the name does not resolve.
int ResolveHostIpv4(const char *host, uint32_t *buffer, size_t size, int *count);

struct RpcProcessMemoryUsage {
  uint64_t VmData;
  uint64_t VmRSS;
};
// Reads the process's status file: 0 or an error number.
int GetProcessMemoryUsage(RpcProcessMemoryUsage *out);
// The same for a given status file (tests).
int ReadProcessMemoryUsage(const char *path, RpcProcessMemoryUsage *out);

// Stops every started RPC thread and its workers and returns the slots to
// their unstarted state. For tests: production threads run for the life of
// the process. No other thread may hand work to the slots meanwhile.
void StopRpcThreadsForTest();

}  // namespace tesk
