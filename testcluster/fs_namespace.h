// The namespace the simulated file servers serve: inodes by file id with
// their attributes and, for directories, their entries. The root directory
// of a container is {cid, 16, 2}. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tesk {
namespace testcluster {

struct SimFid {
  uint32_t cid = 0;
  uint32_t cinum = 0;
  uint32_t uniq = 0;
  bool operator<(const SimFid &o) const {
    return std::tie(cid, cinum, uniq) < std::tie(o.cid, o.cinum, o.uniq);
  }
  bool operator==(const SimFid &o) const {
    return cid == o.cid && cinum == o.cinum && uniq == o.uniq;
  }
};

struct SimInode {
  uint32_t type = 1;  // 1 file, 2 directory, 3 symbolic link, 4 volume link, 5 table
  uint32_t subtype = 0;     // tables: 1 primary, 10 secondary index
  bool wireSecure = false;  // its data travels encrypted
  uint32_t mode = 0644;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint64_t size = 0;
  uint64_t mtimeSec = 0;
  std::map<std::string, SimFid> entries;  // directories
  // Namespace details (fs_namespace_ops.cpp).
  uint32_t nlink = 1;
  uint32_t atimeSec = 0, atimeFrac = 0, mtimeFrac = 0;
  uint64_t ctimeSec = 0;
  uint32_t ctimeFrac = 0;
  uint32_t replication = 3;  // the replicas a file is meant to have
  std::string target;   // symbolic link target, or a volume link's volume
  SimFid parent;        // directories: the directory holding them
  std::map<std::string, uint64_t> cookieOf;   // directories: name -> cookie
  std::map<uint64_t, std::string> byCookie;   // directories: listing order
  uint64_t nextCookie = 3;                    // 1 and 2 are "." and ".."
  std::map<std::string, std::string> xattrs;  // extended attributes by name
  bool bucket = false;  // directories: made as an object-store bucket
  uint32_t compositePolicyId = 0;  // its security policies (0: none)
  // How its data (a directory: its new files' data) is kept, as set-attribute
  // requests left it.
  bool compress = false;
  uint32_t compressionType = 0;
  uint64_t chunkSize = 0;  // 0: not set here
  bool diskFlush = false;
  bool carriedFlag = false;  // kept and reported, never acted on
  int32_t keyType = 0;       // key-value stores: the key type they were made with
};

// Data-handling attributes of a set-attribute request; unset ones stay.
struct SimDataHandling {
  std::optional<bool> compress, wireSecure, diskFlush, carriedFlag;
  std::optional<uint32_t> compressionType;
  std::optional<uint64_t> chunkSize;
};

// The identity a request carries.
struct SimCaller {
  uint32_t uid = 0;
  std::vector<uint32_t> gids;
};

// One entry of a directory listing page.
struct SimDirEntry {
  std::string name;
  SimFid fid;
  uint64_t cookie = 0;
};

// Times of the library clock (tests move it) in seconds and 100 us units.
struct SimTime {
  uint64_t sec = 0;
  uint32_t frac = 0;
};
SimTime SimNow();
// Stamps `which` of an inode's times ('a'ccess, 'm'odification, 'c'hange).
void StampTimes(SimInode *inode, const SimTime &now, const char *which);

class SimStore;

class FsNamespace {
 public:
  // Keeps the namespace in `store` from now on, replacing what it holds
  // with what the store holds (before the servers start).
  void Persist(SimStore *store);
  // Told of every new regular file (size null) and every size set through
  // Update, outside the namespace's lock.
  using FileHook = std::function<void(const SimFid &fid, const uint64_t *size)>;
  void SetFileHook(FileHook hook);
  // How a regular file's data is laid out, as its attributes tell: the
  // chunk size (0: none) and whether its first 64 KiB stay in the primary
  // fid. The source answers false for a file it does not hold.
  struct DataLayout {
    uint64_t chunkSize = 0;
    bool dataInPrimaryFid = false;
  };
  using LayoutSource = std::function<bool(const SimFid &fid, DataLayout *out)>;
  void SetLayoutSource(LayoutSource source);
  bool Layout(const SimFid &fid, DataLayout *out) const;
  // The volume a container belongs to, as the location servers know it
  // (set before the servers start); a container it does not know is told
  // as its own volume.
  using VolumeSource = std::function<bool(uint32_t cid, uint32_t *volumeId)>;
  void SetVolumeSource(VolumeSource source);
  uint32_t VolumeOf(uint32_t cid) const;

  // Creates the root directory of `cid` (owned by uid/gid) when missing.
  SimFid AddContainer(uint32_t cid, uint32_t uid, uint32_t gid);
  // A new entry `name` of `type` in directory `parent`; its fid.
  SimFid Add(const SimFid &parent, const std::string &name, uint32_t type, uint32_t uid,
             uint32_t gid, uint32_t mode);
  bool Get(const SimFid &fid, SimInode *out) const;
  // Applies the given changes and stamps the change time; false for an
  // unknown fid.
  bool Update(const SimFid &fid, const uint32_t *mode, const uint32_t *uid, const uint32_t *gid,
              const uint64_t *size);
  // A write reached `size`: the inode's size grows to it, never shrinks
  // (writes to several chunks finish in any order), and the change time is
  // stamped; false for an unknown fid.
  bool GrowSize(const SimFid &fid, uint64_t size);
  // Applies the data-handling attributes to the inode (`*out`, after);
  // false for an unknown fid.
  bool SetDataHandling(const SimFid &fid, const SimDataHandling &change, SimInode *out);
  // The entry `name` of directory `parent`.
  bool Lookup(const SimFid &parent, const std::string &name, SimFid *out) const;

  // -- POSIX namespace operations (fs_namespace_ops.cpp); 0 or an errno --
  // Volumes: name -> the container holding the volume's root.
  void AddVolume(const std::string &name, uint32_t cid);
  bool VolumeCid(const std::string &name, uint32_t *cid) const;
  // A new entry of `type` (3: `target` is the link target; 4: the volume
  // name) in `parent`, its inode in container `cid` (0: the parent's).
  // 17 with `*out` the existing entry when the name is taken.
  int Make(const SimCaller &caller, const SimFid &parent, const std::string &name,
           uint32_t type, uint32_t mode, const std::string &target, uint32_t cid, SimFid *out);
  int Unlink(const SimCaller &caller, const SimFid &parent, const std::string &name);
  int Rmdir(const SimCaller &caller, const SimFid &parent, const std::string &name);
  int Rename(const SimCaller &caller, const SimFid &srcParent, const std::string &srcName,
             const SimFid &dstParent, const std::string &dstName);
  int Link(const SimCaller &caller, const SimFid &source, const SimFid &dstParent,
           const std::string &name);
  int Readlink(const SimFid &fid, std::string *target) const;
  // A file of container `cid` that no directory names (a dangling file),
  // of file subtype `subtype`; Drop removes such a file.
  SimFid MakeUnnamed(const SimCaller &caller, uint32_t cid, uint32_t mode, uint32_t subtype = 0);
  int DropUnnamed(const SimFid &fid);
  // Entries after `cookie` ("." and ".." first), at most `count`, at most
  // about `limit` bytes (`bytesPerEntry` each beside the name).
  int Readdir(const SimCaller &caller, const SimFid &dir, uint64_t cookie, uint32_t count,
              uint32_t limit, uint32_t bytesPerEntry, std::vector<SimDirEntry> *out,
              bool *eod) const;
  // Resolves `components` from `start` as a file server would: stops after
  // a symbolic link, a volume link, a directory of another container (its
  // entries are that container's server's to walk; a file of another
  // container is answered here) or, when `stopAtBucket`, a bucket
  // directory. Returns the status; `*walkStatus`
  // 1 done, 2 symlink, 3 volume link, 4 container, 5 error, 6 bucket.
  int Walk(const SimCaller &caller, const SimFid &start,
           const std::vector<std::string> &components, std::vector<SimFid> *results,
           int *walkStatus, bool stopAtBucket = false) const;
  // Marks directory `fid` as an object-store bucket; false when it is none.
  bool MarkBucket(const SimFid &fid);
  // Stamps the access and modification times (seconds, 100 us units).
  void SetTimes(const SimFid &fid, uint32_t sec, uint32_t frac);
  // Stamps the modification and change times with the time now (a write).
  void TouchModified(const SimFid &fid);
  // The path of `fid` inside its container's root directory.
  int PathInVolume(const SimFid &fid, std::string *path) const;
  // -- extended attributes, times, container use (fs_namespace_xattr.cpp) --
  // 0 or 2 for an unknown fid.
  int SetXattr(const SimFid &fid, const std::string &name, const std::string &value);
  // 0, 2 for an unknown fid, 61 (no data) for a missing attribute.
  int GetXattr(const SimFid &fid, const std::string &name, std::string *value) const;
  // 0, or 2 for an unknown fid or a missing attribute.
  int RemoveXattr(const SimFid &fid, const std::string &name);
  int ListXattr(const SimFid &fid, std::vector<std::string> *names) const;
  // Sets the file's composite security-policy id; false for an unknown fid.
  bool SetCompositePolicy(const SimFid &fid, uint32_t compositeId);
  // Sets a key-value store's key type; false for an unknown fid.
  bool SetKeyType(const SimFid &fid, int32_t keyType);
  // Whether file access-control expressions (the attribute "ace") may be
  // set: a cluster without the feature answers 38 (not implemented).
  void SetFileAcesSupported(bool supported) { fileAces_ = supported; }
  bool FileAcesSupported() const { return fileAces_; }
  // Sets the given times (milliseconds) and the change time to now; false
  // for an unknown fid.
  bool SetTimesMs(const SimFid &fid, const uint64_t *mtimeMs, const uint64_t *atimeMs);
  // The bytes all regular files hold.
  uint64_t FileBytes() const;
  // The bytes the inodes of container `cid` hold; false when it has none.
  bool ContainerBytes(uint32_t cid, uint64_t *bytes) const;
  // Up to `max` fids of container `cid` with an inode number of at least
  // `fromCinum`, in order; `*more` when others follow.
  std::vector<SimFid> InodesOf(uint32_t cid, uint32_t fromCinum, size_t max, bool *more) const;
  // -- tables (fs_namespace_tables.cpp) --
  // Records `inode` under the fid the table server gave it, in no
  // directory yet; false when the fid is taken.
  bool Adopt(const SimFid &fid, const SimInode &inode);
  // Sets the wire security of an inode; false for an unknown fid.
  bool SetWireSecure(const SimFid &fid, bool on);
  // Whether the caller may search (1), write (2) or read (4) the inode.
  static bool Allowed(const SimCaller &caller, const SimInode &inode, uint32_t bits);

 private:
  int MakeLocked(const SimCaller &caller, const SimFid &parent, const std::string &name,
                 uint32_t type, uint32_t mode, const std::string &target, uint32_t cid,
                 SimFid *out);
  // Records `name` -> `fid` in directory `dir` with the next cookie.
  static void LinkLocked(SimInode *dir, const std::string &name, const SimFid &fid);
  static void UnlinkLocked(SimInode *dir, const std::string &name);
  void DropLocked(const SimFid &fid);
  bool IsAncestorLocked(const SimFid &ancestor, SimFid fid) const;
  // Write the state of one record through to the store (fs_namespace_persist.cpp);
  // under the lock, inside the store's change.
  void SaveInodeLocked(const SimFid &fid);
  void SaveEntryLocked(const SimFid &dir, const std::string &name);
  void SaveXattrLocked(const SimFid &fid, const std::string &name);
  void SaveVolumeLocked(const std::string &name);
  void SaveCounterLocked();
  std::map<std::string, uint32_t> volumes_;
  std::atomic<bool> fileAces_{true};

  mutable std::mutex mutex_;
  FileHook fileHook_;  // set before the servers start
  LayoutSource layoutSource_;  // likewise
  VolumeSource volumeSource_;  // likewise
  std::map<SimFid, SimInode> inodes_;
  uint32_t nextCinum_ = 256;
  SimStore *store_ = nullptr;  // null: memory only
};

}  // namespace testcluster
}  // namespace tesk
