/*
 * Keeps two process-wide totals in relaxed atomics: each is exact by itself, but a reader may see
 * a reply's rows before its processed figure.
 */
#include "table/scan/scan_statistics.h"

#include <atomic>

namespace tesk {

namespace {

std::atomic<int64_t> g_rows{0};
std::atomic<uint64_t> g_processed{0};

}  // namespace

void ScanStatistics::Add(int64_t rows, uint64_t processed) {
  g_rows.fetch_add(rows, std::memory_order_relaxed);
  g_processed.fetch_add(processed, std::memory_order_relaxed);
}

int64_t ScanStatistics::Rows() { return g_rows.load(); }
uint64_t ScanStatistics::Processed() { return g_processed.load(); }

}  // namespace tesk
