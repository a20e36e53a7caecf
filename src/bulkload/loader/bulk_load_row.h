// One row handed to a bulk load: its key and, per family, the family's
// encoded cells with their lowest and highest time stamps.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tesk {
namespace bulkload {

struct BulkLoadRow {
  struct Family {
    uint32_t id = 0;
    std::string_view cells;
    int64_t minTs = 0;
    int64_t maxTs = 0;
  };
  std::string_view key;
  std::vector<Family> families;
};

}  // namespace bulkload
}  // namespace tesk
