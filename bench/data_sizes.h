// How much data the benchmarks move. A smoke run (TESK_BENCH_SMOKE set, as
// CTest runs each benchmark once) takes small data sets and one repetition:
// it shows that every case still runs and checks what it reads, not how
// fast it is.
#pragma once

#include <cstdint>
#include <cstdlib>

inline bool SmokeRun() {
  static const bool smoke = std::getenv("TESK_BENCH_SMOKE") != nullptr;
  return smoke;
}

// `full` in a measuring run, `smoke` in a smoke run.
inline int64_t Sized(int64_t full, int64_t smoke) { return SmokeRun() ? smoke : full; }

// The bytes of the file the data-path benchmarks write and read:
// TESK_BENCH_DATA_MIB, else 1 GiB (8 MiB in a smoke run).
inline uint64_t DataFileBytes() {
  const char *mib = std::getenv("TESK_BENCH_DATA_MIB");
  const uint64_t chosen = mib != nullptr ? std::strtoull(mib, nullptr, 10) : 0;
  return (chosen > 0 ? chosen : static_cast<uint64_t>(Sized(1024, 8))) << 20;
}
