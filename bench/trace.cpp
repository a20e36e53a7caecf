// Cost of trace statements: a skipped one (one comparison) and kept ones in
// binary mode (a record copied into the buffer, no formatting).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/trace.h"

namespace {

tesk::GTrace *Trace() {
  static tesk::GTrace *trace = [] {
    const std::string path = "/tmp/tesk-bench-trace.log";
    tesk::InitTrace(nullptr, path.c_str(), 64);
    return tesk::CurrentTrace();
  }();
  return trace;
}

void BM_SkippedStatement(benchmark::State &state) {
  Trace();
  int64_t n = 0;
  for (auto _ : state) {
    TESK_TRACE(Client, Debug, "skipped %lld", static_cast<long long>(++n));
  }
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_SkippedStatement);

void BM_KeptStatementNumbers(benchmark::State &state) {
  Trace();
  int64_t n = 0;
  for (auto _ : state) {
    TESK_TRACE(Client, Error, "kept %lld %d", static_cast<long long>(++n), 7);
  }
}
BENCHMARK(BM_KeptStatementNumbers);

void BM_KeptStatementString(benchmark::State &state) {
  Trace();
  for (auto _ : state) {
    TESK_TRACE(Client, Error, "kept %s %d", "a/path/of/some/length", 7);
  }
}
BENCHMARK(BM_KeptStatementString);

}  // namespace
