// The POSIX rules of the simulated namespace: creation, removal, rename,
// links, listings and path walks, with owner/group/other permission checks
// (uid 0 passes every check).
#include <algorithm>

#include "testcluster/fs_namespace.h"
#include "testcluster/sim_store.h"

namespace tesk {
namespace testcluster {

namespace {

// Linux errno values, written as numbers so that the answers do not depend on the errno.h of the
// host.
constexpr int kPerm = 1, kNoEnt = 2, kAccess = 13, kExist = 17, kNotDir = 20, kIsDir = 21,
              kInval = 22, kNameTooLong = 36, kNotEmpty = 39;
// Every call that makes a name holds it to this many bytes.
constexpr size_t kMaxNameBytes = 255;
constexpr uint32_t kFile = 1, kDir = 2, kSymlink = 3, kVolLink = 4;  // inode types
// The same bits as one octal digit of a mode, so Allowed can compare them with the shifted mode
// directly.
constexpr uint32_t kSearch = 1, kWrite = 2, kRead = 4;

// Length is not tested here, because callers answer a too long name with a status of its own.
bool BadName(const std::string &name) {
  return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos;
}

}  // namespace

// Exactly one class decides, the first that fits of owner, group and other; a later class never
// adds rights. With mode 0640 a group member is granted 4, so a request for kWrite | kSearch (3)
// fails, while kRead passes. With mode 0077 the owner gets nothing although everyone else gets
// all.
bool FsNamespace::Allowed(const SimCaller &caller, const SimInode &inode, uint32_t bits) {
  if (caller.uid == 0) return true;
  uint32_t granted;
  if (caller.uid == inode.uid) {
    granted = (inode.mode >> 6) & 7;
  } else if (std::find(caller.gids.begin(), caller.gids.end(), inode.gid) != caller.gids.end()) {
    granted = (inode.mode >> 3) & 7;
  } else {
    granted = inode.mode & 7;
  }
  // All requested bits must be granted, not just one of them.
  return (granted & bits) == bits;
}

// Keeps entries, cookieOf and byCookie in step. The name must not be linked already, or its older
// cookie would stay in byCookie and the name would be listed twice; MakeLocked and Link refuse a
// taken name, and Rename unlinks it first. Stamping and saving are left to the caller.
void FsNamespace::LinkLocked(SimInode *dir, const std::string &name, const SimFid &fid) {
  dir->entries[name] = fid;
  // Cookies only count up and are not reused after a removal, so a listing resumed from an old
  // cookie neither repeats nor skips entries that stayed.
  const uint64_t cookie = dir->nextCookie++;
  dir->cookieOf[name] = cookie;
  dir->byCookie[cookie] = name;
}

// Must clear all three maps: Readdir looks up each name of byCookie in entries with at(), which
// throws when it is missing. `name` is still read after the first erase, so it must not refer to
// the key stored in entries.
void FsNamespace::UnlinkLocked(SimInode *dir, const std::string &name) {
  dir->entries.erase(name);
  auto c = dir->cookieOf.find(name);
  if (c == dir->cookieOf.end()) return;
  dir->byCookie.erase(c->second);
  dir->cookieOf.erase(c);
}

// Takes away one name's hold on an inode. A directory goes at once; anything else loses a link and
// goes when none is left, so a file with two links survives the first Unlink with nlink 1.
// Iterators to the inode may be invalid afterwards.
void FsNamespace::DropLocked(const SimFid &fid) {
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return;
  if (found->second.type == kDir || --found->second.nlink == 0) inodes_.erase(found);
  // Runs whether the inode was erased or only lost a link, as both change its record.
  SaveInodeLocked(fid);
}

// Climbs the parent fids from `fid`, which counts as its own ancestor. The climb ends at a root,
// which is its own parent, or at an unknown inode; the depth limit keeps a loop of parents from
// hanging the call under the lock.
bool FsNamespace::IsAncestorLocked(const SimFid &ancestor, SimFid fid) const {
  for (int depth = 0; depth < 4096; ++depth) {
    if (fid == ancestor) return true;
    auto found = inodes_.find(fid);
    if (found == inodes_.end() || found->second.parent == fid) return false;
    fid = found->second.parent;
  }
  return false;
}

void FsNamespace::AddVolume(const std::string &name, uint32_t cid) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  // A name that is already known is pointed to the new container.
  volumes_[name] = cid;
  SaveVolumeLocked(name);
}

bool FsNamespace::VolumeCid(const std::string &name, uint32_t *cid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = volumes_.find(name);
  if (found == volumes_.end()) return false;
  *cid = found->second;
  return true;
}

int FsNamespace::Make(const SimCaller &caller, const SimFid &parent, const std::string &name,
                      uint32_t type, uint32_t mode, const std::string &target, uint32_t cid,
                      SimFid *out) {
  SimStore::Change stored(store_);  // the file hook's change too
  // MakeLocked takes the mutex itself and releases it on return, so it must be called without the
  // lock, and the hook below runs outside it.
  const int status = MakeLocked(caller, parent, name, type, mode, target, cid, out);
  // Needs status 0, since kExist also fills `*out`, but with an entry that was there before.
  if (status == 0 && type == kFile && fileHook_) fileHook_(*out, nullptr);
  return status;
}

int FsNamespace::MakeLocked(const SimCaller &caller, const SimFid &parent, const std::string &name,
                            uint32_t type, uint32_t mode, const std::string &target, uint32_t cid,
                            SimFid *out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto dir = inodes_.find(parent);
  if (dir == inodes_.end()) return kNoEnt;
  if (dir->second.type != kDir) return kNotDir;
  // Every directory has "." and "..", so making them fails as taken rather than as malformed.
  if (BadName(name)) return name == "." || name == ".." ? kExist : kInval;
  if (name.size() > kMaxNameBytes) return kNameTooLong;
  auto existing = dir->second.entries.find(name);
  // Comes before the permission check, so a caller who may not write here still learns that the
  // name exists and gets its fid.
  if (existing != dir->second.entries.end()) {
    *out = existing->second;
    return kExist;
  }
  if (!Allowed(caller, dir->second, kWrite | kSearch)) return kAccess;
  // The number is drawn only after all checks have passed, so refused calls use none up.
  const SimFid fid{cid != 0 ? cid : parent.cid, nextCinum_++, 1};
  SimInode inode;
  inode.type = type;
  // Keeps the permission, set-id and sticky bits and drops file type bits: 0100644 becomes 0644.
  inode.mode = mode & 07777;
  inode.uid = caller.uid;
  inode.gid = caller.gids.empty() ? 0 : caller.gids.front();
  inode.target = target;
  // A link's size is the length of its target, so "a/b" gives 3.
  if (type == kSymlink) inode.size = target.size();
  // The directory's name in its parent and its own "." make two links.
  if (type == kDir) inode.nlink = 2;
  inode.parent = parent;
  const SimTime now = SimNow();
  StampTimes(&inode, now, "amc");
  inodes_[fid] = inode;
  LinkLocked(&inodes_[parent], name, fid);
  StampTimes(&inodes_[parent], now, "mc");
  SaveInodeLocked(fid);
  SaveInodeLocked(parent);
  SaveEntryLocked(parent, name);
  SaveCounterLocked();
  *out = fid;
  return 0;
}

int FsNamespace::Unlink(const SimCaller &caller, const SimFid &parent, const std::string &name) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto dir = inodes_.find(parent);
  if (dir == inodes_.end()) return kNoEnt;
  if (dir->second.type != kDir) return kNotDir;
  auto entry = dir->second.entries.find(name);
  if (entry == dir->second.entries.end()) return kNoEnt;
  if (!Allowed(caller, dir->second, kWrite | kSearch)) return kAccess;
  // An entry whose inode is not in the map can still be removed; DropLocked then does nothing.
  auto child = inodes_.find(entry->second);
  if (child != inodes_.end() && child->second.type == kDir) return kIsDir;
  // Copied because UnlinkLocked destroys the entry that `entry` points to.
  const SimFid fid = entry->second;
  const SimTime now = SimNow();
  UnlinkLocked(&dir->second, name);
  StampTimes(&dir->second, now, "mc");
  // Other links may keep the inode alive, and their holders must see the new change time. It has
  // to happen before DropLocked, which saves the inode and may erase it, leaving `child` invalid.
  if (child != inodes_.end()) StampTimes(&child->second, now, "c");
  SaveInodeLocked(parent);
  SaveEntryLocked(parent, name);
  DropLocked(fid);
  return 0;
}

int FsNamespace::Rmdir(const SimCaller &caller, const SimFid &parent, const std::string &name) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto dir = inodes_.find(parent);
  if (dir == inodes_.end()) return kNoEnt;
  if (dir->second.type != kDir) return kNotDir;
  if (name == ".") return kInval;
  // The parent holds at least this directory, so it cannot be empty.
  if (name == "..") return kNotEmpty;
  auto entry = dir->second.entries.find(name);
  if (entry == dir->second.entries.end()) return kNoEnt;
  auto child = inodes_.find(entry->second);
  if (child == inodes_.end() || child->second.type != kDir) return kNotDir;
  // As "." and ".." are not stored, an empty map means an empty directory.
  if (!child->second.entries.empty()) return kNotEmpty;
  if (!Allowed(caller, dir->second, kWrite | kSearch)) return kAccess;
  const SimFid fid = entry->second;
  UnlinkLocked(&dir->second, name);
  StampTimes(&dir->second, SimNow(), "mc");
  SaveInodeLocked(parent);
  SaveEntryLocked(parent, name);
  DropLocked(fid);
  return 0;
}

// Runs all checks first, then removes a replaced target, moves the name, and stamps and saves. No
// check may follow the first UnlinkLocked, because nothing here undoes a half-made rename.
int FsNamespace::Rename(const SimCaller &caller, const SimFid &srcParent,
                        const std::string &srcName, const SimFid &dstParent,
                        const std::string &dstName) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto src = inodes_.find(srcParent);
  auto dst = inodes_.find(dstParent);
  if (src == inodes_.end() || dst == inodes_.end()) return kNoEnt;
  if (src->second.type != kDir || dst->second.type != kDir) return kNotDir;
  auto entry = src->second.entries.find(srcName);
  if (entry == src->second.entries.end()) return kNoEnt;
  if (BadName(srcName) || BadName(dstName)) return kInval;
  if (dstName.size() > kMaxNameBytes) return kNameTooLong;
  if (!Allowed(caller, src->second, kWrite | kSearch) ||
      !Allowed(caller, dst->second, kWrite | kSearch)) {
    return kAccess;
  }
  // A copy, since `entry` dies when the source name is unlinked.
  const SimFid moving = entry->second;
  const SimInode &movingInode = inodes_[moving];
  const bool movingDir = movingInode.type == kDir;
  // A directory cannot move below itself.
  if (movingDir && IsAncestorLocked(moving, dstParent)) return kInval;
  auto replaced = dst->second.entries.find(dstName);
  if (replaced != dst->second.entries.end()) {
    const SimFid old = replaced->second;
    // Also covers renaming a name to itself; both names stay and no time changes.
    if (old == moving) return 0;  // two names of one file: nothing happens
    const SimInode &oldInode = inodes_[old];
    const bool oldDir = oldInode.type == kDir;
    // A directory may replace only an empty directory, and a file only something that is not a
    // directory.
    if (movingDir && !oldDir) return kNotDir;
    if (!movingDir && oldDir) return kIsDir;
    if (oldDir && !oldInode.entries.empty()) return kNotEmpty;
    // Clears the old cookie before the name is linked again below, and drops one link of the
    // replaced inode.
    UnlinkLocked(&dst->second, dstName);
    DropLocked(old);
  }
  UnlinkLocked(&inodes_[srcParent], srcName);
  // The moved name gets a new cookie even within one directory, so it goes to the end of the
  // listing.
  LinkLocked(&inodes_[dstParent], dstName, moving);
  // For a directory this redirects "..", IsAncestorLocked and PathInVolume to the new place.
  inodes_[moving].parent = dstParent;
  const SimTime now = SimNow();
  StampTimes(&inodes_[srcParent], now, "mc");
  StampTimes(&inodes_[dstParent], now, "mc");
  StampTimes(&inodes_[moving], now, "c");
  SaveInodeLocked(srcParent);
  SaveInodeLocked(dstParent);
  SaveInodeLocked(moving);
  // Saved once memory is final: by now the source name is gone and the destination name leads to
  // the moved inode.
  SaveEntryLocked(srcParent, srcName);
  SaveEntryLocked(dstParent, dstName);
  return 0;
}

int FsNamespace::Link(const SimCaller &caller, const SimFid &source, const SimFid &dstParent,
                      const std::string &name) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto file = inodes_.find(source);
  auto dir = inodes_.find(dstParent);
  if (file == inodes_.end() || dir == inodes_.end()) return kNoEnt;
  if (dir->second.type != kDir) return kNotDir;
  // A second name for a directory would give it two parents, while an inode records only one.
  if (file->second.type == kDir) return kPerm;
  if (BadName(name)) return kInval;
  if (name.size() > kMaxNameBytes) return kNameTooLong;
  if (dir->second.entries.count(name) != 0) return kExist;
  if (!Allowed(caller, dir->second, kWrite | kSearch)) return kAccess;
  // Must match the new entry, as DropLocked erases the file when this count reaches 0.
  ++file->second.nlink;
  LinkLocked(&dir->second, name, source);
  const SimTime now = SimNow();
  StampTimes(&dir->second, now, "mc");
  StampTimes(&file->second, now, "c");
  SaveInodeLocked(source);
  SaveInodeLocked(dstParent);
  SaveEntryLocked(dstParent, name);
  return 0;
}

int FsNamespace::Readlink(const SimFid &fid, std::string *target) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return kNoEnt;
  if (found->second.type != kSymlink) return kInval;
  *target = found->second.target;
  return 0;
}

SimFid FsNamespace::MakeUnnamed(const SimCaller &caller, uint32_t cid, uint32_t mode,
                                uint32_t subtype) {
  SimStore::Change stored(store_);  // the file hook's change too
  SimFid fid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fid = SimFid{cid, nextCinum_++, 1};
    SimInode inode;
    inode.subtype = subtype;
    inode.mode = mode & 07777;
    inode.uid = caller.uid;
    inode.gid = caller.gids.empty() ? 0 : caller.gids.front();
    // With no directory to name, the file is its own parent, as a root is, so upward walks end at
    // it.
    inode.parent = fid;
    StampTimes(&inode, SimNow(), "amc");
    inodes_[fid] = inode;
    SaveInodeLocked(fid);
    SaveCounterLocked();
  }
  // An unnamed file takes writes like any other.
  if (fileHook_) fileHook_(fid, nullptr);
  return fid;
}

// Erases the inode outright whatever its nlink says and searches no directory for it. Use it only
// for files without a name, as an entry left behind would lead to no inode.
int FsNamespace::DropUnnamed(const SimFid &fid) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return kNoEnt;
  if (found->second.type == kDir) return kIsDir;
  inodes_.erase(found);
  SaveInodeLocked(fid);
  return 0;
}

// Pages by cookie: "." is 1, ".." is 2 and stored names start at 3. With "a" at 3 and "b" at 4,
// cookie 0 lists all four, 2 lists "a" and "b", and 3 lists just "b". Entries are appended to
// `*out`, which is not cleared.
int FsNamespace::Readdir(const SimCaller &caller, const SimFid &dirFid, uint64_t cookie,
                         uint32_t count, uint32_t limit, uint32_t bytesPerEntry,
                         std::vector<SimDirEntry> *out, bool *eod) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto dir = inodes_.find(dirFid);
  if (dir == inodes_.end()) return kNoEnt;
  if (dir->second.type != kDir) return kNotDir;
  if (!Allowed(caller, dir->second, kRead)) return kAccess;
  std::vector<SimDirEntry> all;
  if (cookie < 1) all.push_back({".", dirFid, 1});
  if (cookie < 2) all.push_back({"..", dir->second.parent, 2});
  // Looks for the next higher cookie, so resuming works even if the entry with the given one has
  // since been removed.
  for (auto it = dir->second.byCookie.upper_bound(cookie); it != dir->second.byCookie.end();
       ++it) {
    all.push_back({it->second, dir->second.entries.at(it->second), it->first});
  }
  uint64_t bytes = 0;
  size_t taken = 0;
  for (; taken < all.size() && taken < count; ++taken) {
    const uint64_t size = all[taken].name.size() + bytesPerEntry;
    // The first entry is taken even when it exceeds the limit, or a caller with a small limit
    // would never get on. With limit 50 and bytesPerEntry 20, "." (21) and ".." (22) fit, and a
    // further "a" (21) would make 64 and waits for the next page, leaving `*eod` false.
    if (taken > 0 && bytes + size > limit) break;
    bytes += size;
    out->push_back(all[taken]);
  }
  *eod = taken == all.size();
  return 0;
}

// Appends each inode it reaches to `*results`, including the one it stops at: for a, link, b with
// a symbolic link in the middle, it returns 0 with two results and status 2. The caller goes on
// from there. With no components it succeeds with no results and does not look at `start`. On an
// error the results reached so far remain, and `*walkStatus` keeps the 5 set at the top.
int FsNamespace::Walk(const SimCaller &caller, const SimFid &start,
                      const std::vector<std::string> &components, std::vector<SimFid> *results,
                      int *walkStatus, bool stopAtBucket) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *walkStatus = 5;
  SimFid at = start;
  for (const std::string &name : components) {
    auto dir = inodes_.find(at);
    if (dir == inodes_.end()) return kNoEnt;
    if (dir->second.type != kDir) return kNotDir;
    // Search permission is needed on each directory a name is looked up in, not on the inode the
    // walk ends at.
    if (!Allowed(caller, dir->second, kSearch)) return kAccess;
    SimFid next;
    if (name == ".") {
      next = at;
    } else if (name == "..") {
      next = dir->second.parent;
    } else {
      auto entry = dir->second.entries.find(name);
      if (entry == dir->second.entries.end()) return kNoEnt;
      next = entry->second;
    }
    auto inode = inodes_.find(next);
    if (inode == inodes_.end()) return kNoEnt;
    // Comes before the stop checks, because the caller needs the fid of the link, container or
    // bucket that ended the walk.
    results->push_back(next);
    if (inode->second.type == kSymlink) return *walkStatus = 2, 0;
    if (inode->second.type == kVolLink) return *walkStatus = 3, 0;
    // Compared with the container of `start`, as that is the one being served.
    if (next.cid != start.cid && inode->second.type == kDir) return *walkStatus = 4, 0;
    if (stopAtBucket && inode->second.bucket) return *walkStatus = 6, 0;
    at = next;
  }
  *walkStatus = 1;
  return 0;
}

bool FsNamespace::MarkBucket(const SimFid &fid) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end() || found->second.type != kDir) return false;
  found->second.bucket = true;
  SaveInodeLocked(fid);
  return true;
}

// Sets both times to the same value and, unlike TouchModified, leaves the change time alone.
void FsNamespace::SetTimes(const SimFid &fid, uint32_t sec, uint32_t frac) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return;
  found->second.atimeSec = sec;
  found->second.atimeFrac = frac;
  found->second.mtimeSec = sec;
  found->second.mtimeFrac = frac;
  SaveInodeLocked(fid);
}

void FsNamespace::TouchModified(const SimFid &fid) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(fid);
  if (found == inodes_.end()) return;
  StampTimes(&found->second, SimNow(), "mc");
  SaveInodeLocked(fid);
}

// Builds the path from the end: for b in directory a, first "/b", then "/a/b", until the root is
// reached.
int FsNamespace::PathInVolume(const SimFid &fid, std::string *path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  SimFid at = fid;
  std::string built;
  for (int depth = 0; depth < 4096; ++depth) {
    auto inode = inodes_.find(at);
    if (inode == inodes_.end()) return kNoEnt;
    // Only a root's own path is still empty here, hence the "/" for it.
    if (inode->second.parent == at) {
      *path = built.empty() ? "/" : built;
      return 0;
    }
    const SimFid parent = inode->second.parent;
    auto dir = inodes_.find(parent);
    if (dir == inodes_.end()) return kNoEnt;
    std::string name;
    // Entries map names to fids only, so the name is found by scanning the parent. If several
    // names there lead to the same file, the last in sort order is used.
    for (const auto &entry : dir->second.entries) {
      if (entry.second == at) name = entry.first;
    }
    built = "/" + name + built;
    at = parent;
  }
  // No root within 4096 levels, as when parents form a loop.
  return kInval;
}

}  // namespace testcluster
}  // namespace tesk
