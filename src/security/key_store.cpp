#include "security/key_store.h"

#include <cerrno>
#include <cstring>

#include "security/security_log.h"

namespace tesk {
namespace fs {

KeyStore::KeyStore(ServerKeyType count)
    : count_(count < 0 ? 0 : int(count)), slots_(size_t(count_)) {}

KeyStore::~KeyStore() = default;

int KeyStore::GetKey(ServerKeyType type, Key *out) const {
  if (!IsValidType(type)) return EINVAL;
  const auto &slot = slots_[size_t(type)];
  if (!slot) return ENOENT;
  out->CopyFrom(*slot);
  return 0;
}

int KeyStore::SetKey(ServerKeyType type, const Key *key) {
  if (!IsValidType(type)) return EINVAL;
  slots_[size_t(type)] = std::make_unique<Key>(*key);
  return 0;
}

TicketAndKeyStore::TicketAndKeyStore(ServerKeyType count)
    : count_(count < 0 ? 0 : int(count)), lists_(size_t(count_)) {}

TicketAndKeyStore::~TicketAndKeyStore() = default;

TicketAndKeyStore::Entry *TicketAndKeyStore::Find(int type, const char *cluster) {
  for (auto it = lists_[size_t(type)].rbegin(); it != lists_[size_t(type)].rend(); ++it) {
    if (cluster == nullptr ? !it->cluster.has_value()
                           : it->cluster.has_value() && *it->cluster == cluster) {
      return &*it;
    }
  }
  return nullptr;
}

const TicketAndKeyStore::Entry *TicketAndKeyStore::Find(int type,
                                                        const char *cluster) const {
  return const_cast<TicketAndKeyStore *>(this)->Find(type, cluster);
}

int TicketAndKeyStore::SetTicketAndKey(ServerKeyType type, const char *cluster,
                                       const TicketAndKey *tk) {
  if (!IsValidType(type)) return EINVAL;
  SecInfo("Storing the ticketAndkey for key type %u and clusterName %s\n",
          unsigned(type), cluster ? cluster : "null");
  if (Entry *entry = Find(type, cluster)) {
    entry->value.CopyFrom(*tk);
    return 0;
  }
  SecInfo("creating new ticketAndkey for key type %u and clusterName %s\n",
          unsigned(type), cluster ? cluster : "null");
  Entry entry;
  if (cluster != nullptr) entry.cluster = cluster;
  entry.value.CopyFrom(*tk);
  lists_[size_t(type)].push_back(std::move(entry));
  return 0;
}

int TicketAndKeyStore::GetTicketAndKeyForCluster(ServerKeyType type,
                                                 const char *cluster,
                                                 TicketAndKey *out) const {
  if (!IsValidType(type)) return EINVAL;
  const Entry *entry = Find(type, cluster);
  if (entry == nullptr) return ENOENT;
  out->CopyFrom(entry->value);
  return 0;
}

int TicketAndKeyStore::GetTicketAndKeyEntry(ServerKeyType type, int index,
                                            char *name_buf, int name_buf_len,
                                            TicketAndKey *out) const {
  if (!IsValidType(type)) return EINVAL;
  const auto &list = lists_[size_t(type)];
  if (index < 0 || size_t(index) >= list.size()) return ENOENT;
  const Entry &entry = list[list.size() - 1 - size_t(index)];
  const std::string name = entry.cluster.value_or(std::string());
  if (name_buf == nullptr || name_buf_len < int(name.size()) + 1) return E2BIG;
  std::memcpy(name_buf, name.c_str(), name.size() + 1);
  out->CopyFrom(entry.value);
  return 0;
}

void TicketAndKeyStore::UseClusterTicketAsServerTicket() {
  if (!IsValidType(ClusterKey) || !IsValidType(ServerKey)) return;
  // In list order, newest first: each new server entry goes to the head,
  // so the oldest cluster entry ends there.
  const std::vector<Entry> cluster_entries = lists_[ClusterKey];
  for (auto it = cluster_entries.rbegin(); it != cluster_entries.rend(); ++it) {
    const Entry &entry = *it;
    if (!entry.cluster) continue;
    if (Entry *server = Find(ServerKey, entry.cluster->c_str())) {
      server->value.CopyFrom(entry.value);
    } else {
      lists_[ServerKey].push_back(entry);
    }
  }
}

}  // namespace fs
}  // namespace tesk
