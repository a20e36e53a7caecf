// The four process-wide RPC thread slots of instance 0 (internal to the RPC
// threads and their call records).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tesk {

class RpcProgram;
class RpcRequestQueue;
class RpcServer;
struct RpcThreadCall;

// What the starter hands to an RPC thread.
struct RpcThreadStartInfo {
  char *cluster_name = nullptr;  // owned copy, freed by the RPC thread
  const int32_t *program_ids = nullptr;
  void *java_vm = nullptr;
  void *peer_stats_area = nullptr;
  size_t peer_stats_size = 0;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  bool ready = false;
  int32_t slot = 0;
  int32_t result = 0;
  uint16_t port = 0;
  int32_t worker_count = 0;
  int32_t program_count = 0;
  bool populate_hostnames = false;
  bool disable_splice = false;
  bool reserve_bind_port = false;
  bool start_completion_thread = false;
  uint64_t server_id = 0;
};

struct RpcThreadSlot {
  // Serialises the start of the slot and guards the call-record free list.
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  std::atomic<RpcServer *> server{nullptr};
  RpcThreadStartInfo start;
  std::atomic<RpcRequestQueue *> calls{nullptr};
  // Replies whose completion the reply-completion thread runs; set only
  // while that thread serves it.
  std::atomic<RpcRequestQueue *> completions{nullptr};
  pthread_t thread{};
  std::vector<pthread_t> workers;
  pthread_t completion_thread{};
  std::vector<RpcProgram *> programs;  // plain programs of the start record
  RpcThreadCall *free_head = nullptr;
  uint64_t free_count = 0;
  uint64_t allocated = 0;
};

// Slot 0..3; any other index ends the process.
RpcThreadSlot &GetRpcThreadSlot(int slot);

}  // namespace tesk
