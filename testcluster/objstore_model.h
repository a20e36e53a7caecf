// What the simulated object store knows: accounts by domain and name with
// their state, the volumes made for them through the host-stats commands,
// and the buckets the file servers recorded. The location server's
// object-store program, its bucket-location and volume-list procedures,
// the host-stats volume commands and the file servers' bucket
// create-finish all read and change this one model. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "grix.pb.h"
#include "testcluster/fs_namespace.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

enum class SimAccountState { kReserved, kActive, kRemoving };

struct SimAccount {
  std::string domain;
  std::string name;
  int32_t id = 0;
  SimAccountState state = SimAccountState::kReserved;
};

struct SimObjectVolume {
  std::string name;
  std::string path;
  int32_t volumeId = 0;
  int32_t accountId = 0;
  bool accountsRoot = false;
  bool mounted = false;
  uint32_t tierId = 0;  // 0: no tier
};

struct SimBucket {
  std::string domain;
  std::string account;
  std::string name;
  SimFid dir;
  SimFid olt, odt, f2o;
  bool worm = false;
  uint64_t ownerUid = 0;
  bool inlineEc = false;
};

class ObjectStoreModel {
 public:
  static constexpr int32_t kNotFound = testcluster::kNotFound;
  static constexpr int32_t kAccess = testcluster::kDenied;
  static constexpr int32_t kExists = testcluster::kExists;
  static constexpr int32_t kInvalid = testcluster::kInvalid;
  static constexpr int32_t kNotEmpty = testcluster::kNotEmpty;

  // -- accounts --
  // Reserves an account: 0 with its id, or 17 when the name is taken.
  int32_t ReserveAccount(const std::string &domain, const std::string &name, int32_t *id);
  // 0, 2 unknown, 17 already confirmed.
  int32_t ConfirmAccount(const std::string &domain, const std::string &name);
  // Starts a removal: 0 with the id, 2 unknown, 39 while it has buckets.
  int32_t StartAccountRemoval(const std::string &domain, const std::string &name, int32_t *id);
  // Ends a removal: 0, 2 unknown, 22 not being removed, 39 while it has volumes.
  int32_t FinishAccountRemoval(int32_t id);
  bool FindAccount(const std::string &domain, const std::string &name, SimAccount *out) const;
  bool FindAccountById(int32_t id, SimAccount *out) const;
  // The storage properties told with a reserved account and a volume to
  // create (none: the replies carry none).
  void SetVolumeProperties(std::optional<fs::grix::AeObjectStoreProperties> properties);
  std::optional<fs::grix::AeObjectStoreProperties> VolumeProperties() const;

  // -- volumes --
  // Adds a volume: false when the name is taken.
  bool AddVolume(SimObjectVolume volume);
  bool SetMounted(const std::string &name, bool mounted);
  bool RemoveVolume(const std::string &name);
  bool FindVolume(const std::string &name, SimObjectVolume *out) const;
  // The volumes of an account in the order they were made.
  std::vector<SimObjectVolume> VolumesOf(int32_t accountId) const;
  // Where the buckets of an account go: the account's root volume, or for
  // WORM or inline erasure-coded buckets a volume of their own (made on
  // demand: `*exists` false).
  bool BucketVolume(int32_t accountId, bool worm, bool inlineEc, SimObjectVolume *out,
                    bool *exists) const;
  // Meta volume paths of tiers (tier id -> path; empty: the tier has none).
  void SetTierMetaPath(uint32_t tierId, const std::string &path);
  bool TierMetaPath(uint32_t tierId, std::string *path) const;

  // -- buckets --
  // 0, 17 when the name is taken in the account's domain, 2 for an
  // unknown or unconfirmed account.
  int32_t AddBucket(SimBucket bucket);
  bool FindBucket(const std::string &domain, const std::string &name, SimBucket *out) const;
  // 0, 2 unknown, 13 when `account` does not own it.
  int32_t RemoveBucket(const std::string &domain, const std::string &account,
                       const std::string &name);

 private:
  const SimAccount *FindAccountLocked(const std::string &domain, const std::string &name) const;
  SimAccount *FindAccountByIdLocked(int32_t id);

  mutable std::mutex mutex_;
  std::vector<SimAccount> accounts_;
  int32_t nextAccountId_ = 1;
  int32_t nextVolumeId_ = 5000;
  std::vector<SimObjectVolume> volumes_;
  std::vector<SimBucket> buckets_;
  std::map<uint32_t, std::string> tierMetaPaths_;
  std::optional<fs::grix::AeObjectStoreProperties> volumeProperties_;
  bool volumePropertiesSet_ = false;
};

}  // namespace testcluster
}  // namespace tesk
