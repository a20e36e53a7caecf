// Process-wide counters of the table calls (atomic).
#pragma once

#include <atomic>
#include <cstdint>

namespace tesk {

struct TableCallStats {
  std::atomic<int64_t> rowsPut{0};  // rows sent by puts and update-and-gets
  std::atomic<int64_t> appends{0};
  std::atomic<int64_t> increments{0};
};

TableCallStats &TableStats();

}  // namespace tesk
