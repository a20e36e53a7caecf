// Filter texts turned into their envelopes by the filter language, per
// expression, beside the same envelopes built directly from their
// messages (the floor: what the wire form alone costs).
#include <benchmark/benchmark.h>

#include <string>

#include "dbfilters.pb.h"
#include "table/filter/filter_string_parser.h"
#include "table/filter/filter_type_ids.h"
#include "table/filter/filter_wrap.h"

namespace {

const std::string kTexts[] = {
    "PrefixFilter('row1')",
    "PrefixFilter('row1') AND (ValueFilter(=, 'binary:abc') OR SKIP QualifierFilter(>=, "
    "'binary:q'))",
    "SingleColumnValueFilter('f', 'q', <=, 'binary:abc', true, false) AND PageFilter(100) AND "
    "KeyOnlyFilter() AND TimestampsFilter(1, 2, 3, 4, 5)",
};

void BM_FilterParse(benchmark::State &state) {
  const std::string &text = kTexts[state.range(0)];
  for (auto _ : state) {
    tesk::FilterStringParser parser(text.data(), static_cast<uint32_t>(text.size()));
    benchmark::DoNotOptimize(parser.Parse());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FilterParse)->DenseRange(0, 2);

// The first text's envelope from its message.
void BM_FilterEnvelopeDirect(benchmark::State &state) {
  for (auto _ : state) {
    tesk::fs::PrefixFilterProto prefix;
    prefix.set_prefix("row1");
    benchmark::DoNotOptimize(tesk::WrapFilter(tesk::filter_type::kPrefixFilter, prefix));
  }
}
BENCHMARK(BM_FilterEnvelopeDirect);

}  // namespace
