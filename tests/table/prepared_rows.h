// Rows prepared the way the C API hands them over: a descriptor and the
// key and family bytes in one piece. The bytes live as long as the store;
// threads may make rows at once.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "table/c/c_put.h"

namespace tesk {
namespace testing_table {

class PreparedRows {
 public:
  // A row of one family (1) holding `value`; `completion` (may be null)
  // hears the row's outcome with `context`.
  TeskCPut *Make(const std::string &key, const std::string &value,
                 void (*completion)(void *context, int error) = nullptr,
                 void *context = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.push_back(key + value);
    pointers_.push_back(reinterpret_cast<const uint8_t *>(bytes_.back().data()));
    auto *row = new AsyncRow();
    row->row.set_keylen(static_cast<uint32_t>(key.size()));
    row->row.set_rowlen(static_cast<uint32_t>(key.size() + value.size()));
    fs::FamilyValueIndex *family = row->row.add_familyindexes();
    family->set_familyid(1);
    family->set_valuelen(static_cast<uint32_t>(value.size()));
    row->data = &pointers_.back();
    row->completion = completion;
    row->context = context;
    return new TeskCPut(row);
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> bytes_;
  std::deque<const uint8_t *> pointers_;
};

}  // namespace testing_table
}  // namespace tesk
