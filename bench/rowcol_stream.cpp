// Encoding and decoding the cells of one column family: the rowcol cell
// stream beside a protocol-buffer message with the same content, in the
// same run. Arguments: columns, versions per column, value bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rowcol_family.pb.h"
#include "rowfmt/row_decoder.h"
#include "rowfmt/row_parser.h"
#include "rowfmt/rowcol_writer.h"

namespace {

using namespace tesk;

// The one input that both encoders read, so the two formats carry equal content.
struct Family {
  std::vector<std::string> qualifiers;
  std::string value;
  int versions;
};

// The benchmark arguments are read in the order of kShapes: columns, versions, value bytes.
Family MakeFamily(const benchmark::State &state) {
  Family f;
  for (int64_t c = 0; c < state.range(0); ++c)
    f.qualifiers.push_back("column-" + std::to_string(c));
  f.versions = int(state.range(1));
  f.value.assign(size_t(state.range(2)), 'v');
  return f;
}

// The writer's output callback. The context is the string passed to Init, and returning 0 reports
// success.
int Append(void *context, const uint8_t *bytes, size_t length) {
  static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), length);
  return 0;
}

void EncodeRowCol(const Family &f, std::string *out) {
  out->clear();
  RowColWriter writer;
  writer.Init(Append, out, 0, false, false, false, nullptr);
  for (const std::string &q : f.qualifiers) {
    writer.AddQualifier(q.data(), q.size());
    for (int v = 0; v < f.versions; ++v) {
      // Times fall by one millisecond per version, so the newest cell comes first. The flag marks
      // a column's last cell: with 3 versions it is true for v = 2 only, and with one version the
      // first cell is also the last.
      writer.SetCellTime(1'700'000'000'000 - v, v + 1 == f.versions);
      writer.AddValue(f.value.data(), f.value.size());
    }
  }
}

void EncodeMessage(const Family &f, bench::FamilyMsg *msg) {
  // The message is reused between iterations; clearing it lets protobuf keep the memory it already
  // has.
  msg->Clear();
  for (const std::string &q : f.qualifiers) {
    bench::ColumnMsg *column = msg->add_columns();
    column->set_qualifier(q);
    for (int v = 0; v < f.versions; ++v) {
      bench::CellMsg *cell = column->add_cells();
      cell->set_time(1'700'000'000'000 - v);
      cell->set_value(f.value);
    }
  }
}

void Report(benchmark::State &state, size_t bytes) {
  // `bytes` is the encoded size of one family, so the rate counts encoded bytes, and a more
  // compact format shows a lower byte rate at equal speed.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.SetItemsProcessed(int64_t(state.iterations()));  // families
  state.counters["wire_bytes"] = double(bytes);
}

void BM_RowColEncode(benchmark::State &state) {
  const Family f = MakeFamily(state);
  std::string out;
  for (auto _ : state) {
    EncodeRowCol(f, &out);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, out.size());
}

void BM_ProtobufEncode(benchmark::State &state) {
  const Family f = MakeFamily(state);
  bench::FamilyMsg msg;
  std::string out;
  for (auto _ : state) {
    // Filling the message is timed along with serialising it, because the cell writer also starts
    // from the plain Family.
    EncodeMessage(f, &msg);
    msg.SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, out.size());
}

void BM_RowColDecode(benchmark::State &state) {
  const Family f = MakeFamily(state);
  std::string bytes;
  EncodeRowCol(f, &bytes);
  const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
  RowParser parser;
  parser.SetCallbacks(&kRowDecoderCallbacks, false);
  RowDecoder decoder;
  for (auto _ : state) {
    // Parser and decoder are kept across passes; the decoder is set back to the start of the
    // buffer before each one.
    decoder.Reset(data);
    if (parser.Parse(data, bytes.size(), &decoder) != 0) state.SkipWithError("malformed");
    benchmark::DoNotOptimize(decoder.cells.data());
  }
  Report(state, bytes.size());
}

void BM_ProtobufDecode(benchmark::State &state) {
  const Family f = MakeFamily(state);
  bench::FamilyMsg msg;
  EncodeMessage(f, &msg);
  const std::string bytes = msg.SerializeAsString();
  bench::FamilyMsg back;
  for (auto _ : state) {
    if (!back.ParseFromString(bytes)) state.SkipWithError("malformed");
    benchmark::DoNotOptimize(back.columns_size());
  }
  Report(state, bytes.size());
}

// {10, 3, 32} makes 30 cells with 960 value bytes, and {8, 2, 4096} makes 16 cells with 65,536.
const std::vector<std::vector<int64_t>> kShapes = {
    {1, 1, 16}, {10, 3, 32}, {100, 1, 8}, {8, 2, 4096}};

void Shapes(benchmark::internal::Benchmark *b) {
  for (const auto &shape : kShapes) b->Args(shape);
}

// Apply calls Shapes while static objects are being initialised, which runs from top to bottom in
// a file, so kShapes must stay defined above these lines.
BENCHMARK(BM_RowColEncode)->Apply(Shapes);
BENCHMARK(BM_ProtobufEncode)->Apply(Shapes);
BENCHMARK(BM_RowColDecode)->Apply(Shapes);
BENCHMARK(BM_ProtobufDecode)->Apply(Shapes);

}  // namespace
