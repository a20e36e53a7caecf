#include "rpc/connection/write_batch.h"

#include <algorithm>
#include <vector>

#include "rpc/connection/rpc_peer.h"

namespace tesk {

namespace {

struct WriteBatch {
  bool open = false;
  std::vector<RpcPeer *> waiting;
};

thread_local WriteBatch t_batch;

}  // namespace

void BeginWriteBatch() { t_batch.open = true; }

bool DeferWrite(RpcPeer *connection) {
  if (!t_batch.open) return false;
  if (std::find(t_batch.waiting.begin(), t_batch.waiting.end(), connection) ==
      t_batch.waiting.end()) {
    t_batch.waiting.push_back(connection);
  }
  return true;
}

void ForgetDeferredWrite(RpcPeer *connection) {
  auto &waiting = t_batch.waiting;
  waiting.erase(std::remove(waiting.begin(), waiting.end(), connection), waiting.end());
}

void EndWriteBatch() {
  t_batch.open = false;
  // A write may close a connection or queue on another one: take the
  // entries one by one.
  while (!t_batch.waiting.empty()) {
    RpcPeer *connection = t_batch.waiting.front();
    t_batch.waiting.erase(t_batch.waiting.begin());
    connection->WriteQueue();
  }
}

}  // namespace tesk
