#include "testcluster/policy_model.h"

namespace tesk {
namespace testcluster {

void PolicyModel::AddPolicy(uint32_t id, const std::string &name) {
  std::lock_guard<std::mutex> lock(mutex_);
  names_[id] = name;
  ids_[name] = id;
}

bool PolicyModel::FindById(uint32_t id, std::string *name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = names_.find(id);
  if (found == names_.end()) return false;
  *name = found->second;
  return true;
}

bool PolicyModel::FindByName(const std::string &name, uint32_t *id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = ids_.find(name);
  if (found == ids_.end()) return false;
  *id = found->second;
  return true;
}

void PolicyModel::RestrictTo(uint32_t id, uint32_t uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  onlyFor_[id] = uid;
}

bool PolicyModel::MayApply(uint32_t id, uint32_t uid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = onlyFor_.find(id);
  return found == onlyFor_.end() || found->second == uid;
}

uint32_t PolicyModel::CompositeOf(const std::vector<uint32_t> &ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = composites_.find(ids);
  if (found != composites_.end()) return found->second;
  const uint32_t made = nextComposite_++;
  composites_[ids] = made;
  lists_[made] = ids;
  return made;
}

bool PolicyModel::ListOf(uint32_t compositeId, std::vector<uint32_t> *ids) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = lists_.find(compositeId);
  if (found == lists_.end()) return false;
  *ids = found->second;
  return true;
}

}  // namespace testcluster
}  // namespace tesk
