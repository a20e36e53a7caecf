/*
 * Keeps two things per table model behind one lock: a set of tables flagged for bulk load, and a
 * queue of scripted answers that Script extends and Take consumes from the front. ImportsOf hands
 * out the record, so callers holding the same model share both.
 */
#include "testcluster/table_imports.h"

#include <map>
#include <memory>

namespace tesk {
namespace testcluster {

void TableImports::SetBulkLoad(const SimFid &table, bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (on) {
    bulkLoad_.insert(table);
  } else {
    bulkLoad_.erase(table);
  }
}

bool TableImports::BulkLoad(const SimFid &table) {
  std::lock_guard<std::mutex> lock(mutex_);
  return bulkLoad_.count(table) != 0;
}

void TableImports::Script(const std::vector<Answer> &answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.insert(answers_.end(), answers.begin(), answers.end());
}

bool TableImports::Take(Answer *answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (answers_.empty()) return false;
  *answer = std::move(answers_.front());
  answers_.erase(answers_.begin());
  return true;
}

TableImports &ImportsOf(const TableModel &tables) {
  static std::mutex mutex;
  static std::map<const TableModel *, std::unique_ptr<TableImports>> records;
  std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<TableImports> &record = records[&tables];
  // Made under the function's own mutex, so two first callers get one record; nothing here erases
  // it, so the reference outlives the lock.
  if (!record) record = std::make_unique<TableImports>();
  return *record;
}

}  // namespace testcluster
}  // namespace tesk
