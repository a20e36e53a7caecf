// The stream consumer on loopback against the simulated cluster: a million
// 100-byte messages read back from a topic of 1 and one of 8 partitions,
// through the consumer's own poll (many messages a poll) and through the
// public C API (one message a poll), beside raw scan requests of the same
// message rows (one thread a partition, the floor the consumer stands on);
// and the latency of single messages from the producer's send to the poll
// that hands them out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_stream.h"
#include "bench/data_sizes.h"
#include "bench/home_cluster.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/message_fetcher.h"
#include "streams/consumer/result_set.h"
#include "streams/row_keys.h"
#include "streams/tolvan_client.h"
#include "streams/tolvan_config.h"
#include "streams/tolvan_topic_feed.h"
#include "fs/client/client_locations.h"
#include "fs/cache/plain_fid.h"
#include "fs/client/fenn_client.h"
#include "platform/inline_iov_array.h"
#include "table/rpc/table_rpc.h"
#include "table/stream/stream_server_calls.h"
#include "table/table_handle.h"
#include "table/table_open.h"
#include "table/tablet_cache.h"
#include "tesk/streams.h"

namespace {

// Payload bytes of one record, without a key or any row overhead. Report multiplies by it, so the
// byte rates count values alone.
constexpr size_t kValueBytes = 100;
// In each topic.
const int kMessages = static_cast<int>(Sized(1000000, 5000));
const char *const kStream = "/bench/cstream";

// Any count but 1 gives the 8-partition topic, so callers pass 1 or 8. TopicOf(1) is
// "/bench/cstream:p1"; the suffixes must match the topics Setup makes.
std::string TopicOf(int partitions) {
  return std::string(kStream) + (partitions == 1 ? ":p1" : ":p8");
}

// Runs once a send is answered. `context` is an atomic<int> that must outlive the pending sends. A
// failed send aborts, since a topic short of messages would leave the consume loops waiting for a
// count that never comes.
void CountSent(int32_t error, streams_producer_record_t, int32_t, int64_t, void *context) {
  if (error != 0) std::abort();
  static_cast<std::atomic<int> *>(context)->fetch_add(1);
}

// Sends `count` records of `value` round the partitions through `producer`
// and waits for them all.
bool Fill(streams_producer_t producer, const std::string &topic, int partitions, int count,
          const std::string &value) {
  // One handle a partition, shared by all the records that go to it.
  std::vector<streams_topic_partition_t> handles(static_cast<size_t>(partitions));
  for (int p = 0; p < partitions; ++p) {
    streams_topic_partition_create(topic.c_str(), p, &handles[static_cast<size_t>(p)]);
  }
  // The records are handed to asynchronous sends, so they are kept here and destroyed together at
  // the end instead of one by one after each send.
  std::vector<streams_producer_record_t> records(static_cast<size_t>(count));
  std::atomic<int> done{0};
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    // Round robin without a key: with 8 partitions message 10 goes to partition 2, and a million
    // messages put 125,000 in each. All records point at the same value bytes.
    streams_producer_record_create(handles[static_cast<size_t>(i % partitions)], nullptr, 0,
                                   value.data(), int32_t(value.size()), &records[size_t(i)]);
    ok = streams_producer_send(producer, records[size_t(i)], CountSent, &done) == 0;
  }
  // The flush must succeed and the callbacks must add up to `count`; only then is the topic known
  // to hold what the benchmarks expect to read.
  ok = ok && streams_producer_flush(producer) == 0 && done == count;
  for (streams_producer_record_t record : records) streams_producer_record_destroy(record);
  for (streams_topic_partition_t handle : handles) streams_topic_partition_destroy(handle);
  return ok;
}

// The state the benchmarks share: a running cluster and a stream whose two topics each hold
// kMessages records. `ok` turns true only when the cluster, the stream, the producer and both
// fills succeeded; the early return leaves it false.
struct Setup {
  std::unique_ptr<tesk::testcluster::Cluster> cluster;
  bool ok = false;

  Setup() {
    cluster = StartHomeCluster("bench.consumer");
    if (cluster == nullptr || !MakeBenchStream(kStream, {{"p1", 1}, {"p8", 8}})) {
      return;
    }
    // 268435456 bytes are 256 MiB. The values of one full topic, a million times 100 bytes, come
    // to 100,000,000 bytes and so stay below it.
    streams_config_t config = CConfig({{"buffer.memory", "268435456"}});
    streams_producer_t producer = nullptr;
    ok = config != nullptr && streams_producer_create(config, &producer) == 0;
    if (config != nullptr) streams_config_destroy(config);
    const std::string value(kValueBytes, 'v');
    // The && chain skips the second fill when the producer or the first fill failed. The producer
    // is destroyed below in either case.
    ok = ok && Fill(producer, TopicOf(1), 1, kMessages, value) &&
         Fill(producer, TopicOf(8), 8, kMessages, value);
    if (producer != nullptr) streams_producer_destroy(producer);
  }
};

// The first call builds the Setup, later calls reuse it. Benchmarks call this ahead of their timed
// loop, so the fill is not measured. The object is never deleted, so the cluster keeps running
// until the process ends. On false the benchmark is already marked as skipped and must return.
bool Ready(benchmark::State &state) {
  static Setup *setup = new Setup;
  if (!setup->ok) state.SkipWithError("no cluster");
  return setup->ok;
}

// Wall time is what counts here, because much of the work is done on threads other than the one
// running the benchmark, whose CPU time would miss it.
void Partitions(benchmark::internal::Benchmark *b) {
  b->ArgName("partitions")->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Takes the total over all iterations, not the messages of one; the library divides by the elapsed
// time.
void Report(benchmark::State &state, int64_t messages) {
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(messages * static_cast<int64_t>(kValueBytes));
}

// The topic's partitions, named as an application names them.
std::vector<std::unique_ptr<tesk::TolvanTopicFeed>> PartitionsOf(int partitions) {
  const std::string topic = TopicOf(partitions);
  std::vector<std::unique_ptr<tesk::TolvanTopicFeed>> feeds;
  for (int p = 0; p < partitions; ++p) {
    // The topic name is passed as a position and length within the full path: in
    // "/bench/cstream:p1" the colon is at 14 and the size is 17, so the length is 17 - 14 - 1 = 2,
    // for "p1".
    feeds.push_back(std::make_unique<tesk::TolvanTopicFeed>(topic, topic.rfind(':'),
                                                            topic.size() - topic.rfind(':') - 1,
                                                            p));
    feeds.back()->InitShortNames();
  }
  return feeds;
}

// The consumer's own poll: each iteration seeks to the beginning and
// polls until every message of the topic came.
void BM_Consume(benchmark::State &state) {
  if (!Ready(state)) return;
  const int partitions = static_cast<int>(state.range(0));
  tesk::TolvanConfig config;
  config.SetConfigParam("auto.offset.reset", "earliest");
  tesk::ListenerImpl *consumer =
      tesk::ListenerImpl::Create(&config, nullptr, nullptr, nullptr, nullptr);
  auto feeds = PartitionsOf(partitions);
  // Plain pointers for the consumer's calls; `feeds` keeps ownership and stays alive until after
  // the consumer is closed.
  std::vector<tesk::TolvanTopicFeed *> assigned;
  for (auto &feed : feeds) assigned.push_back(feed.get());
  const auto count = static_cast<uint32_t>(assigned.size());
  if (consumer == nullptr || consumer->AssignFeeds(nullptr, assigned.data(), count, false) != 0) {
    state.SkipWithError("no consumer");
    return;
  }
  const std::vector<int64_t> beginning(count, -1);
  for (auto _ : state) {
    // Rewinds so that each iteration reads the same messages. Without it the second iteration
    // would start at the end of the topic and its count would never reach kMessages.
    consumer->Seek(assigned.data(), beginning.data(), count);
    int64_t got = 0;
    // The loop ends by count alone: a poll that brings nothing within its 1000 ms adds 0 and is
    // followed by another.
    while (got < kMessages) {
      auto *set = new tesk::ListenerResultSet(consumer);
      if (consumer->Poll(set, 1000) != 0) std::abort();
      tesk::ListenerResultSetFeed **records = nullptr;
      uint32_t n = 0;
      set->GetRecords(&records, &n);
      // An entry covers many messages of one feed, so the messages are summed, not the entries.
      // The entries are read before the set they came from is deleted.
      for (uint32_t r = 0; r < n; ++r) {
        if (records[r]->error() != 0) std::abort();
        got += records[r]->messageCount();
      }
      delete set;
    }
  }
  Report(state, state.iterations() * kMessages);
  // Closing and waiting for the teardown come after the timed loop, so they do not count in the
  // result.
  consumer->Close(nullptr, 30000);
  tesk::ListenerImpl::WaitForDestroyedConsumers(60000);
}
BENCHMARK(BM_Consume)->Apply(Partitions);

// A consumer assigned every partition of `topic`, reading from its start.
streams_consumer_t CConsumer(const std::string &topic, int partitions,
                             std::vector<streams_topic_partition_t> *handles) {
  streams_config_t config = CConfig({{"auto.offset.reset", "earliest"}});
  streams_consumer_t consumer = nullptr;
  if (config != nullptr) streams_consumer_create(config, &consumer);
  if (config != nullptr) streams_config_destroy(config);
  handles->resize(static_cast<size_t>(partitions));
  for (size_t p = 0; p < handles->size(); ++p) {
    streams_topic_partition_create(topic.c_str(), int32_t(p), &(*handles)[p]);
  }
  // A failed assignment gives null, as a failed creation does, but the handles are filled by then.
  // The caller therefore passes both to DestroyCConsumer even when the result is null.
  if (consumer != nullptr &&
      streams_consumer_assign_partitions(consumer, handles->data(), uint32_t(handles->size())) !=
          0) {
    streams_consumer_destroy(consumer);
    consumer = nullptr;
  }
  return consumer;
}

// Accepts a null consumer and then frees just the handles. The consumer goes first, as it was
// assigned those handles.
void DestroyCConsumer(streams_consumer_t consumer,
                      std::vector<streams_topic_partition_t> *handles) {
  if (consumer != nullptr) streams_consumer_destroy(consumer);
  for (streams_topic_partition_t handle : *handles) streams_topic_partition_destroy(handle);
}

// The messages of one C poll (its records destroyed).
uint32_t PollInC(streams_consumer_t consumer, uint64_t timeoutMs) {
  streams_consumer_record_t *records = nullptr;
  uint32_t count = 0;
  if (streams_consumer_poll(consumer, timeoutMs, &records, &count) != 0) std::abort();
  uint32_t messages = 0;
  // Adds up the messages of each record instead of assuming one. A poll that ran out of time
  // without records gives 0, which callers take as a reason to poll again.
  for (uint32_t r = 0; r < count; ++r) {
    uint32_t n = 0;
    streams_consumer_record_get_message_count(records[r], &n);
    messages += n;
    streams_consumer_record_destroy(records[r]);
  }
  return messages;
}

// The same through the public C API, one message a poll.
void BM_ConsumeCApi(benchmark::State &state) {
  if (!Ready(state)) return;
  std::vector<streams_topic_partition_t> handles;
  const int partitions = static_cast<int>(state.range(0));
  streams_consumer_t consumer = CConsumer(TopicOf(partitions), partitions, &handles);
  if (consumer == nullptr) {
    DestroyCConsumer(consumer, &handles);
    state.SkipWithError("no consumer");
    return;
  }
  for (auto _ : state) {
    streams_consumer_seek_to_beginning(consumer, handles.data(), uint32_t(handles.size()));
    int64_t got = 0;
    while (got < kMessages) got += PollInC(consumer, 1000);
  }
  Report(state, state.iterations() * kMessages);
  DestroyCConsumer(consumer, &handles);
}
BENCHMARK(BM_ConsumeCApi)->Apply(Partitions);

// The key ranges of a topic's partitions: [first row, after the last).
struct FeedRanges {
  tesk::TolvanClient client{nullptr, &err, 0, nullptr};
  int err = 0;
  tesk::CachedStream *stream = nullptr;
  std::vector<std::pair<std::string, std::string>> ranges;

  explicit FeedRanges(int partitions) {
    // Cuts the stream path and the colon: the path has 14 characters, so substr(15) of
    // "/bench/cstream:p8" leaves "p8".
    const std::string topic = TopicOf(partitions).substr(std::string(kStream).size() + 1);
    tesk::StreamRowKey metaKey = tesk::MakeTopicMetaRowKey(nullptr, topic, false);
    std::vector<tesk::fs::TolvanTopicMetaEntry> entries;
    std::vector<int> errors;
    // The order matters: the stream is needed for the lookup, and errors[0] is read only after the
    // lookup itself returned 0.
    const bool found =
        client.OpenStreamAndCache(kStream, true, &stream) == 0 &&
        client.GetTopicMetaEntry(stream, true, {std::string(metaKey.view())}, false, &entries,
                                 &errors) == 0 &&
        errors[0] == 0;
    tesk::FreeStreamRowKey(nullptr, &metaKey);
    // Leaves `ranges` empty, which the raw benchmarks check before they use the table.
    if (!found) return;
    // This number is part of the row keys, so the topic's entry has to be fetched before a range
    // can be built.
    const auto uniq = static_cast<uint32_t>(entries[0].topicuniq());
    for (int p = 0; p < partitions; ++p) {
      tesk::StreamRowKey start, stop;
      tesk::MakeFeedRowKey(nullptr, topic, p, uniq, 0, false, &start);
      tesk::MakeFeedRowKeyDefaultSeq(nullptr, topic, p, uniq, &stop);
      // The keys are copied into strings because both are freed right after.
      ranges.emplace_back(std::string(start.view()), std::string(stop.view()));
      tesk::FreeStreamRowKey(nullptr, &start);
      tesk::FreeStreamRowKey(nullptr, &stop);
    }
  }
  ~FeedRanges() {
    if (stream != nullptr) client.CloseStream(stream, 0);
    client.ReleaseStreams();
  }
  tesk::TableHandle *table() const { return tesk::TableOf(stream->inode); }
  tesk::FennClient *fenn() const { return stream->client(); }
};

// Runs `read` on one thread a partition, each over its partition's range
// (first key, end key), with the rows it read added to `*rows`; false when
// a read failed.
template <typename Read>
bool ReadPartitions(const FeedRanges &feeds, std::atomic<int64_t> *rows, Read read) {
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (const auto &range : feeds.ranges) {
    // The captures by reference hold because the threads are joined before this function returns
    // and `ranges` does not change meanwhile. All threads share one `read`, so whatever belongs to
    // a partition must be local to its call.
    workers.emplace_back([&] {
      if (!read(range.first, range.second, rows)) failed = true;
    });
  }
  for (std::thread &w : workers) w.join();
  return !failed;
}

// `rows` is the total over all iterations, so 30,000 rows in 3 iterations show as 10,000. No rows
// at all counts as a failure. The rate is still given in messages, kMessages an iteration, to
// compare with the consumer benchmarks.
void ReportRaw(benchmark::State &state, bool ok, int64_t rows) {
  if (!ok || rows == 0) state.SkipWithError("read failed");
  state.counters["rows"] = double(rows) / double(state.iterations());
  Report(state, state.iterations() * kMessages);
}

// Raw scan requests of every message row of the topic through the table
// server, 256 KiB a reply.
void BM_RawScan(benchmark::State &state) {
  if (!Ready(state)) return;
  FeedRanges feeds(static_cast<int>(state.range(0)));
  if (feeds.ranges.empty()) return state.SkipWithError("no stream");
  std::atomic<int64_t> rows{0};
  bool ok = true;
  for (auto _ : state) {
    // `ok` stands last, so the read runs in each iteration and an earlier failure is still kept.
    // `from` is taken by value since it moves forward as the cursor, while the stored range must
    // serve the next iteration.
    ok = ReadPartitions(feeds, &rows, [&](std::string from, const std::string &stop,
                                          std::atomic<int64_t> *counted) {
      // Reused by all requests of this partition and freed once after the loop, which a failed
      // request also reaches through its break.
      char *buffer = nullptr;
      uint64_t capacity = 0;
      bool done = true;
      for (;;) {
        tesk::TabletEntry tablet;
        // Looked up again for each request, as the next row may lie in another tablet.
        tesk::TabletCache::GetTablet(feeds.table(), feeds.fenn(), from, &tablet, false);
        tesk::fs::ScanRequest request;
        tesk::fs::ScanResponse response;
        request.set_startrow(from);
        request.set_stoprow(stop);
        request.set_maxrows(10000);
        request.set_prefetchbytes(tesk::MessageFetcher::kMaxFetchBytes);
        uint64_t length = 0;
        if (tesk::DBScanRPC(feeds.fenn(), feeds.table(), tablet.fid, &request, &response, nullptr,
                            nullptr, &buffer, &capacity, &length) != 0) {
          done = false;
          break;
        }
        *counted += response.rows_size();
        // The range is half open: a next row equal to `stop` already ends it, as does a reply
        // without one.
        if (!response.has_nextrow() || response.nextrow() >= stop) break;
        from = response.nextrow();
      }
      std::free(buffer);
      return done;
    }) && ok;
  }
  ReportRaw(state, ok, rows);
}
BENCHMARK(BM_RawScan)->Apply(Partitions);

// Raw message fetches of the stream server, one partition a request and
// 64 KiB a reply as the consumer asks for them, following each reply's
// next row.
void BM_RawFetch(benchmark::State &state) {
  if (!Ready(state)) return;
  FeedRanges feeds(static_cast<int>(state.range(0)));
  if (feeds.ranges.empty()) return state.SkipWithError("no stream");
  tesk::fs::CredentialsMsg credentials;
  // Filled once and copied into each request, which keeps this work out of the timed loop.
  feeds.fenn()->AddCredentials(&credentials, nullptr, nullptr, nullptr);
  std::atomic<int64_t> rows{0};
  bool ok = true;
  for (auto _ : state) {
    ok = ReadPartitions(feeds, &rows, [&](std::string from, const std::string &stop,
                                          std::atomic<int64_t> *counted) {
      tesk::StreamServerCalls calls(feeds.fenn());
      for (;;) {
        tesk::TabletEntry tablet;
        tesk::TabletCache::GetTablet(feeds.table(), feeds.fenn(), from, &tablet, false);
        int index = 0, error = 0;
        tesk::RpcBinding *binding =
            feeds.fenn()->locations()->GetBinding(tablet.fid.cid, true, &index, &error, false);
        tesk::fs::MessageFetchRequest request;
        *request.mutable_creds() = credentials;
        request.set_fetchsize(tesk::MessageFetcher::kMaxFetchBytes);
        // Exactly one scan a request, so the reply must hold exactly one result. The check below
        // tests the binding before the call and the result count before it reads result 0.
        tesk::fs::ScanRequest *scan = request.add_scanreqs();
        scan->set_startrow(from);
        scan->set_stoprow(stop);
        scan->set_prefetchbytes(tesk::MessageFetcher::kScanPrefetch);
        tesk::ToFidMsg(tablet.fid, scan->mutable_tablet());
        tesk::fs::MessageFetchResponse response;
        tesk::InlineIovArray data(true);
        if (binding == nullptr ||
            calls.TolvanMessageFetchRPC(binding, &request, &response, &data) != 0 ||
            response.scanresps_size() != 1 || response.scanresps(0).status() != 0) {
          return false;
        }
        const tesk::fs::ScanResponse &scanned = response.scanresps(0);
        *counted += scanned.rows_size();
        if (!scanned.has_nextrow() || scanned.nextrow() >= stop) return true;
        from = scanned.nextrow();
      }
    }) && ok;
  }
  ReportRaw(state, ok, rows);
}
BENCHMARK(BM_RawFetch)->Apply(Partitions);

// A new topic of one partition for each run: a run that read a topic
// holding the messages of the runs before it would time those instead.
std::string FreshLatencyTopic() {
  // Counts through the whole process, so repeated runs get ":lat1", ":lat2" and so on. An empty
  // string tells the caller that the topic could not be made.
  static int runs = 0;
  const std::string topic = std::string(kStream) + ":lat" + std::to_string(++runs);
  std::unique_ptr<tesk::TolvanAdmin> admin(tesk::TolvanAdmin::Create(nullptr, nullptr));
  if (admin == nullptr || admin->CreateTopic(topic, 1, 1) != 0) return std::string();
  return topic;
}

// One message at a time through the C API, with a zero time limit on the
// producer: the time from the send to the poll that hands it out.
void BM_EndToEndLatency(benchmark::State &state) {
  if (!Ready(state)) return;
  const std::string topic = FreshLatencyTopic();
  if (topic.empty()) return state.SkipWithError("no topic");
  std::vector<streams_topic_partition_t> handles;
  streams_consumer_t consumer = CConsumer(topic, 1, &handles);
  streams_config_t config = CConfig({{"streams.buffer.max.time.ms", "0"}});
  streams_producer_t producer = nullptr;
  if (config != nullptr) streams_producer_create(config, &producer);
  if (config != nullptr) streams_config_destroy(config);
  if (consumer == nullptr || producer == nullptr) {
    DestroyCConsumer(consumer, &handles);
    if (producer != nullptr) streams_producer_destroy(producer);
    state.SkipWithError("no consumer or producer");
    return;
  }
  const std::string value(kValueBytes, 'v');
  std::atomic<int> sent{0};
  std::vector<int64_t> latencies;
  for (auto _ : state) {
    streams_producer_record_t record = nullptr;
    streams_producer_record_create(handles[0], nullptr, 0, value.data(), int32_t(kValueBytes),
                                   &record);
    // The clock starts after the record is created and stops before the flush, so the percentiles
    // cover send to poll alone. The library's own time for an iteration includes those steps too.
    const auto start = std::chrono::steady_clock::now();
    streams_producer_send(producer, record, CountSent, &sent);
    // Only one message is under way at a time, so the first poll that returns any has the one just
    // sent.
    while (PollInC(consumer, 1000) == 0) {
    }
    latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count());
    // Waits for the send to be answered before the record is destroyed; the consumer may have the
    // message before the producer's callback has run.
    streams_producer_flush(producer);
    streams_producer_record_destroy(record);
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    // Percentiles by position in the sorted list, nanoseconds turned into microseconds: with 1000
    // samples they are at index 500 and 990.
    state.counters["p50_us"] = double(latencies[latencies.size() / 2]) / 1000.0;
    state.counters["p99_us"] = double(latencies[latencies.size() * 99 / 100]) / 1000.0;
  }
  streams_producer_destroy(producer);
  DestroyCConsumer(consumer, &handles);
}
// The fixed count gives the 99th percentile ten samples at or above its position, 990 to 999.
BENCHMARK(BM_EndToEndLatency)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
