// Table calls on loopback against the simulated table server: puts and
// gets of single 100-byte rows (and gets of an absent row), buffered puts
// of the same rows in batches beside one raw put request of a batch,
// check-and-puts of single rows, and scans of a 1M-row table, from 1 and 8
// threads, beside an echo round trip carrying the same 100 bytes in its
// message (the floor any single-row call stands on).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common.pb.h"
#include "data_sizes.h"
#include "encoded_cell.h"
#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "fs/client/library_startup.h"
#include "platform/arena.h"
#include "rpc/binding/rpc_binding.h"
#include "table/c/c_key_value.h"
#include "table/c/c_put.h"
#include "table/common/result_arenas.h"
#include "table/get/api_common_get.h"
#include "table/put/api_common_writes.h"
#include "table/put/table_puts.h"
#include "table/table_handle.h"
#include "table/rpc/table_rpc.h"
#include "table/scan/scanner.h"
#include "table/tablet_cache.h"
#include "testcluster/cluster.h"
#include "testcluster/programs/echo.h"

namespace {

// Times table calls at several layers against one simulated cluster that every case and thread
// shares. The first call of Shared() starts the cluster, connects a client and makes a small table
// for single rows and a large one for scans; later calls reuse them. Some cases build the protocol
// request themselves and send it to a tablet found through TabletCache, others go through put
// buffers, the common get layer or a Scanner, so the cost of each layer shows as a difference.
// Puts draw their keys from one shared counter, while gets read rows written before their timed
// loops. A failed call ends its case with an error instead of a figure.
constexpr uint32_t kCid = 2049;
// Sized decides the row count, so the scans report the rows they received and do not assume a
// million.
const int kScanRows = static_cast<int>(Sized(1'000'000, 10'000));
constexpr size_t kRowBytes = 100;

// Zero padding makes byte order equal number order: Key(42) is "row000000042" and sorts before
// Key(100). Without it "row100" would sort before "row42".
std::string Key(int i) {
  char key[32];
  std::snprintf(key, sizeof key, "row%09d", i);
  return key;
}

// What the cases share. The handles and the client serve all benchmark threads at once; only
// nextKey is changed by the cases directly.
struct Setup {
  std::unique_ptr<tesk::testcluster::Cluster> cluster;
  tesk::FennClient *client = nullptr;
  std::unique_ptr<tesk::TableHandle> table;     // single rows
  std::unique_ptr<tesk::TableHandle> scanned;   // the 1M-row table
  // Taken with fetch_add by the putting cases, so that no two threads or cases write the same row
  // and each put makes a new one.
  std::atomic<int> nextKey{0};

  // Runs in order, since the client needs the address and port of a started cluster. A failure on
  // the way returns early and leaves client null, which is what ok() tests.
  Setup() {
    if (tesk::JavaInit(nullptr, nullptr, 1) != 0) return;
    tesk::testcluster::ClusterOptions options;
    options.name = "bench.tables";
    cluster = std::make_unique<tesk::testcluster::Cluster>(options);
    if (cluster->Start() != 0) return;
    in_addr parsed{};
    inet_pton(AF_INET, cluster->node(0).config().address.c_str(), &parsed);
    tesk::RootServer server;
    server.address = tesk::IpAddr(ntohl(parsed.s_addr));
    server.port = cluster->node(0).port();
    int error = 0;
    client = tesk::NewFennClient(options.name.c_str(), nullptr, kCid, &server, false, nullptr,
                                 &error, 1, false);
    const tesk::testcluster::SimFid parent{kCid, 16, 2};
    auto fid = cluster->tables().CreateTable(parent, "rows", kCid);
    table =
        std::make_unique<tesk::TableHandle>(tesk::PlainFid{fid.cid, fid.cinum, fid.uniq}, "/rows");
    auto big = cluster->tables().CreateTable(parent, "big", kCid);
    // Writes the rows straight into the simulated table, so that filling it costs no put calls.
    // Index 1 is the number the puts use as family id.
    cluster->tables().WithTable(big, [](tesk::testcluster::SimTable &t) {
      for (int i = 0; i < kScanRows; ++i) t.rows[Key(i)][1] = std::string(kRowBytes, 's');
    });
    scanned =
        std::make_unique<tesk::TableHandle>(tesk::PlainFid{big.cid, big.cinum, big.uniq}, "/big");
  }
  bool ok() const { return client != nullptr; }
};

// The static is initialized once even when eight threads arrive together; the others wait for it.
// It is never deleted, so the cluster lives until the process ends.
Setup &Shared() {
  static Setup *setup = new Setup();
  return *setup;
}

// Puts `cell` (one family's encoded bytes, see EncodedCell) as family 1
// ("default") of row `key`: 0, or the call's or the row's error.
int PutOne(Setup &s, const std::string &key, const std::string &cell) {
  tesk::TabletEntry tablet;
  // The put is addressed to a tablet, not to the table, so the tablet that holds the key is looked
  // up first.
  if (int e = tesk::TabletCache::GetTablet(s.table.get(), s.client, key, &tablet, false)) return e;
  tesk::fs::PutRequest request;
  tesk::fs::PutResponse response;
  tesk::fs::CompressedRow *row = request.add_rows();
  row->set_keylen(static_cast<uint32_t>(key.size()));
  auto *entry = row->add_familyindexes();
  entry->set_familyid(1);
  entry->set_valuelen(static_cast<uint32_t>(cell.size()));
  s.client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  // The request carries only lengths; the bytes travel beside it in the same order, key then cell.
  // The entries point into the caller's strings, which must stay unchanged until the call returns.
  std::vector<iovec> data{{const_cast<char *>(key.data()), key.size()},
                          {const_cast<char *>(cell.data()), cell.size()}};
  if (int e = tesk::DBPutRPC(s.client, s.table.get(), tablet.fid, &request, &response, data)) {
    return e;
  }
  // Exactly one status must come back for the one row; any other count is an error, so a missing
  // status is not taken for success.
  return response.rowstatus_size() == 1 ? response.rowstatus(0) : EPROTO;
}

void BM_EchoBaseline(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok()) return state.SkipWithError("cluster did not start");
  int index = 0, error = 0;
  // The binding is fetched once, outside the loop, so an iteration is just the round trip.
  tesk::RpcBinding *binding = s.client->locations()->GetBinding(kCid, true, &index, &error, false);
  tesk::fs::RpcBindingRequest request, reply;
  request.set_text13(std::string(kRowBytes, 'x'));
  for (auto _ : state) {
    if (binding->SendRequest(tesk::testcluster::kEchoProgramId, tesk::testcluster::kEchoProc,
                             &request, &reply) != 0) {
      return state.SkipWithError("echo failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Put100(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok()) return state.SkipWithError("cluster did not start");
  const std::string cell = EncodedCell(std::string(kRowBytes, 'p'));
  for (auto _ : state) {
    // Key making and the tablet lookup in PutOne are part of the measured time; the cell is
    // encoded once beforehand.
    if (PutOne(s, Key(s.nextKey.fetch_add(1)), cell) != 0) return state.SkipWithError("put failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// Batches of 1000 rows through the table's put buffers, each batch waited
// for: rows per second from key to acknowledgement, beside BM_Put100.
void BM_PutBuffered100(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok()) return state.SkipWithError("cluster did not start");
  constexpr int kBatch = 1000;
  // The buffers belong to the shared table handle, so with eight threads the rows of all of them
  // pass through the same TablePuts.
  tesk::TablePuts *puts = s.table->puts();
  const std::string value = EncodedCell(std::string(kRowBytes, 'b'));
  // Both vectors get their full size at once because addresses into them are handed out:
  // pointers[i] points into bytes[i], and row->data points at pointers[i]. Growing either one
  // during a batch would leave queued rows with dangling pointers.
  std::vector<std::string> bytes(kBatch);
  std::vector<const uint8_t *> pointers(kBatch);
  for (auto _ : state) {
    // A new set and waiter for each batch; every PutRow gets them, and the flush below uses the
    // same pair to wait for just this batch.
    tesk::FlushSet set;
    tesk::FlushWaiter waiter;
    for (int i = 0; i < kBatch; ++i) {
      const std::string key = Key(s.nextKey.fetch_add(1));
      // Key and value lie in one run of bytes, told apart by the lengths: keylen is 12 for a
      // nine-digit key, and rowlen is 12 plus the encoded value.
      bytes[i] = key + value;
      pointers[i] = reinterpret_cast<const uint8_t *>(bytes[i].data());
      auto *row = new tesk::AsyncRow();
      row->row.set_keylen(static_cast<uint32_t>(key.size()));
      row->row.set_rowlen(static_cast<uint32_t>(bytes[i].size()));
      auto *entry = row->row.add_familyindexes();
      entry->set_familyid(1);
      entry->set_valuelen(static_cast<uint32_t>(value.size()));
      row->data = &pointers[i];
      auto *put = new tesk::TeskCPut(row);
      // Only a put that was refused is deleted here. After a success this code must not touch it
      // again.
      if (puts->PutRow(s.client, put, bytes[i].size(), false, &waiter, &set, true) != 0) {
        delete put;
        return state.SkipWithError("put failed");
      }
    }
    // The wait must come before the next batch, which overwrites the bytes that the queued rows
    // point to.
    if (puts->FlushSpecificPutBuffers(s.client, &set, &waiter, true) != 0) {
      return state.SkipWithError("flush failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The same 1000 rows of 100 bytes as one put request sent straight to the
// tablet: the batched rate the put buffers stand on.
void BM_PutRawBatch100(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok()) return state.SkipWithError("cluster did not start");
  constexpr int kBatch = 1000;
  const std::string value = EncodedCell(std::string(kRowBytes, 'r'));
  // Sized up front because data keeps pointers into these strings. Short strings usually hold
  // their bytes inside the object, so a vector that grew would move them.
  std::vector<std::string> keys(kBatch);
  for (auto _ : state) {
    tesk::fs::PutRequest request;
    tesk::fs::PutResponse response;
    std::vector<iovec> data;
    for (int i = 0; i < kBatch; ++i) {
      keys[i] = Key(s.nextKey.fetch_add(1));
      tesk::fs::CompressedRow *row = request.add_rows();
      row->set_keylen(static_cast<uint32_t>(keys[i].size()));
      row->set_rowlen(static_cast<uint32_t>(keys[i].size() + value.size()));
      auto *entry = row->add_familyindexes();
      entry->set_familyid(1);
      entry->set_valuelen(static_cast<uint32_t>(value.size()));
      data.push_back({const_cast<char *>(keys[i].data()), keys[i].size()});
      // All 1000 rows point at the same value, so the request has 2000 pieces but only one copy of
      // the value in memory.
      data.push_back({const_cast<char *>(value.data()), value.size()});
    }
    tesk::TabletEntry tablet;
    // The first key picks the tablet for the whole batch, which relies on all the batch's keys
    // lying in that tablet.
    if (tesk::TabletCache::GetTablet(s.table.get(), s.client, keys[0], &tablet, false) != 0) {
      return state.SkipWithError("lookup failed");
    }
    s.client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
    if (tesk::DBPutRPC(s.client, s.table.get(), tablet.fid, &request, &response, data) != 0 ||
        response.rowstatus_size() != kBatch) {
      return state.SkipWithError("put failed");
    }
    // The call can succeed while single rows are refused, so each row's status is looked at too.
    for (int32_t status : response.rowstatus()) {
      if (status != 0) return state.SkipWithError("row refused");
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// One check-and-put of a 100-byte cell on a new row (the condition holds),
// from the caller's thread: the direct path beside BM_Put100.
void BM_CheckAndPut100(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok()) return state.SkipWithError("cluster did not start");
  const std::string value(kRowBytes, 'c');
  const std::string family = "default";
  // Refers to the bytes of family without owning them, so family must outlive the loop.
  const tesk::KeyBytes familyBytes{reinterpret_cast<const uint8_t *>(family.data()),
                                   family.size()};
  for (auto _ : state) {
    const std::string key = Key(s.nextKey.fetch_add(1));
    tesk::TeskCPut put(tesk::TYPE_PUT_ROW, reinterpret_cast<const uint8_t *>(key.data()),
                       key.size(), false, false, false, 0, 0);
    // Lengths are passed by hand beside the names: 7 for "default", 1 for "q". The value goes in
    // raw, unlike in the other put cases, which encode the cell first.
    put.familyList->AddColumn("default", 7, nullptr, 0, true, 1, nullptr, 0)
        ->AddCell("q", 1, value.data(), value.size(), 0, 0, 7, false);
    const tesk::KeyBytes rowKey{reinterpret_cast<const uint8_t *>(key.data()), key.size()};
    // Two results count: the return code for the call, and the put's status for whether it was
    // applied. A fresh key each time keeps rows of earlier iterations from affecting the
    // condition.
    if (tesk::apiCommonCheckAndPutOrDeleteRPC(&put, s.table.get(), s.client, false, 0, rowKey,
                                              &familyBytes, nullptr, false) != 0 ||
        !put.GetStatus()) {
      return state.SkipWithError("check-and-put failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Get100(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok()) return state.SkipWithError("cluster did not start");
  const std::string key = "get-row";
  // One thread writes the row for all. The benchmark threads meet at the start of the timed loop,
  // so the row is there before any of them reads it.
  if (state.thread_index() == 0 && PutOne(s, key, EncodedCell(std::string(kRowBytes, 'g'))) != 0) {
    return state.SkipWithError("put failed");
  }
  tesk::TabletEntry tablet;
  // Looked up once, so unlike BM_Put100 the loop does not include the tablet lookup.
  tesk::TabletCache::GetTablet(s.table.get(), s.client, key, &tablet, false);
  tesk::Arena arena(tesk::TagMisc);
  for (auto _ : state) {
    tesk::fs::GetRequest request;
    tesk::fs::GetResponse response;
    request.add_rows()->set_key(key);
    iovec data{nullptr, 0};
    if (tesk::DBGetRPC(s.client, s.table.get(), tablet.fid, &request, &response, &data, &arena) !=
        0) {
      return state.SkipWithError("get failed");
    }
    // A reply without the row would be a cheaper call, so the row and its single family must be
    // present for the figure to count.
    if (response.rows_size() != 1 || response.rows(0).familyindexes_size() != 1) {
      return state.SkipWithError("row not found");
    }
    // The arena is passed to each call for its reply; resetting it lets its memory be used again
    // instead of growing with every iteration.
    arena.Reset();
  }
  state.SetItemsProcessed(state.iterations());
}

// 100 rows of one tablet a call: one raw get request, beside the common
// layer's batched get of the same rows (items are rows).
constexpr int kGetBatchRows = 100;

// The prefix, as in "getb-row000000007", keeps these rows apart from those the put cases write
// with plain Key().
std::string GetBatchKey(int i) { return "getb-" + Key(i); }

// Both batch-get cases call this from every thread; the first caller writes the rows and the rest
// wait until it has finished. A failed put aborts, since both cases count on all 100 rows.
void PutGetBatchRows(Setup &s) {
  static std::once_flag once;
  std::call_once(once, [&s] {
    const std::string cell = EncodedCell(std::string(kRowBytes, 'b'));
    for (int i = 0; i < kGetBatchRows; ++i) {
      if (PutOne(s, GetBatchKey(i), cell) != 0) std::abort();
    }
  });
}

void BM_GetRawBatch100(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok()) return state.SkipWithError("cluster did not start");
  PutGetBatchRows(s);
  tesk::TabletEntry tablet;
  tesk::TabletCache::GetTablet(s.table.get(), s.client, GetBatchKey(0), &tablet, false);
  tesk::Arena arena(tesk::TagMisc);
  for (auto _ : state) {
    tesk::fs::GetRequest request;
    tesk::fs::GetResponse response;
    // Keys are formatted and the request built inside the loop, so their cost is in this figure;
    // BM_CommonGet100 makes its keys beforehand.
    for (int i = 0; i < kGetBatchRows; ++i) request.add_rows()->set_key(GetBatchKey(i));
    s.client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
    iovec data{nullptr, 0};
    if (tesk::DBGetRPC(s.client, s.table.get(), tablet.fid, &request, &response, &data, &arena) !=
        0) {
      return state.SkipWithError("get failed");
    }
    arena.Reset();
  }
  state.SetItemsProcessed(state.iterations() * kGetBatchRows);
}

// A get that keeps only where its row lies in the reply.
class PlainGet : public tesk::ApiCommonGet {
 public:
  explicit PlainGet(std::string key) : key_(std::move(key)) {}
  tesk::Arena *GetArena() override { return arena_; }
  void SetArena(tesk::Arena *arena) override { arena_ = arena; }
  // Returns a member, as GetKey does, so nothing is allocated per call and the matching Release
  // methods have nothing to do.
  tesk::ApiCommonRowConstraint *GetRowConstraint() override { return &whole_; }
  void ReleaseRowConstraint(tesk::ApiCommonRowConstraint *) override {}
  const void *GetFilter() override { return nullptr; }
  void ReleaseFilter(const void *) override {}
  tesk::KeyBytes *GetKey() override { return &keyBytes_; }
  void ReleaseKey(tesk::KeyBytes *) override {}
  // Touches only the row's address in the reply, so the case measures the fetch without the cost
  // of decoding or copying cells.
  int DecodeResult(const uint8_t *data, uint64_t, const tesk::fs::GetResponse_Row &row, bool,
                   int64_t, tesk::Arena *) override {
    benchmark::DoNotOptimize(data + row.num2());
    return 0;
  }
  void *GetContext() override { return nullptr; }

 private:
  struct Whole : tesk::ApiCommonRowConstraint {
    // Leaves the message as it is, so that no constraint narrows the row.
    void FillRowConstraint(tesk::fs::RowConstraint *, bool, bool) override {}
  };
  std::string key_;
  // Must stay declared after key_: members are initialized in declaration order, and this one
  // takes key_'s address and size.
  tesk::KeyBytes keyBytes_{reinterpret_cast<const uint8_t *>(key_.data()), key_.size()};
  Whole whole_;
  tesk::Arena *arena_ = nullptr;
};

void BM_CommonGet100(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok()) return state.SkipWithError("cluster did not start");
  PutGetBatchRows(s);
  // Holds each get at a fixed address, since its keyBytes_ points into its own key_ and list keeps
  // raw pointers. The objects are reused by all iterations.
  std::vector<std::unique_ptr<PlainGet>> gets;
  std::vector<tesk::ApiCommonGet *> list;
  for (int i = 0; i < kGetBatchRows; ++i) {
    gets.push_back(std::make_unique<PlainGet>(GetBatchKey(i)));
    list.push_back(gets.back().get());
  }
  for (auto _ : state) {
    if (tesk::apiCommonGet(list, false, s.table.get(), s.client, nullptr, false, true) != 0) {
      return state.SkipWithError("get failed");
    }
    // Gives back the reply memory after each call, then clears the pointer so that the first get
    // does not keep an arena already freed.
    tesk::apiCommonFreeArenas(list[0]->GetArena());
    list[0]->SetArena(nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kGetBatchRows);
}

// A get whose reply carries no row data: the same call without the
// reply-data path.
void BM_GetAbsent(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok()) return state.SkipWithError("cluster did not start");
  // No case writes this key; its name differs from every key pattern used for puts.
  const std::string key = "absent-row";
  tesk::TabletEntry tablet;
  tesk::TabletCache::GetTablet(s.table.get(), s.client, key, &tablet, false);
  tesk::Arena arena(tesk::TagMisc);
  for (auto _ : state) {
    tesk::fs::GetRequest request;
    tesk::fs::GetResponse response;
    request.add_rows()->set_key(key);
    iovec data{nullptr, 0};
    if (tesk::DBGetRPC(s.client, s.table.get(), tablet.fid, &request, &response, &data, &arena) !=
        0) {
      return state.SkipWithError("get failed");
    }
    arena.Reset();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetAbsent)->Threads(1)->Threads(8)->UseRealTime();

void BM_Scan1M(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok()) return state.SkipWithError("cluster did not start");
  // Buffer and capacity are handed to every scan call and kept between them, so one buffer can
  // serve all pages. It is released with std::free on both ways out.
  char *buffer = nullptr;
  uint64_t capacity = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    // An empty start row means the beginning of the table, so each iteration is a full pass.
    std::string from;
    for (;;) {
      tesk::TabletEntry tablet;
      // Looked up again for every page, because the next start row may lie in another tablet.
      tesk::TabletCache::GetTablet(s.scanned.get(), s.client, from, &tablet, false);
      tesk::fs::ScanRequest request;
      tesk::fs::ScanResponse response;
      request.set_startrow(from);
      // A million rows take at least 100 calls. 10,000 rows hold about 1.12 MB of keys and values,
      // well below the 4 MiB asked for next, so the row limit should be reached first.
      request.set_maxrows(10000);
      request.set_prefetchbytes(4u << 20);
      uint64_t length = 0;
      if (tesk::DBScanRPC(s.client, s.scanned.get(), tablet.fid, &request, &response, nullptr,
                          nullptr, &buffer, &capacity, &length) != 0) {
        std::free(buffer);
        return state.SkipWithError("scan failed");
      }
      rows += response.rows_size();
      // A reply without a next row ends the pass; otherwise that row is where the next page
      // starts.
      if (!response.has_nextrow()) break;
      from = response.nextrow();
    }
  }
  std::free(buffer);
  state.SetItemsProcessed(rows);
}

// The same million rows read through one Scanner (rows handed out in
// batches of 1000), with the default prefetch that grows to 128 KiB and
// with the 4 MiB the raw scan above asks for, as a user would configure it.
void BM_Scanner1M(benchmark::State &state) {
  Setup &s = Shared();
  if (!s.ok()) return state.SkipWithError("cluster did not start");
  const uint64_t configured = static_cast<uint64_t>(state.range(0));
  int64_t rows = 0;
  int64_t bytes = 0;
  // Reused for every Next, and must hold at least as many rows as Next is asked for.
  std::vector<tesk::ScannedRow> batch(1000);
  for (auto _ : state) {
    // This setting lives on the shared client, so it reaches beyond this scanner. Threads of one
    // run all store the same value, and it is set before Init so that the scanner opens with it.
    s.client->set_scanPrefetchBytes(configured);
    tesk::Scanner scanner;
    if (scanner.Init(s.client, s.scanned.get(), nullptr, 0, nullptr, 0, tesk::fs::RowConstraint(),
                     false, false, false) != 0) {
      return state.SkipWithError("scanner did not open");
    }
    for (;;) {
      int32_t got = 0;
      if (scanner.Next(1000, batch.data(), &got) != 0) return state.SkipWithError("scan failed");
      // Zero rows with a zero return code marks the end of the table; a short batch does not end
      // the loop.
      if (got == 0) break;
      rows += got;
      for (int32_t i = 0; i < got; ++i) bytes += batch[i].keyLength + batch[i].dataLength;
    }
    scanner.Close();
  }
  // Puts the default back, or later cases on the same client would run with this case's prefetch.
  s.client->set_scanPrefetchBytes(0);
  state.SetItemsProcessed(rows);
  state.SetBytesProcessed(bytes);
}

// Wall-clock time is used here and below because a calling thread mostly waits for the server;
// rates based on its CPU time would come out far too high.
BENCHMARK(BM_EchoBaseline)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Put100)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PutBuffered100)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PutRawBatch100)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CheckAndPut100)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Get100)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetRawBatch100)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CommonGet100)->Threads(1)->Threads(8)->UseRealTime();
// One iteration is a whole pass over the table, so the count is fixed: eight threads make 16
// passes in all.
BENCHMARK(BM_Scan1M)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
// Argument 0 selects the default prefetch and 4 << 20, or 4,194,304 bytes, the size BM_Scan1M
// requests.
BENCHMARK(BM_Scanner1M)
    ->Arg(0)
    ->Arg(4 << 20)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
