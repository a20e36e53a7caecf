/*
 * Keeps the bindings of one instance and slot, and moves them between lists as they live and end.
 * Live ones sit in bindings_, anon_ or attached_; a dropped incoming one waits in retired_, then
 * in free_, until AllocBinding rebuilds it in place. The lookup mutex guards these lists and the
 * address order of each binding, while the socket table and the scan state belong to the RPC CPU
 * and are used without it. StartScan arms a timer that ScanStep arms again after each pass, and
 * Scan expires calls and frees retired keys.
 */
#include "rpc/binding/binding_table.h"

#include <unistd.h>

#include <memory>
#include <mutex>

#include "rpc/connection/rpc_peer.h"
#include "rpc/frame/session_key_lock.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/server/rpc_server.h"
#include "rpc/runtime/transport_hooks.h"

namespace tesk {

namespace {

// Guards g_tables. ForgetBindingsForTest takes a table's lookup mutex while holding this one, so
// BindingTableOf must not be called with a lookup mutex held, or the two orders could deadlock.
std::mutex g_tables_mutex;

// Whether `binding` holds one of `addresses` (lookup mutex held).
bool HoldsAnyOf(const RpcBinding &binding, const IpAddr *addresses, int count) {
  for (int i = 0; i < binding.address_count(); ++i) {
    for (int j = 0; j < count; ++j) {
      if (binding.address(i) == addresses[j]) return true;
    }
  }
  return false;
}
// Filled on demand by BindingTableOf. Entries are not deleted or replaced, so a table pointer
// stays good once handed out, also in a pending scan timer.
BindingTable *g_tables[MAX_INSTANCES][MAX_RPC_THREADS_PER_INSTANCE];

}  // namespace

void PostToSlot(int instance, int cpu, WorkItemHeader *item, WorkItemCallback callback,
                void *data, int32_t arg) {
  int my_instance = 0;
  const int my_cpu = DispatchGetCpuAndInstance(&my_instance);
  // Sets bit 0 and clears bits 1 and 2, leaving the rest alone: 0x16 becomes 0x11.
  item->state = (item->state | 1u) & ~6u;
  item->state2 &= ~1u;
  // Names this function for each item posted, not the caller; the callback tells the items apart.
  item->file = __FILE__;
  item->line = __LINE__;
  item->callback = callback;
  item->data = data;
  item->arg = arg;
  item->context = 0;
  item->next = nullptr;
  item->SetSource(static_cast<uint16_t>(my_instance), static_cast<uint16_t>(my_cpu));
  // An unregistered thread is CPU 0 and never owns the target's local queue.
  const bool own_thread = my_cpu != 0 && my_cpu == cpu && my_instance == instance;
  DispatchSlot(instance, cpu).Post(item, item, my_cpu, own_thread);
}

int64_t BindingNowMs() { return static_cast<int64_t>(DispatchGetTimeMs()); }

// The lookup and the creation share one lock, so two threads asking first cannot make two tables.
// Neither index is checked, so callers pass both in range.
BindingTable *BindingTableOf(int instance, int slot) {
  std::lock_guard<std::mutex> lock(g_tables_mutex);
  BindingTable *&table = g_tables[instance][slot];
  if (!table) table = new BindingTable(instance, slot);
  return table;
}

BindingTable::BindingTable(int instance, int slot)
    : instance_(instance), slot_(slot), rpc_cpu_(RpcCpuOfThreadIndex(slot)) {}

BindingTable::~BindingTable() = default;

void BindingTable::ForgetBindingsForTest() {
  std::lock_guard<std::mutex> lock(lookup_mutex_);
  // The address table goes too, as its entries point at the bindings set aside and
  // ForEachListedPeer would go on listing them.
  for (std::vector<AddressEntry> &bucket : address_table_) bucket.clear();
  for (auto &binding : bindings_) forgotten_.push_back(std::move(binding));
  bindings_.clear();
  // Nor do the connections of a new test join the senders' bindings of an
  // earlier one.
  for (auto &binding : attached_) forgotten_.push_back(std::move(binding));
  attached_.clear();
}

void ForgetBindingsForTest(int instance) {
  std::lock_guard<std::mutex> lock(g_tables_mutex);
  for (BindingTable *table : g_tables[instance]) {
    if (table) table->ForgetBindingsForTest();
  }
}

void BindingTable::CloseSocketsForTest() {
  for (auto &entry : sockets_) {
    close(entry.first);
    // No loop serves the connection any more: it goes with its socket.
    std::unique_ptr<RpcPeer> connection(entry.second);
    RpcBinding *binding = connection->binding();
    // The binding outlives the connection, which is deleted at the end of this round, so its
    // pointers to it are cleared first.
    if (binding->auth_connection_ == connection.get()) binding->auth_connection_ = nullptr;
    RpcBinding::PeerSlot *peer = binding->SlotOf(connection.get());
    // A connection that has no slot in its binding leaves the binding's state alone, but is still
    // deleted.
    if (!peer) continue;
    peer->connection = nullptr;
    peer->state = RpcBinding::PeerState::kNotConnected;
    binding->NoteCurrentPeer();
    binding->state_ = RpcBinding::State::kIdle;
    binding->ips_connected_ = 0;
    binding->epoch_ = 1;
    binding->waiting_.clear();
    binding->send_queue_.clear();
    binding->calls_.clear();
    binding->replies_.clear();
    {
      std::lock_guard<std::mutex> hold(CurrentSessionKeyLock());
      binding->session_keys_ = SessionKeySlots();
    }
  }
  // Until here the entries still hold the deleted connections, so nothing in the loop may look one
  // up.
  sockets_.clear();
  scan_started_ = false;
  // A timer still pending carries the old run number and deletes itself in ScanStep. With run 0
  // going to 1, the old timer ends and the next StartScan arms one stamped 1, so two never scan
  // side by side.
  ++scan_run_;
}

void CloseSocketsForTest(int instance, int slot) {
  BindingTableOf(instance, slot)->CloseSocketsForTest();
}

RpcServer *BindingTable::server() const { return GetRpcServer(instance_, slot_); }

// Without a server in the slot no address counts as local.
bool BindingTable::IsLocalAddress(const IpAddr &address) const {
  const RpcServer *own = server();
  return own && own->addresses().IsLocalIP(address);
}

void BindingTable::SetLocalBinding(const fs::RpcBindingRequest &request) {
  std::lock_guard<std::mutex> lock(lookup_mutex_);
  // Made once and refilled in place after that, so pointers to it survive a later server taking it
  // over. It is in none of the lists, which is why Scan adds it separately.
  if (!local_) local_.reset(new RpcBinding(this, instance_, slot_));
  int count = 0;
  for (const fs::IPAddress &ip : request.ips()) {
    // Addresses beyond kMaxBindingIps are dropped without an error.
    if (count == kMaxBindingIps) break;
    local_->addresses_[count++].FromIPAddress(ip);
  }
  local_->address_count_ = count;
  local_->port_ = static_cast<uint16_t>(request.port());
  local_->key_type_ = request.keytype();
  local_->state_ = RpcBinding::State::kLocal;
  local_->first_address_local_ = true;
  // Its calls run in this process: nothing is lost on a wire to time out.
  local_->no_timeout_ = true;
}

int BindingTable::SnapshotAddresses(const RpcBinding &binding, IpAddr *addresses,
                                    uint8_t *order) {
  std::lock_guard<std::mutex> lock(lookup_mutex_);
  const int count = binding.address_count_;
  // All kMaxBindingIps positions are written, so `order` needs that much room whatever the count.
  // With order 2, 0, 1 and two addresses, addresses[0] is that of slot 2 and addresses[1] that of
  // slot 0.
  for (int i = 0; i < kMaxBindingIps; ++i) order[i] = binding.peer_order_[i];
  for (int i = 0; i < count; ++i) addresses[i] = binding.addresses_[order[i]];
  return count;
}

IpAddr BindingTable::FirstAddress(const RpcBinding &binding, uint16_t *port) {
  std::lock_guard<std::mutex> lock(lookup_mutex_);
  *port = binding.port_;
  // Position 0 is read even when the count is 0. That works because RemoveAddress reorders the
  // slots but does not wipe the address.
  return binding.addresses_[binding.peer_order_[0]];
}

// peer_order_ lists the peer slots, those in use first: positions below address_count_ are in use
// and the rest are free. Addresses stay in their slots and only the order moves, so a slot number
// stays valid when another address goes.
int BindingTable::RemoveAddress(RpcBinding *binding, int slot) {
  std::lock_guard<std::mutex> lock(lookup_mutex_);
  const int count = binding->address_count_;
  int position = 0;
  while (position < count && binding->peer_order_[position] != slot) ++position;
  // A slot that is not in use changes nothing, and the count comes back as it was.
  if (position == count) return count;
  // Closes the gap and puts the slot right behind the used ones. From order 0, 1, 2 with three in
  // use, removing slot 0 gives 1, 2, 0 with two in use, and the next AddAddress takes slot 0
  // again.
  for (int i = position; i + 1 < count; ++i) binding->peer_order_[i] = binding->peer_order_[i + 1];
  binding->peer_order_[count - 1] = static_cast<uint8_t>(slot);
  if (binding->looked_up_) UnindexAddress(binding, slot);
  // The slot keeps the address until it is taken again, so that a binding
  // whose last address went still names the server it was made for.
  binding->address_count_ = count - 1;
  return count - 1;
}

int BindingTable::AddAddress(RpcBinding *binding, const IpAddr &address) {
  std::lock_guard<std::mutex> lock(lookup_mutex_);
  const int count = binding->address_count_;
  if (count >= kMaxBindingIps) return -1;
  // The first position behind the used ones names the free slot, which need not equal the count.
  // An address already in the list is not detected and gets a second slot.
  const int slot = binding->peer_order_[count];
  binding->addresses_[slot] = address;
  // IndexAddress is given just the slot, so the address has to be stored first.
  if (binding->looked_up_) IndexAddress(binding, slot);
  binding->address_count_ = count + 1;
  return slot;
}

// Searches bindings_ alone, so neither the bindings of incoming connections nor the local one are
// found. The first match in list order wins, and one shared address is enough.
RpcBinding *BindingTable::FindClientBinding(const IpAddr *addresses, int count, uint16_t port) {
  std::lock_guard<std::mutex> lock(lookup_mutex_);
  for (auto &binding : bindings_) {
    if (binding->port_ == port && HoldsAnyOf(*binding, addresses, count)) return binding.get();
  }
  return nullptr;
}

// An existing binding matches on port, NAT address and peer id plus one shared address, and is
// returned unchanged. If it holds A and B and the call brings B and C, it is found but C is not
// added, and the flags and key type passed in are ignored.
RpcBinding *BindingTable::GetAttachedBinding(const IpAddr *addresses, int count, uint16_t port,
                                             uint64_t peer_id, uint32_t flags, const IpAddr &nat,
                                             fs::ServerKeyType key_type) {
  std::lock_guard<std::mutex> lock(lookup_mutex_);
  for (auto &binding : attached_) {
    // Two missing NAT addresses count as the same; a missing and a valid one do not.
    const bool same_nat = binding->nat_ip_.IsValid() ? binding->nat_ip_ == nat : !nat.IsValid();
    if (binding->port_ != port || !same_nat || binding->peer_id_ != peer_id ||
        binding->state_ == RpcBinding::State::kRetired) {
      // A retired binding can still be in the list until DropAnonBinding moves it, and must not be
      // given to a new connection.
      continue;
    }
    if (HoldsAnyOf(*binding, addresses, count)) return binding.get();
  }
  std::unique_ptr<RpcBinding> binding = AllocBinding();
  int kept = 0;
  for (int i = 0; i < count && kept < kMaxBindingIps; ++i) {
    bool duplicate = false;
    // Repeats are dropped before they take up a slot: A, A, B is kept as A, B with a count of 2.
    for (int j = 0; j < kept; ++j) duplicate |= binding->addresses_[j] == addresses[i];
    if (!duplicate) binding->addresses_[kept++] = addresses[i];
  }
  binding->address_count_ = kept;
  binding->first_address_local_ = kept > 0 && IsLocalAddress(binding->addresses_[0]);
  binding->port_ = port;
  binding->peer_id_ = peer_id;
  // Just the low eight bits are kept: 0x1ff is stored as 0xff.
  binding->flags_ = flags & 0xff;
  binding->renews_session_keys_ = true;
  binding->nat_ip_ = nat;
  binding->anonymous_ = true;
  binding->attached_ = true;
  binding->key_type_ = key_type;
  binding->secure_ = RpcSecureCluster();
  // An empty address list leaves addresses_[0] invalid, and the binding then falls to the shared
  // row.
  TakeStatsRow(binding.get(), binding->addresses_[0], port);
  attached_.push_back(std::move(binding));
  return attached_.back().get();
}

std::unique_ptr<RpcBinding> BindingTable::AllocBinding() {
  if (free_.empty()) return std::unique_ptr<RpcBinding>(new RpcBinding(this, instance_, slot_));
  std::unique_ptr<RpcBinding> binding = std::move(free_.back());
  free_.pop_back();
  // Everything of its earlier life goes; the object stays where it was.
  binding->~RpcBinding();
  new (binding.get()) RpcBinding(this, instance_, slot_);
  // Noted after the rebuild, since the constructor starts events_ afresh and would lose it.
  binding->events_.Note(BindingEvent::kReused);
  return binding;
}

// The one port is used as listening port and as the connection's port; the binding's own port_
// stays 0.
RpcPeer *BindingTable::GetAnonBinding(int socket, const IpAddr &peer, uint16_t port, bool onc) {
  return MakeAnonBinding(socket, peer, port, port, false, onc);
}

RpcPeer *BindingTable::CreateTransportAnonBinding(int socket, const IpAddr &peer,
                                                  uint16_t listen_port, uint16_t port) {
  return MakeAnonBinding(socket, peer, listen_port, port, true);
}

RpcPeer *BindingTable::MakeAnonBinding(int socket, const IpAddr &peer, uint16_t listen_port,
                                       uint16_t port, bool transport, bool onc) {
  std::unique_ptr<RpcBinding> binding;
  {
    // Needed for free_ alone. The new binding is in no list yet, so it is filled in below without
    // the mutex, which is taken again to add it to anon_.
    std::lock_guard<std::mutex> lock(lookup_mutex_);
    binding = AllocBinding();
  }
  binding->anonymous_ = true;
  binding->onc_records_ = onc;
  binding->addresses_[0] = peer;
  binding->address_count_ = 1;
  binding->first_address_local_ = IsLocalAddress(peer);
  // The sender's own listening port is not known from its socket: a
  // binding of an accepted connection has none, unless a transport names it.
  binding->port_ = transport ? port : 0;
  binding->listen_port_ = listen_port;
  binding->epoch_ = binding->NextEpoch();
  const bool secure = !transport && RpcSecureCluster();
  if (transport) {
    binding->rdma_port_ = port;
    binding->set_transport_served(true);
  }
  // The binding's slot keeps a plain pointer to the connection and does not own it. The binding
  // must outlive the connection, which points back at it.
  auto *connection = new RpcPeer(binding.get(), server(), peer, port, socket,
                                 secure ? FrameLayout::kSecure : FrameLayout::kPlain);
  if (!transport) HookPeerAddressSet(connection);
  binding->secure_ = secure;
  RpcBinding::PeerSlot &slot = binding->peers_[0];
  slot.address = peer;
  slot.connection = connection;
  slot.connection_id = ++binding->last_connection_id_;
  slot.listed = true;
  slot.in_address_table = true;
  slot.incoming = true;
  binding->peer_count_ = 1;
  // A secure sender takes part once it authenticated through the secure
  // server program.
  if (binding->secure_) {
    slot.state = RpcBinding::PeerState::kAuthenticating;
    binding->state_ = RpcBinding::State::kAuthenticating;
    // Counts no connected address yet, in step with the slot state; the plain case below starts at
    // 1.
    binding->ips_connected_ = 0;
  } else {
    slot.state = RpcBinding::PeerState::kConnected;
    binding->state_ = RpcBinding::State::kConnected;
    binding->ips_connected_ = 1;
  }
  binding->NoteCurrentPeer();
  AddSocket(socket, connection);
  const RpcLogTarget target{instance_, slot_};
  // The address is formatted just for the trace, so this is skipped below level 5.
  if (RpcTraceAtLeast(target, 5)) {
    char text[kIpTextSize];
    peer.Format(text, sizeof text);
    if (transport) {
      RPC_LOG_TO(target, 5,
                 "Created AnonBinding with: [%s]:%u listenPort:%u binding:%p BindingInfo: "
                 "isAnon:%d peerId:%llu flags:%u \n",
                 text, port, listen_port, static_cast<void *>(binding.get()), 1,
                 static_cast<unsigned long long>(binding->peer_id_), binding->flags_.load());
    } else {
      RPC_LOG_TO(target, 5,
                 "Created AnonBinding with: %s listenPort:%u binding:%p BindingInfo: isAnon:%d "
                 "peerId:%llu flags:%u \n",
                 text, listen_port, static_cast<void *>(binding.get()), 1,
                 static_cast<unsigned long long>(binding->peer_id_), binding->flags_.load());
    }
  }
  std::lock_guard<std::mutex> lock(lookup_mutex_);
  // Uses the listening port because port_ is 0 for a plain accepted socket, and port 0 would
  // always give the shared row.
  TakeStatsRow(binding.get(), peer, listen_port);
  anon_.push_back(std::move(binding));
  return connection;
}

// A binding in neither list, such as one made by GetBindingTo, is left where it is. Its traffic
// row is kept until RecycleRetiredBindings.
void BindingTable::DropAnonBinding(RpcBinding *binding) {
  std::lock_guard<std::mutex> lock(lookup_mutex_);
  for (auto *list : {&anon_, &attached_}) {
    for (auto it = list->begin(); it != list->end(); ++it) {
      if (it->get() == binding) {
        // Appending keeps the queue in order of retirement, on which RecycleRetiredBindings relies
        // when it stops at the first binding that is not yet due.
        retired_.push_back(std::move(*it));
        list->erase(it);
        return;
      }
    }
  }
}

void BindingTable::RecycleRetiredBindings(int64_t now_sec) {
  if (now_sec == 0) return;
  std::lock_guard<std::mutex> lock(lookup_mutex_);
  // Its retirement time is what a retired binding keeps as its epoch.
  while (!retired_.empty() &&
         int64_t{retired_.front()->epoch_} + kRetiredBindingSec < now_sec) {
    // The test is strict: a binding retired at second 1000 is still kept at 1900 and leaves at
    // 1901. Its row goes back here, so no other binding gets that row during the wait.
    GiveBackStatsRow(retired_.front().get());
    free_.push_back(std::move(retired_.front()));
    retired_.pop_front();
  }
}

size_t BindingTable::retired_bindings() const {
  // The mutex is not declared mutable, so a const method has to cast to lock it.
  std::lock_guard<std::mutex> lock(const_cast<std::mutex &>(lookup_mutex_));
  return retired_.size();
}

size_t BindingTable::free_bindings() const {
  std::lock_guard<std::mutex> lock(const_cast<std::mutex &>(lookup_mutex_));
  return free_.size();
}

void BindingTable::TakeStatsRow(RpcBinding *binding, const IpAddr &address, uint16_t port) {
  RpcServer *own = server();
  // Without a server stats_row_ stays as it was.
  if (!own) return;
  int row = address.IsValid() && port != 0 ? own->TakePeerStatsEntry() : 0;
  if (row == 0) {
    // Row 0 means that no own row was given, for want of a free one or of a valid address and
    // port. The shared row's peer and port are not written, as it stands for many bindings.
    row = 1;
  } else {
    RpcPeerStatsEntry *entry = own->peer_stats(row);
    entry->peer = address;
    entry->port = port;
  }
  binding->stats_row_ = row;
}

void BindingTable::GiveBackStatsRow(RpcBinding *binding) {
  RpcServer *own = server();
  // Rows 0 and 1 are not a binding's own and are not returned. Clearing the field below makes a
  // second call harmless.
  if (own && binding->stats_row_ > 1) own->ReturnPeerStatsEntry(binding->stats_row_);
  binding->stats_row_ = 0;
}

void BindingTable::VisitAllPeers(RpcBinding *binding,
                                 const std::function<void(RpcBinding *, int)> &visit) {
  // Passes the slot, not the position. The list is read live, so `visit` must not add or remove
  // addresses of this binding.
  for (int i = 0; i < binding->address_count_; ++i) visit(binding, binding->peer_order_[i]);
}

void BindingTable::ForEachListedPeer(const IpAddr &filter,
                                     const std::function<void(RpcBinding *, int)> &visit) {
  // Held during the calls of `visit`, which therefore must not call methods that lock it again,
  // such as SnapshotAddresses or RemoveAddress.
  std::lock_guard<std::mutex> lock(lookup_mutex_);
  const bool all = !filter.IsValid();
  for (const std::vector<AddressEntry> &bucket : address_table_) {
    for (const AddressEntry &entry : bucket) {
      if (all) {
        visit(entry.binding, entry.slot);
      } else if (entry.binding->addresses_[entry.slot] == filter) {
        VisitAllPeers(entry.binding, visit);
      }
    }
  }
  for (const auto &socket : sockets_) {
    RpcPeer *connection = socket.second;
    RpcBinding *binding = connection->binding();
    if (binding->looked_up_) continue;  // listed with the address table
    const RpcBinding::PeerSlot *peer = binding->SlotOf(connection);
    if (all) {
      // The distance from the start of peers_ is the slot number. A connection that has no slot
      // any more is passed over.
      if (peer) visit(binding, static_cast<int>(peer - binding->peers_));
    } else if (connection->peer() == filter) {
      VisitAllPeers(binding, visit);
    }
  }
}

void BindingTable::AddSocket(int socket, RpcPeer *connection) {
  // An entry already there for the same socket is replaced, and its connection is not deleted.
  sockets_[socket] = connection;
  // RemoveSocket does not lower this, so it counts connections entered, not those open now.
  GetRpcInstanceStats(instance_).connections.fetch_add(1, std::memory_order_relaxed);
}

// Neither closes the socket nor deletes the connection; both remain with the caller.
void BindingTable::RemoveSocket(int socket) { sockets_.erase(socket); }

RpcPeer *BindingTable::FindConnection(int socket) const {
  auto it = sockets_.find(socket);
  return it == sockets_.end() ? nullptr : it->second;
}

// Socket numbers are reused by the system, so the number alone proves nothing and the pointer has
// to match too. The pointer is compared and not followed, so it may name a deleted connection.
// Null is never live.
bool BindingTable::IsLive(int socket, const RpcPeer *connection) const {
  return connection && FindConnection(socket) == connection;
}

// The work item lies inside the timer's own block, so the block has to live as long as the timer
// is pending. `run` holds the scan_run_ it was armed in.
struct BindingTable::ScanTimer {
  WorkItemHeader item{};
  BindingTable *table;
  uint32_t run;
};

void BindingTable::StartScan() {
  // Further calls in the same run do nothing; CloseSocketsForTest clears the flag so that a new
  // run can start.
  if (scan_started_) return;
  scan_started_ = true;
  auto *timer = new ScanTimer;
  timer->table = this;
  timer->run = scan_run_;
  DispatchAddTimer(kBindingScanPeriodMs, ScanStep, timer, 0, 0, &timer->item);
}

void BindingTable::ScanStep(void *data, int32_t) {
  auto *timer = static_cast<ScanTimer *>(data);
  // A timer of an earlier run must not touch the bindings, so it frees itself here instead of
  // being armed again.
  if (timer->run != timer->table->scan_run_) {
    delete timer;
    return;
  }
  timer->table->Scan();
  // Armed again after Scan has returned, with the same block, so passes of one run do not overlap
  // and none allocates a timer.
  DispatchAddTimer(kBindingScanPeriodMs, ScanStep, timer, 0, 0, &timer->item);
}

void BindingTable::Scan() {
  // The pointers are copied so that ExpireCalls runs without the lookup mutex and a change to the
  // lists does not upset the loop. They stay good because bindings move between lists and are not
  // freed. Retired and forgotten bindings are not scanned.
  std::vector<RpcBinding *> bindings;
  {
    std::lock_guard<std::mutex> lock(lookup_mutex_);
    for (auto &binding : bindings_) bindings.push_back(binding.get());
    for (auto &binding : anon_) bindings.push_back(binding.get());
    for (auto &binding : attached_) bindings.push_back(binding.get());
    if (local_) bindings.push_back(local_.get());
  }
  // Raised before use, so the first pass runs as tick 1, and the calls and the retired keys of a
  // pass are judged by the same tick.
  const uint64_t tick = ++scan_tick_;
  const int64_t now = BindingNowMs();
  for (RpcBinding *binding : bindings) binding->ExpireCalls(tick, now);
  FreeRetiredKeys(static_cast<int64_t>(tick));
}

RpcBinding *GetBindingToOn(int instance, const fs::RpcBindingRequest &request) {
  // An index out of range falls back to slot 0 rather than failing: -1 and
  // MAX_RPC_THREADS_PER_INSTANCE both give slot 0. This keeps the unchecked index in
  // BindingTableOf in bounds.
  const int slot = request.moduleidx() >= 0 && request.moduleidx() < MAX_RPC_THREADS_PER_INSTANCE
                       ? request.moduleidx()
                       : 0;
  return BindingTableOf(instance, slot)->GetBindingTo(request);
}

RpcBinding *GetBindingTo(const fs::RpcBindingRequest &request) {
  return GetBindingToOn(DispatchGetInstance(), request);
}

}  // namespace tesk
