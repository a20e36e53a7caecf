// The namespace in the store: one row per inode (its attributes), per
// directory entry (with its listing cookie), per extended attribute and
// per volume name, and the next inode number.
#include <algorithm>

#include "testcluster/fs_namespace.h"
#include "testcluster/sim_store_table.h"

namespace tesk {
namespace testcluster {

namespace {

// Persist loads the counter under this key and SaveCounterLocked writes it there, so both have to
// use the same string.
constexpr char kNextCinum[] = "namespace.next_cinum";

// One description of the table serves Create, Load, Put and Delete, and the static is built on the
// first call. Directory entries, cookies and extended attributes are left out because they have
// tables of their own. A new plain field of SimInode has to be listed here, or it is lost when the
// namespace is loaded again.
const SimStoreTable<SimInode> &Inodes() {
  static const SimStoreTable<SimInode> table(
      "inodes", {"fid"}, {"fid"},
      {{"type", &SimInode::type},
       {"subtype", &SimInode::subtype},
       {"wire_secure", &SimInode::wireSecure},
       {"mode", &SimInode::mode},
       {"uid", &SimInode::uid},
       {"gid", &SimInode::gid},
       {"size", &SimInode::size},
       {"nlink", &SimInode::nlink},
       {"atime_sec", &SimInode::atimeSec},
       {"atime_frac", &SimInode::atimeFrac},
       {"mtime_sec", &SimInode::mtimeSec},
       {"mtime_frac", &SimInode::mtimeFrac},
       {"ctime_sec", &SimInode::ctimeSec},
       {"ctime_frac", &SimInode::ctimeFrac},
       {"replication", &SimInode::replication},
       {"target", &SimInode::target},
       {"parent", &SimInode::parent},
       {"next_cookie", &SimInode::nextCookie},
       {"bucket", &SimInode::bucket},
       {"composite_policy", &SimInode::compositePolicyId},
       {"compress", &SimInode::compress},
       {"compression_type", &SimInode::compressionType},
       {"chunk_size", &SimInode::chunkSize},
       {"disk_flush", &SimInode::diskFlush},
       {"carried_flag", &SimInode::carriedFlag},
       {"key_type", &SimInode::keyType}});
  return table;
}

}  // namespace

// Inodes are loaded first because entries and attributes attach to inodes already in the map. The
// change is opened before the lock, as in the other writers, so it ends after the mutex is
// released.
void FsNamespace::Persist(SimStore *store) {
  SimStore::Change stored(store);
  std::lock_guard<std::mutex> lock(mutex_);
  Inodes().Create(store);
  store->CreateTable(
      "CREATE TABLE IF NOT EXISTS dir_entries(dir BLOB, name BLOB, cookie INTEGER, child BLOB, "
      "PRIMARY KEY(dir, name)) WITHOUT ROWID");
  store->CreateTable(
      "CREATE TABLE IF NOT EXISTS xattrs(fid BLOB, name BLOB, value BLOB, "
      "PRIMARY KEY(fid, name)) WITHOUT ROWID");
  store->CreateTable("CREATE TABLE IF NOT EXISTS volume_names(name BLOB PRIMARY KEY, cid INTEGER)");
  // What memory held is dropped, not merged: the store's rows win.
  inodes_.clear();
  Inodes().Load(store, [&](const SimStoreRow &row, SimInode inode) {
    inodes_[row.Fid(0)] = std::move(inode);
  });
  store->Each("SELECT dir, name, cookie, child FROM dir_entries", [&](const SimStoreRow &row) {
    auto dir = inodes_.find(row.Fid(0));
    const std::string name(row.Bytes(1));
    // An entry is loaded only when both its directory and its child are there. If both are gone,
    // the note names the directory.
    if (dir == inodes_.end() || inodes_.count(row.Fid(3)) == 0) {
      // Every change keeps an entry and its inodes together.
      const SimFid missing = dir == inodes_.end() ? row.Fid(0) : row.Fid(3);
      store->NoteDamage("the directory entry " + Shown(name) + " names inode " +
                        std::to_string(missing.cid) + "." + std::to_string(missing.cinum) + "." +
                        std::to_string(missing.uniq) + ", which is gone");
      return;
    }
    // The three maps describe the same entry (name to child, name to cookie, cookie to name) and
    // have to be filled together.
    const uint64_t cookie = static_cast<uint64_t>(row.Int(2));
    dir->second.entries[name] = row.Fid(3);
    dir->second.cookieOf[name] = cookie;
    dir->second.byCookie[cookie] = name;
  });
  store->Each("SELECT fid, name, value FROM xattrs", [&](const SimStoreRow &row) {
    auto inode = inodes_.find(row.Fid(0));
    // Attributes of an inode that was not loaded are passed over.
    if (inode != inodes_.end()) inode->second.xattrs[std::string(row.Bytes(1))] = row.Bytes(2);
  });
  volumes_.clear();
  store->Each("SELECT name, cid FROM volume_names", [&](const SimStoreRow &row) {
    volumes_[std::string(row.Bytes(0))] = static_cast<uint32_t>(row.Int(1));
  });
  // The numbers of the inodes this namespace made (uniquifier 1) come
  // from its counter.
  int64_t highest = -1;
  // With numbers 16 and 40 under uniquifier 1 and 900 under uniquifier 7, highest becomes 40. It
  // stays -1 when no inode has uniquifier 1.
  for (const auto &[fid, inode] : inodes_) {
    if (fid.uniq == 1) highest = std::max<int64_t>(highest, fid.cinum);
  }
  uint64_t next = nextCinum_;
  store->LoadCounterBeyond(kNextCinum, highest, &next);
  nextCinum_ = static_cast<uint32_t>(next);
  // Set last: until then the Save methods return at once, so a first load writes nothing back
  // through them.
  store_ = store;
}

// Makes the store match memory for one inode, so callers change inodes_ first and hold the lock.
// An inode gone from the map loses its row, its attributes and the entries it held as a directory.
// Entries in other directories that name it as child are not touched; those need SaveEntryLocked.
void FsNamespace::SaveInodeLocked(const SimFid &fid) {
  if (!store_) return;
  auto found = inodes_.find(fid);
  if (found != inodes_.end()) {
    Inodes().Put(store_, {fid}, found->second);
    return;
  }
  Inodes().Delete(store_, {fid});
  store_->Run("DELETE FROM xattrs WHERE fid = ?", {fid});
  store_->Run("DELETE FROM dir_entries WHERE dir = ?", {fid});
}

// Works like SaveInodeLocked for one name: the row is written when the directory has both a child
// and a cookie for it, and deleted otherwise. Deleting a row that is not there does nothing.
void FsNamespace::SaveEntryLocked(const SimFid &dir, const std::string &name) {
  if (!store_) return;
  auto found = inodes_.find(dir);
  if (found != inodes_.end()) {
    auto entry = found->second.entries.find(name);
    auto cookie = found->second.cookieOf.find(name);
    if (entry != found->second.entries.end() && cookie != found->second.cookieOf.end()) {
      // The values go in by position, so their order has to follow the columns in Persist: dir,
      // name, cookie, child.
      store_->Run("INSERT OR REPLACE INTO dir_entries VALUES(?, ?, ?, ?)",
                  {dir, name, cookie->second, entry->second});
      return;
    }
  }
  store_->Run("DELETE FROM dir_entries WHERE dir = ? AND name = ?", {dir, name});
}

void FsNamespace::SaveXattrLocked(const SimFid &fid, const std::string &name) {
  if (!store_) return;
  auto found = inodes_.find(fid);
  if (found != inodes_.end()) {
    auto attr = found->second.xattrs.find(name);
    if (attr != found->second.xattrs.end()) {
      store_->Run("INSERT OR REPLACE INTO xattrs VALUES(?, ?, ?)", {fid, name, attr->second});
      return;
    }
  }
  store_->Run("DELETE FROM xattrs WHERE fid = ? AND name = ?", {fid, name});
}

// The name has to be in volumes_ already, since at() throws for one that is not.
void FsNamespace::SaveVolumeLocked(const std::string &name) {
  if (!store_) return;
  store_->Run("INSERT OR REPLACE INTO volume_names VALUES(?, ?)", {name, volumes_.at(name)});
}

void FsNamespace::SaveCounterLocked() {
  if (store_) store_->SaveCounter(kNextCinum, nextCinum_);
}

}  // namespace testcluster
}  // namespace tesk
