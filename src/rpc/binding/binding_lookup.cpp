// GetBindingTo: the binding of the server an RpcBindingRequest describes,
// found by its addresses in the table's address table or made anew.
//
// Only bindings made here are in the address table: the bindings of
// incoming connections stay out, so that a sender can never plant a
// binding that this process's own calls then use. A request that asks for
// a secure binding is never given a plain one: its calls would travel in
// the clear. Nor is a request naming another cluster given a secure
// binding unless it names the same node (the same known peer id and
// flags): the binding holds the ticket of its own cluster, whose frames
// another cluster's node, come up at its address, cannot read.
#include <cstdio>
#include <memory>
#include <string>

#include "rpc/binding/binding_table.h"
#include "rpc/runtime/murmur_hash.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/server/rpc_server.h"
#include "security/security.h"

namespace tesk {

namespace {

// Request flags.
constexpr uint32_t kIdentityClassFlag = 0x08;    // matched only within its class
constexpr uint32_t kMatchPeerIdFlag = 0x80;      // peer ids take part in matching
constexpr uint32_t kKeepAddressesFlag = 0x20;    // with isanon: add no address
constexpr uint32_t kIgnoredRequestFlag = 0x40;
constexpr uint32_t kExternalAddressesFlag = 0x02;  // reached at external addresses
constexpr uint32_t kStoredFlagsMask = 0xff;      // what the binding keeps

bool SameNat(const IpAddr &a, const IpAddr &b) {
  if (!a.IsValid() && !b.IsValid()) return true;
  return a.IsValid() && b.IsValid() && a == b;
}

std::string Text(const IpAddr &address) {
  char text[kIpTextSize];
  address.Format(text, sizeof text);
  return text;
}

}  // namespace

struct BindingLookup {
  BindingTable *table;
  const fs::RpcBindingRequest &request;
  IpAddr candidates[kMaxBindingIps];
  int count = 0;
  uint64_t peer_id = 0;
  uint16_t port = 0;
  uint16_t listen_port = 0;
  IpAddr nat;
  bool anon = false;
  uint32_t flags = 0;
  // The security a binding made for the request gets.
  bool wants_secure = false;

  BindingLookup(BindingTable *t, const fs::RpcBindingRequest &r) : table(t), request(r) {
    peer_id = request.peerid();
    port = static_cast<uint16_t>(request.port());
    listen_port = static_cast<uint16_t>(request.listenport());
    if (listen_port == 0) listen_port = GetFirstListenPort(table->instance(), table->slot());
    if (request.has_natip()) nat.FromIPAddress(request.natip());
    anon = request.isanon();
    flags = request.flags() & ~kIgnoredRequestFlag;
    for (const fs::IPAddress &ip : request.ips()) {
      if (count == kMaxBindingIps) break;
      IpAddr address;
      address.FromIPAddress(ip);
      bool seen = false;
      for (int i = 0; i < count && !seen; ++i) seen = candidates[i] == address;
      if (!seen) candidates[count++] = address;
    }
    if (request.secure()) {
      wants_secure = true;
    } else if (!request.clustername().empty()) {
      wants_secure = fs::Security::IsSecurityEnabled(request.clustername().c_str());
    } else {
      wants_secure = RpcSecureCluster();
    }
  }

  bool PeerIdsMatter() const { return (flags & (kIdentityClassFlag | kMatchPeerIdFlag)) != 0; }

  // Same port, listening port, NAT address and identity class, and a
  // security that fits the request.
  bool SameEndpoint(const RpcBinding &binding) const {
    return binding.port_ == port && binding.listen_port_ == listen_port &&
           SameNat(binding.nat_ip_, nat) &&
           ((binding.flags_.load() ^ flags) & kIdentityClassFlag) == 0 && SecurityFits(binding);
  }

  // Secure when the request wants it; secure for another cluster only
  // when the request names the binding's node.
  bool SecurityFits(const RpcBinding &binding) const {
    if (!binding.secure_) return !wants_secure;
    const std::string *known = binding.cluster_.load(std::memory_order_acquire);
    return !known || request.clustername().empty() || *known == request.clustername() ||
           SameNode(binding);
  }

  // The same known peer id and the same flags of identity and reach.
  bool SameNode(const RpcBinding &binding) const {
    constexpr uint32_t kNodeFlags = kIdentityClassFlag | kExternalAddressesFlag;
    return peer_id != 0 && binding.peer_id_ == peer_id &&
           ((binding.flags_.load() ^ flags) & kNodeFlags) == 0;
  }

  // Whether the second pass takes `binding` for the request.
  bool AcceptsPeerId(const RpcBinding &binding) const {
    return (anon && peer_id == 0) || !PeerIdsMatter() || peer_id == binding.peer_id_ ||
           (!binding.asked_anonymously_ && !anon && (peer_id == 0 || binding.peer_id_ == 0));
  }

  // Whether `binding`, holding a candidate address, is another server's
  // for the request.
  bool IsOtherServer(const RpcBinding &binding) const {
    return (peer_id != 0 || !anon) && PeerIdsMatter() && binding.peer_id_ != peer_id &&
           (binding.asked_anonymously_ || anon || (peer_id != 0 && binding.peer_id_ != 0));
  }

  template <typename Test>
  RpcBinding *FindAt(const IpAddr &address, Test test) const {
    for (const BindingTable::AddressEntry &entry : table->AddressBucket(address, port)) {
      RpcBinding *binding = entry.binding;
      if (binding->addresses_[entry.slot] == address && SameEndpoint(*binding) &&
          test(*binding)) {
        return binding;
      }
    }
    return nullptr;
  }

  template <typename Test>
  RpcBinding *Find(Test test) const {
    for (int i = 0; i < count; ++i) {
      if (RpcBinding *binding = FindAt(candidates[i], test)) return binding;
    }
    return nullptr;
  }

  RpcBinding *FindExisting() const {
    if (RpcBinding *binding = Find([](const RpcBinding &b) { return b.peer_id_ == 0; })) {
      return binding;
    }
    return Find([this](const RpcBinding &b) { return AcceptsPeerId(b); });
  }

  // The request and the binding found (`created` false) or made for it.
  void LogBinding(bool created, const RpcBinding &binding) const {
    const RpcLogTarget target{table->instance(), table->slot()};
    if (!RpcTraceAtLeast(target, 5)) return;
    RpcServer *server = table->server();
    const std::string first = count > 0 ? Text(candidates[0]) : std::string();
    const void *b = &binding;
    const int asked_anon = anon ? 1 : 0;
    const auto requested = static_cast<unsigned long long>(peer_id);
    const int held_anon = binding.asked_anonymously_ ? 1 : 0;
    const auto held = static_cast<unsigned long long>(binding.peer_id_);
    const uint32_t held_flags = binding.flags_.load();
    const std::string nat = Text(binding.nat_ip_);
    const unsigned ext_port = server ? server->external_port() : 0;
    if (created) {
      RPC_LOG_TO(target, 5,
                 "GetBindingTo: Created Binding %p with input: [%s]:%u isAnon:%d listenPort:%d "
                 "peerId:%llu flags:0x%x \nBindingInfo binding:%p BindingInfo: isAnon:%d "
                 "peerId:%llu flags:0x%x natIp:extPort [%s]:%u\n",
                 b, first.c_str(), port, asked_anon, listen_port, requested, flags, b, held_anon,
                 held, held_flags, nat.c_str(), ext_port);
    } else {
      RPC_LOG_TO(target, 5,
                 "GetBindingTo: Returning existing binding on input: [%s]:%u isAnon:%d "
                 "listenPort:%d peerId:%llu flags:0x%x BindingInfo binding:%p BindingInfo: "
                 "isAnon:%d peerId:%llu flags:0x%x natIp:extPort [%s]:%u\n",
                 first.c_str(), port, asked_anon, listen_port, requested, flags, b, held_anon, held,
                 held_flags, nat.c_str(), ext_port);
    }
    for (int i = 1; i < count; ++i) {
      RPC_LOG_TO(target, 5, "GetBindingTo: binding %p ip[%d] [%s]:%u\n", b, i,
                 Text(candidates[i]).c_str(), port);
    }
  }

  // Adds the candidates that no binding of the endpoint holds yet.
  void AddMissingAddresses(RpcBinding *binding) const {
    const RpcLogTarget target{table->instance(), table->slot()};
    for (int i = 0; i < count && binding->address_count_ < kMaxBindingIps; ++i) {
      const bool present =
          FindAt(candidates[i], [this](const RpcBinding &b) { return !IsOtherServer(b); });
      if (present) continue;
      const int position = binding->address_count_;
      RPC_LOG_TO(target, 3,
                 "GetBindingTo: adding new connection to existing binding %p ip[%d] [%s]:%u\n",
                 static_cast<void *>(binding), position, Text(candidates[i]).c_str(), port);
      const int slot = binding->peer_order_[position];
      binding->addresses_[slot] = candidates[i];
      table->IndexAddress(binding, slot);
      binding->address_count_ = position + 1;
    }
  }

  // Lookup mutex held.
  RpcBinding *Existing(RpcBinding *binding) const {
    binding->flags_ |= flags & kStoredFlagsMask;
    binding->CheckClusterIdentity(candidates, count, request.clustername(), peer_id, flags);
    const bool named = !request.clustername().empty();
    if (binding->asked_anonymously_ == anon && binding->address_count_ == count &&
        binding->key_type_ == request.keytype() && (binding->cluster_.load() || !named)) {
      return binding;
    }
    if (!binding->cluster_.load()) {
      // Its ticket is fetched on its RPC CPU when it next connects.
      binding->key_type_ = request.keytype();
      binding->cluster_.store(table->InternClusterName(request.clustername()),
                              std::memory_order_release);
    }
    if (count > binding->address_count_ && binding->address_count_ < kMaxBindingIps) {
      if (anon && (flags & kKeepAddressesFlag) != 0) return binding;
      AddMissingAddresses(binding);
    }
    if (!anon) binding->asked_anonymously_ = false;
    return binding;
  }

  // Lookup mutex held.
  RpcBinding *Make() const {
    std::unique_ptr<RpcBinding> binding(
        new RpcBinding(table, table->instance(), table->slot()));
    binding->looked_up_ = true;
    binding->asked_anonymously_ = anon;
    binding->port_ = port;
    binding->listen_port_ = listen_port;
    binding->nat_ip_ = nat;
    binding->key_type_ = request.keytype();
    binding->cluster_ = table->InternClusterName(request.clustername());
    binding->secure_ = wants_secure;
    binding->peer_id_ = peer_id;
    binding->flags_ = flags & kStoredFlagsMask;
    binding->renews_session_keys_ = true;
    binding->LoadTicket(true);
    for (int i = 0; i < count; ++i) binding->addresses_[i] = candidates[i];
    binding->address_count_ = count;
    binding->first_address_local_ = count > 0 && table->IsLocalAddress(candidates[0]);
    for (int i = 0; i < count; ++i) table->IndexAddress(binding.get(), i);
    table->TakeStatsRow(binding.get(), candidates[0], port);
    table->bindings_.push_back(std::move(binding));
    return table->bindings_.back().get();
  }
};

RpcBinding *BindingTable::GetBindingTo(const fs::RpcBindingRequest &request) {
  const RpcLogTarget target{instance_, slot_};
  std::unique_lock<std::mutex> lock(lookup_mutex_);
  if (NamesOwnServer(request)) {
    RpcBinding *local = local_.get();
    lock.unlock();
    RPC_LOG_TO(target, 5,
               "GetBindingTo returned local binding %p of rpc module idx:%d for port %d\n",
               static_cast<void *>(local), slot_, request.port());
    return local;
  }
  const BindingLookup lookup(this, request);
  RpcServer *own_server = server();
  if (own_server && own_server->server_mode() && lookup.peer_id == 0) {
    RPC_LOG_TO(target, 3, "GetBindingTo: got peerId 0 for callerId %llx\n", 0ULL);
  }
  if (RpcBinding *binding = lookup.FindExisting()) {
    lookup.LogBinding(false, *binding);
    return lookup.Existing(binding);
  }
  RpcBinding *binding = lookup.Make();
  lock.unlock();
  lookup.LogBinding(true, *binding);
  return binding;
}

bool BindingTable::NamesOwnServer(const fs::RpcBindingRequest &request) const {
  if (!local_ || (request.flags() & kNoLocalBindingFlag) != 0) return false;
  const uint32_t own = local_->port_;
  if (request.port() != own || (request.listenport() != 0 && request.listenport() != own)) {
    return false;
  }
  RpcServer *own_server = server();
  for (const fs::IPAddress &ip : request.ips()) {
    IpAddr address;
    address.FromIPAddress(ip);
    if (own_server && own_server->addresses().IsLocalIP(address)) {
      return true;
    }
  }
  return false;
}

std::vector<BindingTable::AddressEntry> &BindingTable::AddressBucket(const IpAddr &address,
                                                                    uint16_t port) {
  return address_table_[(address.Hash() + port) % kAddressBuckets];
}

void BindingTable::IndexAddress(RpcBinding *binding, int slot) {
  AddressBucket(binding->addresses_[slot], binding->port_).push_back({binding, slot});
}

void BindingTable::UnindexAddress(RpcBinding *binding, int slot) {
  std::vector<AddressEntry> &bucket = AddressBucket(binding->addresses_[slot], binding->port_);
  for (auto it = bucket.begin(); it != bucket.end(); ++it) {
    if (it->binding == binding && it->slot == slot) {
      bucket.erase(it);
      return;
    }
  }
}

const std::string *BindingTable::InternClusterName(const std::string &name) {
  if (name.empty()) return nullptr;
  uint64_t h = MurmurHash64A(name.data(), static_cast<int32_t>(name.size()), 0x7fffffff);
  h = (h & ~uint64_t{0xff}) ^ (h << 56);
  if (h == 0) h = 1;
  std::deque<std::string> &bucket = cluster_names_[h % kClusterNameBuckets];
  for (const std::string &known : bucket) {
    if (known == name) return &known;
  }
  bucket.push_back(name);
  return &bucket.back();
}

}  // namespace tesk
