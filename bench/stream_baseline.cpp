// The stream client beside an outside baseline: Debian's librdkafka, a
// client of another system, used here only as a yardstick. N records of
// 100 bytes go to one partition and are read back, through librdkafka
// against its own mock cluster and through streams_* against
// `teskcluster --stream`, each server in a process of its own, so that
// the client process's CPU and the server's are told apart.
//
// Each case reports records per second, the client process's CPU per
// record ("cpu_ns"), the server's ("server_cpu_ns") and the server's share
// of the CPU both used ("server_share"); a read is measured from its first
// record to its last. Run the cases interleaved
// (--benchmark_enable_random_interleaving=true with repetitions) and
// compare them within one run.
//
// The mock cluster keeps about 5 MB of a partition (older record sets are
// dropped), so reads take 40 000 records; sends take 40 000 and 1 000 000.
// Records are made and sent within the timed loop on both sides (the
// baseline's send takes the value by reference, as streams_* records do)
// and each round ends with a flush and every completion heard. Sends run
// held and destroyed: streams_* records are held until the flush and
// destroyed by the sending thread, or destroyed by their callbacks; the
// baseline's own messages are its library's, so its destroyed case gives
// each send a record of the program's own, made by the sending thread and
// deleted in the delivery report.
#include <benchmark/benchmark.h>
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_stream.h"
#include "bench/server_process.h"
#include "tesk/streams.h"

namespace {

constexpr size_t kValueBytes = 100;
constexpr int kReadRecords = 40000;
constexpr char kMockArgument[] = "--serve-mock-cluster";
constexpr char kReady[] = "ready";
const char *const kStream = "/bench";  // teskcluster --stream /bench:1
const std::string kValue(kValueBytes, 'v');

// The servers and the records to read, made once for the whole run.
struct Servers {
  ServerProcess mock;
  ServerProcess cluster;
  std::string bootstraps;
  bool ok = false;
};
Servers *servers = nullptr;

// The client's CPU and the server's over the measured spans of a case,
// as counters per record.
class CpuMeter {
 public:
  explicit CpuMeter(const ServerProcess *server) : server_(server) {}
  void Start() {
    client_ -= ProcessCpuNanos();
    served_ -= server_->CpuNanos();
  }
  void Stop() {
    client_ += ProcessCpuNanos();
    served_ += server_->CpuNanos();
  }
  void Report(benchmark::State &state, int64_t records) const {
    state.SetItemsProcessed(records);
    state.SetBytesProcessed(records * int64_t(kValueBytes));
    state.counters["cpu_ns"] = double(client_) / double(records);
    state.counters["server_cpu_ns"] = double(served_) / double(records);
    state.counters["server_share"] =
        client_ + served_ > 0 ? double(served_) / double(client_ + served_) : 0;
  }

 private:
  const ServerProcess *server_;
  int64_t client_ = 0;
  int64_t served_ = 0;
};

// A read's measured span: from its first record to its last, so that the
// time a consumer takes to start reading again from the beginning (the
// baseline's parked fetch waits up to half a second) is left out.
class ReadSpan {
 public:
  ReadSpan(benchmark::State *state, CpuMeter *meter) : state_(state), meter_(meter) {}
  void First() {
    meter_->Start();
    start_ = std::chrono::steady_clock::now();
  }
  ~ReadSpan() {
    meter_->Stop();
    state_->SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
  }

 private:
  benchmark::State *state_;
  CpuMeter *meter_;
  std::chrono::steady_clock::time_point start_;
};

bool Ready(benchmark::State &state) {
  if (servers == nullptr || !servers->ok) state.SkipWithError("no servers");
  return servers != nullptr && servers->ok;
}

// ---- the baseline ----

// The program's own record of a send, in the destroyed case.
struct SentRecord {
  const char *value;
  size_t size;
};

void CountDelivered(rd_kafka_t *, const rd_kafka_message_t *message, void *opaque) {
  if (message->err != RD_KAFKA_RESP_ERR_NO_ERROR) std::abort();
  delete static_cast<SentRecord *>(message->_private);
  ++*static_cast<int64_t *>(opaque);
}

rd_kafka_t *BaselineClient(rd_kafka_type_t type,
                           const std::vector<std::pair<const char *, const char *>> &settings,
                           int64_t *delivered) {
  char error[512];
  rd_kafka_conf_t *conf = rd_kafka_conf_new();
  bool set = rd_kafka_conf_set(conf, "bootstrap.servers", servers->bootstraps.c_str(), error,
                               sizeof error) == RD_KAFKA_CONF_OK;
  for (const auto &[key, value] : settings) {
    set = set && rd_kafka_conf_set(conf, key, value, error, sizeof error) == RD_KAFKA_CONF_OK;
  }
  if (delivered != nullptr) {
    rd_kafka_conf_set_opaque(conf, delivered);
    rd_kafka_conf_set_dr_msg_cb(conf, CountDelivered);
  }
  if (!set) {
    rd_kafka_conf_destroy(conf);
    return nullptr;
  }
  return rd_kafka_new(type, conf, error, sizeof error);  // takes conf when it succeeds
}

// Sends `count` records to partition 0 of `topic` and waits for them all;
// `destroyed`: each with a record of its own, deleted when delivered.
bool BaselineSend(rd_kafka_t *producer, const char *topic, int count, const int64_t *delivered,
                  bool destroyed = false) {
  const int64_t before = *delivered;
  for (int i = 0; i < count; ++i) {
    SentRecord *record = destroyed ? new SentRecord{kValue.data(), kValueBytes} : nullptr;
    while (rd_kafka_producev(producer, RD_KAFKA_V_TOPIC(topic), RD_KAFKA_V_PARTITION(0),
                             RD_KAFKA_V_VALUE(const_cast<char *>(kValue.data()), kValueBytes),
                             RD_KAFKA_V_OPAQUE(record),
                             RD_KAFKA_V_END) != RD_KAFKA_RESP_ERR_NO_ERROR) {
      rd_kafka_poll(producer, 1);  // a full queue: take completions
    }
  }
  return rd_kafka_flush(producer, 120000) == RD_KAFKA_RESP_ERR_NO_ERROR &&
         *delivered - before == count;
}

rd_kafka_t *BaselineProducer(int64_t *delivered) {
  return BaselineClient(RD_KAFKA_PRODUCER, {{"queue.buffering.max.messages", "2000000"}},
                        delivered);
}

void BM_BaselineProduce(benchmark::State &state) {
  if (!Ready(state)) return;
  const int count = int(state.range(0));
  const bool destroyed = state.range(1) != 0;
  int64_t delivered = 0;
  rd_kafka_t *producer = BaselineProducer(&delivered);
  if (producer == nullptr) return state.SkipWithError("no producer");
  CpuMeter meter(&servers->mock);
  meter.Start();
  for (auto _ : state) {
    if (!BaselineSend(producer, "produce", count, &delivered, destroyed)) std::abort();
  }
  meter.Stop();
  meter.Report(state, state.iterations() * count);
  rd_kafka_destroy(producer);
}

void BM_BaselineConsume(benchmark::State &state) {
  if (!Ready(state)) return;
  rd_kafka_t *consumer = BaselineClient(
      RD_KAFKA_CONSUMER, {{"group.id", "bench"}, {"enable.auto.commit", "false"}}, nullptr);
  if (consumer == nullptr) return state.SkipWithError("no consumer");
  rd_kafka_topic_partition_list_t *from = rd_kafka_topic_partition_list_new(1);
  rd_kafka_topic_partition_list_add(from, "consume", 0)->offset = RD_KAFKA_OFFSET_BEGINNING;
  CpuMeter meter(&servers->mock);
  for (auto _ : state) {
    if (rd_kafka_assign(consumer, from) != RD_KAFKA_RESP_ERR_NO_ERROR) std::abort();
    ReadSpan span(&state, &meter);
    for (int got = 0; got < kReadRecords;) {
      rd_kafka_message_t *message = rd_kafka_consumer_poll(consumer, 1000);
      if (message == nullptr) continue;
      if (message->err != RD_KAFKA_RESP_ERR_NO_ERROR) std::abort();
      if (got++ == 0) span.First();
      rd_kafka_message_destroy(message);
    }
  }
  meter.Report(state, state.iterations() * kReadRecords);
  rd_kafka_topic_partition_list_destroy(from);
  rd_kafka_consumer_close(consumer);
  rd_kafka_destroy(consumer);
}

// ---- streams_* ----

void CountSent(int32_t error, streams_producer_record_t, int32_t, int64_t, void *context) {
  if (error != 0) std::abort();
  static_cast<std::atomic<int64_t> *>(context)->fetch_add(1, std::memory_order_relaxed);
}

void DestroySent(int32_t error, streams_producer_record_t record, int32_t, int64_t,
                 void *context) {
  if (streams_producer_record_destroy(record) != 0) std::abort();
  CountSent(error, record, 0, 0, context);
}

std::string StreamTopic(const char *topic) { return std::string(kStream) + ":" + topic; }

// Makes and sends `count` records to partition 0 of `partition`'s topic,
// waits for them all, then destroys them; with `destroyed` their callbacks
// destroy them.
bool StreamsSend(streams_producer_t producer, streams_topic_partition_t partition, int count,
                 std::vector<streams_producer_record_t> *records, bool destroyed = false) {
  std::atomic<int64_t> sent{0};
  records->resize(destroyed ? 0 : size_t(count));
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    streams_producer_record_t made = nullptr;
    streams_producer_record_t &record = destroyed ? made : (*records)[size_t(i)];
    ok = streams_producer_record_create(partition, nullptr, 0, kValue.data(),
                                        int32_t(kValueBytes), &record) == 0 &&
         streams_producer_send(producer, record, destroyed ? DestroySent : CountSent, &sent) ==
             0;
  }
  ok = ok && streams_producer_flush(producer) == 0 && sent == count;
  for (streams_producer_record_t record : *records) streams_producer_record_destroy(record);
  return ok;
}

streams_producer_t StreamsProducer() {
  streams_config_t config = CConfig({{"buffer.memory", "268435456"}});
  streams_producer_t producer = nullptr;
  if (config != nullptr) streams_producer_create(config, &producer);
  if (config != nullptr) streams_config_destroy(config);
  return producer;
}

void BM_StreamsProduce(benchmark::State &state) {
  if (!Ready(state)) return;
  const int count = int(state.range(0));
  const bool destroyed = state.range(1) != 0;
  streams_producer_t producer = StreamsProducer();
  if (producer == nullptr) return state.SkipWithError("no producer");
  streams_topic_partition_t partition = nullptr;
  streams_topic_partition_create(StreamTopic("produce").c_str(), 0, &partition);
  std::vector<streams_producer_record_t> records;
  CpuMeter meter(&servers->cluster);
  meter.Start();
  for (auto _ : state) {
    if (!StreamsSend(producer, partition, count, &records, destroyed)) std::abort();
  }
  meter.Stop();
  meter.Report(state, state.iterations() * count);
  streams_producer_destroy(producer);
  streams_topic_partition_destroy(partition);
}

void BM_StreamsConsume(benchmark::State &state) {
  if (!Ready(state)) return;
  streams_config_t config = CConfig({{"auto.offset.reset", "earliest"}});
  streams_consumer_t consumer = nullptr;
  if (config != nullptr) streams_consumer_create(config, &consumer);
  if (config != nullptr) streams_config_destroy(config);
  streams_topic_partition_t partition = nullptr;
  streams_topic_partition_create(StreamTopic("consume").c_str(), 0, &partition);
  if (consumer == nullptr || streams_consumer_assign_partitions(consumer, &partition, 1) != 0) {
    if (consumer != nullptr) streams_consumer_destroy(consumer);
    streams_topic_partition_destroy(partition);
    return state.SkipWithError("no consumer");
  }
  CpuMeter meter(&servers->cluster);
  for (auto _ : state) {
    streams_consumer_seek_to_beginning(consumer, &partition, 1);
    ReadSpan span(&state, &meter);
    for (uint32_t got = 0; got < uint32_t(kReadRecords);) {
      streams_consumer_record_t *records = nullptr;
      uint32_t count = 0;
      if (streams_consumer_poll(consumer, 1000, &records, &count) != 0) std::abort();
      for (uint32_t r = 0; r < count; ++r) {
        int32_t error = 0;
        uint32_t messages = 0;
        streams_consumer_record_get_error(records[r], &error);
        streams_consumer_record_get_message_count(records[r], &messages);
        if (error != 0) std::abort();
        if (got == 0 && messages > 0) span.First();
        got += messages;
        streams_consumer_record_destroy(records[r]);
      }
    }
  }
  meter.Report(state, state.iterations() * kReadRecords);
  streams_consumer_destroy(consumer);
  streams_topic_partition_destroy(partition);
}

void Sends(benchmark::internal::Benchmark *b) {
  b->ArgNames({"records", "destroyed"});
  for (int destroyed : {0, 1}) b->Args({40000, destroyed})->Args({1000000, destroyed});
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}
void Reads(benchmark::internal::Benchmark *b) {
  b->ArgName("records")->Arg(kReadRecords)->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_BaselineProduce)->Apply(Sends);
BENCHMARK(BM_StreamsProduce)->Apply(Sends);
BENCHMARK(BM_BaselineConsume)->Apply(Reads);
BENCHMARK(BM_StreamsConsume)->Apply(Reads);

// ---- the servers ----

// The mock cluster's process: one broker with the topics "produce" and
// "consume" of one partition, serving until its input closes.
int ServeMockCluster() {
  char error[512];
  rd_kafka_conf_t *conf = rd_kafka_conf_new();
  if (rd_kafka_conf_set(conf, "test.mock.num.brokers", "1", error, sizeof error) !=
      RD_KAFKA_CONF_OK) {
    return 1;
  }
  rd_kafka_t *handle = rd_kafka_new(RD_KAFKA_PRODUCER, conf, error, sizeof error);
  rd_kafka_mock_cluster_t *cluster = handle ? rd_kafka_handle_mock_cluster(handle) : nullptr;
  if (cluster == nullptr || rd_kafka_mock_topic_create(cluster, "produce", 1, 1) != 0 ||
      rd_kafka_mock_topic_create(cluster, "consume", 1, 1) != 0) {
    std::fprintf(stderr, "no mock cluster: %s\n", error);
    return 1;
  }
  std::printf("BOOTSTRAPS=%s\n%s\n", rd_kafka_mock_cluster_bootstraps(cluster), kReady);
  std::fflush(stdout);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  rd_kafka_destroy(handle);
  return 0;
}

// The tree's teskcluster, or the one $BENCH_TESKCLUSTER names (to set a
// server built otherwise beside the same baseline).
std::string TeskclusterProgram() {
  const char *other = std::getenv("BENCH_TESKCLUSTER");
  return other != nullptr && *other != '\0' ? other : TESK_TESKCLUSTER;
}

// Starts both servers and writes the records to read on both.
bool StartServers(Servers *s, const char *self) {
  if (!s->mock.Start({self, kMockArgument}, kReady) ||
      !s->cluster.Start({TeskclusterProgram(), "--fs", "--name", "bench.baseline", "--stream",
                         std::string(kStream) + ":1"},
                        kReady)) {
    return false;
  }
  s->bootstraps = s->mock.Value("BOOTSTRAPS");
  const std::string home = s->cluster.Value("TESK_HOME");
  if (s->bootstraps.empty() || home.empty() || setenv("TESK_HOME", home.c_str(), 1) != 0) {
    return false;
  }
  int64_t delivered = 0;
  rd_kafka_t *baseline = BaselineProducer(&delivered);
  const bool filled = baseline != nullptr && BaselineSend(baseline, "consume", kReadRecords,
                                                          &delivered);
  if (baseline != nullptr) rd_kafka_destroy(baseline);
  streams_producer_t producer = StreamsProducer();
  streams_topic_partition_t partition = nullptr;
  streams_topic_partition_create(StreamTopic("consume").c_str(), 0, &partition);
  std::vector<streams_producer_record_t> records;
  const bool sent = producer != nullptr && StreamsSend(producer, partition, kReadRecords,
                                                       &records);
  if (producer != nullptr) streams_producer_destroy(producer);
  streams_topic_partition_destroy(partition);
  return filled && sent;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], kMockArgument) == 0) return ServeMockCluster();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto started = std::make_unique<Servers>();
  servers = started.get();
  started->ok = StartServers(started.get(), "/proc/self/exe");
  if (!started->ok) std::fprintf(stderr, "the servers did not start\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  servers = nullptr;
  return started->ok ? 0 : 1;
}
