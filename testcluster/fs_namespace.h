// The namespace the simulated file servers serve: inodes by file id with
// their attributes and, for directories, their entries. The root directory
// of a container is {cid, 16, 2}. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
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
  uint32_t type = 1;  // 1 file, 2 directory, 3 symbolic link
  uint32_t mode = 0644;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint64_t size = 0;
  uint64_t mtimeSec = 0;
  std::map<std::string, SimFid> entries;  // directories
};

class FsNamespace {
 public:
  // Creates the root directory of `cid` (owned by uid/gid) when missing.
  SimFid AddContainer(uint32_t cid, uint32_t uid, uint32_t gid);
  // A new entry `name` of `type` in directory `parent`; its fid.
  SimFid Add(const SimFid &parent, const std::string &name, uint32_t type, uint32_t uid,
             uint32_t gid, uint32_t mode);
  bool Get(const SimFid &fid, SimInode *out) const;
  // Applies the given changes; false for an unknown fid.
  bool Update(const SimFid &fid, const uint32_t *mode, const uint32_t *uid, const uint32_t *gid,
              const uint64_t *size);
  // The entry `name` of directory `parent`.
  bool Lookup(const SimFid &parent, const std::string &name, SimFid *out) const;

 private:
  mutable std::mutex mutex_;
  std::map<SimFid, SimInode> inodes_;
  uint32_t nextCinum_ = 256;
};

}  // namespace testcluster
}  // namespace tesk
