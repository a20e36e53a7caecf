// Spill writing beside Debian's libleveldb TableBuilder on the same sorted
// keys: the spill is filled row by row and laid out by the spill writer
// (key index, bloom filter, value regions), its regions copied into one
// buffer; leveldb builds an uncompressed table of the same keys and values
// into memory. Bytes per second of row keys and values in both; compare
// the two figures of one run.
#include <benchmark/benchmark.h>
#include <leveldb/env.h>
#include <leveldb/options.h>
#include <leveldb/table_builder.h>

#include <cstring>
#include <string>
#include <vector>

#include "bulkload/spill/spill_writer.h"

namespace {

using namespace tesk::bulkload;

constexpr int kRows = 20000;
constexpr size_t kValueSize = 100;

struct Rows {
  std::vector<std::string> keys;
  std::string value;
  Rows() : value(kValueSize, 'v') {
    char key[24];
    for (int i = 0; i < kRows; ++i) {
      snprintf(key, sizeof key, "row%012d", i * 7);
      keys.emplace_back(key);
    }
  }
  int64_t Bytes() const { return static_cast<int64_t>(kRows * (keys[0].size() + kValueSize)); }
};

const Rows &TheRows() {
  static const Rows rows;
  return rows;
}

class OneFamily : public TableSchemaBase {
 public:
  OneFamily() {
    family_.set_id(1);
    family_.set_compression(tesk::fs::FCT_OFF);
  }
  const tesk::fs::SchemaFamily *GetSchemaFamily(int32_t) override { return &family_; }
  bool IgnoreCompression() override { return false; }

 private:
  tesk::fs::SchemaFamily family_;
};

void BM_SpillWriter(benchmark::State &state) {
  const Rows &rows = TheRows();
  OneFamily schema;
  std::string file;
  for (auto _ : state) {
    Spill spill({1}, &schema, 1, nullptr, false, 0);
    TimeRangeTable ranges({1});
    for (const std::string &key : rows.keys) {
      spill.StartRow(key);
      spill.AddValue(1, rows.value, nullptr);
      spill.EndRow({});
    }
    ranges.Widen(1, 1, 2);
    SpillWriter writer;
    bool newFile = false;
    writer.Init(&spill, &ranges, SpillWriterOptions{}, &newFile);
    tesk::fs::FidMsg fid;
    fid.set_cid(1);
    writer.UpdateSpillFid(fid);
    WriteRegion region;
    do {
      writer.GetNextRegion(&region);
      if (file.size() < region.offset + region.length) file.resize(region.offset + region.length);
      uint64_t at = region.offset;
      for (const iovec &chunk : region.chunks) {
        std::memcpy(&file[at], chunk.iov_base, chunk.iov_len);
        at += chunk.iov_len;
      }
    } while (!region.Has(WriteRegion::kDone));
    benchmark::DoNotOptimize(file.data());
  }
  state.SetBytesProcessed(state.iterations() * rows.Bytes());
}
BENCHMARK(BM_SpillWriter)->Unit(benchmark::kMillisecond);

class StringFile : public leveldb::WritableFile {
 public:
  leveldb::Status Append(const leveldb::Slice &data) override {
    bytes.append(data.data(), data.size());
    return leveldb::Status::OK();
  }
  leveldb::Status Close() override { return leveldb::Status::OK(); }
  leveldb::Status Flush() override { return leveldb::Status::OK(); }
  leveldb::Status Sync() override { return leveldb::Status::OK(); }
  std::string bytes;
};

void BM_LeveldbTableBuilder(benchmark::State &state) {
  const Rows &rows = TheRows();
  leveldb::Options options;
  options.block_restart_interval = 5;
  options.compression = leveldb::kNoCompression;
  for (auto _ : state) {
    StringFile file;
    leveldb::TableBuilder table(options, &file);
    for (const std::string &key : rows.keys) table.Add(key, rows.value);
    benchmark::DoNotOptimize(table.Finish());
    benchmark::DoNotOptimize(file.bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * rows.Bytes());
}
BENCHMARK(BM_LeveldbTableBuilder)->Unit(benchmark::kMillisecond);

}  // namespace
