// The state the simulated cluster serves, shared by its programs. For now:
// the users, one server key per key type (random, made at first use) and
// the tickets minted for users. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "security.pb.h"

namespace tesk {
namespace testcluster {

struct User {
  std::string name;
  uint32_t uid = 0;
  std::vector<uint32_t> gids;
  // Tickets minted for the user allow acting as other users.
  bool canImpersonate = false;
  // The location server knows the user by name and groups only: its
  // answers carry no user id (nor is the user found by one).
  bool groupsOnly = false;
};

struct MintedTicket {
  std::string user;
  fs::ServerKeyType key_type = fs::ServerKey;
  uint64_t expiry_time = 0;
};

class SimStore;

class Model {
 public:
  // Keeps users, keys and minted tickets in `store` from now on, replacing
  // what it holds with what the store holds (before the servers start).
  void Persist(SimStore *store);
  // Adds or replaces the user of that name.
  void AddUser(const User &user);
  bool FindUser(const std::string &name, User *out) const;
  std::vector<User> Users() const;

  // The cluster's key of `type`.
  fs::Key ServerKey(fs::ServerKeyType type);
  // Installs a key of the test's choosing (a rotated key, a wrong key).
  void SetServerKey(fs::ServerKeyType type, const fs::Key &key);

  // A ticket for a known user, sealed with the server key of `type`,
  // expiring at `expiry_time` (seconds since the epoch). 0, 2 for an
  // unknown user, or the error of the ticket generation.
  int MintTicket(const std::string &user, fs::ServerKeyType type, uint64_t expiry_time,
                 fs::TicketAndKey *out);
  std::vector<MintedTicket> Minted() const;

  // Users whose tickets created at or before `time_ms` (milliseconds since
  // the epoch) are revoked; the server-key answers carry them.
  void Blacklist(uint32_t uid, uint64_t time_ms);
  std::map<uint32_t, uint64_t> Blacklisted() const;

  // The server id a running node puts in its frames, by "address:port"
  // (0: no node there), as the location server reports it.
  void SetNodeServerId(const std::string &endpoint, uint64_t id);
  uint64_t NodeServerId(const std::string &endpoint) const;

 private:
  fs::Key ServerKeyLocked(fs::ServerKeyType type);
  // Write-through to the store (model_persist.cpp), under the lock, inside
  // the store's change.
  void SaveUserLocked(const std::string &name);
  void SaveKeyLocked(int type);
  void SaveMintedLocked();
  void SaveBlacklistLocked(uint32_t uid);

  SimStore *store_ = nullptr;  // null: memory only

  mutable std::mutex mutex_;
  std::map<std::string, User> users_;
  std::map<int, fs::Key> keys_;
  std::vector<MintedTicket> minted_;
  std::map<std::string, uint64_t> node_ids_;
  std::map<uint32_t, uint64_t> blacklist_;
};

}  // namespace testcluster
}  // namespace tesk
