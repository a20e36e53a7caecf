// A bulk load beside buffered puts of the same rows, in one run against
// the simulated cluster on loopback: rows of a 10-byte key and one
// 100-byte cell, in key order, into a table of 8 tablets. The bulk load
// encodes each row's cells, gathers them into per-tablet spills, writes
// the spill files and has the server import them; the puts go through the
// table C API as bufferable mutations, flushed every 5000 rows and waited
// for. Rows per second and bytes (keys and values) per second of both.
//
// The simulated server keeps every row in memory (a few hundred bytes a
// row with the map's overhead, in two tables), so the row count is
// TESK_BULK_ROWS, 1000000 unless set.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bulkload/loader/bulk_loader.h"
#include "hdfs/hdfs_handles.h"
#include "callback_latch.h"
#include "data_sizes.h"
#include "home_cluster.h"
#include "rowfmt/rowcol_writer.h"
#include "table/admin/api_common_admin.h"
#include "table/table_handle.h"
#include "table/table_open.h"
#include "tesk/hbase.h"
#include "tesk/hdfs.h"
#include "testcluster/table_imports.h"

namespace {

constexpr size_t kValueBytes = 100;
constexpr int kTablets = 8;
constexpr int kPutBatch = 5000;

int64_t RowCount() {
  const char *text = std::getenv("TESK_BULK_ROWS");
  const long long rows = text != nullptr ? std::atoll(text) : 0;
  return rows > 0 ? rows : Sized(1000000, 20000);
}

std::string Key(int64_t i) {
  char key[24];
  std::snprintf(key, sizeof key, "r%09lld", static_cast<long long>(i));
  return key;
}

const std::string &Value() {
  static const std::string value(kValueBytes, 'v');
  return value;
}

struct Setup {
  Setup() {
    cluster = StartHomeCluster("bench.bulk");
    if (cluster == nullptr) return;
    fs = hdfsConnect("default", 0);
    if (fs == nullptr) return;
    ok = hb_connection_create(nullptr, nullptr, &connection) == 0 &&
         hb_client_create(connection, &client) == 0;
  }

  // A new table of one family "cf" split into kTablets tablets, at `base`
  // and a number of its own (each repetition loads a table of its own):
  // its inode, or null; `*path` its path. `bulk`: it carries the bulk-load
  // attribute.
  tesk::Inode *MakeTable(const std::string &base, bool bulk, std::string *path) {
    static int made = 0;
    *path = base + "-" + std::to_string(++made);
    tesk::PlainFid fid;
    if (tesk::apiCommonCreateTable(fs->client, &fs->parts->Ops(), *path, &fid, nullptr, 0644,
                                   nullptr, nullptr, nullptr, -1, nullptr) != 0 ||
        tesk::ApiCommonCreateColumnFamily(fs->client, fid, "cf", tesk::fs::ColumnFamilyAttr(),
                                          nullptr) != 0) {
      return nullptr;
    }
    const tesk::testcluster::SimFid table{fid.cid, fid.cinum, fid.uniq};
    tesk::testcluster::TableModel &tables = cluster->tables();
    for (int t = 1; t < kTablets; ++t) {
      if (!tables.Split(table, Key(RowCount() * t / kTablets))) return nullptr;
    }
    tesk::testcluster::ImportsOf(tables).SetBulkLoad(table, bulk);
    int err = 0;
    std::string trail;
    return tesk::OpenTable(&fs->parts->Ops(), *path, &err, &trail);
  }

  // Whether the server holds `rows` rows of the table, which is closed;
  // not timed.
  bool HoldsAll(benchmark::State &state, tesk::Inode *inode, int64_t rows) {
    state.PauseTiming();
    const tesk::PlainFid &fid = tesk::TableOf(inode)->fid();
    const size_t stored = cluster->tables().RowCount({fid.cid, fid.cinum, fid.uniq});
    tesk::CloseTable(&fs->parts->Ops(), inode);
    state.ResumeTiming();
    return stored == static_cast<size_t>(rows);
  }

  std::unique_ptr<tesk::testcluster::Cluster> cluster;
  hdfsFS fs = nullptr;
  hb_connection_t connection = nullptr;
  hb_client_t client = nullptr;
  bool ok = false;
};

Setup &TheSetup() {
  static Setup *setup = new Setup();
  return *setup;
}

void Report(benchmark::State &state, int64_t rows) {
  state.SetItemsProcessed(rows);
  state.SetBytesProcessed(rows * static_cast<int64_t>(Key(0).size() + kValueBytes));
}

// The rowcol output of one row's family.
struct Cells {
  std::string bytes;
  static int Append(void *context, const uint8_t *data, size_t length) {
    static_cast<Cells *>(context)->bytes.append(reinterpret_cast<const char *>(data), length);
    return 0;
  }
};

void BM_BulkLoad(benchmark::State &state) {
  Setup &s = TheSetup();
  if (!s.ok) return state.SkipWithError("cluster did not start");
  const int64_t rows = RowCount();
  for (auto _ : state) {
    state.PauseTiming();
    std::string path;
    tesk::Inode *inode = s.MakeTable("/bench-bulk", true, &path);
    if (inode == nullptr) return state.SkipWithError("table not made");
    state.ResumeTiming();
    tesk::bulkload::BulkLoader loader;
    if (loader.Init({s.fs->client, &s.fs->parts->Ops(), &s.fs->parts->Data()},
                    tesk::TableOf(inode), "", {}) != 0) {
      return state.SkipWithError("loader not set up");
    }
    const int32_t family = loader.family_ids().back();
    Cells cells;
    tesk::RowColWriter writer;
    writer.Init(Cells::Append, &cells, 0, false, false, false, nullptr);
    tesk::bulkload::BulkLoadRow row;
    row.families.resize(1);
    for (int64_t i = 0; i < rows; ++i) {
      const std::string key = Key(i);
      cells.bytes.clear();
      writer.Reset();
      writer.AddQualifier("q", 1);
      writer.SetCellTime(1000 + i, true);
      writer.AddValue(Value().data(), Value().size());
      row.key = key;
      row.families[0] = {static_cast<uint32_t>(family), cells.bytes, 1000 + i, 1000 + i};
      if (loader.Append(row) != 0) return state.SkipWithError("append failed");
    }
    if (loader.Finish() != 0) return state.SkipWithError("load failed");
    if (!s.HoldsAll(state, inode, rows)) return state.SkipWithError("rows missing");
  }
  Report(state, rows);
}



void BM_BufferedPuts(benchmark::State &state) {
  Setup &s = TheSetup();
  if (!s.ok) return state.SkipWithError("cluster did not start");
  const int64_t rows = RowCount();
  for (auto _ : state) {
    state.PauseTiming();
    std::string path;
    tesk::Inode *inode = s.MakeTable("/bench-puts", false, &path);
    if (inode == nullptr) return state.SkipWithError("table not made");
    state.ResumeTiming();
    std::vector<std::string> keys(kPutBatch);
    for (int64_t first = 0; first < rows; first += kPutBatch) {
      const int count = static_cast<int>(std::min<int64_t>(kPutBatch, rows - first));
      Latch sent, flushed;
      for (int i = 0; i < count; ++i) {
        keys[i] = Key(first + i);
        hb_put_t put = nullptr;
        if (hb_put_create(reinterpret_cast<const unsigned char *>(keys[i].data()),
                          keys[i].size(), &put) != 0) {
          return state.SkipWithError("put not made");
        }
        hb_put_add_column(put, reinterpret_cast<const unsigned char *>("cf"), 2,
                          reinterpret_cast<const unsigned char *>("q"), 1,
                          reinterpret_cast<const unsigned char *>(Value().data()),
                          Value().size());
        hb_mutation_set_table(put, path.data(), path.size());
        hb_mutation_send(s.client, put, CountMutation, &sent);
      }
      hb_client_flush(s.client, CountFlush, &flushed);
      if (!flushed.WaitFor(1) || !sent.WaitFor(count)) return state.SkipWithError("put failed");
    }
    if (!s.HoldsAll(state, inode, rows)) return state.SkipWithError("rows missing");
  }
  Report(state, rows);
}

BENCHMARK(BM_BulkLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BufferedPuts)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
