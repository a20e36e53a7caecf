#include "rpc/server/rpc_watch_sets.h"

namespace tesk {

void RpcWatchSets::Grow(int socket) {
  if (static_cast<size_t>(socket) >= masks_.size()) {
    masks_.resize(static_cast<size_t>(socket) + 1, 0);
    generations_.resize(static_cast<size_t>(socket) + 1, 0);
  }
}

void RpcWatchSets::Add(int socket, uint8_t mask) {
  if (socket < 0) return;
  Grow(socket);
  for (RpcWatchSet set : {kWatchRead, kWatchWrite, kWatchError}) {
    if ((mask & set) && !(masks_[socket] & set)) {
      masks_[socket] |= set;
      ++counts_[Index(set)];
    }
  }
}

void RpcWatchSets::Remove(int socket, uint8_t mask) {
  if (socket < 0 || static_cast<size_t>(socket) >= masks_.size()) return;
  for (RpcWatchSet set : {kWatchRead, kWatchWrite, kWatchError}) {
    if ((mask & set) && (masks_[socket] & set)) {
      masks_[socket] &= static_cast<uint8_t>(~set);
      --counts_[Index(set)];
    }
  }
}

bool RpcWatchSets::Contains(int socket, RpcWatchSet set) const {
  return socket >= 0 && static_cast<size_t>(socket) < masks_.size() &&
         (masks_[socket] & set) != 0;
}

void RpcWatchSets::RaiseBound(int socket) {
  if (socket + 1 > bound_) bound_ = socket + 1;
}

void RpcWatchSets::Forget(int socket) {
  if (socket < 0) return;
  Remove(socket, kWatchRead | kWatchWrite | kWatchError);
  if (static_cast<size_t>(socket) < generations_.size()) ++generations_[socket];
  if (socket + 1 == bound_) --bound_;
}

uint32_t RpcWatchSets::Generation(int socket) const {
  return static_cast<size_t>(socket) < generations_.size() ? generations_[socket] : 0;
}

void RpcWatchSets::BuildPollList(std::vector<pollfd> *out) const {
  out->clear();
  const size_t end = std::min(static_cast<size_t>(bound_), masks_.size());
  for (size_t s = 0; s < end; ++s) {
    const uint8_t mask = masks_[s];
    if (!mask) continue;
    short events = 0;
    if (mask & kWatchRead) events |= POLLIN;
    if (mask & kWatchWrite) events |= POLLOUT;
    out->push_back(pollfd{static_cast<int>(s), events, 0});
  }
}

}  // namespace tesk
