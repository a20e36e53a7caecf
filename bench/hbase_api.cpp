// The table C API against the simulated cluster on loopback, beside the
// common table layer called directly in the same run: buffered puts of
// 100-byte rows (batches of 1000, each flushed and waited for) and gets of
// one row waited for, from 1 and 8 threads, on the machine as it is
// ("idle") and with every core kept busy ("spin", load_generator.h). The
// puts' baseline is the common layer's put sink (prepared rows into the
// table's put buffers); the gets' baseline is the common layer's get of the
// same row. Every batch is checked, outside the time measured: each row
// completed without an error and the simulated table server holds it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fs/client/fenn_client.h"
#include "hbase/connection.h"
#include "hdfs/hdfs_handles.h"
#include "platform/wait_word.h"
#include "table/admin/api_common_admin.h"
#include "table/c/c_get.h"
#include "table/c/c_put.h"
#include "table/common/result_arenas.h"
#include "table/get/api_common_get.h"
#include "table/put/table_puts.h"
#include "table/table_handle.h"
#include "table/table_layer.h"
#include "tesk/hbase.h"
#include "tesk/hdfs.h"
#include "callback_latch.h"
#include "data_sizes.h"
#include "encoded_cell.h"
#include "home_cluster.h"
#include "load_generator.h"
#include "testcluster/cluster.h"

namespace {

constexpr size_t kRowBytes = 100;
constexpr int kBatch = 1000;
constexpr int kMaxThreads = 8;
constexpr int kGetRows = 1000;
constexpr char kTable[] = "/bench-hb";

std::string Key(int thread, int64_t i) {
  char key[40];
  std::snprintf(key, sizeof key, "t%02d-row%012lld", thread, static_cast<long long>(i));
  return key;
}


struct Setup {
  Setup() {
    cluster = StartHomeCluster("bench.hbase");
    if (cluster == nullptr) return;
    fs = hdfsConnect("default", 0);
    if (fs == nullptr) return;
    tesk::PlainFid fid;
    if (tesk::apiCommonCreateTable(fs->client, &fs->parts->Ops(), kTable, &fid, nullptr, 0644,
                                   nullptr, nullptr, nullptr, -1, nullptr) != 0 ||
        tesk::ApiCommonCreateColumnFamily(fs->client, fid, "cf", tesk::fs::ColumnFamilyAttr(),
                                          nullptr) != 0) {
      return;
    }
    if (hb_connection_create(nullptr, nullptr, &connection) != 0) return;
    for (hb_client_t &client : clients) {
      if (hb_client_create(connection, &client) != 0) return;
    }
    fenn = reinterpret_cast<tesk::TeskDBConnectionHandle *>(connection)->fenn();
    tableFid = tesk::testcluster::SimFid{fid.cid, fid.cinum, fid.uniq};
    table = std::make_unique<tesk::TableHandle>(fid, kTable);
    if (tesk::ApiCommonGetColumnFamilyId(fenn, table.get(), "cf", &familyId) != 0) return;
    ok = LoadGetRows() && SinkRowsReadBack();
  }

  // The rows the gets read, one set per thread.
  bool LoadGetRows();
  // Whether a row of the put sink reads back as an `hb_*` put's does.
  bool SinkRowsReadBack();
  // Whether the table server holds family "cf" of every row of `keys`.
  bool Holds(const std::vector<std::string> &keys);

  std::unique_ptr<tesk::testcluster::Cluster> cluster;
  hdfsFS fs = nullptr;
  hb_connection_t connection = nullptr;
  hb_client_t clients[kMaxThreads] = {};
  tesk::FennClient *fenn = nullptr;
  std::unique_ptr<tesk::TableHandle> table;
  tesk::testcluster::SimFid tableFid;
  int32_t familyId = 0;  // of "cf"
  std::vector<std::string> getKeys[kMaxThreads];
  bool ok = false;
};

Setup &TheSetup() {
  static Setup *setup = new Setup();
  return *setup;
}

const std::string &Value() {
  static const std::string value(kRowBytes, 'v');
  return value;
}

// Family "cf" of a row as the put sink takes it: the cell cf:q with the
// 100-byte value at the latest time, encoded once.
const std::string &EncodedFamily() {
  static const std::string family = EncodedCell(Value());
  return family;
}


// `count` bufferable puts of 100-byte rows through `client`, then a flush,
// all waited for.
bool HbPutBatch(hb_client_t client, const std::vector<std::string> &keys) {
  Latch sent, flushed;
  for (const std::string &key : keys) {
    hb_put_t put = nullptr;
    if (hb_put_create(reinterpret_cast<const unsigned char *>(key.data()), key.size(), &put) != 0)
      return false;
    hb_put_add_column(put, reinterpret_cast<const unsigned char *>("cf"), 2,
                      reinterpret_cast<const unsigned char *>("q"), 1,
                      reinterpret_cast<const unsigned char *>(Value().data()), Value().size());
    hb_mutation_set_table(put, kTable, sizeof kTable - 1);
    hb_mutation_send(client, put, CountMutation, &sent);
  }
  hb_client_flush(client, CountFlush, &flushed);
  return flushed.WaitFor(1) && sent.WaitFor(static_cast<int>(keys.size()));
}

bool Setup::LoadGetRows() {
  for (int t = 0; t < kMaxThreads; ++t) {
    for (int i = 0; i < kGetRows; ++i) getKeys[t].push_back(Key(t, -1 - i));
    if (!HbPutBatch(clients[t], getKeys[t])) return false;
  }
  return true;
}

bool SinkPutBatch(Setup &s, const std::vector<std::string> &keys, std::vector<std::string> *bytes,
                  std::vector<const uint8_t *> *pointers);
bool ReadsValue(hb_client_t client, const std::string &key);

bool Setup::Holds(const std::vector<std::string> &keys) {
  size_t held = 0;
  cluster->tables().WithTable(tableFid, [&](tesk::testcluster::SimTable &t) {
    for (const std::string &key : keys) {
      auto row = t.rows.find(key);
      if (row != t.rows.end() && row->second.count(familyId) != 0) ++held;
    }
  });
  return held == keys.size();
}

// A batch's rows, checked with the time measured paused.
bool Stored(benchmark::State &state, Setup &s, const std::vector<std::string> &keys) {
  state.PauseTiming();
  const bool held = s.Holds(keys);
  state.ResumeTiming();
  return held;
}

bool Setup::SinkRowsReadBack() {
  const std::vector<std::string> keys{"sink-check"};
  std::vector<std::string> bytes(1);
  std::vector<const uint8_t *> pointers(1);
  return SinkPutBatch(*this, keys, &bytes, &pointers) && ReadsValue(clients[0], keys[0]);
}

// The load of the benchmark's argument, made by its first thread (the
// threads start measuring together, after it).
std::unique_ptr<LoadGenerator> LoadOf(benchmark::State &state) {
  state.SetLabel(LoadLabel(state.range(0)));
  if (state.thread_index() != 0) return nullptr;
  return std::make_unique<LoadGenerator>(state.range(0));
}

std::vector<std::string> NextKeys(int thread, int64_t *next) {
  std::vector<std::string> keys;
  for (int i = 0; i < kBatch; ++i) keys.push_back(Key(thread, (*next)++));
  return keys;
}

void BM_HbPutBuffered100(benchmark::State &state) {
  Setup &s = TheSetup();
  if (!s.ok) return state.SkipWithError("cluster did not start");
  const std::unique_ptr<LoadGenerator> load = LoadOf(state);
  int64_t next = 0;
  for (auto _ : state) {
    const std::vector<std::string> keys = NextKeys(state.thread_index(), &next);
    if (!HbPutBatch(s.clients[state.thread_index()], keys)) {
      return state.SkipWithError("put failed");
    }
    if (!Stored(state, s, keys)) return state.SkipWithError("rows put are missing");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The common layer's put sink: the same rows prepared and handed to the
// table's put buffers, then flushed and waited for.
// Hands `keys` to the table's put buffers as the put sink does (the rows
// already encoded, `bytes` and `pointers` kept for them), then flushes
// them and waits: whether every row was taken, and completed without an
// error.
bool SinkPutBatch(Setup &s, const std::vector<std::string> &keys, std::vector<std::string> *bytes,
                  std::vector<const uint8_t *> *pointers) {
  tesk::TablePuts *puts = s.table->puts();
  tesk::FlushSet set;
  tesk::FlushWaiter waiter;
  struct Completions {
    std::atomic<size_t> rows{0}, errors{0};
  } completions;
  for (size_t i = 0; i < keys.size(); ++i) {
    (*bytes)[i] = keys[i] + EncodedFamily();
    (*pointers)[i] = reinterpret_cast<const uint8_t *>((*bytes)[i].data());
    auto *row = new tesk::AsyncRow();
    row->row.set_keylen(static_cast<uint32_t>(keys[i].size()));
    row->row.set_rowlen(static_cast<uint32_t>((*bytes)[i].size()));
    auto *entry = row->row.add_familyindexes();
    entry->set_familyid(s.familyId);
    entry->set_valuelen(static_cast<uint32_t>(EncodedFamily().size()));
    row->data = &(*pointers)[i];
    row->completion = [](void *context, int error) {
      auto *counts = static_cast<Completions *>(context);
      ++counts->rows;
      if (error != 0) ++counts->errors;
    };
    row->context = &completions;
    auto *put = new tesk::TeskCPut(row);
    if (puts->PutRow(s.fenn, put, (*bytes)[i].size(), false, &waiter, &set, true) != 0) {
      delete put;
      return false;
    }
  }
  return puts->FlushSpecificPutBuffers(s.fenn, &set, &waiter, true) == 0 &&
         completions.rows == keys.size() && completions.errors == 0;
}

void BM_CommonPutBuffered100(benchmark::State &state) {
  Setup &s = TheSetup();
  if (!s.ok) return state.SkipWithError("cluster did not start");
  const std::unique_ptr<LoadGenerator> load = LoadOf(state);
  int64_t next = 1'000'000'000;
  std::vector<std::string> bytes(kBatch);
  std::vector<const uint8_t *> pointers(kBatch);
  for (auto _ : state) {
    const std::vector<std::string> keys = NextKeys(state.thread_index(), &next);
    if (!SinkPutBatch(s, keys, &bytes, &pointers)) return state.SkipWithError("put failed");
    if (!Stored(state, s, keys)) return state.SkipWithError("rows put are missing");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// A get's callback wakes the program's thread that waits for it. `Latch`
// waits as a program on a condition variable does; `SpunWait` as the common
// layer's caller waits for its reply (a spin of a learnt budget, then
// asleep), which shows the library's own road without the program's
// wake-up.
struct GetOutcome {
  Latch latch;
  bool Wait(tesk::SpinBudget *) { return latch.WaitFor(1); }
  void Hit(int32_t err) { latch.Hit(err); }
};

struct SpunWait {
  tesk::WaitWord done;
  int32_t err = 0;
  bool Wait(tesk::SpinBudget *budget) {
    budget->Learn(done.Wait(budget->rounds()));
    return err == 0;
  }
  void Hit(int32_t error) {
    err = error;
    done.Signal();
  }
};

template <typename Outcome>
void KeepGet(int32_t err, hb_client_t, hb_get_t, hb_result_t result, void *data) {
  if (result != nullptr) hb_result_destroy(result);
  static_cast<Outcome *>(data)->Hit(err);
}

bool ReadsValue(hb_client_t client, const std::string &key) {
  struct Read {
    Latch latch;
    std::string value;
  } read;
  hb_get_t get = nullptr;
  hb_get_create(reinterpret_cast<const unsigned char *>(key.data()), key.size(), &get);
  hb_get_set_table(get, kTable, sizeof kTable - 1);
  hb_get_send(
      client, get,
      [](int32_t err, hb_client_t, hb_get_t, hb_result_t result, void *data) {
        auto *r = static_cast<Read *>(data);
        const hb_cell_t *cell = nullptr;
        if (result != nullptr &&
            hb_result_get_cell(result, reinterpret_cast<const unsigned char *>("cf"), 2,
                               reinterpret_cast<const unsigned char *>("q"), 1, &cell) == 0) {
          r->value.assign(reinterpret_cast<const char *>(cell->value), cell->value_len);
        }
        if (result != nullptr) hb_result_destroy(result);
        r->latch.Hit(err);
      },
      &read);
  const bool ok = read.latch.WaitFor(1);
  hb_get_destroy(get);
  return ok && read.value == Value();
}

template <typename Outcome>
void HbGets(benchmark::State &state) {
  Setup &s = TheSetup();
  if (!s.ok) return state.SkipWithError("cluster did not start");
  const std::unique_ptr<LoadGenerator> load = LoadOf(state);
  const std::vector<std::string> &keys = s.getKeys[state.thread_index()];
  tesk::SpinBudget budget;
  size_t i = 0;
  for (auto _ : state) {
    const std::string &key = keys[i++ % keys.size()];
    hb_get_t get = nullptr;
    hb_get_create(reinterpret_cast<const unsigned char *>(key.data()), key.size(), &get);
    hb_get_set_table(get, kTable, sizeof kTable - 1);
    Outcome outcome;
    hb_get_send(s.clients[state.thread_index()], get, KeepGet<Outcome>, &outcome);
    const bool ok = outcome.Wait(&budget);
    hb_get_destroy(get);
    if (!ok) return state.SkipWithError("get failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HbGet100(benchmark::State &state) { HbGets<GetOutcome>(state); }
void BM_HbGet100Spun(benchmark::State &state) { HbGets<SpunWait>(state); }

void BM_CommonGet100(benchmark::State &state) {
  Setup &s = TheSetup();
  if (!s.ok) return state.SkipWithError("cluster did not start");
  const std::unique_ptr<LoadGenerator> load = LoadOf(state);
  const std::vector<std::string> &keys = s.getKeys[state.thread_index()];
  size_t i = 0;
  for (auto _ : state) {
    const std::string &key = keys[i++ % keys.size()];
    tesk::TeskCGet get;
    get.key = reinterpret_cast<const uint8_t *>(key.data());
    get.keyLength = key.size();
    std::vector<tesk::ApiCommonGet *> gets{&get};
    const int err = tesk::apiCommonGet(gets, true, s.table.get(), s.fenn, nullptr, false, true);
    tesk::apiCommonFreeArenas(get.GetArena());
    get.SetArena(nullptr);
    if (err != 0 || get.result == nullptr) return state.SkipWithError("get failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// With every core spinning, one repetition's figure may be a twentieth or
// five times another's: those cases run 15 repetitions (whatever
// --benchmark_repetitions says), so that their median holds.
const int kSpinRepetitions = static_cast<int>(Sized(15, 1));

BENCHMARK(BM_CommonPutBuffered100)->Arg(kIdle)->Threads(1)->Threads(kMaxThreads)->UseRealTime();
BENCHMARK(BM_CommonPutBuffered100)->Arg(kSpin)->Threads(1)->Threads(kMaxThreads)->UseRealTime()
    ->Repetitions(kSpinRepetitions);
BENCHMARK(BM_HbPutBuffered100)->Arg(kIdle)->Threads(1)->Threads(kMaxThreads)->UseRealTime();
BENCHMARK(BM_HbPutBuffered100)->Arg(kSpin)->Threads(1)->Threads(kMaxThreads)->UseRealTime()
    ->Repetitions(kSpinRepetitions);
BENCHMARK(BM_CommonGet100)->Arg(kIdle)->Threads(1)->Threads(kMaxThreads)->UseRealTime();
BENCHMARK(BM_CommonGet100)->Arg(kSpin)->Threads(1)->Threads(kMaxThreads)->UseRealTime()
    ->Repetitions(kSpinRepetitions);
BENCHMARK(BM_HbGet100)->Arg(kIdle)->Threads(1)->Threads(kMaxThreads)->UseRealTime();
BENCHMARK(BM_HbGet100)->Arg(kSpin)->Threads(1)->Threads(kMaxThreads)->UseRealTime()
    ->Repetitions(kSpinRepetitions);
BENCHMARK(BM_HbGet100Spun)->Arg(kIdle)->Threads(1)->UseRealTime();

}  // namespace
