// The work area of one outstanding client call: the parts the pools and the
// frame builder share (flags, header buffer, I/O vector arrays, session key,
// owner). The call fields proper are added by the call path.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "rpc/runtime/dispatch.h"
#include "security.pb.h"

namespace tesk {

class RpcBinding;

constexpr size_t kInlineHeaderBytes = 512;
constexpr int kInlineIovEntries = 33;
constexpr int kIovArrays = 4;

class RpcWorkArea {
 public:
  static constexpr uint16_t kHeaderOnHeap = 0x4;
  static constexpr uint16_t kIovOnHeap = 0x100;
  static constexpr uint16_t kConstructed = 0x200;

  RpcWorkArea() { Reset(); }
  ~RpcWorkArea() { ReleaseBuffers(); }
  RpcWorkArea(const RpcWorkArea &) = delete;
  RpcWorkArea &operator=(const RpcWorkArea &) = delete;

  // Puts the work area back into its constructed state; the buffers it owns
  // must have been released first.
  void Reset();
  // Frees the heap buffers the flags mark and empties the session key.
  void ReleaseBuffers();
  // Four arrays of 3 x n entries: inline while 3 x n < 34, else on the heap.
  void SetIovecCapacity(int n);
  // A header buffer of `size` bytes: inline up to 512, else on the heap.
  void SetHeaderBufferSize(size_t size);

  uint16_t flags() const { return flags_; }
  uint8_t *header_buffer() const { return header_; }
  iovec *iov_array(int which) const { return iov_[which]; }
  int iov_capacity() const { return iov_capacity_; }
  fs::Key &session_key() { return session_key_; }

  // Queues the call's steps and its completion to a CPU slot.
  WorkItemHeader work_item{};
  // Owner of the work area (set by the pool that hands it out).
  RpcBinding *binding = nullptr;
  uint8_t instance = 0;
  int32_t rpc_slot = 0;
  uint16_t cpu = 0;
  uint8_t encrypt_message = 1;
  RpcWorkArea *pool_link = nullptr;
  RpcWorkArea *slab_link = nullptr;

 private:
  uint16_t flags_ = 0;
  uint8_t *header_ = nullptr;
  iovec *iov_[kIovArrays] = {};
  int iov_capacity_ = 0;
  fs::Key session_key_;
  uint8_t inline_header_[kInlineHeaderBytes];
  iovec inline_iov_[kIovArrays][kInlineIovEntries];
};

// Per (instance, CPU slot) free lists of work areas, each touched only by
// its slot's thread.
class RpcWorkAreaPool {
 public:
  // Pops the free list of the calling thread's slot or makes a new one, and
  // stamps the slot, instance and RPC slot into it.
  static RpcWorkArea *Take(int rpc_slot);
  // Returns a work area to the free list of the calling thread's slot.
  static void Give(RpcWorkArea *work_area);
};

}  // namespace tesk
