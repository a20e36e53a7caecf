/*
 * Keeps users, server keys, blacklist times, minted tickets and node ids in memory behind one
 * mutex. Calls that alter stored state open a store change, take the mutex, update the container
 * and then call the matching Save method, which reads the new value back out of it. Node ids are
 * held in memory only, so setting one opens no change.
 */
#include "testcluster/model.h"

#include <cerrno>

#include "security/security.h"
#include "testcluster/sim_store.h"

namespace tesk {
namespace testcluster {

void Model::AddUser(const User &user) {
  // Declared before the lock, so it is destroyed after it: the mutex is already released when the
  // change ends. The other writers keep this order too.
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  users_[user.name] = user;
  SaveUserLocked(user.name);
}

bool Model::FindUser(const std::string &name, User *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = users_.find(name);
  if (found == users_.end()) return false;
  *out = found->second;
  return true;
}

std::vector<User> Model::Users() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<User> out;
  for (const auto &entry : users_) out.push_back(entry.second);
  return out;
}

// Needs mutex_ held and a store change open, because a first request for a type generates a key
// and saves it. Later requests return that same key.
fs::Key Model::ServerKeyLocked(fs::ServerKeyType type) {
  auto found = keys_.find(type);
  if (found != keys_.end()) return found->second;
  fs::Key key;
  fs::Security::GetSecurityInstance()->GenerateRandomKey(&key);
  keys_[type] = key;
  SaveKeyLocked(type);
  return key;
}

fs::Key Model::ServerKey(fs::ServerKeyType type) {
  SimStore::Change stored(store_);  // a key made at first use is kept
  std::lock_guard<std::mutex> lock(mutex_);
  return ServerKeyLocked(type);
}

void Model::Blacklist(uint32_t uid, uint64_t time_ms) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  blacklist_[uid] = time_ms;
  SaveBlacklistLocked(uid);
}

std::map<uint32_t, uint64_t> Model::Blacklisted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blacklist_;
}

void Model::SetServerKey(fs::ServerKeyType type, const fs::Key &key) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  keys_[type] = key;
  SaveKeyLocked(type);
}

int Model::MintTicket(const std::string &user_name, fs::ServerKeyType type,
                      uint64_t expiry_time, fs::TicketAndKey *out) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto user = users_.find(user_name);
  if (user == users_.end()) return ENOENT;
  // Fetched after the user check, so an unknown name creates no key.
  const fs::Key key = ServerKeyLocked(type);
  const User &u = user->second;
  fs::TicketOptionalParams params;
  params.canImpersonate = u.canImpersonate;
  const int error = fs::Security::GetSecurityInstance()->GenerateTicketAndKeyUsingServerKey(
      type, &key, u.name.c_str(), static_cast<unsigned>(u.name.size()), u.uid,
      u.gids.empty() ? nullptr : u.gids.data(), static_cast<unsigned>(u.gids.size()),
      expiry_time, 0, &params, out);
  if (error == 0) {
    // Only successful tickets are recorded. The append must come before the save, which writes the
    // last element.
    minted_.push_back(MintedTicket{u.name, type, expiry_time});
    SaveMintedLocked();
  }
  return error;
}

std::vector<MintedTicket> Model::Minted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return minted_;
}

void Model::SetNodeServerId(const std::string &endpoint, uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  node_ids_[endpoint] = id;
}

uint64_t Model::NodeServerId(const std::string &endpoint) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = node_ids_.find(endpoint);
  // 0 stands for an unknown endpoint, and the lookup adds no entry.
  return found != node_ids_.end() ? found->second : 0;
}

}  // namespace testcluster
}  // namespace tesk
