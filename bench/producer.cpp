// The stream producer on loopback against the simulated cluster: 100-byte
// records from 1 and 4 threads to topics of 1 and 8 partitions, through the
// producer itself and through the public C API (records held until the
// flush, and records made per send and destroyed by their callbacks),
// beside raw put requests carrying message rows of the same bytes (the
// floor the producer stands on), and the latency of single records with a
// zero time limit (p50 and p99 of send to callback).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_stream.h"
#include "bench/home_cluster.h"
#include "fs/inode/inode.h"
#include "platform/arena.h"
#include "streams/producer/message_row.h"
#include "streams/producer/record_batch.h"
#include "streams/producer/tolvan_producer.h"
#include "streams/row_keys.h"
#include "streams/tolvan_topic_feed.h"
#include "table/rpc/row_checksum.h"
#include "table/rpc/table_rpc.h"
#include "table/table_handle.h"
#include "table/table_open.h"
#include "table/tablet_cache.h"
#include "tesk/streams.h"

namespace {

constexpr size_t kValueBytes = 100;
// Records one thread sends in one iteration. Four threads send 200,000 records, or 20,000,000
// value bytes, well under the 268,435,456 given as buffer.memory.
constexpr int kRecordsPerThread = 50000;
const char *const kStream = "/bench/stream";

struct Setup {
  std::unique_ptr<tesk::testcluster::Cluster> cluster;
  bool ok = false;

  Setup() {
    cluster = StartHomeCluster("bench.streams");
    // The stream is made only if the cluster came up, so `ok` covers both steps. The topic names
    // carry their partition counts, and the benchmarks choose between them by that count.
    ok = cluster != nullptr && MakeBenchStream(kStream, {{"p1", 1}, {"p8", 8}});
  }
};

// False (with the benchmark skipped) when the cluster is not there.
bool Ready(benchmark::State &state) {
  // The first benchmark to ask pays for the setup, before its timed loop. The result is kept, so
  // after a failure nothing is tried again and later benchmarks are skipped as well.
  static Setup *setup = new Setup;
  if (!setup->ok) state.SkipWithError("no cluster");
  return setup->ok;
}

void PartitionsAndThreads(benchmark::internal::Benchmark *b) {
  b->ArgNames({"partitions", "threads"});
  for (int threads : {1, 4}) {
    // The order must match ArgNames: partitions are read as range(0) and threads as range(1). The
    // runs are {1,1}, {8,1}, {1,4} and {8,4}.
    for (int partitions : {1, 8}) b->Args({partitions, threads});
  }
  // The threads here are started by the benchmark body itself, so the CPU time of the main thread
  // would miss their work; wall time covers it.
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Callbacks counted per sender; the waiter is woken when `wanted` came.
struct Sender {
  std::mutex mutex;
  std::condition_variable cond;
  // Atomic because callbacks raise it without holding the mutex.
  std::atomic<int> done{0};
  // The count at which Heard wakes the waiter. It has to be set before the sends it covers, or the
  // count could pass it with no wake-up.
  int wanted = 0;
};

void Heard(int32_t error, tesk::ProducerRecordCommon *, int32_t, int64_t, void *context) {
  auto *sender = static_cast<Sender *>(context);
  // A failed record ends the process, so the reported rates contain delivered records only.
  if (error != 0) std::abort();
  // fetch_add returns the old value, so adding one gives this callback its own number. With 50,000
  // wanted, only the callback that gets 49,999 back wakes the waiter.
  if (sender->done.fetch_add(1) + 1 == sender->wanted) {
    // The count was raised outside the mutex. Taking the mutex before the notify keeps the wake-up
    // from falling between the waiter's check and its sleep, where it would be lost.
    std::lock_guard<std::mutex> lock(sender->mutex);
    sender->cond.notify_all();
  }
}

// One round: each sender's thread calls `send` (thread, record index) for
// its records, then `flush` runs and every callback is waited for.
template <typename Send, typename Flush>
void SendRound(const std::vector<std::unique_ptr<Sender>> &senders, Send send, Flush flush) {
  // The counts are reset before any thread starts, because callbacks can arrive while sends are
  // still going on.
  for (auto &sender : senders) {
    sender->done = 0;
    sender->wanted = kRecordsPerThread;
  }
  std::vector<std::thread> workers;
  for (size_t t = 0; t < senders.size(); ++t) {
    // `t` is captured by value since the loop goes on changing it; the other captures live until
    // the joins below.
    workers.emplace_back([&, t] {
      for (int i = 0; i < kRecordsPerThread; ++i) send(t, i);
    });
  }
  // All sends must be done before the flush, so that one flush covers the records of every thread
  // and none is left to wait for the time limit.
  for (std::thread &w : workers) w.join();
  flush();
  // The round ends on the counted callbacks, not on the return of the flush. Callers rely on this
  // to send the same records again in the next round.
  for (auto &sender : senders) {
    std::unique_lock<std::mutex> lock(sender->mutex);
    sender->cond.wait(lock, [&] { return sender->done == kRecordsPerThread; });
  }
}

void ReportSent(benchmark::State &state, int threads) {
  // Three iterations with 4 threads give 3 * 4 * 50,000 = 600,000 records, and 60,000,000 bytes
  // below, which count the values alone.
  const int64_t sent = state.iterations() * threads * kRecordsPerThread;
  state.SetItemsProcessed(sent);
  state.SetBytesProcessed(sent * static_cast<int64_t>(kValueBytes));
}

// The throughput runs pass "3000", which lets records gather into batches; the latency run passes
// "0".
tesk::TolvanProducer *Producer(const char *maxTimeMs) {
  tesk::TolvanConfig config;
  config.SetConfigParam("streams.buffer.max.time.ms", maxTimeMs);
  config.SetConfigParam("buffer.memory", "268435456");
  return tesk::TolvanProducer::GetProducer(&config, nullptr, nullptr, nullptr, false);
}

void BM_Produce(benchmark::State &state) {
  if (!Ready(state)) return;
  const int partitions = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  tesk::TolvanProducer *producer = Producer("3000");
  const std::string topic = partitions == 1 ? "p1" : "p8";
  // All records are built on the bytes of this one string, so it is declared before them and
  // outlives them.
  const std::string value(kValueBytes, 'v');
  // Each thread's records, resent once their callbacks ran.
  std::vector<std::unique_ptr<tesk::TolvanTopicFeed>> handles;
  // The records below keep plain pointers to these handles. The handles are declared first and so
  // are destroyed after the records.
  for (int p = 0; p < partitions; ++p) {
    handles.push_back(std::make_unique<tesk::TolvanTopicFeed>(kStream, topic, p, true));
  }
  std::vector<std::vector<std::unique_ptr<tesk::ProducerRecordC>>> records(threads);
  std::vector<std::unique_ptr<Sender>> senders;
  for (int t = 0; t < threads; ++t) {
    senders.push_back(std::make_unique<Sender>());
    for (int i = 0; i < kRecordsPerThread; ++i) {
      // Records go round the partitions, and each thread starts one further on: with 8 partitions,
      // record 0 of thread 3 goes to partition 3 and record 5 to partition 0. With one partition
      // the index is 0 throughout.
      records[t].push_back(std::make_unique<tesk::ProducerRecordC>(
          handles[static_cast<size_t>((i + t) % partitions)].get(), nullptr, 0,
          reinterpret_cast<const uint8_t *>(value.data()), int32_t(kValueBytes), -1));
    }
  }
  for (auto _ : state) {
    SendRound(
        senders,
        [&](size_t t, int i) {
          tesk::ProducerRecordC *record = records[t][static_cast<size_t>(i)].get();
          // The mark is set again for each send, because the same record object goes out once per
          // iteration.
          record->setInFlight(true);
          producer->Send(record, Heard, senders[t].get(), nullptr, true);
        },
        [&] { producer->Flush(nullptr, false); });
  }
  ReportSent(state, threads);
  // The last round has heard all its callbacks by now. The producer is closed first and the
  // handles then give up their send buffers, while both handles and records still exist.
  producer->Close(nullptr);
  for (auto &handle : handles) handle->ReleaseSendBuffer(nullptr);
}
BENCHMARK(BM_Produce)->Apply(PartitionsAndThreads);

// The same records sent through the public C API: handles for the
// configuration, the partitions and the records, and the C callback.
void HeardInC(int32_t error, streams_producer_record_t, int32_t, int64_t, void *context) {
  // Heard uses only the error and the context, so the other arguments can be null and zero.
  Heard(error, nullptr, 0, 0, context);
}

// A C producer and the handles of the benchmark's partitions.
struct CProducerRun {
  // Null means there is nothing to destroy, which holds before Open succeeds and after a benchmark
  // has destroyed the producer itself.
  streams_producer_t producer = nullptr;
  std::vector<streams_topic_partition_t> handles;
  const std::string value = std::string(kValueBytes, 'v');

  // False (the run skipped) when no producer could be made.
  bool Open(benchmark::State &state, int partitions) {
    streams_config_t config =
        CConfig({{"streams.buffer.max.time.ms", "3000"}, {"buffer.memory", "268435456"}});
    // A missing configuration stops the chain before the create call. The configuration is
    // destroyed on the next line whether or not the producer was made.
    const bool made = config != nullptr && streams_producer_create(config, &producer) == 0;
    if (config != nullptr) streams_config_destroy(config);
    if (!made) {
      state.SkipWithError("no producer");
      return false;
    }
    // The C API takes the stream path and the topic as one string, here "/bench/stream:p1" or
    // "/bench/stream:p8".
    const std::string topic = std::string(kStream) + (partitions == 1 ? ":p1" : ":p8");
    // Sized first, so that each create call can write its handle straight into its slot.
    handles.resize(static_cast<size_t>(partitions));
    for (int p = 0; p < partitions; ++p) {
      streams_topic_partition_create(topic.c_str(), p, &handles[static_cast<size_t>(p)]);
    }
    return true;
  }
  ~CProducerRun() {
    // The producer goes before the partition handles that its records were made with.
    if (producer != nullptr) streams_producer_destroy(producer);
    for (streams_topic_partition_t handle : handles) streams_topic_partition_destroy(handle);
  }
};

void BM_ProduceCApi(benchmark::State &state) {
  if (!Ready(state)) return;
  const int partitions = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  CProducerRun run;
  if (!run.Open(state, partitions)) return;
  streams_producer_t producer = run.producer;
  const std::vector<streams_topic_partition_t> &handles = run.handles;
  const std::string &value = run.value;
  std::vector<std::vector<streams_producer_record_t>> records(threads);
  std::vector<std::unique_ptr<Sender>> senders;
  for (int t = 0; t < threads; ++t) {
    senders.push_back(std::make_unique<Sender>());
    // Sized up front because the create call below stores each handle through the address of its
    // slot. The records are made once, outside the timed loop, and sent again in each round.
    records[t].resize(kRecordsPerThread);
    for (int i = 0; i < kRecordsPerThread; ++i) {
      streams_producer_record_create(handles[static_cast<size_t>((i + t) % partitions)], nullptr,
                                     0, value.data(), int32_t(kValueBytes), &records[t][i]);
    }
  }
  for (auto _ : state) {
    SendRound(
        senders,
        [&](size_t t, int i) {
          if (streams_producer_send(producer, records[t][static_cast<size_t>(i)], HeardInC,
                                    senders[t].get()) != 0) {
            // The round waits for exactly 50,000 callbacks per sender, so a send that never led to
            // one would leave it waiting forever.
            std::abort();
          }
        },
        [&] { streams_producer_flush(producer); });
  }
  ReportSent(state, threads);
  // Destroyed by hand so that the producer is gone before the records are; the destructor of `run`
  // would come too late for that. The null on the next line keeps that destructor from destroying
  // it again.
  streams_producer_destroy(producer);
  run.producer = nullptr;
  // The vectors hold bare handles and free nothing themselves.
  for (auto &perThread : records) {
    for (streams_producer_record_t record : perThread) streams_producer_record_destroy(record);
  }
}
BENCHMARK(BM_ProduceCApi)->Apply(PartitionsAndThreads);

// The pattern the C header invites: each record made for its send and
// destroyed by its callback, on a library thread.
void HeardInCAndDestroy(int32_t error, streams_producer_record_t record, int32_t, int64_t,
                        void *context) {
  // The record is destroyed before it is counted. Once Heard has counted the last one the round
  // may end, so no record is left over from a finished round.
  if (streams_producer_record_destroy(record) != 0) std::abort();
  Heard(error, nullptr, 0, 0, context);
}

void BM_ProduceCApiDestroyed(benchmark::State &state) {
  if (!Ready(state)) return;
  const int partitions = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  CProducerRun run;
  if (!run.Open(state, partitions)) return;
  streams_producer_t producer = run.producer;
  const std::vector<streams_topic_partition_t> &handles = run.handles;
  const std::string &value = run.value;
  std::vector<std::unique_ptr<Sender>> senders;
  // Only the senders are prepared here. Records are made inside the timed loop, so this benchmark
  // also pays for their creation and destruction, which BM_ProduceCApi leaves out.
  for (int t = 0; t < threads; ++t) senders.push_back(std::make_unique<Sender>());
  for (auto _ : state) {
    SendRound(
        senders,
        [&](size_t t, int i) {
          streams_producer_record_t record = nullptr;
          // The send is tried only when the record was made.
          if (streams_producer_record_create(handles[(size_t(i) + t) % size_t(partitions)],
                                             nullptr, 0, value.data(), int32_t(kValueBytes),
                                             &record) != 0 ||
              streams_producer_send(producer, record, HeardInCAndDestroy, senders[t].get()) !=
                  0) {
            std::abort();
          }
        },
        [&] { streams_producer_flush(producer); });
  }
  ReportSent(state, threads);
}
BENCHMARK(BM_ProduceCApiDestroyed)->Apply(PartitionsAndThreads);

// The same 100-byte records as message rows of 64 records, 20 rows a put
// (what one flush of the producer carries), sent by raw put requests.
void BM_RawPut(benchmark::State &state) {
  if (!Ready(state)) return;
  const int partitions = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  int err = 0;
  tesk::TolvanClient client(nullptr, &err, 0, nullptr);
  tesk::CachedStream *stream = nullptr;
  if (client.OpenStreamAndCache(kStream, true, &stream) != 0) {
    state.SkipWithError("no stream");
    return;
  }
  tesk::TableHandle *table = tesk::TableOf(stream->inode);
  int32_t familyId = 0;
  // Looked up once, since each row descriptor below has to name the family its value belongs to.
  table->info().GetColumnFamilyId(stream->client(), "default", &familyId);
  // One row: a batch document of 64 records.
  const std::string value(kValueBytes, 'v');
  tesk::TolvanTopicFeed feed(kStream, "raw", 0);
  std::vector<std::unique_ptr<tesk::ProducerRecordC>> batchRecords;
  tesk::ProducerRecordBatch batch(1);
  for (int i = 0; i < 64; ++i) {
    // The batch is given the address of a member inside each record. Holding records by unique_ptr
    // keeps those addresses fixed while the vector grows.
    batchRecords.push_back(std::make_unique<tesk::ProducerRecordC>(
        &feed, nullptr, 0, reinterpret_cast<const uint8_t *>(value.data()), int32_t(kValueBytes),
        -1));
    batch.AddRecordToBatch(&batchRecords.back()->completion);
  }
  tesk::Arena arena(tesk::TagTolvan);
  const std::string clientId = "bench";
  tesk::DocBytes document;
  // Encoded once before the timing, so the loop measures the puts and not the encoding of
  // messages.
  tesk::EncodeMessageRow(&arena, &batch, {&clientId, false}, 31, &document);
  constexpr int kRowsPerPut = 20;
  // 50,000 / 1,280 is 39 in whole numbers, plus one makes 40 puts. That is 51,200 records per
  // thread, a little above kRecordsPerThread, which is why the totals below are worked out from
  // the puts.
  constexpr int kPutsPerThread = kRecordsPerThread / (64 * kRowsPerPut) + 1;
  std::vector<std::string> keys;
  std::vector<tesk::TabletEntry> tablets(static_cast<size_t>(partitions));
  for (int p = 0; p < partitions; ++p) {
    tesk::StreamRowKey key;
    tesk::MakeFeedRowKeyWithFiller(nullptr, "raw", p, 1, false, &key);
    // The key is copied into a string before FreeStreamRowKey gives up its memory.
    keys.emplace_back(key.view());
    tesk::FreeStreamRowKey(nullptr, &key);
    // The tablet of each partition is found ahead of time, so the timed puts go straight to its
    // fid.
    tesk::TabletCache::GetTablet(table, stream->client(), keys.back(), &tablets[size_t(p)], false);
  }
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int n = 0; n < kPutsPerThread; ++n) {
          const size_t p = static_cast<size_t>((n + t) % partitions);
          // A row on the wire is its key followed directly by the document; keylen in the
          // descriptor tells where the one ends and the other begins.
          std::string row = keys[p];
          row.append(reinterpret_cast<const char *>(document.data), document.length);
          tesk::fs::PutRequest request;
          std::vector<iovec> slices;
          for (int r = 0; r < kRowsPerPut; ++r) {
            tesk::fs::CompressedRow *descriptor = request.add_rows();
            descriptor->set_keylen(static_cast<uint32_t>(keys[p].size()));
            descriptor->set_rowlen(static_cast<uint32_t>(row.size()));
            // Computed again for each of the 20 rows although their bytes are equal, so the
            // checksum work of a put is part of the time.
            descriptor->set_rowchecksum(tesk::ComputeRowChecksum(row.data(), row.size()));
            tesk::fs::FamilyValueIndex *index = descriptor->add_familyindexes();
            index->set_familyid(familyId);
            index->set_valuelen(document.length);
            // The slices point into `row` without copying it, and all 20 name the same bytes, so
            // `row` must stay unchanged until the put returns.
            slices.push_back(iovec{row.data(), row.size()});
          }
          tesk::fs::PutResponse response;
          tesk::DBPutRPC(stream->client(), table, tablets[p].fid, &request, &response, slices);
        }
      });
    }
    for (std::thread &w : workers) w.join();
  }
  // One iteration with 4 threads gives 4 * 40 * 20 * 64 = 204,800 records.
  const int64_t records = state.iterations() * threads * kPutsPerThread * kRowsPerPut * 64;
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(records * static_cast<int64_t>(kValueBytes));
  // `table` and the client used by the puts were reached through this stream, so it is closed only
  // after the workers have been joined.
  client.CloseStream(stream, 0);
  client.ReleaseStreams();
}
BENCHMARK(BM_RawPut)->Apply(PartitionsAndThreads);

// Single records with a zero time limit: the time from the send to the
// callback.
void BM_Latency(benchmark::State &state) {
  if (!Ready(state)) return;
  tesk::TolvanProducer *producer = Producer("0");
  tesk::TolvanTopicFeed handle(kStream, "p1", 0, true);
  const std::string value(kValueBytes, 'v');
  Sender sender;
  std::vector<int64_t> latencies;
  for (auto _ : state) {
    // A new record on the stack for each pass, made before the clock starts. It may go out of
    // scope at the end of the pass because the wait below returns only after its callback ran.
    tesk::ProducerRecordC record(&handle, nullptr, 0,
                                 reinterpret_cast<const uint8_t *>(value.data()),
                                 int32_t(kValueBytes), -1);
    const int before = sender.done;
    // One record is in flight at a time, so the next callback is the awaited one: with 7 heard so
    // far, `wanted` is 8.
    sender.wanted = before + 1;
    const auto start = std::chrono::steady_clock::now();
    record.setInFlight(true);
    producer->Send(&record, Heard, &sender, nullptr, true);
    std::unique_lock<std::mutex> lock(sender.mutex);
    sender.cond.wait(lock, [&] { return sender.done > before; });
    // The figure includes the time this thread needs to wake up after the callback.
    latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count());
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    // With 2,000 sorted samples this is index 1,000, and the p99 is index 2,000 * 99 / 100 =
    // 1,980. Multiplying before dividing matters in whole numbers; the division by 1000.0 turns
    // nanoseconds into microseconds.
    state.counters["p50_us"] = double(latencies[latencies.size() / 2]) / 1000.0;
    state.counters["p99_us"] = double(latencies[latencies.size() * 99 / 100]) / 1000.0;
  }
  producer->Close(nullptr);
  handle.ReleaseSendBuffer(nullptr);
}
// The fixed count gives the percentiles the same number of samples in each run.
BENCHMARK(BM_Latency)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
