// The sockets an RPC thread watches: a read, a write and an error set, and
// the descriptor bound (one more than the highest socket added). Kept per
// socket number so that any descriptor number works (no FD_SETSIZE limit);
// the loop turns them into one poll list per turn.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tesk {

enum RpcWatchSet : uint8_t {
  kWatchRead = 1,
  kWatchWrite = 2,
  kWatchError = 4,
};

class RpcWatchSets {
 public:
  // Adds `socket` to the sets of `mask`; a socket is in a set at most once.
  void Add(int socket, uint8_t mask);
  void Remove(int socket, uint8_t mask);
  bool Contains(int socket, RpcWatchSet set) const;
  size_t Count(RpcWatchSet set) const { return counts_[Index(set)]; }

  void RaiseBound(int socket);
  // Forgets `socket` in every set; lowers the bound by one when it was the
  // highest socket. Bumps the socket's generation.
  void Forget(int socket);
  int bound() const { return bound_; }
  // Changes whenever the socket leaves the sets through Forget, so that
  // readiness read before a socket number was reused is not applied to the
  // new socket.
  uint32_t Generation(int socket) const;

  // One entry per watched socket, in ascending socket order.
  void BuildPollList(std::vector<pollfd> *out) const;

 private:
  static int Index(RpcWatchSet set) { return set == kWatchRead ? 0 : set == kWatchWrite ? 1 : 2; }
  void Grow(int socket);

  std::vector<uint8_t> masks_;
  std::vector<uint32_t> generations_;
  size_t counts_[3] = {};
  int bound_ = 0;
};

}  // namespace tesk
