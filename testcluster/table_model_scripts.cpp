// Scripted answers of the simulated table server's gets and
// update-and-gets.
#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

void TableModel::ScriptGetStatuses(const std::string &key, const std::vector<int32_t> &statuses) {
  std::lock_guard<std::mutex> lock(quirkMutex_);
  std::vector<int32_t> &list = getStatuses_[key];
  list.insert(list.end(), statuses.begin(), statuses.end());
}

int32_t TableModel::TakeGetStatus(const std::string &key) {
  std::lock_guard<std::mutex> lock(quirkMutex_);
  auto it = getStatuses_.find(key);
  if (it == getStatuses_.end()) return 0;
  const int32_t status = it->second.front();
  it->second.erase(it->second.begin());
  if (it->second.empty()) getStatuses_.erase(it);
  return status;
}

void TableModel::ScriptUpdateAnswers(const std::vector<UpdateAnswer> &answers) {
  std::lock_guard<std::mutex> lock(quirkMutex_);
  updateAnswers_.insert(updateAnswers_.end(), answers.begin(), answers.end());
}

bool TableModel::TakeUpdateAnswer(UpdateAnswer *answer) {
  std::lock_guard<std::mutex> lock(quirkMutex_);
  if (updateAnswers_.empty()) return false;
  *answer = std::move(updateAnswers_.front());
  updateAnswers_.erase(updateAnswers_.begin());
  return true;
}

}  // namespace testcluster
}  // namespace tesk
