// Users, server keys and the tickets minted, in the store: tickets handed
// out before a restart are sealed with keys the restarted cluster still
// holds.
#include "testcluster/model.h"
#include "testcluster/sim_store_table.h"

namespace tesk {
namespace testcluster {

namespace {

// Maps User fields to columns, with the name as the key column. Built once, at first use, and
// shared by loading and saving. A new User field needs a column here to survive a restart.
const SimStoreTable<User> &UserTable() {
  static const SimStoreTable<User> table("users", {}, {"name"},
                                         {{"name", &User::name},
                                          {"uid", &User::uid},
                                          {"gids", &User::gids},
                                          {"can_impersonate", &User::canImpersonate},
                                          {"groups_only", &User::groupsOnly}});
  return table;
}

}  // namespace

void Model::Persist(SimStore *store) {
  // Opened on the argument, since store_ is not set until the end.
  SimStore::Change stored(store);
  std::lock_guard<std::mutex> lock(mutex_);
  UserTable().Create(store);
  store->CreateTable(
      "CREATE TABLE IF NOT EXISTS minted_tickets(seq INTEGER PRIMARY KEY, user BLOB, "
      "key_type INTEGER, expiry INTEGER)");
  store->CreateTable("CREATE TABLE IF NOT EXISTS server_keys(type INTEGER PRIMARY KEY, key BLOB)");
  store->CreateTable("CREATE TABLE IF NOT EXISTS blacklist(uid INTEGER PRIMARY KEY, time INTEGER)");
  // What was in memory is dropped, not merged into the store. Node ids stay as they are.
  users_.clear();
  keys_.clear();
  minted_.clear();
  blacklist_.clear();
  UserTable().Load(store,
                   [&](const SimStoreRow &, User user) { users_[user.name] = std::move(user); });
  // Reading by seq restores the order of minting, on which the numbering of later tickets rests.
  store->Each("SELECT user, key_type, expiry FROM minted_tickets ORDER BY seq",
              [&](const SimStoreRow &row) {
                minted_.push_back(MintedTicket{std::string(row.Bytes(0)),
                                               static_cast<fs::ServerKeyType>(row.Int(1)),
                                               static_cast<uint64_t>(row.Int(2))});
              });
  store->Each("SELECT type, key FROM server_keys", [&](const SimStoreRow &row) {
    keys_[static_cast<int>(row.Int(0))].set_key(std::string(row.Bytes(1)));
  });
  store->Each("SELECT uid, time FROM blacklist", [&](const SimStoreRow &row) {
    blacklist_[static_cast<uint32_t>(row.Int(0))] = static_cast<uint64_t>(row.Int(1));
  });
  store_ = store;
}

void Model::SaveUserLocked(const std::string &name) {
  // at() throws for a missing name, so the map must be filled before this is called. The key and
  // blacklist saves have the same precondition.
  if (store_) UserTable().Put(store_, {}, users_.at(name));
}

void Model::SaveKeyLocked(int type) {
  if (store_) {
    store_->Run("INSERT OR REPLACE INTO server_keys VALUES(?, ?)", {type, keys_.at(type).key()});
  }
}

void Model::SaveBlacklistLocked(uint32_t uid) {
  if (store_) {
    store_->Run("INSERT OR REPLACE INTO blacklist VALUES(?, ?)", {uid, blacklist_.at(uid)});
  }
}

// Writes only the newest ticket and needs a non-empty list. Its row number is the list size after
// the append: with three tickets loaded, the next becomes row 4. Removing entries from minted_
// would make a later ticket replace an existing row.
void Model::SaveMintedLocked() {
  if (!store_) return;
  const MintedTicket &ticket = minted_.back();
  store_->Run("INSERT OR REPLACE INTO minted_tickets VALUES(?, ?, ?, ?)",
              {minted_.size(), ticket.user, static_cast<int>(ticket.key_type), ticket.expiry_time});
}

}  // namespace testcluster
}  // namespace tesk
