// The bindings of one (RPC instance, RPC slot): client bindings by address
// and port, anonymous bindings of accepted connections, the socket table,
// and the 100 ms scan that times calls out.
#pragma once

#include <pthread.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common.pb.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

class RpcServer;
struct SessionKeyHolder;
template <typename T>
class Slab;

class BindingTable {
 public:
  BindingTable(int instance, int slot);
  ~BindingTable();

  int instance() const { return instance_; }
  int slot() const { return slot_; }
  int rpc_cpu() const { return rpc_cpu_; }
  RpcServer *server() const;
  // Whether `address` is one of the local addresses of that server.
  bool IsLocalAddress(const IpAddr &address) const;

  // Any thread (under the lookup mutex): the binding of the server the
  // request describes, found or made; bindings made for incoming
  // connections are never returned.
  RpcBinding *GetBindingTo(const fs::RpcBindingRequest &request);
  // Whether the request names this slot's own server (its port and
  // listening port, a local or loopback address) and allows the local
  // binding. Lookup mutex held.
  bool NamesOwnServer(const fs::RpcBindingRequest &request) const;
  // The table's copy of a cluster name, kept for the process (null for an
  // empty name). Lookup mutex held.
  const std::string *InternClusterName(const std::string &name);
  // The binding of this slot's server to itself (from its first listener
  // on; a later server of the slot takes it over with its own port).
  void SetLocalBinding(const fs::RpcBindingRequest &request);
  // RPC CPU only: an anonymous binding for an accepted socket; `onc` marks
  // it as carrying ONC RPC records.
  RpcPeer *GetAnonBinding(int socket, const IpAddr &peer, uint16_t port, bool onc = false);
  // RPC CPU only: the same for a connection a transport hook accepted on
  // `listen_port`: its traffic is the hook's, it is never secure and is
  // Connected at once; `port` is its server and RDMA port.
  RpcPeer *CreateTransportAnonBinding(int socket, const IpAddr &peer, uint16_t listen_port,
                                      uint16_t port);
  // Copies the address list of `binding` (by position) and the peer slots
  // in address order; returns the number of addresses.
  int SnapshotAddresses(const RpcBinding &binding, IpAddr *addresses, uint8_t *order);
  // The first address of `binding` (the last one taken out when none is
  // left; empty when it never had one) and its port.
  IpAddr FirstAddress(const RpcBinding &binding, uint16_t *port);
  // Takes the address of peer slot `slot` out of the list of `binding`
  // (the slot moves behind the last used one); the new number of addresses.
  int RemoveAddress(RpcBinding *binding, int slot);
  // Adds `address` to `binding` in its next slot (at most 16): the slot, or
  // -1 when the binding has no free slot.
  int AddAddress(RpcBinding *binding, const IpAddr &address);
  // The binding of this process's own calls to any of `addresses` at
  // `port`, or null.
  RpcBinding *FindClientBinding(const IpAddr *addresses, int count, uint16_t port);
  // The binding for incoming connections of the sender at `addresses` and
  // `port` (its listening port), made when absent.
  RpcBinding *GetAttachedBinding(const IpAddr *addresses, int count, uint16_t port,
                                 uint64_t peer_id, uint32_t flags, const IpAddr &nat,
                                 fs::ServerKeyType key_type);

  // Socket table (RPC CPU only). Each connection entered counts in the
  // instance's statistics.
  void AddSocket(int socket, RpcPeer *connection);
  void RemoveSocket(int socket);
  RpcPeer *FindConnection(int socket) const;
  // Whether `connection` is still the live owner of `socket`.
  bool IsLive(int socket, const RpcPeer *connection) const;
  // An anonymous binding (or one made for incoming connections) that was
  // retired: it waits kRetiredBindingSec before it is used again (its
  // memory is never freed, so work that still names it finds it retired,
  // or in another epoch).
  void DropAnonBinding(RpcBinding *binding);
  // Makes the bindings retired more than kRetiredBindingSec before
  // `now_sec` free for reuse, giving their traffic rows back (0: none).
  // The RPC thread's loop runs it before each wait.
  void RecycleRetiredBindings(int64_t now_sec);
  size_t retired_bindings() const;
  size_t free_bindings() const;

  void CloseSocketsForTest();
  // Tests that take an instance again: the bindings GetBindingTo made are
  // no longer found (they stay allocated, as work may still name them).
  void ForgetBindingsForTest();
  // RPC CPU only: every connection of the socket table, in no set order.
  template <typename Visit>
  void ForEachConnection(Visit visit) const {
    for (const auto &entry : sockets_) visit(entry.second);
  }
  // RPC CPU only, under the lookup mutex: visit(binding, peer slot) for
  // each peer of the table. First the peers of the bindings made by
  // GetBindingTo (connected or not), then the connections of the other
  // bindings (incoming ones). With a valid `filter`, a peer at that address
  // stands for every peer of its binding, in address order.
  void ForEachListedPeer(const IpAddr &filter,
                         const std::function<void(RpcBinding *, int)> &visit);
  // Closes the incoming connections whose peers' tickets are blacklisted.
  void CloseBlacklistedConnections();
  void StartScan();
  // One pass of the scan: the scan tick goes up by one, calls whose
  // deadline is below it time out and the retired session keys whose time
  // is up are freed.
  void Scan();
  // The number of scan runs so far (RPC CPU only).
  uint64_t scan_tick() const { return scan_tick_; }

  // RPC CPU only: the keys of a session that ended are kept, stamped with
  // `now_tick`, for kRetiredKeyTicks before they are freed, as work still
  // in flight may use them; `keys` is left empty.
  void RetireSessionKeys(SessionKeySlots *keys, int64_t now_tick);
  // Frees, oldest first, the retired keys whose time is up at `now_tick`.
  void FreeRetiredKeys(int64_t now_tick);
  size_t retired_key_sets() const { return retired_keys_.size(); }

 private:
  friend struct TableRefresh;
  friend struct BindingLookup;
  // One address of a binding made by GetBindingTo: its peer slot.
  struct AddressEntry {
    RpcBinding *binding;
    int slot;
  };
  static constexpr size_t kAddressBuckets = 2053;
  static constexpr size_t kClusterNameBuckets = 17;
  std::vector<AddressEntry> &AddressBucket(const IpAddr &address, uint16_t port);
  // Enter and leave the address table (lookup mutex held).
  void IndexAddress(RpcBinding *binding, int slot);
  void UnindexAddress(RpcBinding *binding, int slot);
  struct ScanTimer;
  static void ScanStep(void *timer, int32_t);
  // A row of the server's per-peer traffic table for a new binding first
  // asked for at (address, port): its own row, else the shared row 1
  // (lookup mutex held). GiveBackStatsRow returns a binding's own row.
  void TakeStatsRow(RpcBinding *binding, const IpAddr &address, uint16_t port);
  void GiveBackStatsRow(RpcBinding *binding);
  // visit() for every peer of `binding` in address order.
  static void VisitAllPeers(RpcBinding *binding,
                            const std::function<void(RpcBinding *, int)> &visit);

  const int instance_;
  const int slot_;
  const int rpc_cpu_;
  std::mutex lookup_mutex_;
  std::vector<std::unique_ptr<RpcBinding>> bindings_;
  std::vector<std::unique_ptr<RpcBinding>> forgotten_;
  std::vector<std::unique_ptr<RpcBinding>> anon_;
  std::vector<std::unique_ptr<RpcBinding>> attached_;
  // Retired anonymous bindings, oldest first, and those free for reuse.
  std::deque<std::unique_ptr<RpcBinding>> retired_;
  std::vector<std::unique_ptr<RpcBinding>> free_;
  // A binding for the table: a free one made new again, else a new one
  // (lookup mutex held).
  std::unique_ptr<RpcBinding> AllocBinding();
  RpcPeer *MakeAnonBinding(int socket, const IpAddr &peer, uint16_t listen_port, uint16_t port,
                           bool transport, bool onc = false);
  std::unique_ptr<RpcBinding> local_;
  // Addresses of the bindings made by GetBindingTo, by (address, port).
  std::vector<AddressEntry> address_table_[kAddressBuckets];
  std::deque<std::string> cluster_names_[kClusterNameBuckets];
  std::unordered_map<int, RpcPeer *> sockets_;
  // Retired session keys, oldest first, with the slab each holder is from.
  struct RetiredKeys {
    SessionKeyHolder *holder;
    Slab<SessionKeyHolder> *slab;
  };
  std::deque<RetiredKeys> retired_keys_;
  // The scan's timer belongs to the run of the loop that armed it; a timer
  // of an earlier run ends itself.
  uint32_t scan_run_ = 0;
  bool scan_started_ = false;
  // Runs of the scan so far: every deadline of the table counts them.
  uint64_t scan_tick_ = 0;
};

// Queues `callback`(data, arg) to slot (instance, cpu), from any thread.
void PostToSlot(int instance, int cpu, WorkItemHeader *item, WorkItemCallback callback,
                void *data, int32_t arg);
// The table of (instance, slot), created when absent.
BindingTable *BindingTableOf(int instance, int slot);
// Seconds a retired anonymous binding waits before it is used again.
constexpr int64_t kRetiredBindingSec = 900;
// Closes every socket of the table of (instance, slot) as the end of its
// process would and deletes their connections, which no loop serves any
// more; the bindings stay (tests, once the slot's RPC thread has stopped).
void CloseSocketsForTest(int instance, int slot);
// ForgetBindingsForTest on every table of `instance` that exists.
void ForgetBindingsForTest(int instance);
// Serves program 4001 on every RPC server (part of InstallBindingLayer).
void InstallSecureServerProgram();
// Current time of the binding layer in milliseconds.
int64_t BindingNowMs();

}  // namespace tesk
