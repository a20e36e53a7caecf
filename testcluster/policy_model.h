// The security policies the simulated policy server knows: each policy's
// id and name, the composite ids it has handed out for ordered lists of
// policy ids (one id for each list, made on first use, never reused), and
// policies only one user may apply. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tesk {
namespace testcluster {

class SimStore;

class PolicyModel {
 public:
  // Keeps policies and composite ids in `store` from now on, replacing
  // what it holds with what the store holds (before the servers start).
  void Persist(SimStore *store);
  void AddPolicy(uint32_t id, const std::string &name);
  bool FindById(uint32_t id, std::string *name) const;
  bool FindByName(const std::string &name, uint32_t *id) const;
  // Only `uid` may apply policy `id` to a file from now on.
  void RestrictTo(uint32_t id, uint32_t uid);
  bool MayApply(uint32_t id, uint32_t uid) const;
  // The composite id of `ids` in that order (not empty).
  uint32_t CompositeOf(const std::vector<uint32_t> &ids);
  bool ListOf(uint32_t compositeId, std::vector<uint32_t> *ids) const;

 private:
  SimStore *store_ = nullptr;  // null: memory only
  mutable std::mutex mutex_;
  std::map<uint32_t, std::string> names_;
  std::map<std::string, uint32_t> ids_;
  std::map<uint32_t, uint32_t> onlyFor_;
  std::map<std::vector<uint32_t>, uint32_t> composites_;
  std::map<uint32_t, std::vector<uint32_t>> lists_;
  uint32_t nextComposite_ = 7001;
};

}  // namespace testcluster
}  // namespace tesk
