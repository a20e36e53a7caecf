#include "testcluster/node.h"

#include <arpa/inet.h>

#include <cerrno>
#include <mutex>

#include "platform/thread_start.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/server/rpc_server.h"
#include "rpc/binding/rpc_binding.h"
#include "security/security.h"
#include "testcluster/secure_server_tap.h"
#include "testcluster/served_program.h"

namespace tesk {
namespace testcluster {

namespace {

std::mutex g_instances_mutex;
uint32_t g_instances_used = 1;  // bit 0: the client's instance
int g_next_instance = 1;
std::atomic<uint64_t> g_run_generation[MAX_INSTANCES];

}  // namespace

// Instances are handed out in turn, not lowest first: a slot's timers and
// binding table outlive the node that used it, so a fresh node should not
// meet them while other instances are free.
int AcquireNodeInstance() {
  std::lock_guard<std::mutex> lock(g_instances_mutex);
  for (int tried = 0; tried < MAX_INSTANCES - 1; ++tried) {
    const int instance = g_next_instance;
    g_next_instance = g_next_instance % (MAX_INSTANCES - 1) + 1;
    if (!(g_instances_used & (1u << instance))) {
      g_instances_used |= 1u << instance;
      return instance;
    }
  }
  return -1;
}

uint64_t NodeRunGeneration(int instance) { return g_run_generation[instance].load(); }

void ReleaseNodeInstance(int instance) {
  if (instance <= 0 || instance >= MAX_INSTANCES) return;
  std::lock_guard<std::mutex> lock(g_instances_mutex);
  g_instances_used &= ~(1u << instance);
}

Node::Node(NodeConfig config, Switchboard *switchboard, Model *model)
    : config_(std::move(config)), switchboard_(switchboard), model_(model) {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_cond_init(&cond_, nullptr);
}

Node::~Node() {
  Stop();
  ReleaseNodeInstance(instance_);
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

void Node::AddProgram(std::unique_ptr<ProgramModule> module) {
  modules_.push_back(std::move(module));
}

std::string Node::Endpoint() const { return config_.address + ":" + std::to_string(port_); }

int Node::Start(uint16_t port) {
  if (running()) return EALREADY;
  in_addr probe;
  if (inet_pton(AF_INET, config_.address.c_str(), &probe) != 1) return EINVAL;
  if (instance_ < 0) instance_ = AcquireNodeInstance();
  if (instance_ < 0) return EMFILE;
  InstallBindingLayer();
  // Held until the node goes, so that a stop leaves the port to nobody
  // else (a server on port 0, a connection's source port) and the next
  // start finds it free.
  const uint16_t wanted = port ? port : port_;
  if (!reserved_port_ || (wanted != 0 && wanted != reserved_port_->port())) {
    auto reserved = std::make_unique<ReservedPort>(config_.address, wanted);
    if (reserved->error() != 0) return reserved->error();
    reserved_port_ = std::move(reserved);
  }
  wanted_port_ = reserved_port_->port();
  // A program object is registered with one server for the server's life.
  programs_.clear();
  for (auto &module : modules_) programs_.emplace_back(new ServedProgram(this, module.get()));
  ready_ = false;
  const int error = StartThread(&thread_, ThreadMain, this);
  if (error) return error;
  pthread_mutex_lock(&mutex_);
  while (!ready_) pthread_cond_wait(&cond_, &mutex_);
  pthread_mutex_unlock(&mutex_);
  if (start_result_ != 0) pthread_join(thread_, nullptr);
  return start_result_;
}

void Node::Stop() {
  RpcServer *server = server_.load();
  if (!server) return;
  server->RequestStop();
  pthread_join(thread_, nullptr);
}

void Node::Wake() {
  if (RpcServer *server = server_.load()) server->Wakeup();
}

void *Node::ThreadMain(void *self) {
  static_cast<Node *>(self)->Serve();
  return nullptr;
}

void Node::Serve() {
  auto *server = new RpcServer;
  RpcServerInitParams params;
  params.instance = instance_;
  params.thread_index = 0;
  params.cluster_name = config_.cluster_name.c_str();
  // A restarted node keeps the identity it had: the location server's
  // answers and the clients' bindings name it by that id.
  params.server_id = server_id_;
  server->Init(params);
  server_id_ = server->server_id();
  const int cpu = GetRpcThreadCpu(0);
  // The node's thread is the dispatcher of its instance from here on, so
  // the security state it fills is that instance's own.
  RegisterDispatcherThread(cpu, instance_);
  if (config_.secure) {
    fs::Security *security = fs::Security::GetSecurityInstance();
    for (int type = fs::GrixKey; type < fs::ServerKeyTypeMax; ++type) {
      const auto key_type = static_cast<fs::ServerKeyType>(type);
      const fs::Key key = model_->ServerKey(key_type);
      security->SetKey(key_type, &key);
    }
  }
  for (auto &program : programs_) server->RegisterProgram(program.get(), cpu);
  if (config_.secure) {
    // Registered after the server's own program 4001, it is found first.
    secure_tap_ = std::make_unique<SecureServerTap>(this, server, instance_);
    server->RegisterProgram(secure_tap_.get(), cpu);
  }
  // The node is reached at its own loopback address and nowhere else.
  in_addr address{};
  inet_pton(AF_INET, config_.address.c_str(), &address);
  server->SetListenAddress(IpAddr(ntohl(address.s_addr)));
  const int bound = server->Listen(wanted_port_, true, 0);

  pthread_mutex_lock(&mutex_);
  start_result_ = bound > 0 ? 0 : (bound < 0 ? -bound : EADDRNOTAVAIL);
  if (bound > 0) {
    port_ = static_cast<uint16_t>(bound);
    server_.store(server);
    model_->SetNodeServerId(Endpoint(), server_id_);
  }
  ready_ = true;
  pthread_cond_signal(&cond_);
  pthread_mutex_unlock(&mutex_);
  if (bound <= 0) {
    delete server;
    secure_tap_.reset();
    return;
  }
  g_run_generation[instance_].fetch_add(1);
  server->Run();
  g_run_generation[instance_].fetch_add(1);
  // Connections end with the node, as they do when a server process dies.
  // The loop's end left the instance: they are closed as its dispatcher
  // again, so that what their bindings give back goes to its own pools.
  RegisterDispatcherThread(cpu, instance_);
  const RpcWatchSets &sets = server->watch_sets();
  for (int socket = 0; socket < sets.bound(); ++socket) {
    const bool watched = sets.Contains(socket, kWatchRead) || sets.Contains(socket, kWatchWrite) ||
                         sets.Contains(socket, kWatchError);
    if (watched && server->FindListenIndex(socket) < 0)
      server->CloseConnection(socket, nullptr, 108);
  }
  server_.store(nullptr);
  delete server;
  secure_tap_.reset();
}

}  // namespace testcluster
}  // namespace tesk
