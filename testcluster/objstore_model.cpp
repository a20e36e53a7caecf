/*
 * Holds the accounts, volumes and buckets of a simulated object store in plain vectors, searched
 * linearly under one mutex. An account is reserved, confirmed, then removed in two steps: the
 * first requires that it has no buckets, the second that it has no volumes. Buckets refer to their
 * account by domain and name, volumes by account id. Lookups copy results out, so callers never
 * hold pointers into the vectors.
 */
#include "testcluster/objstore_model.h"

#include <algorithm>

namespace tesk {
namespace testcluster {

namespace {

constexpr const char *kAccountVolumePrefix = "tesk.s3.internal.objectstore.account.";
constexpr const char *kMountPrefix = "/var/objstore";
constexpr uint32_t kInlineEcTier = 1;

// Used until SetVolumeProperties is first called.
fs::grix::AeObjectStoreProperties DefaultProperties() {
  fs::grix::AeObjectStoreProperties properties;
  properties.set_minreplication(1);
  properties.set_replication(3);
  return properties;
}

}  // namespace

// Needs mutex_ held. The pointer goes into accounts_, so it is good only until an account is added
// or erased. Accounts match in whatever state they are.
const SimAccount *ObjectStoreModel::FindAccountLocked(const std::string &domain,
                                                      const std::string &name) const {
  for (const SimAccount &account : accounts_) {
    if (account.domain == domain && account.name == name) return &account;
  }
  return nullptr;
}

SimAccount *ObjectStoreModel::FindAccountByIdLocked(int32_t id) {
  for (SimAccount &account : accounts_) {
    if (account.id == id) return &account;
  }
  return nullptr;
}

// The name is taken from here on, within its domain: a reserved or half-removed account also gives
// kExists. The id is written only on success.
int32_t ObjectStoreModel::ReserveAccount(const std::string &domain, const std::string &name,
                                         int32_t *id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (FindAccountLocked(domain, name) != nullptr) return kExists;
  SimAccount account;
  account.domain = domain;
  account.name = name;
  // Ids count upwards and are not handed out again after a removal, so a volume's accountId cannot
  // come to mean a newer account.
  account.id = nextAccountId_++;
  accounts_.push_back(account);
  *id = account.id;
  return 0;
}

int32_t ObjectStoreModel::ConfirmAccount(const std::string &domain, const std::string &name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The cast is sound because this method is not const, so accounts_ itself is modifiable. It lets
  // the const lookup serve both kinds of caller.
  auto *account = const_cast<SimAccount *>(FindAccountLocked(domain, name));
  if (account == nullptr) return kNotFound;
  // Any state but reserved is refused, so confirming twice gives kExists and an account being
  // removed cannot become active again.
  if (account->state != SimAccountState::kReserved) return kExists;
  account->state = SimAccountState::kActive;
  return 0;
}

// Marks the account and returns its id, which FinishAccountRemoval takes. Repeating the call
// succeeds with the same id, and a reserved account can be removed without being confirmed.
int32_t ObjectStoreModel::StartAccountRemoval(const std::string &domain, const std::string &name,
                                              int32_t *id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto *account = const_cast<SimAccount *>(FindAccountLocked(domain, name));
  if (account == nullptr) return kNotFound;
  for (const SimBucket &bucket : buckets_) {
    if (bucket.domain == domain && bucket.account == name) return kNotEmpty;
  }
  // From here AddBucket no longer accepts the account, so the bucket check above still holds when
  // the removal is finished.
  account->state = SimAccountState::kRemoving;
  *id = account->id;
  return 0;
}

int32_t ObjectStoreModel::FinishAccountRemoval(int32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  SimAccount *account = FindAccountByIdLocked(id);
  if (account == nullptr) return kNotFound;
  if (account->state != SimAccountState::kRemoving) return kInvalid;
  // Volumes have to be removed first; until then the account stays in the removing state and the
  // call can be repeated.
  for (const SimObjectVolume &volume : volumes_) {
    if (volume.accountId == id) return kNotEmpty;
  }
  // Turns the element's address into its index: the third account is at offset 2. The pointer must
  // not be used after the erase.
  accounts_.erase(accounts_.begin() + (account - accounts_.data()));
  return 0;
}

bool ObjectStoreModel::FindAccount(const std::string &domain, const std::string &name,
                                   SimAccount *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const SimAccount *account = FindAccountLocked(domain, name);
  if (account != nullptr) *out = *account;
  return account != nullptr;
}

bool ObjectStoreModel::FindAccountById(int32_t id, SimAccount *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SimAccount &account : accounts_) {
    if (account.id == id) {
      *out = account;
      return true;
    }
  }
  return false;
}

void ObjectStoreModel::SetVolumeProperties(
    std::optional<fs::grix::AeObjectStoreProperties> properties) {
  std::lock_guard<std::mutex> lock(mutex_);
  volumeProperties_ = std::move(properties);
  // Tells "set to no properties" apart from "never set": after a call with nullopt,
  // VolumeProperties returns nullopt instead of the defaults.
  volumePropertiesSet_ = true;
}

std::optional<fs::grix::AeObjectStoreProperties> ObjectStoreModel::VolumeProperties() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return volumePropertiesSet_ ? volumeProperties_ : DefaultProperties();
}

// Volume names are unique across all accounts. A volumeId supplied by the caller is overwritten,
// and a refused duplicate uses up no id.
bool ObjectStoreModel::AddVolume(SimObjectVolume volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SimObjectVolume &known : volumes_) {
    if (known.name == volume.name) return false;
  }
  volume.volumeId = nextVolumeId_++;
  volumes_.push_back(std::move(volume));
  return true;
}

bool ObjectStoreModel::SetMounted(const std::string &name, bool mounted) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (SimObjectVolume &volume : volumes_) {
    if (volume.name == name) {
      volume.mounted = mounted;
      return true;
    }
  }
  return false;
}

bool ObjectStoreModel::RemoveVolume(const std::string &name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto at = std::find_if(volumes_.begin(), volumes_.end(),
                               [&](const SimObjectVolume &v) { return v.name == name; });
  if (at == volumes_.end()) return false;
  volumes_.erase(at);
  return true;
}

bool ObjectStoreModel::FindVolume(const std::string &name, SimObjectVolume *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SimObjectVolume &volume : volumes_) {
    if (volume.name == name) {
      *out = volume;
      return true;
    }
  }
  return false;
}

std::vector<SimObjectVolume> ObjectStoreModel::VolumesOf(int32_t accountId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SimObjectVolume> out;
  for (const SimObjectVolume &volume : volumes_) {
    if (volume.accountId == accountId) out.push_back(volume);
  }
  return out;
}

// Works out which volume holds an account's buckets of the given kind, without adding it. If a
// volume of that name is known, that one is returned with exists true; otherwise the result
// describes the volume to create. With an unknown account it returns false and leaves both outputs
// untouched.
bool ObjectStoreModel::BucketVolume(int32_t accountId, bool worm, bool inlineEc,
                                    SimObjectVolume *out, bool *exists) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const SimAccount *account = nullptr;
  for (const SimAccount &known : accounts_) {
    if (known.id == accountId) account = &known;
  }
  if (account == nullptr) return false;
  const std::string accountPath =
      std::string(kMountPrefix) + "/domains/" + account->domain + "/accounts/";
  SimObjectVolume wanted;
  wanted.accountId = accountId;
  // For account 7, a plain bucket gives a name ending in "account.7" and a path ending in
  // "/accounts/7".
  if (!worm && !inlineEc) {
    wanted.name = kAccountVolumePrefix + std::to_string(accountId);
    wanted.path = accountPath + std::to_string(accountId);
    wanted.accountsRoot = true;
  } else {
    // With both flags set, account 7 gets the kind "wormec", a name ending in
    // "objectstore.wormec.7" and a path ending in "/accounts/wormec.7".
    const std::string kind = worm ? (inlineEc ? "wormec" : "worm") : "ec";
    wanted.name = "tesk.s3.internal.objectstore." + kind + "." + std::to_string(accountId);
    wanted.path = accountPath + kind + "." + std::to_string(accountId);
    if (inlineEc) wanted.tierId = kInlineEcTier;
  }
  *exists = false;
  for (const SimObjectVolume &volume : volumes_) {
    if (volume.name == wanted.name) {
      // The known volume replaces the derived one whole, so its actual path, mount state and id
      // are what the caller sees.
      wanted = volume;
      *exists = true;
    }
  }
  *out = wanted;
  return true;
}

void ObjectStoreModel::SetTierMetaPath(uint32_t tierId, const std::string &path) {
  std::lock_guard<std::mutex> lock(mutex_);
  tierMetaPaths_[tierId] = path;
}

bool ObjectStoreModel::TierMetaPath(uint32_t tierId, std::string *path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto at = tierMetaPaths_.find(tierId);
  // An empty path counts as none, so setting one withdraws the tier's path.
  if (at == tierMetaPaths_.end() || at->second.empty()) return false;
  *path = at->second;
  return true;
}

int32_t ObjectStoreModel::AddBucket(SimBucket bucket) {
  std::lock_guard<std::mutex> lock(mutex_);
  const SimAccount *owner = nullptr;
  for (const SimAccount &account : accounts_) {
    // Only active accounts can own buckets; a reserved or removing one gives kNotFound.
    if (account.name == bucket.account && account.state == SimAccountState::kActive) {
      owner = &account;
    }
  }
  if (owner == nullptr) return kNotFound;
  // The owner decides the domain, replacing whatever the caller put there. This must precede the
  // duplicate check, which compares domains.
  bucket.domain = owner->domain;
  for (const SimBucket &known : buckets_) {
    // Bucket names are unique within a domain, not just within an account, so another account's
    // bucket also blocks the name.
    if (known.domain == bucket.domain && known.name == bucket.name) return kExists;
  }
  buckets_.push_back(std::move(bucket));
  return 0;
}

bool ObjectStoreModel::FindBucket(const std::string &domain, const std::string &name,
                                  SimBucket *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SimBucket &bucket : buckets_) {
    if (bucket.domain == domain && bucket.name == name) {
      *out = bucket;
      return true;
    }
  }
  return false;
}

int32_t ObjectStoreModel::RemoveBucket(const std::string &domain, const std::string &account,
                                       const std::string &name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto at = buckets_.begin(); at != buckets_.end(); ++at) {
    if (at->domain != domain || at->name != name) continue;
    // The name occurs once per domain, so a bucket found under another account settles the matter:
    // kAccess rather than kNotFound.
    if (at->account != account) return kAccess;
    buckets_.erase(at);
    return 0;
  }
  return kNotFound;
}

}  // namespace testcluster
}  // namespace tesk
