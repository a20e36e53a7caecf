// One simulated server: an RpcServer of the library in an RPC instance of its
// own, on a thread of its own, listening at its loopback address alone,
// serving the program modules it was given. It can be stopped (connections
// are then refused) and started again on the same port: the node holds its
// port from its first start to its end (testcluster/reserved_port.h), so
// that while it is stopped no other socket of the machine is given it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rpc/frame/frame.h"
#include "testcluster/model.h"
#include "testcluster/program_module.h"
#include "testcluster/reserved_port.h"
#include "testcluster/switchboard.h"

namespace tesk {

class RpcServer;

namespace testcluster {

class SecureServerTap;
class ServedProgram;
class SimStore;

struct NodeConfig {
  std::string name;                // "node1"
  std::string address;             // "127.0.0.1"
  std::string cluster_name;        // the cluster the node belongs to
  bool secure = false;
};

class Node {
 public:
  Node(NodeConfig config, Switchboard *switchboard, Model *model);
  ~Node();
  Node(const Node &) = delete;
  Node &operator=(const Node &) = delete;

  // Serves `module` from the next start on.
  void AddProgram(std::unique_ptr<ProgramModule> module);
  // Each call's changes are one change of `store` (null: memory only),
  // kept before the call is answered. Set before the first start.
  void SetStore(SimStore *store) { store_ = store; }
  SimStore *store() const { return store_; }
  // Takes up the port and server id the node had in an earlier run of
  // its cluster (before the first start).
  void Resume(uint16_t port, uint64_t serverId) {
    port_ = port;
    server_id_ = serverId;
  }

  // Starts serving on `port` (0: the previous port, else an ephemeral one),
  // which the node holds from then on. 0 or an error number (EADDRINUSE:
  // a server listens on the port at the node's address).
  int Start(uint16_t port = 0);
  // Stops serving: the listening socket and every connection close.
  void Stop();
  bool running() const { return server_ != nullptr; }
  // Makes the node's loop turn, so that it sees a clock a test has moved.
  void Wake();

  const NodeConfig &config() const { return config_; }
  uint16_t port() const { return port_; }
  // "address:port".
  std::string Endpoint() const;
  int instance() const { return instance_; }
  uint64_t server_id() const { return server_id_; }
  FrameLayout layout() const { return config_.secure ? FrameLayout::kSecure : FrameLayout::kPlain; }
  Switchboard &switchboard() { return *switchboard_; }

 private:
  static void *ThreadMain(void *self);
  void Serve();

  NodeConfig config_;
  Switchboard *switchboard_;
  Model *model_;
  SimStore *store_ = nullptr;
  int instance_ = -1;
  uint64_t server_id_ = 0;
  uint16_t port_ = 0;
  std::unique_ptr<ReservedPort> reserved_port_;  // from the first start on
  std::vector<std::unique_ptr<ProgramModule>> modules_;
  std::vector<std::unique_ptr<ServedProgram>> programs_;
  std::unique_ptr<SecureServerTap> secure_tap_;  // secure nodes, while serving

  // Start-up hand-shake with the node's thread.
  pthread_t thread_{};
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  bool ready_ = false;
  int start_result_ = 0;
  uint16_t wanted_port_ = 0;
  std::atomic<RpcServer *> server_{nullptr};
};

// Changes whenever a node of `instance` starts or stops: work a node left
// queued on its dispatcher slot (a delayed reply) checks it before running.
uint64_t NodeRunGeneration(int instance);

// RPC instances 1..31 are lent to nodes (and to test clients); instance 0
// stays the library client's.
int AcquireNodeInstance();
void ReleaseNodeInstance(int instance);

}  // namespace testcluster
}  // namespace tesk
