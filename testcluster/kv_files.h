// The contents of the simulated key-value store files: per file id its key
// type and its pairs in key order. Keys arrive as KvStoreKey messages
// (type 1, unsigned 32-bit key 2, 64-bit key 3, byte key 4), read with the
// cluster's own small code; numbers order numerically, byte keys bytewise.
// Scans go in pages of a few pairs; a page cut by its byte budget carries
// status 28, as a server whose reply filled up. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testcluster/fs_namespace.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

// One pair as a scan returns it: the key as a KvStoreKey message.
struct SimKvPair {
  std::string key;
  std::string value;
};

// One page of a scan.
struct SimKvPage {
  std::vector<SimKvPair> pairs;
  bool more = false;        // pairs of the range follow
  std::string nextKey;      // where they start (a KvStoreKey message)
  bool cutByBytes = false;  // the byte budget ended the page
};

class SimStore;

class KvFiles {
 public:
  // Keeps the files and their pairs in `store` from now on, replacing what
  // it holds with what the store holds (before the servers start).
  void Persist(SimStore *store);
  // Statuses.
  static constexpr int32_t kUnknownFile = testcluster::kNotFound;
  static constexpr int32_t kNoSuchKey = testcluster::kNotFound;
  static constexpr int32_t kBadKey = testcluster::kInvalid;

  void Create(const SimFid &fid, int32_t keyType);
  bool Has(const SimFid &fid) const;
  // 0 or a status.
  int32_t Put(const SimFid &fid, const std::string &key, const std::string &value);
  int32_t Delete(const SimFid &fid, const std::string &key);
  int32_t Get(const SimFid &fid, const std::string &key, std::string *value) const;
  // Whether `key` is a key `fid` can hold (the file's key type, when set).
  int32_t CheckKey(const SimFid &fid, const std::string &key) const;
  // The page of pairs from `start` (empty: the first) up to `end` (empty:
  // the last; exclusive).
  int32_t Scan(const SimFid &fid, const std::string &start, const std::string &end,
               SimKvPage *page) const;
  size_t Count(const SimFid &fid) const;

  // Pages of at most `pairs` pairs and about `bytes` bytes of values.
  void SetScanPage(size_t pairs, size_t bytes);
  // Pages that say more pairs follow leave out where (a faulty server).
  void SetOmitCookie(bool omit);
  bool OmitCookie() const;

 private:
  SimStore *store_ = nullptr;  // null: memory only
  struct File {
    int32_t keyType = 0;
    std::map<std::string, SimKvPair> pairs;  // by sort key
  };
  mutable std::mutex mutex_;
  std::map<SimFid, File> files_;
  size_t pagePairs_ = 2;
  size_t pageBytes_ = 1 << 20;
  bool omitCookie_ = false;
};

}  // namespace testcluster
}  // namespace tesk
